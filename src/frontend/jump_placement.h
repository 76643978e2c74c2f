// The placement rule for return, break and continue outside every function: a return there, and
// a break or continue outside every loop there, would end nothing, so they are refused before
// any engine runs. Inside a function body the engines report a stray break or continue, since
// the tree-walker and the VM each carry their own rule for it.
#pragma once

#include "frontend/ast.h"
#include "frontend/diagnostic.h"

namespace quorvel {

// Records one syntax error at each misplaced statement of the program's top level (function and
// lambda bodies are not entered); true when there was none.
bool refuse_misplaced_jumps(const Program& program, DiagnosticEngine& engine);

}  // namespace quorvel
