// Stand-in for the package commands until the package manager lands: each
// answers that it is not available and fails.
#include "package/package_manager.h"
#include "runtime/not_available.h"

namespace quorvel {

PackageManager::PackageManager(std::filesystem::path root) : root_(std::move(root)) {}
int PackageManager::cmd_init(const std::string&) { return command_not_available("init"); }
int PackageManager::cmd_add(const std::string&, const std::string&, bool, const std::string&,
                            const std::string&) {
    return command_not_available("add");
}
int PackageManager::cmd_remove(const std::string&) { return command_not_available("remove"); }
int PackageManager::cmd_install() { return command_not_available("install"); }
int PackageManager::cmd_update(const std::string&) { return command_not_available("update"); }
int PackageManager::cmd_list() { return command_not_available("list"); }
int PackageManager::cmd_publish(bool) { return command_not_available("publish"); }
int package_command(int, char**) { return command_not_available("package"); }
int info_command() { return command_not_available("info"); }

}  // namespace quorvel
