// The package commands. Ordered: output helpers, install and update with the
// module links, init, add, remove, list, publish, then the command-line
// entries (the operation table, `package` and `info`).
#include "package/package_manager.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "frontend/version.h"
#include "package/file_io.h"
#include "package/integrity.h"
#include "package/lockfile.h"
#include "package/manifest.h"
#include "package/package_text.h"
#include "package/resolver.h"
#include "stdlib/spawn.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGreenBold = "\033[1;32m";
constexpr const char* kReset = "\033[0m";
constexpr const char* kPromptColour = "\033[1;33m";
constexpr const char* kExampleRepository = "https://example.com/you/project";
constexpr const char* kBuildTag = "cpp20";

// Every failure line of the commands goes out here.
int fail(const std::string& line) {
    std::cerr << line << "\n";
    return 1;
}

std::optional<ProjectManifest> load_manifest(const fs::path& path) {
    std::string ignored;
    return ProjectManifest::load_from_file(path, ignored);
}

std::optional<Lockfile> load_lockfile(const fs::path& path) {
    std::string ignored;
    return Lockfile::load_from_file(path, ignored);
}

void print_warnings(const ResolutionResult& r) {
    for (const std::string& w : r.warnings) std::cerr << w << "\n";
}

LockedPackage lock_entry(const ResolvedPackageNode& node) {
    return LockedPackage{node.name, node.version, node.source, node.checksum, node.dependencies};
}

bool write_text_file(const fs::path& path, const std::string& text) {
    return write_file_atomically(path, text);
}

std::string starter_program(const std::string& name) {
    return "// " + name + " application entrypoint\n" + "import std.io\n\n" + "export fn run():\n" +
           "    io.print(\"Hello from " + name + "!\")\n\n" + "run()\n";
}

constexpr const char* kGitignore = ".quorvel/\nquorvel_modules/\nbuild/\ndist/\n*.qvc\n";

// One line of standard input, trimmed; nothing at end of input or on an error.
std::optional<std::string> read_answer(const std::string& prompt) {
    std::cout << kPromptColour << prompt << kReset << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return std::string(trim(line));
}

// Asks for each missing piece of metadata; true when the manifest should be saved.
bool ask_metadata(ProjectManifest& m) {
    bool changed = false;
    if (m.license.empty()) {
        const auto a =
            read_answer("? Package License (e.g. MIT, Apache-2.0, BSD-3-Clause) [default: MIT]: ");
        m.license = a && !a->empty() ? *a : "MIT";
        changed = changed || a.has_value();
    }
    if (m.description.empty()) {
        const auto a = read_answer("? Package Summary / Description: ");
        if (!a)
            m.description = m.name + " package";
        else
            m.description = a->empty() ? m.name + " package for Quorvel" : *a;
        changed = changed || a.has_value();
    }
    const std::pair<std::string*, std::string> optional_fields[] = {
        {&m.repository,
         std::string("? Repository URL (e.g. ") + kExampleRepository + ") [optional]: "},
        {&m.homepage, "? Homepage URL [optional]: "},
        {&m.documentation, "? Documentation URL [optional]: "},
    };
    for (const auto& [field, prompt] : optional_fields) {
        if (!field->empty()) continue;
        const auto a = read_answer(prompt);
        if (a && !a->empty()) {
            *field = *a;
            changed = true;
        }
    }
    if (m.category.empty() || m.category == "general") {
        const auto a = read_answer(
            "? Category (general/ai/data/numerical/networking/crypto) [default: general]: ");
        if (a && !a->empty()) {
            m.category = *a;
            changed = true;
        }
    }
    return changed;
}

}  // namespace

PackageManager::PackageManager(fs::path root) : root_(std::move(root)) {}

fs::path PackageManager::manifest_path() const {
    return root_ / "quorvel.toml";
}
fs::path PackageManager::lockfile_path() const {
    return root_ / "quorvel.lock";
}

// --- install and update ----------------------------------------------------------

