// The package commands. Ordered: output helpers, install and update with the
// module links, init, add, remove, list, publish, then the project part of info.
#include "package/package_manager.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

#include "package/archive.h"
#include "package/integrity.h"
#include "package/lockfile.h"
#include "package/manifest.h"
#include "package/package_text.h"
#include "package/registry.h"
#include "package/resolver.h"
#include "platform/file_replace.h"
#include "platform/interrupt_cleanup.h"
#include "platform/temporary.h"
#include "stdlib/spawn.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGreenBold = "\033[1;32m";
constexpr const char* kReset = "\033[0m";
constexpr const char* kPromptColour = "\033[1;33m";
constexpr const char* kExampleRepository = "https://example.com/you/project";

// Every failure line of the commands goes out here.
int fail(const std::string& line) {
    std::cerr << line << "\n";
    return 1;
}

// The project's manifest and its text, or nothing once the failure is printed: the command's
// own line when there is no file, else the reader's message, which names the file and the line.
struct LoadedManifest {
    ProjectManifest manifest;
    std::string text;
};
std::optional<LoadedManifest> load_manifest(const fs::path& path, const std::string& missing) {
    if (!exists_quietly(path)) {
        fail(missing);
        return std::nullopt;
    }
    std::string error;
    std::string text;
    auto manifest = ProjectManifest::load_from_file(path, error, &text);
    if (!manifest) {
        fail("error: " + error);
        return std::nullopt;
    }
    return LoadedManifest{std::move(*manifest), std::move(text)};
}

std::optional<Lockfile> load_lockfile(const fs::path& path) {
    std::string ignored;
    return Lockfile::load_from_file(path, ignored);
}

// The old lockfile install goes by, into `lock`: none when there is none (nor when the name
// holds no regular file, which the save then refuses). An unreadable one stops install (false,
// once printed): re-locking whatever the folders now hold would pass a changed package that the
// good lock would have failed.
bool read_old_lockfile(const fs::path& path, std::optional<Lockfile>& lock) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return true;
    std::string error;
    lock = Lockfile::load_from_file(path, error);
    if (lock) return true;
    fail("error: " + error + "\n  help: 'quorvel update' writes a new quorvel.lock from the " +
         "dependency folders as they are now.");
    return false;
}

// What add and remove write: the edited text, checked to read back as the manifest with exactly
// the dependencies asked for, so an edit never leaves a file that means something else; the
// manifest it reads as, or nothing once the failure is printed.
std::optional<ProjectManifest> checked_edit(const std::string& text,
                                            const std::map<std::string, DependencySpec>& expected) {
    std::string error;
    auto back = ProjectManifest::parse_toml(text, error);
    const auto same = [](const auto& a, const auto& b) {
        return a.first == b.first && a.second.to_toml_value() == b.second.to_toml_value();
    };
    if (!back || !std::equal(back->dependencies.begin(), back->dependencies.end(), expected.begin(),
                             expected.end(), same)) {
        fail("error: quorvel.toml could not be edited in place; it is as it was");
        return std::nullopt;
    }
    return back;
}

void print_warnings(const ResolutionResult& r) {
    for (const std::string& w : r.warnings) std::cerr << w << "\n";
}

LockedPackage lock_entry(const ResolvedPackageNode& node) {
    return LockedPackage{node.name, node.version, node.source, node.checksum, node.dependencies};
}

std::string starter_program(const std::string& name) {
    return "// " + name + " application entrypoint\n" + "import std.io\n\n" + "export fn run():\n" +
           "    io.print(\"Hello from " + name + "!\")\n\n" + "run()\n";
}

void print_installed(size_t count) {
    std::cout << kGreenBold << "✓ Installed" << kReset << " " << count
              << " package(s) successfully\n";
}

