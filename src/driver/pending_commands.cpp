// Commands whose subsystems are not built yet: each answers that it is not
// available and fails. A subsystem that lands removes its lines here.

#include <iostream>

#include "package/package_manager.h"
#include "tools/formatter.h"
#include "tools/lsp.h"

namespace quorvel {

namespace {
int not_available(const char* command) {
    std::cerr << "error: '" << command << "' is not available yet\n";
    return 1;
}
}  // namespace

PackageManager::PackageManager(std::filesystem::path root) : root_(std::move(root)) {}
int PackageManager::cmd_init(const std::string&) { return not_available("init"); }
int PackageManager::cmd_add(const std::string&, const std::string&, bool, const std::string&,
                            const std::string&) {
    return not_available("add");
}
int PackageManager::cmd_remove(const std::string&) { return not_available("remove"); }
int PackageManager::cmd_install() { return not_available("install"); }
int PackageManager::cmd_update(const std::string&) { return not_available("update"); }
int PackageManager::cmd_list() { return not_available("list"); }
int PackageManager::cmd_publish(bool) { return not_available("publish"); }
int package_command(int, char**) { return not_available("package"); }
int info_command() { return not_available("info"); }

int fmt_command(int, char**) { return not_available("fmt"); }

LanguageServer::LanguageServer(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
void LanguageServer::run() { not_available("lsp"); }


}  // namespace quorvel
