// The package manager over one project root: install and update, the project
// commands (init, add, remove, list, publish), the module links, and the
// project's part of info. Callers pass parsed arguments; each command returns
// its exit status.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "package/resolver.h"

namespace quorvel {

class PackageManager {
  public:
    explicit PackageManager(std::filesystem::path root);

    std::filesystem::path manifest_path() const;
    std::filesystem::path lockfile_path() const;

    int cmd_init(const std::string& name);
    // With is_path, `spec` is the folder and `path_version` (may be empty) the requirement
    // its package must meet.
    int cmd_add(const std::string& name, const std::string& spec, bool is_path,
                const std::string& git, const std::string& tag,
                const std::string& path_version = "");
    int cmd_remove(const std::string& name);
    int cmd_install();
    int cmd_update(const std::string& name);
    int cmd_list();
    int cmd_publish(bool dry_run);
    // The project's details for info: its manifest's fields, dependencies and lockfile.
    void cmd_info();

    // Inside a copied module: the file that marks it as the package manager's.
    static constexpr const char* kCopyMark = ".quorvel/module-copy";

  private:
    // What install did, before its closing line: its status, how many packages it locked, and
    // those of them whose folder is not there (locked, but neither hashed nor linked).
    struct InstallRun {
        int status = 1;
        size_t locked = 0;
        std::set<std::string> absent;
    };
    // A manifest as add or remove edits it: what it reads as, its text, and the dependency it
    // drops (empty for add), whose module link goes once everything is written.
    struct ManifestEdit {
        ProjectManifest manifest;
        std::string text;
        std::string removed;
        std::filesystem::path removed_target;  // where its link, when the manager's, leads
    };
    // Installs the project's manifest, or `edit`, which is written (with the lock) only when
    // the install succeeded.
    InstallRun install(const ManifestEdit* edit = nullptr);
    std::filesystem::path packages_path() const;
    // Why quorvel_modules/<name> may not be replaced (the user's own entry), or nothing. A
    // link is the manager's when it leads to `target` or into the project's .quorvel; without
    // a target any link passes, to be checked once the target is known.
    std::optional<std::string> module_entry_problem(
        const std::string& name, const std::optional<std::filesystem::path>& target = {}) const;
    // Where the module link of a dependency leads.
    std::filesystem::path module_target(const std::string& name, const DependencySpec& spec) const;
    // False, once printed, when a resolved package would replace such an entry.
    // `written` is the manifest on disk, whose sources the present links were made for.
    bool modules_replaceable(const DependencyResolver::ResolutionResult& resolved,
                             const ProjectManifest& written) const;

    // Points quorvel_modules/<name> at `target`, replacing a link or a copy made
    // here before, never anything else (a link is held to the source it leads to by
    // modules_replaceable, which the callers run first); copies (without following links,
    // and marked) where a link cannot be made.
    bool ensure_module_symlink(const std::string& name, const std::filesystem::path& target,
                               std::string& error);

    std::filesystem::path root_;
};

}  // namespace quorvel