// Makes the folder `path` with its parents; why it cannot be had (a file holds its name, or the
// system's cause), or nothing.
std::optional<std::string> folder_problem(const fs::path& path) {
    std::error_code made, ec;
    fs::create_directories(path, made);
    if (fs::is_directory(path, ec)) return std::nullopt;
    for (fs::path part = path; part.has_relative_path(); part = part.parent_path()) {
        const fs::file_status status = fs::status(part, ec);
        if (fs::exists(status) && !fs::is_directory(status))
            return part.string() + " is a file, not a folder";
    }
    return made ? made.message() : "it cannot be made";
}

// Why `text` cannot be the version requirement of `name`: a requirement the reader would drop
// a word of would ask for something the user did not write. Nothing when it reads whole.
std::optional<std::string> requirement_problem(const std::string& name, const std::string& text) {
    const auto word = VersionRequirement::unread_word(text);
    if (!word) return std::nullopt;
    return "error: invalid version requirement '" + printable(text) + "' for '" + name + "': '" +
           printable(*word) + "' is not a version; write one such as 1.2.0, ^1.2 or >=1.0, <2.0";
}

// Why the folder of a path dependency cannot be added: it must exist and hold a manifest, as
// nothing else can be installed from it. Nothing when it serves.
std::optional<std::string> path_dependency_problem(const fs::path& folder,
                                                   const std::string& written) {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status)) return "folder '" + printable(written) + "' does not exist";
    if (!fs::is_directory(status)) return "'" + printable(written) + "' is not a folder";
    if (!exists_quietly(folder / "quorvel.toml"))
        return "folder '" + printable(written) + "' holds no quorvel.toml";
    return std::nullopt;
}

std::string invalid_name(const std::string& name) {
    return "error: invalid package name '" + printable(name) +
           "': use letters, digits, '_', '-' and '.', beginning with a letter, a digit or '_'";
}

