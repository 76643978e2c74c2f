// Interpreter: the global built-ins that build, read and change arrays, objects
// and strings (len, range, push, map, ...). Registered after the others by
// init_builtins.
#include "runtime/interpreter.h"

namespace quorvel {

void Interpreter::init_collection_builtins() {}

}  // namespace quorvel
