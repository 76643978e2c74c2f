// The bytecode commands of quorvel: "disasm" prints the disassembly of a
// file's top-level function; "build" type-checks a file and writes its
// bytecode package. Each returns the command's exit status.
#pragma once

#include <string>

#include "driver/command_args.h"

namespace quorvel {

int disasm_file(const std::string& file);
// file [-o out] [--native] [--release]: the words after "build".
int build_command(const CommandArgs& args);

}  // namespace quorvel