// Whether the path `inner` names something below `folder` (by the names alone).
bool lies_inside(const fs::path& inner, const fs::path& folder) {
    const fs::path rel = inner.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// The bytes of the manifest and the lockfile at one moment, to put back after a failed change;
// a file that was absent is removed again.
class ProjectFiles {
  public:
    static ProjectFiles read(const fs::path& manifest, const fs::path& lockfile) {
        return ProjectFiles{read_whole_file(manifest), read_whole_file(lockfile)};
    }
    bool restore(const fs::path& manifest, const fs::path& lockfile) const {
        return put_back(manifest, manifest_) && put_back(lockfile, lockfile_);
    }

  private:
    ProjectFiles(std::optional<std::string> manifest, std::optional<std::string> lockfile)
        : manifest_(std::move(manifest)), lockfile_(std::move(lockfile)) {}

    static bool put_back(const fs::path& path, const std::optional<std::string>& text) {
        if (text) return read_whole_file(path) == text || write_file_atomically(path, *text);
        std::error_code ec;
        return !fs::is_regular_file(path, ec) || fs::remove(path, ec);
    }

    std::optional<std::string> manifest_;
    std::optional<std::string> lockfile_;
};

// The first digits of a tree hash that list shows.
constexpr size_t kShownHashDigits = 8;

// What list says of a locked package: verified only when the installed tree still has the
// locked hash.
std::string installed_mark(const fs::path& installed, const std::string& locked,
                           TreeHashForm form) {
    const std::string locked_short = locked.substr(0, kShownHashDigits) + "...";
    if (!exists_quietly(installed))
        return "\033[33m[not installed: locked " + locked_short + "]\033[0m";
    const std::string actual = PackageIntegrity::compute_tree_hash(installed, form);
    if (actual == locked) return "\033[32m[verified: " + locked_short + "]\033[0m";
    return "\033[31m[modified: locked " + locked_short + ", installed " +
           actual.substr(0, kShownHashDigits) + "...]\033[0m";
}

// The lockfile line of info: "Locked" only for a lockfile that loads.
std::string lockfile_state(const fs::path& path) {
    if (!exists_quietly(path)) return "Not generated (run quorvel install)";
    if (!load_lockfile(path)) return "Unreadable (run quorvel update to write a new one)";
    return "Locked (valid)";
}

constexpr const char* kGitignore = ".quorvel/\nquorvel_modules/\nbuild/\ndist/\n*.qvc\n";

// One line of standard input, trimmed; nothing at end of input or on an error.
std::optional<std::string> read_answer(const std::string& prompt) {
    std::cout << kPromptColour << prompt << kReset << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return std::string(trim(line));
}

// Asks for each missing piece of metadata; gives the answered keys with their values, which
// are all the manifest gains.
std::vector<std::pair<std::string, std::string>> ask_metadata(ProjectManifest& m) {
    std::vector<std::pair<std::string, std::string>> answered;
    if (m.license.empty()) {
        const auto a =
            read_answer("? Package License (e.g. MIT, Apache-2.0, BSD-3-Clause) [default: MIT]: ");
        m.license = a && !a->empty() ? *a : "MIT";
        if (a) answered.emplace_back("license", m.license);
    }
    if (m.description.empty()) {
        const auto a = read_answer("? Package Summary / Description: ");
        if (!a)
            m.description = m.name + " package";
        else
            m.description = a->empty() ? m.name + " package for Quorvel" : *a;
        if (a) answered.emplace_back("description", m.description);
    }
    struct Optional {
        const char* key;
        std::string* field;
        std::string prompt;
    };
    const Optional optional_fields[] = {
        {"repository", &m.repository,
         std::string("? Repository URL (e.g. ") + kExampleRepository + ") [optional]: "},
        {"homepage", &m.homepage, "? Homepage URL [optional]: "},
        {"documentation", &m.documentation, "? Documentation URL [optional]: "},
    };
    for (const Optional& o : optional_fields) {
        if (!o.field->empty()) continue;
        const auto a = read_answer(o.prompt);
        if (a && !a->empty()) answered.emplace_back(o.key, *o.field = *a);
    }
    if (m.category.empty() || m.category == "general") {
        const auto a = read_answer(
            "? Category (general/ai/data/numerical/networking/crypto) [default: general]: ");
        if (a && !a->empty()) answered.emplace_back("category", m.category = *a);
    }
    return answered;
}

// The manifest text with the answers set in place, checked to read back with exactly them.
std::optional<std::string> with_answers(
    const std::string& text, const ProjectManifest& before,
    const std::vector<std::pair<std::string, std::string>>& answered) {
    auto edited = with_project_fields(text, answered);
    if (!edited) return std::nullopt;
    std::string error;
    auto back = ProjectManifest::parse_toml(*edited, error);
    if (!back || back->dependencies.size() != before.dependencies.size()) return std::nullopt;
    ProjectManifest expected = before;
    const std::pair<const char*, std::string ProjectManifest::*> fields[] = {
        {"license", &ProjectManifest::license},
        {"description", &ProjectManifest::description},
        {"repository", &ProjectManifest::repository},
        {"homepage", &ProjectManifest::homepage},
        {"documentation", &ProjectManifest::documentation},
        {"category", &ProjectManifest::category},
    };
    for (const auto& [key, value] : answered)
        for (const auto& [name, field] : fields)
            if (key == name) expected.*field = value;
    for (const auto& [name, field] : fields)
        if ((*back).*field != expected.*field) return std::nullopt;
    return edited;
}

}  // namespace

PackageManager::PackageManager(fs::path root) : root_(std::move(root)) {}

fs::path PackageManager::manifest_path() const {
    return root_ / "quorvel.toml";
}
fs::path PackageManager::lockfile_path() const {
    return root_ / "quorvel.lock";
}
fs::path PackageManager::packages_path() const {
    return root_ / ".quorvel" / "packages";
}

// --- install and update ----------------------------------------------------------

int PackageManager::cmd_install() {
    const InstallRun run = install();
    if (run.status == 0) print_installed(run.locked);
    return run.status;
}

