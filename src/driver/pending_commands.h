// Entry points of the native back end's commands, dispatched by `main`.
#pragma once

#include <string>

namespace quorvel {

int compile_file(const std::string& file, const std::string& output, bool emit_ir, bool run);
int bench_file(const std::string& file);

}  // namespace quorvel
