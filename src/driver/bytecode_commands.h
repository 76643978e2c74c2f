// The bytecode commands of quorvel: "disasm" prints the disassembly of a
// file's top-level function; "build" type-checks a file and writes its
// bytecode package. Each returns the command's exit status.
#pragma once

namespace quorvel {

int disasm_file(const char* file);
int build_command(int argc, char** argv);

}  // namespace quorvel