PackageManager::InstallRun PackageManager::install(const ManifestEdit* edit) {
    InstallRun run;
    const auto loaded = load_manifest(
        manifest_path(), "error[QV203]: no quorvel.toml found. Run 'quorvel init' first.");
    if (!loaded) return run;
    std::optional<Lockfile> old_lock;
    if (!read_old_lockfile(lockfile_path(), old_lock)) return run;
    remove_stale_partials(packages_path());
    // An edit is resolved and installed as it will be written; nothing is written before it
    // all succeeded, so a stop or a failure before then leaves the project as it was.
    const ResolutionResult resolved =
        DependencyResolver::resolve(edit ? edit->manifest : loaded->manifest, root_, old_lock);
    print_warnings(resolved);
    if (!resolved.success) {
        fail(resolved.error);
        return run;
    }
    if (!modules_replaceable(resolved, loaded->manifest)) return run;

    // Every check comes before the first write: a failed one leaves quorvel.lock and
    // quorvel_modules as they were, and a download that failed it is not kept.
    std::map<std::string, std::string> hashes;  // of the present packages, in the lock's form
    for (const auto& [name, node] : resolved.packages) {
        if (!exists_quietly(node.path)) continue;
        if (!node.locked) continue;
        const std::string actual =
            PackageIntegrity::compute_tree_hash(node.path, old_lock->hash_form());
        if (actual != node.checksum) {
            std::cerr << "\033[1;31merror[QV204]: package integrity verification failed for '"
                      << name << "'\033[0m\n"
                      << "  expected: " << node.checksum << "\n"
                      << "  actual:   " << actual << "\n"
                      << "  help: the package files have been modified since the "
                         "lockfile was generated.\n"
                      << "        run 'quorvel update' if this change was intentional.\n";
            std::error_code ec;
            if (node.fetched) fs::remove_all(node.path, ec);
            return run;
        }
        hashes[name] = actual;
    }

    // Checksums of an older form are rewritten in the current one, unless a package that is
    // not here keeps one that cannot be recomputed: then the whole lock stays in that form.
    Lockfile lock;
    for (const auto& [name, node] : resolved.packages)
        if (node.locked && !exists_quietly(node.path)) lock.version = old_lock->version;
    for (const auto& [name, node] : resolved.packages) {
        LockedPackage entry = lock_entry(node);
        const bool present = exists_quietly(node.path);
        if (present && (!node.locked || lock.hash_form() != old_lock->hash_form()))
            entry.checksum = PackageIntegrity::compute_tree_hash(node.path, lock.hash_form());
        else if (present)
            entry.checksum = hashes[name];
        lock.packages[name] = entry;
        if (!present) run.absent.insert(name);
    }
    // What a killed run left beside either project file goes whichever of them this run writes.
    remove_stale_beside(manifest_path());
    remove_stale_beside(lockfile_path());
    // The writes are done together or not at all: a stop waits for their end, and a failed one
    // puts the written files back.
    const StopSignalsHeld held;
    const ProjectFiles before = ProjectFiles::read(manifest_path(), lockfile_path());
    std::string error;
    if (edit && !save_manifest_text(manifest_path(), edit->text, error)) {
        fail("error: " + error);
        return run;
    }
    if (!lock.save_to_file(lockfile_path(), error)) {
        fail("error: failed to write lockfile: " + error);
        if (edit && !before.restore(manifest_path(), lockfile_path()))
            fail("error: could not put quorvel.toml back as it was");
        return run;
    }
    for (const auto& [name, node] : resolved.packages) {
        std::string ignored;
        if (!run.absent.count(name)) ensure_module_symlink(name, node.path, ignored);
    }
    // Only the manager's own link or copy of a removed dependency goes; a folder of the
    // user's stays.
    if (edit && !edit->removed.empty() && is_plain_component(edit->removed) &&
        !module_entry_problem(edit->removed, edit->removed_target)) {
        std::error_code ec;
        fs::remove_all(root_ / "quorvel_modules" / edit->removed, ec);
    }
    run.status = 0;
    run.locked = resolved.packages.size();
    return run;
}

