// The rule of a compound assignment, shared by the tree-walker and the VM (see
// compound_assignment.h). Ordered: refusals, arithmetic, combining, the target
// of an index assignment, storing.
#include "runtime/compound_assignment.h"

namespace quorvel {

namespace {

using Kind = Value::Kind;
using RefusalKind = CompoundRefusal::Kind;

// Out of line: building the message is the rare case.
[[gnu::noinline]] Refusal refused(std::string message, RefusalKind kind = RefusalKind::Runtime,
                                  std::string hint = "") {
    // Returning the struct fills the optional, so a caller that tests the Refusal as true has a
    // refusal in hand, while std::nullopt means the step went through.
    return CompoundRefusal{kind, std::move(message), std::move(hint)};
}

// Looks at the kind alone: a Float holding 2.0 does not count, so 2.0 % 2 is refused and 2.0 + 2
// takes the Float path.
bool both_ints(const Value& a, const Value& b) {
    return a.kind == Kind::Int && b.kind == Kind::Int;
}

}  // namespace

Refusal joined_text(const Value& left, const Value& right, Value& result) {
    std::string text;
    if (left.kind == Kind::String && right.kind == Kind::String) {
        // Two Strings are joined in one piece, each copied once.
        const std::string& head = left.string_value();
        const std::string& tail = right.string_value();
        // The sizes are known up front, so an oversized result is refused before anything is
        // reserved or copied.
        if (head.size() + tail.size() > kMaxStringBytes)
            return refused(kStringTooLarge, RefusalKind::Runtime, kHeapHint);
        text.reserve(head.size() + tail.size());
        text += head;
        text += tail;
    } else {
        // The length of a converted value is unknown until its text is written, so here the limit
        // can be checked only after building.
        left.append_text_to(text);
        right.append_text_to(text);
        if (text.size() > kMaxStringBytes)
            return refused(kStringTooLarge, RefusalKind::Runtime, kHeapHint);
    }
    // Assigned last because `result` may be the same object as `left`, whose characters must stay
    // readable until both texts have been copied.
    result = Value::make_string(std::move(text));
    return std::nullopt;
}

// Both operands must be numbers already; combine_compound checks that first. Every operator other
// than PLUS and MINUS falls to the default and multiplies, so pass only those two or STAR.
Value number_operation(TokenType op, const Value& a, const Value& b) {
    if (both_ints(a, b)) {
        switch (op) {
            case TokenType::PLUS:
                return Value::make_int(wrap_add(a.int_value, b.int_value));
            case TokenType::MINUS:
                return Value::make_int(wrap_sub(a.int_value, b.int_value));
            default:
                return Value::make_int(wrap_mul(a.int_value, b.int_value));
        }
    }
    // One Float is enough to bring both operands here: Int 2 + Float 0.5 gives Float 2.5.
    double x = a.as_double(), y = b.as_double();
    switch (op) {
        case TokenType::PLUS:
            return Value::make_float(x + y);
        case TokenType::MINUS:
            return Value::make_float(x - y);
        default:
            return Value::make_float(x * y);
    }
}

Refusal remainder_of(const Value& a, const Value& b, Value& result) {
    if (!both_ints(a, b))
        return refused(
            "operator '%' requires integers, got " + a.type_name() + " and " + b.type_name(),
            RefusalKind::Type);
    // Has to come before int_remainder, since an integer remainder by zero is undefined in C++.
    if (b.int_value == 0)
        return refused("division by zero", RefusalKind::DivisionByZero,
                       "modulo by zero is not allowed");
    result = Value::make_int(int_remainder(a.int_value, b.int_value));
    return std::nullopt;
}

Refusal combine_compound(TokenType op, const Value& old_value, const Value& right, Value& result) {
    const bool numbers = old_value.is_number() && right.is_number();
    switch (op) {
        case TokenType::PLUS_EQUAL:
            // Two numbers leave the switch for the shared arithmetic below; otherwise a String on
            // either side turns `+=` into a join.
            if (numbers) break;
            if (old_value.kind == Kind::String || right.kind == Kind::String)
                return joined_text(old_value, right, result);
            return refused("invalid operands for '+='");
        case TokenType::MINUS_EQUAL:
            if (!numbers) return refused("invalid operands for '-='");
            break;
        case TokenType::STAR_EQUAL:
            if (!numbers) return refused("invalid operands for '*='");
            break;
        case TokenType::SLASH_EQUAL:
            if (!numbers) return refused("invalid operands for '/='");
            // Compares as double, so Int 0, 0.0 and -0.0 are all refused. The quotient is stored
            // as a Float even for two Ints: 7 /= 2 gives 3.5 and 6 /= 2 gives 3.0.
            if (right.as_double() == 0.0) return refused("division by zero in '/='");
            result = Value::make_float(old_value.as_double() / right.as_double());
            return std::nullopt;
        case TokenType::PERCENT_EQUAL:
            return remainder_of(old_value, right, result);
        default:
            return refused("unsupported assignment operator");
    }
    // Only `+=`, `-=` and `*=` get this far, the other cases having returned, so the last branch
    // can only mean STAR.
    const TokenType arithmetic = op == TokenType::PLUS_EQUAL    ? TokenType::PLUS
                                 : op == TokenType::MINUS_EQUAL ? TokenType::MINUS
                                                                : TokenType::STAR;
    result = number_operation(arithmetic, old_value, right);
    return std::nullopt;
}

// Meaningful only after assignment_target has refused the pair: an Int index on an Array is then
// known to be out of range. With 3 elements, -3 to 2 are accepted, while 3 and -4 end here.
Refusal assignment_refusal(const Value& container, const Value& index) {
    if (container.array_value()) {
        if (index.kind != Kind::Int) return refused("array index must be an integer");
        return refused("array index out of bounds on assignment");
    }
    if (container.object_value()) return refused("object key must be a string");
    return refused("cannot assign index to type " + container.type_name());
}

Refusal compound_store(const Value& container, const Value& index, TokenType op, const Value& right,
                       const Value*& stored) {
    Value* element;
    if (Refusal refusal = assignment_target(container, index, element)) return refusal;
    if (element) {
        // Checked before the write, so a refused `*=` or a Float operand leaves the element as it
        // was.
        if ((op != TokenType::PLUS_EQUAL && op != TokenType::MINUS_EQUAL) ||
            !both_ints(*element, right))
            return refused("compound assignment unsupported on array element");
        step_int(*element, op, right.int_value);
        stored = element;
        return std::nullopt;
    }
    // No refusal and no element means an Object with a String key, which is why both accessors can
    // be used without another test.
    ValueMap& entries = *container.object_value();
    // Uses find, since operator[] would insert the missing key that compound_field has to refuse.
    auto found = entries.find(index.string_value());
    Value* field = found == entries.end() ? nullptr : &found->second;
    if (Refusal refusal = compound_field(field, index.string_value(), op, right)) return refusal;
    stored = field;
    return std::nullopt;
}

Refusal compound_field(Value* field, const std::string& key, TokenType op, const Value& right) {
    if (!field) return refused("undefined key '" + key + "' in compound assignment");
    // The field is both old value and result; this works because combine_compound computes the new
    // value in full before assigning it.
    return combine_compound(op, *field, right, *field);
}

}  // namespace quorvel
