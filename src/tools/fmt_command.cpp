// The formatter at work on files: the line diff, formatting one file (and replacing it safely),
// and the fmt command with its options, file discovery and its four modes. Only text that parses
// is formatted. Ordered: the diff; the parse test; format_file (a bounded read, the shared atomic
// replace); the command.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "frontend/source_file.h"
#include "platform/file_replace.h"
#include "runtime/output_failure.h"
#include "stdlib/module.h"
#include "tools/formatter.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The lines of a text: cut at line feeds, with no empty line after a final one.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string Formatter::format_diff(std::string_view old_text, std::string_view new_text,
                                   const std::string& path) {
    const std::vector<std::string_view> before = split_lines(old_text);
    const std::vector<std::string_view> after = split_lines(new_text);
    std::string diff;
    diff.append("--- ")
        .append(path)
        .append(" (original)\n+++ ")
        .append(path)
        .append(" (formatted)\n");
    const size_t count = std::max(before.size(), after.size());
    for (size_t i = 0; i < count; ++i) {
        const std::string_view a = i < before.size() ? before[i] : std::string_view();
        const std::string_view b = i < after.size() ? after[i] : std::string_view();
        if (a == b) continue;
        diff.append("@@ line ").append(std::to_string(i + 1)).append(" @@\n");
        if (i < before.size()) diff.append("- ").append(a).append("\n");
        if (i < after.size()) diff.append("+ ").append(b).append("\n");
    }
    return diff;
}

namespace {

// A source file is far below this; a device or a pipe that reads without end stops here.
constexpr uint64_t kMaxFormatBytes = uint64_t{64} << 20;

// The rendered errors of a text that does not lex or parse, as `check` and `run` show them;
// nothing for a text that parses.
std::optional<std::string> syntax_errors(const std::string& name, const std::string& text) {
    SourceFront front;
    if (front.parse(name, text)) return std::nullopt;
    return front.diagnostics.render_to_string();
}

}  // namespace

FormatResult Formatter::format_file(const std::string& path, bool write) {
    FormatResult result;
    result.path = path;
    std::optional<std::string> old_text = read_whole_file(path, kMaxFormatBytes, &result.cause);
    if (!old_text) {
        result.already_formatted = false;
        result.problem = FormatFileProblem::cannot_read;
        return result;
    }
    if (std::optional<std::string> errors = syntax_errors(path, *old_text)) {
        result.already_formatted = false;
        result.problem = FormatFileProblem::does_not_parse;
        result.syntax_errors = std::move(*errors);
        return result;
    }
    result.formatted = format_source(*old_text);
    if (result.formatted == *old_text) return result;
    result.already_formatted = false;
    result.diff = format_diff(*old_text, result.formatted, path);
    if (write && !write_file_atomically(path, result.formatted, &result.cause)) {
        result.problem = FormatFileProblem::cannot_write;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The command

namespace {

// Folders searched, in this order, when no file is named.
constexpr const char* kSourceFolders[] = {"src", "tests"};

// All of standard input, or nothing once it passes `limit` bytes.
std::optional<std::string> read_standard_input(uint64_t limit) {
    std::string text;
    char buffer[1 << 16];
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(std::cin.gcount()));
        if (text.size() > limit) return std::nullopt;
    }
    return text;
}

void report_error(const std::string& message) {
    std::cerr << "error: " << message << "\n";
}

// Adds every ".qv" regular file below `folder` (symbolic links to files included, to folders
// not entered) in the order the walk meets them; false after reporting a folder that cannot
// be read.
bool collect_sources(const fs::path& folder, std::vector<std::string>& files) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        report_error("cannot read directory " + folder.string());
        return false;
    }
    bool ok = true;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::error_code kind_ec;
        if (entry.is_directory(kind_ec) && !entry.is_symlink(kind_ec)) {
            ok = collect_sources(entry.path(), files) && ok;
        } else if (entry.is_regular_file(kind_ec) && entry.path().extension() == ".qv") {
            files.push_back(entry.path().string());
        }
    }
    if (ec) {
        report_error("cannot read directory " + folder.string());
        ok = false;
    }
    return ok;
}