int PackageManager::cmd_update(const std::string&) {
    const auto loaded = load_manifest(manifest_path(), "error: no quorvel.toml found");
    if (!loaded) return 1;
    const ResolutionResult resolved = DependencyResolver::resolve(
        loaded->manifest, root_, std::nullopt, {.refetch_registry = true});
    print_warnings(resolved);
    if (!resolved.success) return fail(resolved.error);
    if (!modules_replaceable(resolved, loaded->manifest)) return 1;
    remove_stale_partials(packages_path());
    Lockfile lock;
    for (const auto& [name, node] : resolved.packages) {
        LockedPackage entry = lock_entry(node);
        if (exists_quietly(node.path)) {
            entry.checksum = PackageIntegrity::compute_tree_hash(node.path);
            std::string ignored;
            ensure_module_symlink(name, node.path, ignored);
        }
        lock.packages[name] = entry;
    }
    std::string error;
    if (!lock.save_to_file(root_ / "quorvel.lock", error)) return fail("error: " + error);
    std::cout << kGreenBold << "✓ Updated" << kReset
              << " dependencies and regenerated quorvel.lock\n";
    return 0;
}

std::optional<std::string> PackageManager::module_entry_problem(
    const std::string& name, const std::optional<fs::path>& target) const {
    const fs::path entry = root_ / "quorvel_modules" / name;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(entry, ec);
    if (st.type() == fs::file_type::not_found) return std::nullopt;
    // A link is the manager's when it leads where the manager would point it, or into the
    // project's own downloads and checkouts; any other is the user's.
    if (fs::is_symlink(st)) {
        const fs::path leads_to = fs::read_symlink(entry, ec);
        if (!ec && ((target && leads_to == *target) || lies_inside(leads_to, root_ / ".quorvel")))
            return std::nullopt;
        if (!target) return std::nullopt;  // told once the target is known
    }
    if (!ec && fs::is_directory(st) && fs::is_regular_file(entry / kCopyMark, ec))
        return std::nullopt;
    return "error: quorvel_modules/" + name +
           " is not a link or copy that quorvel made; move it away, then run the command again";
}

bool PackageManager::modules_replaceable(const ResolutionResult& resolved,
                                         const ProjectManifest& written) const {
    for (const auto& [name, node] : resolved.packages) {
        // A link made for the source the written manifest names is the manager's too, as when
        // add gives a dependency another folder.
        const auto spec = written.dependencies.find(name);
        if (spec != written.dependencies.end() &&
            !module_entry_problem(name, module_target(name, spec->second)))
            continue;
        if (const auto problem = module_entry_problem(name, node.path)) {
            fail(*problem);
            return false;
        }
    }
    return true;
}

