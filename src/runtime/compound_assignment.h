// The rule of a compound assignment ("+=", "-=", "*=", "/=", "%="): how the old
// value of its target and the value on its right combine, and, for an element or
// a member, what its container and index must be. The tree-walker and the VM both
// follow it, so the engines store the same value and stop with the same message.
// Ordered: the refusal, the arithmetic it shares with the binary operators,
// combining two values, the target of an index assignment, storing into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frontend/token.h"
#include "runtime/numeric.h"
#include "runtime/value.h"

namespace quorvel {

// Why a step is refused, as the tree-walker's kind of error. The steps give
// none when they went through, which costs a step that succeeds no strings.
struct CompoundRefusal {
    enum class Kind : uint8_t { Runtime, Type, DivisionByZero };
    Kind kind = Kind::Runtime;
    std::string message;  // the diagnostic's text
    std::string hint;     // empty for the kind's default
};
using Refusal = std::optional<CompoundRefusal>;

// `+=` or `-=` (`op`) of an Int into the Int `target`, wrapping, in place.
inline void step_int(Value& target, TokenType op, int64_t right) {
    const int64_t left = target.int_value;
    target.assign_scalar(
        Value::Kind::Int, false,
        op == TokenType::PLUS_EQUAL ? wrap_add(left, right) : wrap_sub(left, right), 0.0);
}

// The texts of both values joined into `result`, refused beyond the limit of a String.
Refusal joined_text(const Value& left, const Value& right, Value& result);
// +, - or * (`op`) of two numbers: a wrapping Int for two Ints, otherwise a Float.
Value number_operation(TokenType op, const Value& a, const Value& b);
// The % operator: Int % Int into `result`, refused for other kinds and a zero divisor.
Refusal remainder_of(const Value& a, const Value& b, Value& result);

// `old_value op right` for a variable or a member that exists: the new value
// in `result` (which may be `old_value` itself), untouched when refused.
Refusal combine_compound(TokenType op, const Value& old_value, const Value& right, Value& result);

// Why `container[index] = v` cannot store, for a pair assignment_target refuses.
Refusal assignment_refusal(const Value& container, const Value& index);

// Where `container[index] = v` stores: an Array's element, counted from the end
// when negative (in `element`); for an Object, nothing in `element` once the key
// is a String; every other container, index or position is refused. Inline: every
// index assignment of the tree-walker passes here.
inline Refusal assignment_target(const Value& container, const Value& index, Value*& element) {
    element = nullptr;
    if (ValueArray* elements = container.array_value()) {
        if (index.kind == Value::Kind::Int) {
            const int64_t length = static_cast<int64_t>(elements->size());
            const int64_t at = index.int_value;
            const int64_t position = at < 0 ? at + length : at;
            if (position >= 0 && position < length) {
                element = &(*elements)[static_cast<size_t>(position)];
                return std::nullopt;
            }
        }
    } else if (container.object_value() && index.kind == Value::Kind::String) {
        return std::nullopt;
    }
    return assignment_refusal(container, index);
}

// `field op right` for the member `key` of an Object, stored in place; a
// missing member (null `field`) is refused. An Int step costs no call.
Refusal compound_field(Value* field, const std::string& key, TokenType op, const Value& right);
inline Refusal compound_field_step(Value* field, const std::string& key, TokenType op,
                                   const Value& right) {
    if (field && field->kind == Value::Kind::Int && right.kind == Value::Kind::Int &&
        (op == TokenType::PLUS_EQUAL || op == TokenType::MINUS_EQUAL)) [[likely]] {
        step_int(*field, op, right.int_value);
        return std::nullopt;
    }
    return compound_field(field, key, op, right);
}

// `container[index] op right`, stored into the shared container: an Array
// element takes only Int sums and differences, an Object member must exist and
// combines as a variable does. `stored` points at the element or member after
// the store; it stays valid until the container next changes.
Refusal compound_store(const Value& container, const Value& index, TokenType op, const Value& right,
                       const Value*& stored);

}  // namespace quorvel
