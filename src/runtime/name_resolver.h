// Names resolved before they run: for a program, or a function or lambda met
// outside any other function, works out once, for every name read or stored in its body
// (and in the bodies of the functions inside it), whether it is always bound
// in one scope of the call's own chain at a known depth and slot. Those sites
// are marked fixed and read without a search; every other one (a name of the
// module or the globals, one that may or may not be bound by the time it
// runs) keeps the checked lookup.
//
// The scopes modelled are the ones the tree-walker makes: a call scope with
// the parameters first, a block scope only for a block that binds names, one
// scope per loop iteration (the loop variable first, then a block body's own
// bindings), each binding in the slot of its first definition there; none for a body
// in a function whose names nothing else can see, which binds them above the
// enclosing scope's own for the length of each run (BlockStmt::shares_scope).
#pragma once

#include "frontend/ast.h"

namespace quorvel {

// A program's top level: its loops and blocks, and every function in it.
void resolve_names(const Program& program);
void resolve_names(const FnDeclStmt& function);
void resolve_names(const LambdaExpr& function);

}  // namespace quorvel
