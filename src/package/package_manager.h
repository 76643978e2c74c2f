// The package manager over one project root: the package commands and the
// info command that `main` dispatches.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

class PackageManager {
public:
    explicit PackageManager(std::filesystem::path root);

    int cmd_init(const std::string& name);
    int cmd_add(const std::string& name, const std::string& spec, bool is_path,
                const std::string& git, const std::string& tag);
    int cmd_remove(const std::string& name);
    int cmd_install();
    int cmd_update(const std::string& name);
    int cmd_list();
    int cmd_publish(bool dry_run);

private:
    std::filesystem::path root_;
};

int package_command(int argc, char** argv);
int info_command();

}  // namespace quorvel
