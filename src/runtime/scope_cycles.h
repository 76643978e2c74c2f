// Releasing a scope that only its own functions keep: a call or block scope
// that binds a function made inside it holds that function, and the function
// holds the scope as its closure, so counting alone never frees either.
#pragma once

#include "runtime/environment.h"

namespace quorvel {

// Called when a call, block or iteration scope ends while something besides
// `scope` (the caller's hold) still holds it. When every other hold on it
// comes from what its own bindings reach (functions closing over it or over
// the scopes inside it, the arrays and objects that hold them), and nothing
// outside holds any of those, the bindings of the scope and of those inner
// scopes are dropped, which frees the cycle; true then. A scope that anything
// outside still reaches (a function returned or stored elsewhere) is left
// as it is, and so is one whose bindings reach too much to count.
bool release_scope_cycles(ScopePtr& scope);

}  // namespace quorvel