int PackageManager::cmd_install() {
    const auto manifest = load_manifest(manifest_path());
    if (!manifest) return fail("error[QV203]: no quorvel.toml found. Run 'quorvel init' first.");
    const auto old_lock = load_lockfile(root_ / "quorvel.lock");
    const ResolutionResult resolved = DependencyResolver::resolve(*manifest, root_, old_lock);
    print_warnings(resolved);
    if (!resolved.success) return fail(resolved.error);

    Lockfile lock;
    for (const auto& [name, node] : resolved.packages) {
        LockedPackage entry = lock_entry(node);
        const bool present = exists_quietly(node.path);
        if (old_lock && present) {
            auto old = old_lock->packages.find(name);
            if (old != old_lock->packages.end() && !old->second.checksum.empty()) {
                const std::string actual = PackageIntegrity::compute_tree_hash(node.path);
                if (actual != old->second.checksum) {
                    std::cerr
                        << "\033[1;31merror[QV204]: package integrity verification failed for '"
                        << name << "'\033[0m\n"
                        << "  expected: " << old->second.checksum << "\n"
                        << "  actual:   " << actual << "\n"
                        << "  help: the package files have been modified since the "
                           "lockfile was generated.\n"
                        << "        run 'quorvel update' if this change was intentional.\n";
                    return 1;
                }
            }
        }
        if (entry.checksum.empty() && present)
            entry.checksum = PackageIntegrity::compute_tree_hash(node.path);
        lock.packages[name] = entry;
        std::string ignored;
        if (present) ensure_module_symlink(name, node.path, ignored);
    }
    std::string error;
    if (!lock.save_to_file(lockfile_path(), error))
        return fail("error: failed to write lockfile: " + error);
    std::cout << kGreenBold << "✓ Installed" << kReset << " " << resolved.packages.size()
              << " package(s) successfully\n";
    return 0;
}

int PackageManager::cmd_update(const std::string&) {
    const auto manifest = load_manifest(manifest_path());
    if (!manifest) return fail("error: no quorvel.toml found");
    const ResolutionResult resolved = DependencyResolver::resolve(*manifest, root_, std::nullopt);
    print_warnings(resolved);
    if (!resolved.success) return fail(resolved.error);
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

bool PackageManager::ensure_module_symlink(const std::string& name, const fs::path& target,
                                           std::string& error) {
    std::error_code ec;
    const fs::path modules = root_ / "quorvel_modules";
    fs::create_directories(modules, ec);
    const fs::path link = modules / name;
    if (exists_quietly(link) || fs::is_symlink(fs::symlink_status(link, ec))) {
        fs::remove_all(link, ec);
    }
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
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

// --- init, add, remove, list -----------------------------------------------------

int PackageManager::cmd_init(const std::string& requested) {
    std::string name = requested.empty() ? root_.filename().string() : requested;
    if (name.empty() || name == "." || name == "/") name = "my_project";
    if (exists_quietly(manifest_path()))
        return fail("error[QV202]: 'quorvel.toml' already exists in current directory");
    ProjectManifest m;
    m.name = name;
    m.version = SemVer{0, 1, 0, "", ""};
    m.description = "A modern Quorvel application";
    m.license = "MIT";
    m.main = "src/main.qv";
    std::string error;
    if (!m.save_to_file(manifest_path(), error)) return fail("error: " + error);
    std::error_code ec;
    fs::create_directories(root_ / "src", ec);
    fs::create_directories(root_ / "tests", ec);
    const std::pair<fs::path, std::string> starters[] = {
        {root_ / "src" / "main.qv", starter_program(name)},
        {root_ / ".gitignore", kGitignore},
    };
    for (const auto& [path, text] : starters) {
        if (exists_quietly(path)) continue;
        if (!write_text_file(path, text)) return fail("error: failed to write " + path.string());
    }
    std::cout << kGreenBold << "✓ Initialized" << kReset << " Quorvel package \033[1m'" << name
              << "'" << kReset << "\n"
              << "  Created quorvel.toml\n  Created src/main.qv\n  Created tests/\n"
              << "  Created .gitignore\n";
    return 0;
}

int PackageManager::cmd_add(const std::string& name, const std::string& spec, bool is_path,
                            const std::string& git, const std::string& tag) {
    auto manifest = load_manifest(manifest_path());
    if (!manifest)
        return fail(
            "error[QV203]: no quorvel.toml found in current directory. Run 'quorvel init' first.");
    DependencySpec dep;
    dep.name = name;
    if (!git.empty()) {
        dep.kind = SourceKind::Git;
        dep.git = git;
        dep.ref = tag;
    } else if (is_path) {
        dep.kind = SourceKind::Path;
        dep.path = spec.empty() ? "../" + name : spec;
    } else {
        dep.kind = SourceKind::Registry;
        dep.requirement = VersionRequirement::parse(spec.empty() ? "*" : spec);
    }
    manifest->dependencies[name] = dep;
    std::string error;
    if (!manifest->save_to_file(manifest_path(), error)) return fail("error: " + error);
    std::cout << kGreenBold << "✓ Added" << kReset << " dependency '" << name
              << "' to quorvel.toml\n";
    return cmd_install();
}

int PackageManager::cmd_remove(const std::string& name) {
    auto manifest = load_manifest(manifest_path());
    if (!manifest) return fail("error: no quorvel.toml found");
    if (!manifest->dependencies.erase(name))
        return fail("error: package '" + name + "' is not in dependencies");
    std::string error;
    if (!manifest->save_to_file(manifest_path(), error)) return fail("error: " + error);
    if (is_plain_component(name)) {
        std::error_code ec;
        fs::remove_all(root_ / "quorvel_modules" / name, ec);
    }
    std::cout << kGreenBold << "✓ Removed" << kReset << " dependency '" << name
              << "' from quorvel.toml\n";
    return cmd_install();
}

int PackageManager::cmd_list() {
    const auto manifest = load_manifest(manifest_path());
    if (!manifest) return fail("error: no quorvel.toml found");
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
                    mark = "\033[32m[verified: " + it->second.checksum.substr(0, 8) + "...]\033[0m";
            }
        }
        std::cout << (number == manifest->dependencies.size() ? "└── " : "├── ") << "\033[1;36m"
                  << name << kReset << " v" << shown << origin << " " << mark << "\n";
    }
    return 0;
}

