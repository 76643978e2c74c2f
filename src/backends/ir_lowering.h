// Shared by the three parts of the IR generator (statements, expressions,
// checks): the error code of its reports, the symbol of `**`, the built-ins
// that native code implements, the words of its reports and the structural
// facts about function bodies. Defined in ir_checks.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backends/ir.h"
#include "frontend/ast.h"
#include "frontend/builtins.h"
#include "frontend/diagnostic.h"

namespace quorvel::ir_lowering {

inline constexpr const char* kUnsupportedCode = "QV1002";

// The callee symbol of the `**` operator: no script function can carry this name, and unlike
// the pow built-in it is no call of the language.
inline constexpr const char* kPowerOperator = "$pow";

// A global function of the language (a name among them that the native road does not lower
// is reported by name).
bool is_builtin(const std::string& name);
// The table's row of a built-in that native code implements; null for any other name.
const BuiltinSpec* native_builtin(const std::string& name);

std::string type_word(IRTypeKind type);
// "an Int", "a Float": the type word after its article.
std::string a_type(IRTypeKind type);
bool is_number(IRTypeKind type);
std::string quoted(const std::string& name);
// Whether a parameter or return annotation lets a value of the type through at run time.
bool annotation_accepts(const std::string& annotation, IRTypeKind type);

bool always_returns_value(const Stmt* stmt);
bool has_bare_return(const Stmt* stmt);
const Stmt* unwrap_export(const Stmt* stmt);
// A literal Int, or a minus before one: the exponents whose sign is known before the run.
bool constant_int(const Expr* expr, int64_t& value);
SourceSpan default_span();

}  // namespace quorvel::ir_lowering
