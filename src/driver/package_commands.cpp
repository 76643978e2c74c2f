// The package commands' argument reading. Ordered: the manager over the current directory, one
// reader per operation, the operation table of `package`, then `info`.
#include "driver/package_commands.h"

#include <filesystem>
#include <iostream>
#include <string_view>

#include "driver/cli.h"
#include "package/package_manager.h"

namespace quorvel {

namespace {

PackageManager current_project() {
    return PackageManager(std::filesystem::absolute(std::filesystem::current_path()));
}

}  // namespace

int init_command(const CommandArgs& args) {
    return current_project().cmd_init(word_or_empty(args, 0));
}

// name [spec] [--path dir] [--git url] [--tag tag]: the word after the name is the spec
// whatever it is, unless --path gives another; then a word that is neither an option nor an
// option's value is the version the folder's package must have.
int add_command(const CommandArgs& args) {
    const auto name = required_argument(args, "missing package name to add");
    if (!name) return 1;
    std::string spec = word_or_empty(args, 1), git, tag, loose;
    bool is_path = false;
    read_options(args, 1,
                 {{{"--path"},
                   true,
                   [&](const std::string& v) {
                       spec = v;
                       is_path = true;
                   }},
                  {{"--git"}, true, [&](const std::string& v) { git = v; }},
                  {{"--tag"}, true, [&](const std::string& v) { tag = v; }}},
                 [&](const std::string& word) {
                     if (is_option_word(word)) return;
                     loose += loose.empty() ? word : " " + word;  // all of it, so none goes unread
                 });
    return current_project().cmd_add(*name, spec, is_path, git, tag, is_path ? loose : "");
}

int remove_command(const CommandArgs& args) {
    const auto name = required_argument(args, "missing package name to remove");
    return name ? current_project().cmd_remove(*name) : 1;
}

int install_command(const CommandArgs&) {
    return current_project().cmd_install();
}

int update_command(const CommandArgs& args) {
    return current_project().cmd_update(word_or_empty(args, 0));
}

int list_command(const CommandArgs&) {
    return current_project().cmd_list();
}

int publish_command(const CommandArgs& args) {
    bool dry_run = false;
    read_options(args, 0, {{{"--dry-run"}, false, [&](const std::string&) { dry_run = true; }}});
    return current_project().cmd_publish(dry_run);
}

namespace {

struct PackageOperation {
    std::string_view word;
    int (*run)(const CommandArgs&);
};

const PackageOperation kPackageOperations[] = {
    {"init", init_command},       {"add", add_command},       {"remove", remove_command},
    {"install", install_command}, {"update", update_command}, {"list", list_command},
    {"publish", publish_command},
};

}  // namespace

int package_command(const CommandArgs& args) {
    if (args.empty() || args[0] == "help") {
        print_package_usage();
        return 0;
    }
    for (const PackageOperation& op : kPackageOperations)
        if (args[0] == op.word) return op.run(CommandArgs(args.begin() + 1, args.end()));
    std::cerr << "Unknown package command: " << args[0] << "\n";
    return 1;
}

int info_command(const CommandArgs&) {
    print_toolchain_banner();
    current_project().cmd_info();
    return 0;
}

}  // namespace quorvel