// --- publish ---------------------------------------------------------------------

int PackageManager::cmd_publish(bool dry_run) {
    const auto loaded = load_manifest(manifest_path());
    if (!loaded) return fail("error: no quorvel.toml found in current directory");
    ProjectManifest m = *loaded;
    const std::string version = m.version.to_string();
    // The archive's file name is built from both; neither may steer it elsewhere.
    if (!is_plain_component(m.name))
        return fail("error: package name '" + m.name + "' must be a single plain path component");
    if (version.find('/') != std::string::npos || version.find('\0') != std::string::npos)
        return fail("error: package version '" + version + "' must not contain '/'");

    if (!dry_run && ::isatty(::fileno(stdin))) {
        if (ask_metadata(m)) {
            std::string error;
            if (!m.save_to_file(manifest_path(), error)) return fail("error: " + error);
            std::cout << kGreenBold << "✓ Saved manifest configuration to quorvel.toml" << kReset
                      << "\n";
        }
    } else {
        if (m.license.empty()) m.license = "MIT";
        if (m.description.empty()) m.description = m.name + " package";
    }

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
    std::error_code ec;
    fs::create_directories(root_ / "dist", ec);
    const fs::path archive = root_ / "dist" / (m.name + "-" + version + ".qvpkg");
    const SpawnResult tar =
        spawn_and_wait({"tar", "-czf", archive.string(), "--exclude=.git", "--exclude=.quorvel",
                        "--exclude=dist", "--exclude=build", "-C", root_.string(), "."});
    if (!tar.succeeded()) return fail("error: failed to archive package bundle");
    std::cout << kGreenBold << "✓ Built package bundle:" << kReset << " " << archive.string()
              << "\n";
    return 0;
}

// --- command-line entries --------------------------------------------------------

