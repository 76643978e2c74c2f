// The commands of the native road: "compile" (with its IR dump and run option), the native half
// of "build", and "bench". Each returns the command's exit status.
#pragma once

#include <string>

#include "frontend/ast.h"
#include "frontend/diagnostic.h"

namespace quorvel {

int compile_file(const std::string& file, const std::string& output, bool emit_ir, bool run);

// "build --native" after the build command's front part and type check, over its engine.
int build_native(const Program& program, DiagnosticEngine& engine, const std::string& file,
                 const std::string& output, bool release);

int bench_file(const std::string& file);

// Runs a compiled program (a bare name from the current directory) with the command's streams:
// its exit code, 128 plus the signal that ended it, or 1 after reporting that it did not start.
int run_compiled_program(const std::string& output);

// Whether an explicit output names the input file itself (links resolved); reported when so.
// Writing there would replace the source with the command's product.
bool output_overwrites_input(const std::string& file, const std::string& output);

// The executable's name for a source path: prog.qv gives prog, anything else (".qv" alone
// included) gains ".bin".
std::string native_output_name(const std::string& file);

}  // namespace quorvel