bool PackageManager::ensure_module_symlink(const std::string& name, const fs::path& target,
                                           std::string& error) {
    // Its callers held the links to the sources they lead to first (modules_replaceable).
    if (const auto problem = module_entry_problem(name)) {
        error = *problem;
        return false;
    }
    std::error_code ec;
    const fs::path modules = root_ / "quorvel_modules";
    fs::create_directories(modules, ec);
    const fs::path link = modules / name;
    fs::remove_all(link, ec);  // only a link or a marked copy is left to remove
    ec.clear();
    fs::create_directory_symlink(target, link, ec);
    if (!ec) return true;
    try {
        fs::create_directories(link, ec);
        // A package's own links are copied as links, never followed out of it.
        fs::copy(target, link,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing |
                     fs::copy_options::copy_symlinks,
                 ec);
        // The mark tells the copy from a folder of the user's; the tree hash leaves it out.
        fs::create_directories((link / kCopyMark).parent_path(), ec);
        if (!write_file_atomically(link / kCopyMark, target.string() + "\n")) {
            fs::remove_all(link, ec);
            error = "cannot mark the copy at " + link.string();
            return false;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

// --- init, add, remove, list -----------------------------------------------------

int PackageManager::cmd_init(const std::string& requested) {
    if (!requested.empty() && !is_package_name(requested)) return fail(invalid_name(requested));
    std::string name = requested.empty() ? root_.filename().string() : requested;
    // A folder's name goes into the starter program's string and comment as it stands.
    if (name.empty() || name == "." || name == "/" || !is_plain_text(name)) name = "my_project";
    if (exists_quietly(manifest_path()))
        return fail("error[QV202]: 'quorvel.toml' already exists in current directory");
    ProjectManifest m;
    m.name = name;
    m.version = SemVer{0, 1, 0, "", ""};
    m.description = "A modern Quorvel application";
    m.license = "MIT";
    m.main = "src/main.qv";
    // The folders come first: a name that something else holds stops init before the manifest
    // is written, so it can run again once the name is free.
    const fs::path starter = root_ / "src" / "main.qv";
    for (const fs::path& folder : {root_ / "src", root_ / "tests"}) {
        if (const auto problem = folder_problem(folder))
            return fail("error: failed to write " +
                        (folder == starter.parent_path() ? starter : folder).string() + ": " +
                        *problem);
    }
    std::string error;
    if (!m.save_to_file(manifest_path(), error)) return fail("error: " + error);
    const std::pair<fs::path, std::string> starters[] = {
        {starter, starter_program(name)},
        {root_ / ".gitignore", kGitignore},
    };
    for (const auto& [path, text] : starters) {
        if (exists_quietly(path)) continue;
        std::string why;
        if (!write_file_atomically(path, text, &why))
            return fail("error: failed to write " + path.string() + ": " + why);
    }
    std::cout << kGreenBold << "✓ Initialized" << kReset << " Quorvel package \033[1m'" << name
              << "'" << kReset << "\n"
              << "  Created quorvel.toml\n  Created src/main.qv\n  Created tests/\n"
              << "  Created .gitignore\n";
    return 0;
}

int PackageManager::cmd_add(const std::string& name, const std::string& spec, bool is_path,
                            const std::string& git, const std::string& tag,
                            const std::string& path_version) {
    const auto loaded = load_manifest(
        manifest_path(),
        "error[QV203]: no quorvel.toml found in current directory. Run 'quorvel init' first.");
    if (!loaded) return 1;
    std::optional<Lockfile> lock;
    if (!read_old_lockfile(lockfile_path(), lock)) return 1;
    if (!is_package_name(name)) return fail(invalid_name(name));
    DependencySpec dep;
    dep.name = name;
    if (!git.empty()) {
        dep.kind = SourceKind::Git;
        dep.git = git;
        dep.ref = tag;
    } else if (is_path) {
        dep.kind = SourceKind::Path;
        dep.path = spec.empty() ? "../" + name : spec;
        if (const auto problem = path_dependency_problem(root_ / dep.path, dep.path))
            return fail("error: cannot add '" + name + "': " + *problem);
        // A version given with the folder is what the folder's package must be; install
        // checks it.
        if (const auto problem = requirement_problem(name, path_version)) return fail(*problem);
        dep.requirement = VersionRequirement::parse(path_version.empty() ? "*" : path_version);
    } else {
        dep.kind = SourceKind::Registry;
        if (const auto problem = requirement_problem(name, spec)) return fail(*problem);
        dep.requirement = VersionRequirement::parse(spec.empty() ? "*" : spec);
    }
    if (const auto problem = module_entry_problem(name)) return fail(*problem);
    auto dependencies = loaded->manifest.dependencies;
    dependencies[name] = dep;
    // Add is all or nothing: the edited manifest is installed first and written with the lock.
    ManifestEdit edit{{}, with_dependency(loaded->text, dep), "", {}};
    auto edited = checked_edit(edit.text, dependencies);
    if (!edited) return 1;
    edit.manifest = std::move(*edited);
    const InstallRun run = install(&edit);
    if (run.status == 0) {
        // Only now is everything written: a failed install puts both files back.
        std::cout << kGreenBold << "✓ Added" << kReset << " dependency '" << name
                  << "' to quorvel.toml\n";
        // Nothing fetches a git dependency: it is installed only from a checkout already there.
        if (dep.kind == SourceKind::Git && run.absent.count(name))
            std::cout << "  git dependency '" << name
                      << "' is recorded but not installed: git dependencies are not fetched\n";
        else
            print_installed(run.locked);
        return 0;
    }
    return fail("error: dependency '" + name + "' was not added; quorvel.toml and quorvel.lock " +
                "are as they were");
}

int PackageManager::cmd_remove(const std::string& name) {
    const auto loaded = load_manifest(manifest_path(), "error: no quorvel.toml found");
    if (!loaded) return 1;
    std::optional<Lockfile> lock;
    if (!read_old_lockfile(lockfile_path(), lock)) return 1;
    auto dependencies = loaded->manifest.dependencies;
    if (!dependencies.erase(name))
        return fail("error: package '" + name + "' is not in dependencies");
    // As add: the edited manifest is installed first, and the success told only once the
    // manifest, the lock and the module links are all written.
    ManifestEdit edit{{},
                      without_dependency(loaded->text, name),
                      name,
                      module_target(name, loaded->manifest.dependencies.at(name))};
    auto edited = checked_edit(edit.text, dependencies);
    if (!edited) return 1;
    edit.manifest = std::move(*edited);
    const InstallRun run = install(&edit);
    if (run.status != 0)
        return fail("error: dependency '" + name +
                    "' was not removed; quorvel.toml and quorvel.lock are as they were");
    std::cout << kGreenBold << "✓ Removed" << kReset << " dependency '" << name
              << "' from quorvel.toml\n";
    print_installed(run.locked);
    return 0;
}

fs::path PackageManager::module_target(const std::string& name, const DependencySpec& spec) const {
    if (spec.kind != SourceKind::Path) return packages_path() / name;
    std::error_code ec;
    return fs::weakly_canonical(root_ / spec.path, ec);
}

int PackageManager::cmd_list() {
    const auto loaded = load_manifest(manifest_path(), "error: no quorvel.toml found");
    if (!loaded) return 1;
    const ProjectManifest* manifest = &loaded->manifest;
    const auto lock = load_lockfile(root_ / "quorvel.lock");
    std::cout << "\033[1m" << manifest->name << kReset << " v" << manifest->version.to_string()
              << "\n";
    if (manifest->dependencies.empty()) {
        std::cout << "└── (no dependencies)\n";
        return 0;
    }
    size_t number = 0;
    for (const auto& [name, spec] : manifest->dependencies) {
        ++number;
        std::string shown = spec.requirement.display();
        std::string origin;
        std::string mark = "\033[33m[unverified]\033[0m";
        if (lock) {
            auto it = lock->packages.find(name);
            if (it != lock->packages.end()) {
                shown = it->second.version.to_string();
                origin = " (" + it->second.source + ")";
                if (!it->second.checksum.empty())
                    mark = installed_mark(root_ / "quorvel_modules" / name, it->second.checksum,
                                          lock->hash_form());
            }
        }
        std::cout << (number == manifest->dependencies.size() ? "└── " : "├── ") << "\033[1;36m"
                  << name << kReset << " v" << shown << origin << " " << mark << "\n";
    }
    return 0;
}

// --- publish ---------------------------------------------------------------------

int PackageManager::cmd_publish(bool dry_run) {
    const auto loaded =
        load_manifest(manifest_path(), "error: no quorvel.toml found in current directory");
    if (!loaded) return 1;
    ProjectManifest m = loaded->manifest;
    const std::string version = m.version.to_string();
    // The archive's file name is built from both; neither may steer it elsewhere.
    if (!is_plain_component(m.name))
        return fail("error: package name '" + m.name + "' must be a single plain path component");
    if (version.find('/') != std::string::npos || version.find('\0') != std::string::npos)
        return fail("error: package version '" + version + "' must not contain '/'");

    if (!dry_run && ::isatty(::fileno(stdin))) {
        const auto answered = ask_metadata(m);
        if (!answered.empty()) {
            const auto text = with_answers(loaded->text, loaded->manifest, answered);
            if (!text)
                return fail("error: quorvel.toml could not be edited in place; it is as it was");
            std::string error;
            if (!save_manifest_text(manifest_path(), *text, error)) return fail("error: " + error);
            std::cout << kGreenBold << "✓ Saved manifest configuration to quorvel.toml" << kReset
                      << "\n";
        }
    } else {
        if (m.license.empty()) m.license = "MIT";
        if (m.description.empty()) m.description = m.name + " package";
    }

    // The archive packs exactly what the tree hash covers: the project's own top-level entries
    // but its build and cache folders (quorvel_modules holds links to the publisher's folders,
    // which an installer refuses), everything below them, links as links. A link that leads
    // out of the package would make an archive every install refuses.
    const auto entries = PackageIntegrity::packed_entries(root_);
    if (!entries) return fail("error: cannot read the package folder " + root_.string());
    if (const auto link = find_link_leaving(root_, *entries))
        return fail("error: cannot publish: the link " + *link +
                    ", out of the package; an install of the archive would refuse it");
    std::cout << "\033[1;34m[Packaging]\033[0m " << m.name << " v" << version << "\n"
              << "  Tree SHA-256: " << PackageIntegrity::compute_tree_hash(root_) << "\n"
              << "  License:      " << m.license << "\n"
              << "  Repository:   " << (m.repository.empty() ? "(none)" : m.repository) << "\n"
              << "  Homepage:     " << (m.homepage.empty() ? "(none)" : m.homepage) << "\n";
    if (dry_run) {
        std::cout << kGreenBold << "✓ Package validation passed (dry-run mode)." << kReset
                  << " Ready for publication.\n";
        return 0;
    }
    // A dist made here goes again if it is left empty (a failed or stopped publish).
    const FoldersMade dist(root_ / "dist");
    if (const auto problem = folder_problem(root_ / "dist"))
        return fail("error: failed to archive package bundle: " + *problem);
    // A killed publish of any version left its archive's temporary here.
    remove_stale_beside_in(root_ / "dist",
                           [](std::string_view name) { return name.ends_with(".qvpkg"); });
    const fs::path archive = root_ / "dist" / (m.name + "-" + version + ".qvpkg");
    // The archive is written beside its place (inside dist, which it leaves out) and renamed there.
    std::string why;
    auto partial = reserve_file_beside(archive, &why);
    if (!partial) return fail("error: failed to archive package bundle: " + why);
    const PackCommand pack = pack_command(partial->path(), root_, *entries);
    // tar ends with the command: a stop reaches it, and the command waits for it.
    SpawnOptions feed;
    feed.input = pack.input;
    feed.end_with_parent = true;
    const SpawnResult tar =
        spawn_and_wait(pack.argv, Redirect::inherit(), Redirect::inherit(), feed);
    if (!tar.succeeded()) {
        return fail(
            "error: failed to archive package bundle: tar: " +
            (tar.started ? "exit status " + std::to_string(shell_status(tar.status)) : tar.error));
    }
    if (!move_into_place(*partial, archive, &why))
        return fail("error: failed to archive package bundle: " + why);
    std::cout << kGreenBold << "✓ Built package bundle:" << kReset << " " << archive.string()
              << "\n";
    return 0;
}

// --- info ------------------------------------------------------------------------

void PackageManager::cmd_info() {
    if (!exists_quietly(manifest_path())) {
        std::cout << "  • Project:           No quorvel.toml in current directory.\n";
        return;
    }
    const auto loaded = load_manifest(manifest_path(), "");
    if (!loaded) return;
    const ProjectManifest* m = &loaded->manifest;
    std::cout << "\033[1mProject Workspace Details:\033[0m\n"
              << "  • Name:              " << m->name << "\n"
              << "  • Version:           " << m->version.to_string() << "\n"
              << "  • Description:       " << m->description << "\n"
              << "  • License:           " << m->license << "\n"
              << "  • Main Entry:        " << m->main << "\n"
              << "  • Dependencies:      " << m->dependencies.size() << " declared\n";
    for (const auto& [name, spec] : m->dependencies)
        std::cout << "    └── " << name << " (" << spec.requirement.display() << ")\n";
    std::cout << "  • Lockfile:          " << lockfile_state(lockfile_path()) << "\n";
}

}  // namespace quorvel
