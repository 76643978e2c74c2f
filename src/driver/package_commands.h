// The package commands of the command line: each reads its words and calls one operation of the
// package manager over the current directory. The top-level forms (quorvel add ...) and the
// `package` command (quorvel package add ...) share them; `info` prints the toolchain banner and
// then the project's details.
#pragma once

#include "driver/command_args.h"

namespace quorvel {

int init_command(const CommandArgs& args);
int add_command(const CommandArgs& args);
int remove_command(const CommandArgs& args);
int install_command(const CommandArgs& args);
int update_command(const CommandArgs& args);
int list_command(const CommandArgs& args);
int publish_command(const CommandArgs& args);

// `package <operation> words...`: one of the operations above, or its usage text.
int package_command(const CommandArgs& args);

int info_command(const CommandArgs& args);

}  // namespace quorvel