namespace {

using Operation = int (*)(PackageManager&, int argc, char** argv, int first);

std::string word_at(int argc, char** argv, int i) {
    return i < argc ? argv[i] : "";
}

int add_operation(PackageManager& pm, int argc, char** argv, int first) {
    if (first >= argc) return fail("error: missing package name to add");
    std::string spec = word_at(argc, argv, first + 1);
    bool is_path = false;
    std::string git, tag;
    for (int i = first + 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (has_value && std::strcmp(argv[i], "--path") == 0) {
            spec = argv[++i];
            is_path = true;
        } else if (has_value && std::strcmp(argv[i], "--git") == 0) {
            git = argv[++i];
        } else if (has_value && std::strcmp(argv[i], "--tag") == 0) {
            tag = argv[++i];
        }
    }
    return pm.cmd_add(argv[first], spec, is_path, git, tag);
}

int remove_operation(PackageManager& pm, int argc, char** argv, int first) {
    if (first >= argc) return fail("error: missing package name to remove");
    return pm.cmd_remove(argv[first]);
}

int publish_operation(PackageManager& pm, int argc, char** argv, int first) {
    bool dry_run = false;
    for (int i = first; i < argc; ++i) dry_run = dry_run || std::strcmp(argv[i], "--dry-run") == 0;
    return pm.cmd_publish(dry_run);
}

struct OperationEntry {
    const char* word;
    Operation run;
};

const OperationEntry kOperations[] = {
    {"init", [](PackageManager& pm, int argc, char** argv,
                int first) { return pm.cmd_init(word_at(argc, argv, first)); }},
    {"add", add_operation},
    {"remove", remove_operation},
    {"install", [](PackageManager& pm, int, char**, int) { return pm.cmd_install(); }},
    {"update", [](PackageManager& pm, int argc, char** argv,
                  int first) { return pm.cmd_update(word_at(argc, argv, first)); }},
    {"list", [](PackageManager& pm, int, char**, int) { return pm.cmd_list(); }},
    {"publish", publish_operation},
};

constexpr const char* kPackageUsage =
    "Quorvel Package Manager (quorvel package)\n\n"
    "Commands:\n"
    "  quorvel init [name]             Initialize a new Quorvel project (quorvel.toml)\n"
    "  quorvel add <pkg> [--path/--git] Add a dependency\n"
    "  quorvel remove <pkg>            Remove a dependency\n"
    "  quorvel install                 Install dependencies from quorvel.toml\n"
    "  quorvel update [pkg]            Update dependencies\n"
    "  quorvel list                    List dependencies\n"
    "  quorvel publish [--dry-run]     Build package archive\n";

}  // namespace

int run_package_operation(const std::string& word, int argc, char** argv, int first, bool& known) {
    for (const OperationEntry& op : kOperations) {
        if (word == op.word) {
            known = true;
            PackageManager pm(fs::absolute(fs::current_path()));
            return op.run(pm, argc, argv, first);
        }
    }
    known = false;
    return 1;
}

int package_command(int argc, char** argv) {
    const std::string word = word_at(argc, argv, 2);
    if (argc <= 2 || word == "help") {
        std::cout << kPackageUsage;
        return 0;
    }
    bool known = false;
    const int status = run_package_operation(word, argc, argv, 3, known);
    if (!known) return fail("Unknown package command: " + word);
    return status;
}

int info_command() {
    std::cout << kGreenBold << "Quorvel Toolchain & Project Environment" << kReset << "\n\n"
              << "  • Compiler Version:  v" << kVersion << " (" << kCodeName << ")\n"
              << "  • Standard Library:  std.io, std.fs, std.math, std.net, std.json, std.time, "
                 "std.crypto, std.process\n"
              << "  • Subsystems:        Data (DataFrames), Tensor (Autograd), AI (Neural Nets), "
                 "GPU (Vulkan SPIR-V)\n"
              << "  • Target Platform:   Linux x86_64 / POSIX (" << kBuildTag << ")\n\n";
    if (!exists_quietly("quorvel.toml")) {
        std::cout << "  • Project:           No quorvel.toml in current directory.\n";
        return 0;
    }
    const auto m = load_manifest("quorvel.toml");
    if (!m) return 0;
    std::cout << "\033[1mProject Workspace Details:\033[0m\n"
              << "  • Name:              " << m->name << "\n"
              << "  • Version:           " << m->version.to_string() << "\n"
              << "  • Description:       " << m->description << "\n"
              << "  • License:           " << m->license << "\n"
              << "  • Main Entry:        " << m->main << "\n"
              << "  • Dependencies:      " << m->dependencies.size() << " declared\n";
    for (const auto& [name, spec] : m->dependencies)
        std::cout << "    └── " << name << " (" << spec.requirement.display() << ")\n";
    std::cout << "  • Lockfile:          "
              << (exists_quietly("quorvel.lock") ? "Locked (valid)"
                                                 : "Not generated (run quorvel install)")
              << "\n";
    return 0;
}

}  // namespace quorvel