// The problem of a file as the user reads it; true when there was one.
bool report_problem(const FormatResult& result) {
    switch (result.problem) {
        case FormatFileProblem::none:
            return false;
        case FormatFileProblem::cannot_read:
            report_error("cannot read " + result.path + ": " + result.cause);
            return true;
        case FormatFileProblem::does_not_parse:
            std::cout.flush();
            std::cerr << result.syntax_errors;
            return true;
        case FormatFileProblem::cannot_write:
            report_error("cannot write " + result.path + ": " + result.cause);
            return true;
    }
    return false;
}

// A file that was not formatted at all: neither clean nor in need of formatting.
bool left_alone(const FormatResult& result) {
    return result.problem == FormatFileProblem::cannot_read ||
           result.problem == FormatFileProblem::does_not_parse;
}

int run_check(const FmtOptions& options, bool failed) {
    int would_change = 0;
    int clean = 0;
    for (const std::string& path : options.files) {
        const FormatResult result = Formatter::format_file(path, options.write);
        if (left_alone(result)) {
            failed = report_problem(result) || failed;
            continue;
        }
        if (result.already_formatted) {
            ++clean;
            continue;
        }
        std::cout << "would reformat: " << path << "\n";
        ++would_change;
        failed = report_problem(result) || failed;
    }
    std::cout.flush();
    if (would_change != 0) {
        std::cerr << "\n" << would_change << " file(s) would be reformatted.\n";
        return 1;
    }
    if (failed) return 1;
    std::cout << "All " << clean << " file(s) are cleanly formatted.\n";
    return 0;
}

int run_diff(const FmtOptions& options, bool failed) {
    for (const std::string& path : options.files) {
        const FormatResult result = Formatter::format_file(path, options.write);
        if (left_alone(result)) {
            failed = report_problem(result) || failed;
            continue;
        }
        if (!result.already_formatted) std::cout << result.diff << "\n";
        std::cout.flush();
        failed = report_problem(result) || failed;
    }
    return failed ? 1 : 0;
}

int run_write(const FmtOptions& options, bool failed) {
    int rewritten = 0;
    for (const std::string& path : options.files) {
        const FormatResult result = Formatter::format_file(path, true);
        if (report_problem(result)) {
            failed = true;
        } else if (!result.already_formatted) {
            std::cout << "✓ Formatted: " << path << "\n";
            ++rewritten;
        }
    }
    if (rewritten != 0) std::cout << "\n✓ Successfully formatted " << rewritten << " file(s).\n";
    return failed ? 1 : 0;
}

}  // namespace

int fmt_command(FmtOptions options) {
    if (options.stdin_mode) {
        const std::optional<std::string> input = read_standard_input(kMaxFormatBytes);
        if (!input) {
            report_error("standard input is larger than a source file may be");
            return 1;
        }
        // Text that does not parse goes out as it came, so a pipe never loses it.
        if (const std::optional<std::string> errors = syntax_errors("<stdin>", *input)) {
            std::cout << *input;
            flush_output_or_end();
            std::cerr << *errors;
            return 1;
        }
        std::cout << Formatter::format_source(*input);
        flush_output_or_end();
        return 0;
    }
    bool failed = false;
    if (options.files.empty()) {
        for (const char* folder : kSourceFolders) {
            std::error_code ec;
            if (fs::exists(folder, ec)) failed = !collect_sources(folder, options.files) || failed;
        }
    }
    if (options.files.empty()) {
        if (failed) return 1;
        report_error("no files specified to format");
        std::cerr << "usage: quorvel fmt [options] <files...>\n";
        return 1;
    }
    if (options.check) return run_check(options, failed);
    if (options.diff) return run_diff(options, failed);
    return run_write(options, failed);
}

}  // namespace quorvel
