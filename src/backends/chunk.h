// The bytecode back end's function record. Only its name is used so far; the
// chunk of instructions belongs to the bytecode compiler.
#pragma once

#include <string>

namespace quorvel {

struct Chunk {};

struct CompiledFunction {
    std::string name;  // "anonymous" for a lambda, "<script>" for a program's top level
    Chunk chunk;
};

}  // namespace quorvel
