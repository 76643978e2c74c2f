// Interpreter: expressions that compute values without calls or lookups:
// literals, arrays, objects, ranges, unary and binary operators and
// assignments (slices and the growing of Strings and Arrays in place are in
// sequence_expressions.cpp). Ordered: arithmetic helpers, literals and
// collections, ranges, operators, assignments.
#include <cmath>
#include <new>

#include "runtime/compound_assignment.h"
#include "runtime/interpreter.h"
#include "runtime/numeric.h"

namespace quorvel {

namespace {

using Kind = Value::Kind;

bool both_ints(const Value& a, const Value& b) {
    return a.kind == Kind::Int && b.kind == Kind::Int;
}

// The size that repeating `unit` bytes `count` times gives, if within the limit.
bool repetition_fits(size_t unit, int64_t count) {
    return unit == 0 || count < 1 || static_cast<uint64_t>(count) <= kMaxStringBytes / unit;
}

// Whether either operand of `node` is itself an operator, which number_in_place may work out.
bool has_operation_operand(const BinaryExpr& node) {
    return node_kind(*node.left) == NodeKind::Binary || node_kind(*node.right) == NodeKind::Binary;
}

std::string type_pair(const Value& a, const Value& b) {
    return a.type_name() + " and " + b.type_name();
}

// `bound = bound + by` or `bound - by` (the operator of the sum `op`) of an Int, where it is
// bound: the wrapping step of `+=` and `-=`.
void step_by(Value& bound, TokenType op, int64_t by) {
    step_int(bound, op == TokenType::PLUS ? TokenType::PLUS_EQUAL : TokenType::MINUS_EQUAL, by);
}

// Texts this long or shorter are compared by a loop in line: the texts a condition compares
// are mostly a byte or a word, where the loop beats a call into the C library's memcmp.
constexpr size_t kShortText = 16;

// The order of two texts as std::string's compare gives it (bytes as unsigned, a prefix
// first): negative, 0 or positive.
int text_order(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n > kShortText) [[unlikely]] {
        if (const int order = a.substr(0, n).compare(b.substr(0, n))) return order;
    } else {
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

// --- literals and collections ---------------------------------------------------------------

void Interpreter::visit_literal(const LiteralExpr& node) {
    switch (node.kind) {
        case LiteralExpr::Kind::Int: set_int(node.int_value); return;
        case LiteralExpr::Kind::Float: set_float(node.float_value); return;
        case LiteralExpr::Kind::Bool: set_bool(node.bool_value); return;
        case LiteralExpr::Kind::String:
            last_value_ = literal_string(node);
            return;
        case LiteralExpr::Kind::Nil:
            set_nil();
            return;
    }
    last_value_ = Value();
}

void Interpreter::visit_array(const ArrayExpr& node) {
    std::vector<Value> elements;
    elements.reserve(node.elements.size());
    for (const ExprPtr& element : node.elements) elements.push_back(eval(*element));
    last_value_ = Value::make_array(std::move(elements));
}

void Interpreter::visit_object(const ObjectExpr& node) {
    // Once the literal's layout is known, each value goes into its key's slot, in the order
    // written (a repeated key keeps the last), without a search.
    const auto* layout = static_cast<const ObjectLayout*>(node.site.layout);
    ValueMap entries = layout ? ValueMap(*layout) : ValueMap();
    if (!layout) entries.reserve(node.entries.size());
    const uint32_t* slot = node.site.slots.data();
    for (const auto& [key, expr] : node.entries) {
        Value value = value_of(*expr);
        if (layout)
            entries.value_in_slot(*slot++) = std::move(value);
        else
            entries.insert_or_assign(key, std::move(value));
    }
    if (!layout && !node.site.asked) remember_record_layout(node, entries);
    last_value_ = Value::make_object(std::move(entries));
}

// The layout of the first record a literal made, and where each entry's key sits in it, for
// the records it makes next (visit_object); none for an empty literal or one of too many keys.
void Interpreter::remember_record_layout(const ObjectExpr& node, ValueMap& entries) {
    node.site.asked = true;
    const ObjectLayout* layout = node.entries.empty() ? nullptr : entries.layout();
    if (!layout) return;
    node.site.slots.reserve(node.entries.size());
    for (const auto& entry : node.entries)
        node.site.slots.push_back(
            static_cast<uint32_t>(entries.find(entry.first) - entries.begin()));
    node.site.layout = layout;
}

// --- ranges -------------------------------------------------------------------------------

int64_t Interpreter::range_bound(const Expr* bound, const char* what, const SourceSpan& span) {
    if (!bound) return 0;
    Value v = eval(*bound);
    if (v.kind != Kind::Int) runtime_error(what, span);
    return v.int_value;
}

void Interpreter::visit_range(const RangeExpr& node) {
    int64_t start = range_bound(node.start.get(), "range start must be an integer", node.span);
    int64_t end = range_bound(node.end.get(), "range end must be an integer", node.span);
    std::vector<Value> elements;
    if (node.inclusive ? start <= end : start < end) {
        uint64_t count = static_cast<uint64_t>(end) - static_cast<uint64_t>(start) +
                         (node.inclusive ? 1 : 0);
        // count is 0 only for the full inclusive 64-bit range, which wrapped.
        if (count == 0 || count > kMaxArrayElements) runtime_error(kRangeTooLarge, node.span, kHeapHint);
        elements.reserve(count);
        for (uint64_t i = 0; i < count; ++i)
            elements.push_back(Value::make_int(wrap_add(start, static_cast<int64_t>(i))));
    }
    last_value_ = Value::make_array(std::move(elements));
}

// --- operators ------------------------------------------------------------------------------

void Interpreter::visit_unary(const UnaryExpr& node) {
    // Read where it is: each case takes what it needs of the operand before the result is set.
    const Value& operand = peek(*node.operand);
    switch (node.op) {
        case TokenType::KW_NOT:
        case TokenType::BANG:
            set_bool(!operand.is_truthy());
            return;
        case TokenType::MINUS:
            if (operand.kind == Kind::Int)
                set_int(wrap_neg(operand.int_value));
            else if (operand.kind == Kind::Float)
                set_float(-operand.float_value);
            else
                type_error("unary minus operator '-' requires a number, got " +
                               operand.type_name(),
                           node.span);
            return;
        default: runtime_error("unsupported unary operator", node.span);
    }
}

// The rows of OperationForm.
void Interpreter::visit_binary(const BinaryExpr& node) {
    switch (node.form) {
        case OperationForm::NestedArithmetic: {
            // An operand that is itself arithmetic is worked out with this one, without a
            // Value between.
            const Number result = number_of_operation(node);
            if (result.kind != Kind::Nil) {
                assign_number(last_value_, result);
                return;
            }
            break;
        }
        case OperationForm::Arithmetic:
        case OperationForm::Other:
            break;
        case OperationForm::Logical:
            run(*node.left);
            if (last_value_.is_truthy() == is_conjunction(node.op)) run(*node.right);
            return;
        case OperationForm::General:
            return binary_general(node);
        case OperationForm::Unknown:
            return binary_first(node);
    }
    // Operands are read where they are (peek): a name's value is not copied.
    const Value& first = peek(*node.left);
    if (first.kind == Kind::Int) {
        // Int operands need no Value temporaries for the common operators.
        int64_t left = first.int_value;
        const Value& right = peek(*node.right);
        if (right.kind == Kind::Int && int_fast_path(node.op, left, right.int_value)) return;
        if (right.kind == Kind::Float &&
            float_fast_path(node.op, static_cast<double>(left), right.float_value))
            return;
        last_value_ = binary_operation(node.op, Value::make_int(left), right, node.span);
        return;
    }
    if (first.kind == Kind::Float) {
        // So do Floats, with an Int or a Float on the right.
        double left = first.float_value;
        const Value& right = peek(*node.right);
        if (right.is_number() && float_fast_path(node.op, left, right.as_double())) return;
        last_value_ = binary_operation(node.op, Value::make_float(left), right, node.span);
        return;
    }
    other_operands(node, first);
}

// visit_binary past its number paths, out of their line: `first` is the left operand as
// peek found it.
void Interpreter::other_operands(const BinaryExpr& node, const Value& first) {
    // The left operand is kept before the right one runs, unless it is a
    // variable's value that the right one cannot change (`node != nil`).
    Value kept;
    const Value* left_operand = &kept;
    if (&first == &last_value_)
        kept = std::move(last_value_);
    else if (&first != &scratch_ && changes_no_binding(*node.right))
        left_operand = &first;
    else
        kept = first;
    const Value& left = *left_operand;
    // A slice or a literal added to the visit's own Array is appended to it, not made.
    if (node.op == TokenType::PLUS && left_operand == &kept && kept.kind == Kind::Array &&
        sum_onto_array(kept, *node.right, node.span))
        return;
    const Value& right = peek(*node.right);
    // A test against nil (`node != nil`) compares the kinds alone, as == does.
    if ((node.op == TokenType::EQUAL_EQUAL || node.op == TokenType::BANG_EQUAL) &&
        (left.kind == Kind::Nil || right.kind == Kind::Nil)) {
        bool same = left.kind == right.kind;
        set_bool(node.op == TokenType::EQUAL_EQUAL ? same : !same);
        return;
    }
    // A sum whose left operand is the visit's own value grows it (grow_in_place).
    if (node.op == TokenType::PLUS && left_operand == &kept &&
        grow_in_place(kept, right, node.span)) {
        last_value_ = std::move(kept);
        return;
    }
    last_value_ = binary_operation(node.op, left, right, node.span);
}

void Interpreter::binary_first(const BinaryExpr& node) {
    node.form = form_of_operation(node);
    visit_binary(node);
}

// The general visit: the left operand evaluated, then (unless `and` or `or` is decided by it)
// the right one, then the operator's rule.
void Interpreter::binary_general(const BinaryExpr& node) {
    if (is_logical(node.op)) {
        run(*node.left);
        if (last_value_.is_truthy() == is_conjunction(node.op)) run(*node.right);
        return;
    }
    Value left = eval(*node.left);
    Value right = eval(*node.right);
    last_value_ = binary_operation(node.op, left, right, node.span);
}

// The kind and number of an operand read where it is: a name, a scalar
// literal, an element or field of a variable, a length (length_in_place).
// False, having changed no binding, for any other operand.
template <bool kTexts>
[[gnu::always_inline]] inline bool Interpreter::scalar_in_place(const Expr& operand,
                                                                ScalarRead& read) {
    const Value* held;
    const NodeKind kind = node_kind(operand);
    if (kind == NodeKind::Identifier) [[likely]] {
        held = &lookup(static_cast<const IdentifierExpr&>(operand));
    } else if (kind == NodeKind::Literal) {
        const auto& literal = static_cast<const LiteralExpr&>(operand);
        switch (literal.kind) {
            case LiteralExpr::Kind::Int:
                read = {Kind::Int, literal.int_value, 0.0};
                return true;
            case LiteralExpr::Kind::Float:
                read = {Kind::Float, 0, literal.float_value};
                return true;
            case LiteralExpr::Kind::Nil:
                read = {Kind::Nil, 0, 0.0};
                return true;
            case LiteralExpr::Kind::String:
                if (!kTexts) return false;
                read = {Kind::String, 0, 0.0, nullptr, &literal.string_value};
                return true;
            default:
                return false;
        }
    } else if (kind == NodeKind::Index) {
        held = element_in_place(static_cast<const IndexExpr&>(operand));
        if (!held) return false;
    } else if (kind == NodeKind::Call) {
        const auto& call = static_cast<const CallExpr&>(operand);
        if (!may_be_length(call)) return false;
        const Number length = length_in_place(call);
        if (length.kind == Kind::Nil) return false;
        read = {Kind::Int, length.int_value(), 0.0};
        return true;
    } else {
        return false;
    }
    read = {held->kind, held->int_value, held->float_value, held};
    return true;
}

// `a op b` of two numbers for op one of + - * / %, as the operators work it out, when it needs
// no error; none for anything else (another operator or kind, a zero divisor, a Float `%`).
[[gnu::always_inline]] inline Interpreter::Number Interpreter::arithmetic_of(TokenType op, Number a,
                                                                             Number b) {
    double x, y;
    if (a.kind == Kind::Float && b.kind == Kind::Float) [[likely]] {
        x = a.float_value();
        y = b.float_value();
    } else if (a.kind == Kind::Int && b.kind == Kind::Int) {
        const int64_t i = a.int_value(), j = b.int_value();
        switch (op) {
            case TokenType::PLUS:
                return Number::of_int(wrap_add(i, j));
            case TokenType::MINUS:
                return Number::of_int(wrap_sub(i, j));
            case TokenType::STAR:
                return Number::of_int(wrap_mul(i, j));
            case TokenType::SLASH:
                if (j == 0) return Number::none();
                if (std::optional<int64_t> quotient = exact_int_quotient(i, j))
                    return Number::of_int(*quotient);
                return Number::of_float(static_cast<double>(i) / static_cast<double>(j));
            case TokenType::PERCENT:
                if (j == 0) return Number::none();
                return Number::of_int(int_remainder(i, j));
            default:
                return Number::none();
        }
    } else if (a.kind != Kind::Nil && b.kind != Kind::Nil) {
        // An Int with a Float: both as Floats.
        x = a.as_double();
        y = b.as_double();
    } else {
        return Number::none();
    }
    switch (op) {
        case TokenType::PLUS:
            return Number::of_float(x + y);
        case TokenType::MINUS:
            return Number::of_float(x - y);
        case TokenType::STAR:
            return Number::of_float(x * y);
        case TokenType::SLASH:
            if (y == 0.0) return Number::none();
            return Number::of_float(x / y);
        default:
            return Number::none();
    }
}

// The number an operand of arithmetic gives, read where it is: a name, a number literal, an
// element or field of a variable, a length (length_in_place), or arithmetic over such
// operands. None for anything else, having run nothing observable: operands are read left
// first, as the visit reads them, so an unbound name is the error the visit raises first; the
// visit then works it out the ordinary way.
[[gnu::always_inline]] inline Interpreter::Number Interpreter::number_in_place(
    const Expr& operand) {
    const Value* held;
    const NodeKind kind = node_kind(operand);
    if (kind == NodeKind::Identifier) [[likely]] {
        held = &lookup(static_cast<const IdentifierExpr&>(operand));
    } else if (kind == NodeKind::Literal) {
        const auto& literal = static_cast<const LiteralExpr&>(operand);
        if (literal.kind == LiteralExpr::Kind::Float) return Number::of_float(literal.float_value);
        if (literal.kind == LiteralExpr::Kind::Int) return Number::of_int(literal.int_value);
        return Number::none();
    } else if (kind == NodeKind::Binary) {
        return number_of_operation(static_cast<const BinaryExpr&>(operand));
    } else if (kind == NodeKind::Index) {
        held = element_in_place(static_cast<const IndexExpr&>(operand));
        if (!held) return Number::none();
    } else if (kind == NodeKind::Call) {
        const auto& call = static_cast<const CallExpr&>(operand);
        return may_be_length(call) ? length_in_place(call) : Number::none();
    } else {
        return Number::none();
    }
    if (held->kind == Kind::Float) return Number::of_float(held->float_value);
    if (held->kind == Kind::Int) return Number::of_int(held->int_value);
    return Number::none();
}

// Arithmetic alone, by its form: none for any other operation, and for all with the forms off.
Interpreter::Number Interpreter::number_of_operation(const BinaryExpr& operation) {
    if (operation.form < OperationForm::Arithmetic) [[unlikely]]
        return operation.form == OperationForm::Unknown ? number_first(operation) : Number::none();
    const Number left = number_in_place(*operation.left);
    if (left.kind == Kind::Nil) return left;
    const Number right = number_in_place(*operation.right);
    if (right.kind == Kind::Nil) return right;
    return arithmetic_of(operation.op, left, right);
}

Interpreter::Number Interpreter::number_first(const BinaryExpr& operation) {
    operation.form = form_of_operation(operation);
    return number_of_operation(operation);
}

// `i < n`, `a[i] > 0`, `k != 0`, `x == nil`, `c == " "`, `t[i] <= "9"` (a comparison,
// is_comparison): both operands read in place, each once, and compared as the operators
// compare them, with no Bool made. Undecided for other operands and kinds; what was read is
// then read again by the visit, which is not observable, and its errors are those the visit
// raises first.
int Interpreter::compared_in_place(const BinaryExpr& test) {
    ScalarRead left, right;
    if (scalar_in_place<true>(*test.left, left)) {
        // Out of this line, so that a comparison of numbers keeps no text while it reads.
        if (left.kind == Kind::String) return compared_with_text(test, left.text());
        if (scalar_in_place(*test.right, right)) return comparison_of(test.op, left, right);
    }
    return has_operation_operand(test) ? compared_over_operations(test) : kUndecided;
}

// compared_in_place past a String read on the left: against a String, their bytes compared
// as unsigned, the shorter first on a tie, the order of the operators on Strings; against nil,
// by the kinds alone; anything else is undecided.
int Interpreter::compared_with_text(const BinaryExpr& test, const std::string& left) {
    ScalarRead right;
    if (!scalar_in_place<true>(*test.right, right)) return kUndecided;
    if (right.kind == Kind::String)
        return number_comparison(test.op, text_order(left, right.text()), 0);
    return comparison_of(test.op, ScalarRead{Kind::String, 0, 0.0}, right);
}

// compared_in_place of a comparison with arithmetic among its operands (`x * x + y * y <= 4.0`).
// Both sides are numbers then or undecided (a test of an operation against nil included).
int Interpreter::compared_over_operations(const BinaryExpr& test) {
    const Number left = number_in_place(*test.left);
    if (left.kind == Kind::Nil) return kUndecided;
    const Number right = number_in_place(*test.right);
    if (right.kind == Kind::Nil) return kUndecided;
    if (left.kind == Kind::Int && right.kind == Kind::Int)
        return number_comparison(test.op, left.int_value(), right.int_value());
    return number_comparison(test.op, left.as_double(), right.as_double());
}

// The outcome of `left op right` for the comparison `op` of values read in place.
[[gnu::always_inline]] inline int Interpreter::comparison_of(TokenType op, const ScalarRead& left,
                                                             const ScalarRead& right) {
    if (left.kind == Kind::Int && right.kind == Kind::Int)
        return number_comparison(op, left.int_value, right.int_value);
    if (left.kind_is_number() && right.kind_is_number())
        return number_comparison(op, left.as_double(), right.as_double());
    if ((op == TokenType::EQUAL_EQUAL || op == TokenType::BANG_EQUAL) &&
        (left.kind == Kind::Nil || right.kind == Kind::Nil)) {
        const bool same = left.kind == right.kind;
        return op == TokenType::EQUAL_EQUAL ? same : !same;
    }
    return kUndecided;
}

// Sets the result of Int op Int when it needs no error check; false otherwise.
[[gnu::always_inline]] inline bool Interpreter::int_fast_path(TokenType op, int64_t a, int64_t b) {
    switch (op) {
        case TokenType::PLUS: set_int(wrap_add(a, b)); return true;
        case TokenType::MINUS: set_int(wrap_sub(a, b)); return true;
        case TokenType::STAR: set_int(wrap_mul(a, b)); return true;
        case TokenType::PERCENT:
            if (b == 0) return false;
            set_int(int_remainder(a, b));
            return true;
        default:
            if (!is_comparison(op)) return false;
            set_bool(number_comparison(op, a, b));
            return true;
    }
}

// Sets the result of a number op number with a Float among them when it needs no error
// check; false otherwise. Mixed operands compare and compute as doubles, and > and >= are the
// negations of <= and < (so a NaN is greater), as the general rules of values have them.
[[gnu::always_inline]] inline bool Interpreter::float_fast_path(TokenType op, double a, double b) {
    switch (op) {
        case TokenType::PLUS:
            set_float(a + b);
            return true;
        case TokenType::MINUS:
            set_float(a - b);
            return true;
        case TokenType::STAR:
            set_float(a * b);
            return true;
        case TokenType::SLASH:
            if (b == 0.0) return false;
            set_float(a / b);
            return true;
        default:
            if (!is_comparison(op)) return false;
            set_bool(number_comparison(op, a, b));
            return true;
    }
}

Value Interpreter::concatenate(const Value& left, const Value& right, const SourceSpan& span) {
    Value result;
    if (Refusal refusal = joined_text(left, right, result)) refuse(*refusal, span);
    return result;
}

Value Interpreter::repeat(const std::string& text, int64_t count, const SourceSpan& span) {
    if (count < 1 || text.empty()) return Value::make_string("");
    if (!repetition_fits(text.size(), count)) runtime_error(kStringTooLarge, span, kHeapHint);
    // Doubling copies: a short text repeated a billion times takes 30 copies, not a billion.
    const size_t total = text.size() * static_cast<size_t>(count);
    std::string out;
    out.reserve(total);
    out = text;
    while (out.size() * 2 <= total) out.append(out.data(), out.size());
    out.append(out.data(), total - out.size());
    return Value::make_string(std::move(out));
}

Value Interpreter::modulo(const Value& left, const Value& right, const SourceSpan& span) {
    Value result;
    if (Refusal refusal = remainder_of(left, right, result)) refuse(*refusal, span);
    return result;
}

void Interpreter::refuse(const CompoundRefusal& refusal, const SourceSpan& span) {
    switch (refusal.kind) {
        case CompoundRefusal::Kind::Type:
            type_error(refusal.message, span, refusal.hint);
        case CompoundRefusal::Kind::DivisionByZero:
            division_by_zero_error(span, refusal.hint);
        default:
            runtime_error(refusal.message, span, refusal.hint);
    }
}

Value Interpreter::binary_operation(TokenType op, const Value& left, const Value& right,
                                    const SourceSpan& span) {
    switch (op) {
        case TokenType::PLUS:
            if (left.is_number() && right.is_number()) return number_operation(op, left, right);
            if (left.kind == Kind::String || right.kind == Kind::String)
                return concatenate(left, right, span);
            if (left.kind == Kind::Array && right.kind == Kind::Array) {
                std::vector<Value> joined;
                size_t left_size = left.array_value() ? left.array_value()->size() : 0;
                size_t right_size = right.array_value() ? right.array_value()->size() : 0;
                joined.reserve(left_size + right_size);
                if (left.array_value()) joined = *left.array_value();
                if (right.array_value())
                    joined.insert(joined.end(), right.array_value()->begin(),
                                  right.array_value()->end());
                return Value::make_array(std::move(joined));
            }
            type_error("operator '+' not supported between " + type_pair(left, right), span);
        case TokenType::MINUS:
            if (left.is_number() && right.is_number()) return number_operation(op, left, right);
            type_error("operator '-' requires numbers, got " + type_pair(left, right), span);
        case TokenType::STAR:
            if (left.is_number() && right.is_number()) return number_operation(op, left, right);
            if (left.kind == Kind::String && right.kind == Kind::Int)
                return repeat(left.string_value(), right.int_value, span);
            type_error("operator '*' not supported between " + type_pair(left, right), span);
        case TokenType::SLASH: {
            if (!left.is_number() || !right.is_number())
                type_error("operator '/' requires numbers, got " + type_pair(left, right), span);
            if (right.as_double() == 0.0) division_by_zero_error(span, "cannot divide by zero");
            if (both_ints(left, right))
                if (std::optional<int64_t> q = exact_int_quotient(left.int_value, right.int_value))
                    return Value::make_int(*q);
            return Value::make_float(left.as_double() / right.as_double());
        }
        case TokenType::PERCENT: return modulo(left, right, span);
        case TokenType::STAR_STAR:
            if (!left.is_number() || !right.is_number())
                type_error("power operator '**' requires numbers, got " + type_pair(left, right),
                           span);
            if (both_ints(left, right) && right.int_value >= 0)
                return Value::make_int(int_power(left.int_value, right.int_value));
            return Value::make_float(std::pow(left.as_double(), right.as_double()));
        case TokenType::EQUAL_EQUAL: return Value::make_bool(left == right);
        case TokenType::BANG_EQUAL: return Value::make_bool(!(left == right));
        case TokenType::LESS:
            if (both_ints(left, right)) return Value::make_bool(left.int_value < right.int_value);
            return Value::make_bool(left < right);
        case TokenType::LESS_EQUAL:
            if (both_ints(left, right)) return Value::make_bool(left.int_value <= right.int_value);
            return Value::make_bool(left <= right);
        case TokenType::GREATER:
            if (both_ints(left, right)) return Value::make_bool(left.int_value > right.int_value);
            return Value::make_bool(left > right);
        case TokenType::GREATER_EQUAL:
            if (both_ints(left, right)) return Value::make_bool(left.int_value >= right.int_value);
            return Value::make_bool(left >= right);
        default: runtime_error("unsupported binary operator", span);
    }
}

// --- assignments ----------------------------------------------------------------------------

Value Interpreter::compound_operation(TokenType op, const Value& old_value, const Value& value,
                                      const SourceSpan& span) {
    Value result;
    if (Refusal refusal = combine_compound(op, old_value, value, result)) refuse(*refusal, span);
    return result;
}

void Interpreter::visit_assign(const AssignExpr& node) { assign(node, true); }

// An assignment; `keep_result` is false for an assignment statement, whose
// value nobody reads, which spares copying a long String into `last_value_`.
// Each case hands the node on as it is, so that this frame costs nothing.
void Interpreter::assign(const AssignExpr& node, bool keep_result) {
    switch (node.form) {
        case AssignForm::StepOntoName:
            return step_onto_name(node, keep_result);
        case AssignForm::SumOntoName:
            return sum_onto_name(node, keep_result);
        case AssignForm::NumberToName:
            return store_number(node, keep_result);
        case AssignForm::FieldToName:
            return store_field_to_name(node, keep_result);
        case AssignForm::MadeElementToName:
            return store_made_element_to_name(node, keep_result);
        case AssignForm::ElementToName:
            return store_element_read(node, keep_result);
        case AssignForm::NameToName:
            return store_name_read(node, keep_result);
        case AssignForm::OtherToName:
            return assign_value_to_name(node, keep_result);
        case AssignForm::StepNameByInt:
            return step_name_by_int(node, keep_result);
        case AssignForm::StepName:
            return step_name(node, keep_result);
        case AssignForm::NameToElement:
            return store_name_to_element(node, keep_result);
        case AssignForm::LiteralToElement:
            return store_literal_to_element(node, keep_result);
        case AssignForm::ElementToElement:
            return store_element_to_element(node, keep_result);
        case AssignForm::ReadToElement:
            return store_read_in_place(node, keep_result);
        case AssignForm::StepField:
            return step_field_in_place(node, keep_result);
        case AssignForm::OtherToIndex:
            return store_into_index(node, keep_result);
        case AssignForm::General:
            return assign_general(node, keep_result);
        case AssignForm::Unknown:
            break;
    }
    return assign_first(node, keep_result);
}

void Interpreter::assign_first(const AssignExpr& node, bool keep_result) {
    node.form = form_of_assignment(node);
    assign(node, keep_result);
}

// The general assignment: the value evaluated, then stored into the name, or into the
// element or field of the target's container and index, evaluated in that order.
void Interpreter::assign_general(const AssignExpr& node, bool keep_result) {
    Value value = eval(*node.value);
    if (!node.target) return assign_to_name(node, std::move(value), keep_result);
    if (node_kind(*node.target) != NodeKind::Index)
        runtime_error("invalid assignment target", node.span);
    const auto& access = static_cast<const IndexExpr&>(*node.target);
    if (!access.index) runtime_error("invalid assignment target", node.span);
    const Value container = eval(*access.target);
    const Value index = eval(*access.index);
    store_at(node, container, index, std::move(value), keep_result);
}

void Interpreter::assign_value_to_name(const AssignExpr& node, bool keep_result) {
    assign_to_name(node, value_of(*node.value), keep_result);
}

// Whether `x = x + k` or `x = x - k` reads x and k at fixed sites, k an Int literal or a name.
bool Interpreter::steps_at_fixed_sites(const AssignExpr& node) {
    return node.site.fixed &&
           is_fixed_int_operand(*static_cast<const BinaryExpr&>(*node.value).right);
}

// What fixed_int_operand reads: an Int literal, or a name at a fixed site.
bool Interpreter::is_fixed_int_operand(const Expr& operand) {
    if (node_kind(operand) == NodeKind::Literal)
        return static_cast<const LiteralExpr&>(operand).kind == LiteralExpr::Kind::Int;
    return node_kind(operand) == NodeKind::Identifier &&
           static_cast<const IdentifierExpr&>(operand).site.fixed;
}

// `i = i + 1`, `lo = lo + k` as a statement, of a mutable Int i and an Int k: stepped where i
// is bound, reading nothing but the two bindings and calling nothing, so that it needs no
// frame. Anything else is sum_onto_name's, which reads the same again.
void Interpreter::step_onto_name(const AssignExpr& node, bool keep_result) {
    const auto& sum = static_cast<const BinaryExpr&>(*node.value);
    int64_t by;
    if (!fixed_int_operand(*sum.right, by)) [[unlikely]]
        return sum_onto_name(node, keep_result);
    // A fixed site's binding is always there (Environment::find does the same).
    auto& binding = const_cast<VariableBinding&>(environment_->fixed_binding(node.site));
    if (!binding.is_mutable || binding.value.kind != Kind::Int || keep_result) [[unlikely]]
        return sum_onto_name(node, keep_result);
    step_by(binding.value, sum.op, by);
}

// `x = x + e`, `x = x - e`: the common step (`i = i + 1`, `lo = lo + k`) of a mutable Int x
// reads e without a Value and is made where x is bound; anything else is append_in_place's, or
// else store_number's.
void Interpreter::sum_onto_name(const AssignExpr& node, bool keep_result) {
    const auto& sum = static_cast<const BinaryExpr&>(*node.value);
    VariableBinding* found = environment_->find(node.symbol, node.site);
    if (found && found->is_mutable && found->value.kind == Kind::Int) [[likely]] {
        ScalarRead step;
        if (scalar_in_place(*sum.right, step) && step.kind == Kind::Int) [[likely]] {
            step_by(found->value, sum.op, step.int_value);
            if (keep_result) last_value_ = found->value;
            return;
        }
    }
    if (!append_in_place(node, keep_result, found)) store_number(node, keep_result);
}

// `x = x + e` on a String or an Array that no other value shares: e is appended to x's own
// record instead of copying x into a new one, which keeps a loop that builds x linear. Anything
// else, including `e` changing or sharing x meanwhile, takes the ordinary addition. `x = x + e`
// and `x = x - e` on an Int, with an e that can change no binding, are worked out where x is
// bound (step_in_place). False, having evaluated nothing, when it takes neither way. Only for
// an assignment of that shape (sums_onto_itself), whose common step sum_onto_name has tried.
bool Interpreter::append_in_place(const AssignExpr& node, bool keep_result,
                                  VariableBinding* found) {
    const auto& sum = static_cast<const BinaryExpr&>(*node.value);
    if (!found || !found->is_mutable) return false;
    if (found->value.kind == Kind::Int) {
        if (changes_no_binding(*sum.right)) {
            step_in_place(node, sum, found->value, keep_result);
            return true;
        }
    }
    const VariableBinding* before = found;
    if (sum.op != TokenType::PLUS || !before->value.is_unshared() ||
        (before->value.kind != Kind::String && before->value.kind != Kind::Array))
        return false;
    Value left = before->value;  // what reading x gives, as the addition would read it
    Value right = eval(*sum.right);
    // Looked up again: evaluating e may have defined names and moved the bindings.
    VariableBinding* binding = environment_->find(node.symbol, node.site);
    if (binding && binding->is_mutable && binding->value.shares_record_with(left)) {
        Value& own = binding->value;
        left = Value();  // x's record is now held by x alone, unless e shared it
        bool appended = false;
        if (own.is_unshared() && own.kind == Kind::String) {
            append_text(own, right, sum.span);
            appended = true;
        } else if (own.is_unshared() && right.kind == Kind::Array && own.array_value()) {
            ValueArray& elements = *own.array_value();
            if (const ValueArray* tail = right.array_value())
                elements.insert(elements.end(), tail->begin(), tail->end());
            appended = true;
        }
        if (appended) {
            if (keep_result) last_value_ = own;
            return true;
        }
        left = own;
    }
    assign_to_name(node, binary_operation(TokenType::PLUS, left, right, sum.span), keep_result);
    return true;
}

// Where `x = v` stores when no mutable binding of x is in reach: a new global,
// or the immutable binding's refusal.
VariableBinding* Interpreter::new_assignment_target(const AssignExpr& node) {
    std::string error;
    VariableBinding* target = environment_->assignment_target(node.symbol, node.site, error);
    if (!target) runtime_error(error, node.span);
    return target;
}

// `x = y.f` or `x = a[i]` into a mutable x: the element is copied from where its
// container holds it straight into x's binding. Any other case, having changed nothing,
// takes the ordinary assignment (reading a variable's element twice is not observable).
void Interpreter::store_element_read(const AssignExpr& node, bool keep_result) {
    const Value* found = field_in_place(static_cast<const IndexExpr&>(*node.value));
    VariableBinding* target = found ? environment_->find(node.symbol, node.site) : nullptr;
    if (!target || !target->is_mutable) [[unlikely]]
        return assign_value_to_name(node, keep_result);
    target->value = *found;  // retains the element before x lets go of its old value
    if (keep_result) last_value_ = target->value;
}

// `x = o.name` as a statement, into a mutable x: the field is copied where the site remembers
// it, calling nothing, so that it needs no frame. Anything else (another layout, a missing
// key, no Object) is store_element_read's, which reads the same again.
void Interpreter::store_field_to_name(const AssignExpr& node, bool keep_result) {
    const Value* found = remembered_field(static_cast<const IndexExpr&>(*node.value));
    VariableBinding* target = found ? fixed_mutable_target(node, keep_result) : nullptr;
    if (!target) [[unlikely]]
        return store_element_read(node, keep_result);
    target->value = *found;  // retains the field before x lets go of its old value
}

// `x = a[i]` as a statement, into a mutable x, of an Array's made element (element_made_in_place),
// likewise.
void Interpreter::store_made_element_to_name(const AssignExpr& node, bool keep_result) {
    const Value* found = element_made_in_place(static_cast<const IndexExpr&>(*node.value));
    VariableBinding* target = found ? fixed_mutable_target(node, keep_result) : nullptr;
    if (!target) [[unlikely]]
        return store_element_read(node, keep_result);
    target->value = *found;
}

// `x = y` into a mutable x: y's value is copied from its binding straight into x's. When x is
// immutable or bound nowhere, having changed nothing but read y (whose error, an unbound y,
// comes first as it does in the ordinary assignment), it takes the ordinary assignment.
void Interpreter::store_name_read(const AssignExpr& node, bool keep_result) {
    const Value& found = lookup(static_cast<const IdentifierExpr&>(*node.value));
    VariableBinding* target = environment_->find(node.symbol, node.site);
    if (!target || !target->is_mutable) [[unlikely]]
        return assign_value_to_name(node, keep_result);
    target->value = found;  // a copy onto itself (`x = x`) changes nothing
    if (keep_result) last_value_ = target->value;
}

// `i = i + e` with i an Int: e cannot move or change i's binding, so i is read
// and written where it is bound; an e that is no Int takes the ordinary operation.
inline void Interpreter::step_in_place(const AssignExpr& node, const BinaryExpr& sum, Value& bound,
                                       bool keep_result) {
    const Value& step = peek(*sum.right);
    if (step.kind == Kind::Int) {
        step_by(bound, sum.op, step.int_value);
        if (keep_result) last_value_ = bound;
        return;
    }
    assign_to_name(node, binary_operation(sum.op, bound, step, sum.span), keep_result);
}

// `x = e` into a mutable x, with e arithmetic over operands read in place (number_in_place):
// the number goes into x's binding without a Value between. When e is anything else, having
// changed nothing, the ordinary assignment reads e again, which is not observable.
void Interpreter::store_number(const AssignExpr& node, bool keep_result) {
    const Number number = number_of_operation(static_cast<const BinaryExpr&>(*node.value));
    if (number.kind == Kind::Nil) return assign_value_to_name(node, keep_result);
    VariableBinding* target = environment_->find(node.symbol, node.site);
    if (!target || !target->is_mutable) [[unlikely]]
        return assign_to_name(node, value_of_number(number), keep_result);
    assign_number(target->value, number);
    if (keep_result) last_value_ = target->value;
}

namespace {

// The operator of `x op= e` as a binary operator where the two compute alike on numbers
// (`+=`, `-=`, `*=`, `%=`), or `/=` itself, which always divides as Floats.
TokenType arithmetic_of_compound(TokenType op) {
    switch (op) {
        case TokenType::PLUS_EQUAL:
            return TokenType::PLUS;
        case TokenType::MINUS_EQUAL:
            return TokenType::MINUS;
        case TokenType::STAR_EQUAL:
            return TokenType::STAR;
        case TokenType::PERCENT_EQUAL:
            return TokenType::PERCENT;
        default:
            return op;
    }
}

}  // namespace

// `i += 1`, `lo -= k` as a statement, of a mutable Int i and an Int k: stepped where i is bound,
// reading nothing but the two bindings and calling nothing, so that it needs no frame.
// Anything else is step_name's, which reads the same again.
void Interpreter::step_name_by_int(const AssignExpr& node, bool keep_result) {
    int64_t by;
    auto& binding = const_cast<VariableBinding&>(environment_->fixed_binding(node.site));
    if (!fixed_int_operand(*node.value, by) || !binding.is_mutable ||
        binding.value.kind != Kind::Int || keep_result) [[unlikely]]
        return step_name_other(node, keep_result);
    step_int(binding.value, node.op, by);
}

// What step_name_by_int leaves to step_name. A site that steps something else (a String that
// grows, `s += word`) mostly goes on doing so: it takes step_name's form from then on, which
// runs every step alike, and spares each the tests that fail.
void Interpreter::step_name_other(const AssignExpr& node, bool keep_result) {
    node.form = AssignForm::StepName;
    step_name(node, keep_result);
}

// `x op= e`: stepped in place when it can be, else a String's literal tail appended in place,
// else the ordinary assignment.
void Interpreter::step_name(const AssignExpr& node, bool keep_result) {
    if (step_name_in_place(node, keep_result)) return;
    if (node_kind(*node.value) == NodeKind::Literal && append_literal_in_place(node, keep_result))
        return;
    // The ordinary assignment in this frame, which e's evaluation needs anyway.
    assign_to_name(node, value_of(*node.value), keep_result);
}

// `x op= e` of numbers, with an e read where it is (scalar_in_place): x is
// stepped where it is bound. False, having changed nothing, otherwise (another
// kind, an immutable x, a division by zero); the ordinary assignment then
// reads e again, which is not observable.
inline bool Interpreter::step_name_in_place(const AssignExpr& node, bool keep_result) {
    ScalarRead step;
    if (!scalar_in_place(*node.value, step)) {
        if (node_kind(*node.value) != NodeKind::Binary) return false;
        return step_by_number(node, keep_result, operand_number(*node.value));
    }
    if (step.kind != Kind::Int ||
        (node.op != TokenType::PLUS_EQUAL && node.op != TokenType::MINUS_EQUAL))
        return step_by_number(node, keep_result, step.number());
    VariableBinding* binding = environment_->find(node.symbol, node.site);
    if (!binding || !binding->is_mutable) return false;
    if (binding->value.kind != Kind::Int)
        return step_by_number(node, keep_result, Number::of_int(step.int_value));
    step_int(binding->value, node.op, step.int_value);
    if (keep_result) last_value_ = binding->value;
    return true;
}

// The number an operand that is arithmetic gives (number_of_operation), or none.
Interpreter::Number Interpreter::operand_number(const Expr& operand) {
    return number_of_operation(static_cast<const BinaryExpr&>(operand));
}

// step_name_in_place of any other step of numbers (`x += 0.5`, `x *= k`, `x += dx * k`).
bool Interpreter::step_by_number(const AssignExpr& node, bool keep_result, Number step) {
    if (step.kind == Kind::Nil) return false;
    VariableBinding* binding = environment_->find(node.symbol, node.site);
    if (!binding || !binding->is_mutable || !step_number(binding->value, node.op, step))
        return false;
    if (keep_result) last_value_ = binding->value;
    return true;
}

// `bound op= step` of two numbers (`x += 0.5`, `x *= k`), stored in place; false, having
// changed nothing, for any other kind and for a division by zero.
bool Interpreter::step_number(Value& bound, TokenType op, Number step) {
    const Number old = ScalarRead{bound.kind, bound.int_value, bound.float_value}.number();
    if (old.kind == Kind::Nil || step.kind == Kind::Nil) return false;
    const TokenType arithmetic = arithmetic_of_compound(op);
    // `/=` always gives a Float, even of two Ints that divide exactly.
    const Number result = arithmetic == TokenType::SLASH_EQUAL
                              ? arithmetic_of(TokenType::SLASH, Number::of_float(old.as_double()),
                                              Number::of_float(step.as_double()))
                              : arithmetic_of(arithmetic, old, step);
    if (result.kind == Kind::Nil) return false;
    assign_number(bound, result);
    return true;
}

void Interpreter::assign_to_name(const AssignExpr& node, Value&& value, bool keep_result) {
    if (node.op == TokenType::EQUAL) {
        if (keep_result) last_value_ = value;
        VariableBinding* target = environment_->find(node.symbol, node.site);
        if (!target || !target->is_mutable) [[unlikely]]
            target = new_assignment_target(node);
        target->value = std::move(value);
        return;
    }
    VariableBinding* binding = environment_->find(node.symbol, node.site);
    if (!binding) runtime_error("undefined variable '" + node.name + "'", node.span);
    Value& old_value = binding->value;
    if (!binding->is_mutable) {
        compound_operation(node.op, old_value, value, node.span);  // its errors come first
        runtime_error(immutable_assignment_message(node.name), node.span);
    }
    if (node.op == TokenType::PLUS_EQUAL && old_value.kind == Kind::String) {
        // Appending in place keeps a loop that builds a String linear.
        append_text(old_value, value, node.span);
    } else if (old_value.kind == Kind::Int && value.kind == Kind::Int &&
               (node.op == TokenType::PLUS_EQUAL || node.op == TokenType::MINUS_EQUAL)) {
        step_int(old_value, node.op, value.int_value);
    } else {
        old_value = compound_operation(node.op, old_value, value, node.span);
    }
    if (keep_result) last_value_ = old_value;
}

// Where a plain store into an element or field of a name at a fixed site
// (`a[i] = v`, `a[0] = v`, `o.name = v`) goes, when it is there: an Array's
// element at a name or Int literal, an Object's existing field. Null, having
// changed nothing, for every other store, which the general path then makes.
Value* Interpreter::stored_in_place(const AssignExpr& node) {
    if (held_by_fixed_name(*node.target))
        return slot_in_place(static_cast<const IndexExpr&>(*node.target));
    return nested_slot_in_place(*node.target);
}

// The made element that a plain store into an element of a field or element
// (`t.cols[c] = v`, `g[r][c + 1] = v`) goes to, at an Int name or literal at fixed sites or
// arithmetic that can change no binding: its container read where it is held
// (container_in_place), as the general store reads it, and then the index. Null, having
// changed nothing, for every other store.
Value* Interpreter::nested_slot_in_place(const Expr& target) {
    if (node_kind(target) != NodeKind::Index) return nullptr;
    const auto& access = static_cast<const IndexExpr&>(target);
    if (!access.index || node_kind(*access.target) != NodeKind::Index) return nullptr;
    const Expr& index = *access.index;
    const bool arithmetic = node_kind(index) == NodeKind::Binary;
    if (arithmetic ? !changes_no_binding(index) : !is_fixed_int_operand(index)) return nullptr;
    const Value* container = container_in_place(*access.target);
    if (!container) return nullptr;
    int64_t at;
    if (arithmetic) {
        const Number number = number_of_operation(static_cast<const BinaryExpr&>(index));
        if (number.kind != Kind::Int) return nullptr;
        at = number.int_value();
    } else if (!fixed_int_operand(index, at)) {
        return nullptr;
    }
    return at < 0 ? nullptr : container->made_array_element(static_cast<size_t>(at));
}

inline Value* Interpreter::slot_in_place(const IndexExpr& access) {
    const Expr* index = access.index.get();
    const auto& name = static_cast<const IdentifierExpr&>(*access.target);
    const Value& holder = environment_->fixed_binding(name.site).value;
    int64_t at;
    if (node_kind(*index) == NodeKind::Identifier) {
        const auto& position = static_cast<const IdentifierExpr&>(*index);
        if (!position.site.fixed) return nullptr;
        const Value& held = environment_->fixed_binding(position.site).value;
        if (held.kind != Kind::Int) return nullptr;
        at = held.int_value;
    } else if (node_kind(*index) == NodeKind::Literal) {
        const auto& literal = static_cast<const LiteralExpr&>(*index);
        if (literal.kind == LiteralExpr::Kind::String) {
            ValueMap* entries = holder.object_value();
            return entries ? entries->find_at(literal.string_value, access.site) : nullptr;
        }
        if (literal.kind != LiteralExpr::Kind::Int) return nullptr;
        at = literal.int_value;
    } else {
        return nullptr;
    }
    ValueArray* elements = holder.array_value();
    if (!elements || at < 0 || static_cast<uint64_t>(at) >= elements->size()) return nullptr;
    return &(*elements)[static_cast<size_t>(at)];
}

// `a[i] = e` or `o.name = e` into an element or field held in place (slot_in_place), with e
// read where it is: a name, a scalar literal, an element or field (element_in_place), or
// arithmetic over such operands (number_of_operation), as form_of_assignment found it. e goes
// straight into the slot, with no Value made and moved between. Reading e and the target has
// no effect, so reading the target first is not observable; a read that finds nothing leaves
// everything unchanged for the ordinary store, which reads e again.
void Interpreter::store_read_in_place(const AssignExpr& node, bool keep_result) {
    const Expr& value = *node.value;
    Value* slot = slot_in_place(static_cast<const IndexExpr&>(*node.target));
    if (!slot) return store_into_index(node, keep_result);
    switch (node_kind(value)) {
        case NodeKind::Binary: {
            const Number number = number_of_operation(static_cast<const BinaryExpr&>(value));
            if (number.kind == Kind::Nil) return store_into_index(node, keep_result);
            assign_number(*slot, number);
            break;
        }
        case NodeKind::Index: {
            const Value* found = element_in_place(static_cast<const IndexExpr&>(value));
            if (!found) return store_into_index(node, keep_result);
            *slot = *found;  // retains the element before the slot lets go of its old value
            break;
        }
        case NodeKind::Identifier:
            *slot = lookup(static_cast<const IdentifierExpr&>(value));
            break;
        default:
            make_scalar_literal(*slot, static_cast<const LiteralExpr&>(value));
            break;
    }
    if (keep_result) last_value_ = *slot;
}

// `o.name op= e` of numbers (`reader.pos += 1`, `t.sum += x * k`), with e read where it is
// (number_in_place) and the field found where its container is held (container_in_place):
// the field is stepped where it is, as step_name_in_place steps a name. e is read first and
// the container next, as store_into_index reads them, so an unbound name is the same error.
// Any other target, kind or step (a missing field, a division by zero), with nothing changed,
// goes to store_into_index, which reads both again, which is not observable, and refuses
// what it refuses.
void Interpreter::step_field_in_place(const AssignExpr& node, bool keep_result) {
    const auto& access = static_cast<const IndexExpr&>(*node.target);
    const std::string& key = *field_key(access);
    const Number step = number_in_place(*node.value);
    const Value* container = step.kind != Kind::Nil ? container_in_place(*access.target) : nullptr;
    ValueMap* entries = container ? container->object_value() : nullptr;
    Value* field = entries ? entries->find_at(key, access.site) : nullptr;
    if (!field) {
        store_into_index(node, keep_result);
        return;
    }
    if (field->kind == Kind::Int && step.kind == Kind::Int &&
        (node.op == TokenType::PLUS_EQUAL || node.op == TokenType::MINUS_EQUAL)) [[likely]] {
        step_int(*field, node.op, step.int_value());
    } else if (!step_number(*field, node.op, step)) {
        store_into_index(node, keep_result);
        return;
    }
    // The value of a compound store into an index is its right operand.
    if (keep_result) last_value_ = value_of_number(step);
}

bool Interpreter::element_at_fixed_sites(const Expr& access) {
    return held_by_fixed_name(access) &&
           is_fixed_int_operand(*static_cast<const IndexExpr&>(access).index);
}

// The stores of store_read_in_place most made (`a[i] = x`, `a[i] = 0`, `a[i] = b[j]`), as
// statements, into and from an Array's made elements: each reads and stores calling nothing,
// so that it needs no frame. Anything else is store_read_in_place's, which reads the same again.
void Interpreter::store_name_to_element(const AssignExpr& node, bool keep_result) {
    Value* slot = element_made_in_place(static_cast<const IndexExpr&>(*node.target));
    if (!slot || keep_result) [[unlikely]]
        return store_read_in_place(node, keep_result);
    const auto& name = static_cast<const IdentifierExpr&>(*node.value);
    *slot = environment_->fixed_binding(name.site).value;
}

void Interpreter::store_literal_to_element(const AssignExpr& node, bool keep_result) {
    Value* slot = element_made_in_place(static_cast<const IndexExpr&>(*node.target));
    if (!slot || keep_result) [[unlikely]]
        return store_read_in_place(node, keep_result);
    make_scalar_literal(*slot, static_cast<const LiteralExpr&>(*node.value));
}

void Interpreter::store_element_to_element(const AssignExpr& node, bool keep_result) {
    Value* slot = element_made_in_place(static_cast<const IndexExpr&>(*node.target));
    const Value* found =
        slot ? element_made_in_place(static_cast<const IndexExpr&>(*node.value)) : nullptr;
    if (!found || keep_result) [[unlikely]]
        return store_read_in_place(node, keep_result);
    *slot = *found;  // retains the element before the slot lets go of its old value
}

// `keep_result` as for assign: a statement's stored value is moved, not copied.
void Interpreter::store_into_index(const AssignExpr& node, bool keep_result) {
    Value value = value_of(*node.value);
    if (node.op == TokenType::EQUAL && !keep_result) [[likely]]
        if (Value* slot = stored_in_place(node)) {
            *slot = std::move(value);
            return;
        }
    if (node_kind(*node.target) != NodeKind::Index) runtime_error("invalid assignment target", node.span);
    const auto* index_expr = static_cast<const IndexExpr*>(node.target.get());
    if (!index_expr->index) runtime_error("invalid assignment target", node.span);
    // The container of a variable (`a[i] = v`), or a field or element of one
    // (`t.piles[i] = v`), is changed where it is held when the index can change
    // no binding, without a copy: nothing on the way to it lets go of it.
    Value copied;
    const Value* held = nullptr;
    if (changes_no_binding(*index_expr->index)) held = container_in_place(*index_expr->target);
    if (!held) {
        copied = eval(*index_expr->target);
        held = &copied;
    }
    const Value& container = *held;
    bool compound = node.op != TokenType::EQUAL;
    // A field write (`o.name = v`, `o.name += v`) stores under its key without
    // making a String of it.
    if (container.kind == Kind::Object) {
        if (const std::string* key = literal_key(*index_expr->index)) {
            ValueMap& entries = *container.object_value();
            Value* field = entries.find_at(*key, index_expr->site);
            if (compound) {
                if (Refusal refusal = compound_field_step(field, *key, node.op, value))
                    refuse(*refusal, node.span);
                last_value_ = std::move(value);
                return;
            }
            if (field && !keep_result) {
                *field = std::move(value);
                return;
            }
            if (field)
                *field = value;
            else
                entries.insert_or_assign(*key, value);
            last_value_ = std::move(value);
            return;
        }
    }
    // Used up before anything else runs.
    store_at(node, container, peek(*index_expr->index), std::move(value), keep_result);
}

// `container[index] op= value`, the rule of a store into an element or field, its refusals
// raised with the assignment's span. The result is the value, also of a compound store.
void Interpreter::store_at(const AssignExpr& node, const Value& container, const Value& index,
                           Value&& value, bool keep_result) {
    if (node.op != TokenType::EQUAL) {
        const Value* stored = nullptr;
        if (Refusal refusal = compound_store(container, index, node.op, value, stored))
            refuse(*refusal, node.span);
        last_value_ = std::move(value);
        return;
    }
    Value* element;
    if (Refusal refusal = assignment_target(container, index, element)) refuse(*refusal, node.span);
    if (element) {
        if (!keep_result) {
            *element = std::move(value);
            return;
        }
        *element = value;
    } else {
        // The key may be read in place from this very object, whose entries the store moves.
        const Value key = index;
        container.object_value()->insert_or_assign(key.string_value(), value);
    }
    last_value_ = std::move(value);
}

}  // namespace quorvel
