// The check command: options and the default file list, the per-file front-end
// run over one shared engine, and the report.
#include "driver/check_command.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "frontend/diagnostic.h"
#include "frontend/source_file.h"
#include "frontend/terminal.h"
#include "frontend/type_checker.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

struct CheckOptions {
    bool json = false;
    bool colors = true;
    std::vector<std::string> files;
};

CheckOptions parse_options(const CommandArgs& args) {
    CheckOptions options;
    read_options(args, 0,
                 {{{"--format=json"}, false, [&](const std::string&) { options.json = true; }},
                  {{"--no-color"}, false, [&](const std::string&) { options.colors = false; }}},
                 [&](const std::string& word) {
                     if (!is_option_word(word)) options.files.push_back(word);
                 });
    return options;
}

// The files to check when none is named. A folder the walk cannot read is handed back in
// `walk.unreadable`, and the files found elsewhere are still checked; the command then fails.
SourceWalk default_files() {
    std::error_code ec;
    if (fs::exists("src/main.qv", ec)) return {{"src/main.qv"}, {}, {}};
    if (fs::exists("main.qv", ec)) return {{"main.qv"}, {}, {}};
    if (!fs::is_directory("src", ec)) return {};
    return collect_source_files("src");
}

// Each stage runs only while this file has added no error, so every file
// reports its own syntax and type errors whatever earlier files held.
void check_text(const std::string& path, const std::string& text, DiagnosticEngine& engine) {
    const ParsedText parsed = lex_and_parse(text, path, engine);
    if (!parsed.clean) return;
    TypeChecker checker(engine);
    checker.check(*parsed.program);
}

}  // namespace

namespace {

// Folders are entered as the walk meets them (links to folders are not followed), so the
// order is that of a recursive directory walk.
void walk_folder(const fs::path& folder, SourceWalk& walk) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
            walk_folder(it->path(), walk);
        } else if (it->path().extension() == ".qv" && it->is_regular_file(entry_ec)) {
            walk.files.push_back(it->path().string());
        }
    }
    if (ec) {
        walk.unreadable.push_back("cannot read directory '" + folder.string() +
                                  "': " + ec.message());
        walk.unreadable_paths.push_back(folder.string());
    }
}

}  // namespace

SourceWalk collect_source_files(const std::string& directory) {
    SourceWalk walk;
    walk_folder(directory, walk);
    return walk;
}

int check_command(const CommandArgs& args) {
    CheckOptions options = parse_options(args);
    SourceWalk walk;
    if (options.files.empty()) {
        walk = default_files();
        options.files = std::move(walk.files);
    }
    SourceManager sources;
    DiagnosticEngine engine(sources, options.colors && Terminal::stderr_is_terminal());
    // JSON output keeps standard error quiet: a folder passed over is one of its entries.
    for (size_t i = 0; i < walk.unreadable.size(); ++i) {
        if (options.json)
            engine.error(walk.unreadable[i], SourceSpan{{}, {}, walk.unreadable_paths[i]}, "",
                         "QV2002");
        else
            std::cerr << "error: " << walk.unreadable[i] << "\n";
    }
    if (options.files.empty()) {
        // The array is written all the same, so that a reader of the output always gets JSON.
        if (options.json) std::cout << engine.to_json() << "\n";
        std::cerr << "error: no Quorvel files found to check\n"
                  << "usage: quorvel check [options] <files...>\n";
        return 1;
    }

    bool unreadable = !walk.unreadable.empty();
    for (const std::string& path : options.files) {
        // JSON output keeps standard error quiet: an unreadable file is one of its entries.
        const std::optional<std::string> text =
            options.json ? read_source_bytes(path) : read_source_file(path);
        if (!text) {
            if (options.json)
                engine.error(unreadable_file_message(path), SourceSpan{{}, {}, path}, "", "QV2002");
            unreadable = true;
            continue;
        }
        if (!text->empty()) check_text(path, *text, engine);
    }

    const bool failed = unreadable || engine.error_count != 0;
    if (options.json) {
        std::cout << engine.to_json() << "\n";
        return failed ? 1 : 0;
    }
    // Every diagnostic the summary counts is shown, warnings of a passing check included.
    if (engine.error_count != 0 || engine.warning_count != 0) engine.render(std::cerr);
    if (engine.error_count != 0) return 1;
    if (failed) return 1;
    std::cout << Terminal::paint(options.colors, Terminal::kGreen)
              << "✓ Check passed:" << Terminal::paint(options.colors, Terminal::kReset)
              << " 0 errors, " << engine.warning_count << " warnings across "
              << options.files.size() << " file(s).\n";
    return 0;
}

}  // namespace quorvel
