// The global built-ins' argument lists, made once from the rows of the built-in table
// (frontend/builtins.h), and the rules that both engines' bodies share. The interpreter and the
// VM make their built-ins through make_builtin, so a call of either engine meets the same check
// and the same refusals, and each engine gives a row only its body.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/native_signature.h"
#include "runtime/value.h"

namespace quorvel {

// The row of `name`; std::out_of_range for a name outside the table.
const ArgumentList& builtin_arguments(std::string_view name);

// The function value of built-in `name` with its checked signature.
Value make_builtin(std::string_view name, NativeFn body);

// A body an engine gives a row of the built-in table, under the row's name.
struct BuiltinBody {
    std::string_view name;
    NativeFn body;
};
// Calls define(name, function value) for each row that `bodies` give a body, in the rows'
// order, the name and the signature the row's: an engine gives only bodies. A body that names
// no row is a fault of the engine, refused with std::logic_error at start-up.
void define_builtins(std::vector<BuiltinBody> bodies,
                     const std::function<void(const std::string& name, Value function)>& define);

// int(): an Int as it is, a Float toward zero (NaN, the infinities and a Float beyond the Int
// range refused), a Bool 1 or 0, a String by its leading decimal digits.
Value int_conversion(const Value& v, const SourceSpan& span);
// join(): the elements' display texts (as print shows them) with the separator between; the
// string module's join is the same rule.
Value joined_elements(const ValueArray& elements, std::string_view separator,
                      const SourceSpan& span);

// float(): a Float as it is, an Int or Bool as a Float, a String by its leading number.
Value float_conversion(const Value& v, const SourceSpan& span);

}  // namespace quorvel
