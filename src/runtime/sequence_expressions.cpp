// Interpreter: the expressions that build Strings and Arrays from others:
// slices, and the sums and appends that grow a String or an Array in place
// where nobody else holds it (a slice among them, appended without being made),
// and the shared Strings of literals. Apart from expressions.cpp, whose number
// paths stay small. Ordered: growing in place, literals, slices.
#include "runtime/interpreter.h"
#include "runtime/numeric.h"
#include "runtime/sequence_slice.h"

namespace quorvel {

using Kind = Value::Kind;

// --- growing in place -------------------------------------------------------------------------

// Appends the text of `tail` to the String `target` in place, within the limit of a String.
void Interpreter::append_text(Value& target, const Value& tail, const SourceSpan& span) {
    // A String's text is appended from where it is held.
    if (tail.kind == Kind::String && !tail.shares_record_with(target))
        append_bytes(target, tail.string_value(), span);
    else
        append_bytes(target, tail.to_string(), span);
}

void Interpreter::append_bytes(Value& target, std::string_view text, const SourceSpan& span) {
    const std::string& held = target.string_value();
    if (held.size() + text.size() > kMaxStringBytes)
        runtime_error(kStringTooLarge, span, kHeapHint);
    if (target.is_unshared()) {
        target.mutable_string() += text;
        return;
    }
    // A shared text is copied once, at its new length, rather than copied and then grown.
    std::string grown;
    grown.reserve(held.size() + text.size());
    grown += held;
    grown += text;
    target = Value::make_string(std::move(grown));
}

// `left + right` where `left` is a String or an Array that nothing else holds (a part just
// worked out, as in `a + b + c` or `"" + n`): the right operand is appended to it, which
// nobody can tell from a new value. False, having changed nothing, for any other pair.
bool Interpreter::grow_in_place(Value& left, const Value& right, const SourceSpan& span) {
    if (!left.is_unshared()) return false;
    if (left.kind == Kind::String) {
        append_text(left, right, span);
        return true;
    }
    if (left.kind != Kind::Array || right.kind != Kind::Array || !left.array_value()) return false;
    ValueArray& elements = *left.array_value();
    if (const ValueArray* tail = right.array_value())
        elements.insert(elements.end(), tail->begin(), tail->end());
    return true;
}

// `s += "text"` into a String: the literal's bytes are appended without a String made of
// them. False, having changed nothing, for any other case.
bool Interpreter::append_literal_in_place(const AssignExpr& node, bool keep_result) {
    if (node.op != TokenType::PLUS_EQUAL) return false;
    const std::string* text = literal_key(*node.value);
    if (!text) return false;
    VariableBinding* binding = environment_->find(node.symbol, node.site);
    if (!binding || !binding->is_mutable || binding->value.kind != Kind::String) return false;
    append_bytes(binding->value, *text, node.span);
    if (keep_result) last_value_ = binding->value;
    return true;
}

// A String literal run again (`c == " "`, `s = " " + s` in a loop) gives the String it made
// before, not a new one: nobody can tell, as a shared String is copied before it changes.
const Value& Interpreter::literal_string(const LiteralExpr& node) {
    // A one-byte literal is the String every read of that byte shares (`c == " "`).
    if (node.string_value.size() == 1) return Value::byte_string(node.string_value[0]);
    // Nodes lie dozens of bytes apart: the address without its low bits spreads them.
    constexpr unsigned kNodeAlignmentBits = 4;
    LiteralString& slot =
        literal_strings_[(reinterpret_cast<uintptr_t>(&node) >> kNodeAlignmentBits) %
                         kLiteralStrings];
    if (slot.node != &node || slot.value.string_value() != node.string_value) [[unlikely]] {
        slot.value = Value::make_string(node.string_value);
        slot.node = &node;
    }
    return slot.value;
}

// --- slices ---------------------------------------------------------------------------------

// A start or end bound of a slice, clamped to `length`.
inline int64_t Interpreter::slice_bound(const Expr& expr, int64_t length, const char* what) {
    const Value& v = peek(expr);
    if (v.kind != Kind::Int) [[unlikely]]
        refuse_slice_bound(v, expr.span, what);
    return clamp_slice_bound(v.int_value, length);
}

void Interpreter::refuse_slice_bound(const Value& bound, const SourceSpan& span, const char* what) {
    type_error(std::string("slice ") + what + " must be an integer, got " + bound.type_name(),
               span);
}

void Interpreter::refuse_slice_step(const Value& step, const SourceSpan& span) {
    if (step.kind != Kind::Int)
        type_error("slice step must be an integer, got " + step.type_name(), span);
    runtime_error("slice step cannot be zero", span);
}

const Value& Interpreter::slice_operands(const SliceExpr& node, Value& kept, SliceBounds& bounds) {
    // The sequence of `x[a:b]` where it is held (a variable, an element or field of one) when
    // no bound can change a binding (SliceForm::HeldTarget), else evaluated.
    if (node.form == SliceForm::Unknown) [[unlikely]]
        node.form = form_of_slice(node);
    const Value* held =
        node.form == SliceForm::HeldTarget ? container_in_place(*node.target) : nullptr;
    if (!held) {
        kept = eval(*node.target);
        held = &kept;
    }
    const Value& target = *held;
    bool is_array = target.kind == Kind::Array;
    if (!is_array && target.kind != Kind::String)
        type_error("slicing requires list or string, got " + target.type_name(), node.span);
    int64_t length =
        static_cast<int64_t>(is_array ? target.array_size() : target.string_value().size());

    // Each bound is read where it is (peek) and used up before the next one runs.
    int64_t start = node.start ? slice_bound(*node.start, length, "start") : 0;
    int64_t end = node.end ? slice_bound(*node.end, length, "end") : length;
    int64_t step = 1;
    if (node.step) {
        const Value& v = peek(*node.step);
        if (v.kind != Kind::Int || v.int_value == 0) [[unlikely]]
            refuse_slice_step(v, node.step->span);
        step = v.int_value;
    }

    // A negative step from a start at or past the end begins at the last position.
    if (step < 0 && start >= length) start = length - 1;
    bounds = {start, end, step};
    return target;
}

void Interpreter::visit_slice(const SliceExpr& node) {
    Value kept;
    SliceBounds bounds;
    const Value& target = slice_operands(node, kept, bounds);
    last_value_ = slice_of(target, bounds.start, bounds.end, bounds.step);
}

bool Interpreter::sum_onto_array(Value& left, const Expr& right, const SourceSpan& span) {
    if (left.kind != Kind::Array || !left.is_unshared()) return false;
    const NodeKind kind = node_kind(right);
    if (kind == NodeKind::Slice)
        return sum_with_slice(left, static_cast<const SliceExpr&>(right), span);
    // A literal's elements are run straight into the Array, which none of them can reach; one
    // whose elements may be unmade yet is made whole only after them, as a sum would.
    ValueArray* elements = left.made_array_value();
    if (kind != NodeKind::Array || !elements) return false;
    sum_with_elements(*elements, static_cast<const ArrayExpr&>(right));
    last_value_ = std::move(left);
    return true;
}

void Interpreter::sum_with_elements(ValueArray& left, const ArrayExpr& right) {
    make_room(left, right.elements.size());
    for (const ExprPtr& element : right.elements) left.push_back(eval(*element));
}

bool Interpreter::sum_with_slice(Value& left, const SliceExpr& right, const SourceSpan& span) {
    Value kept;
    SliceBounds bounds;
    const Value& target = slice_operands(right, kept, bounds);
    // The target is not `left`'s record: nothing but `left` holds that, and the slice's
    // operands could not reach it.
    if (target.kind == Kind::Array && left.array_value()) {
        append_slice(*left.array_value(), target, bounds.start, bounds.end, bounds.step);
        last_value_ = std::move(left);
        return true;
    }
    // A String slice joins the Array as it would have once made.
    last_value_ = binary_operation(TokenType::PLUS, left,
                                   slice_of(target, bounds.start, bounds.end, bounds.step), span);
    return true;
}

}  // namespace quorvel
