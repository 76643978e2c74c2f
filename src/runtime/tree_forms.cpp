// The classifiers of the tree-walker's forms (runtime/tree_forms.h): each decides, at a node's
// first run, the one row that runs it from then on, from the node's syntax and its resolved
// names alone (a call's also from the built-in its name holds then, which each run checks
// again); each answers General with the forms off. Ordered as the forms: assignments, lets,
// conditions, reads, calls, operations, slices.
#include "runtime/tree_forms.h"

#include "runtime/interpreter.h"

namespace quorvel {

namespace {

// The kind is tested first because the cast is valid only for an IdentifierExpr.
bool is_fixed_name(const Expr& expr) {
    return node_kind(expr) == NodeKind::Identifier &&
           static_cast<const IdentifierExpr&>(expr).site.fixed;
}

bool is_literal_of(const Expr& expr, LiteralExpr::Kind kind) {
    return node_kind(expr) == NodeKind::Literal &&
           static_cast<const LiteralExpr&>(expr).kind == kind;
}

}  // namespace

// --- assignments ----------------------------------------------------------------------------

AssignForm Interpreter::form_of_assignment(const AssignExpr& node) const {
    // With the forms off nothing of the node is looked at, so every assignment takes the general
    // store.
    if (!forms_) return AssignForm::General;
    const NodeKind value_kind = node_kind(*node.value);
    // A target means a store into an element or field; without one the assignment is to the name
    // at node.site.
    if (node.target) {
        // Compound stores are settled before the container is looked at: `o.n += 1` is StepField
        // however o is reached, while `a[i] += 1` is OtherToIndex.
        if (node.op != TokenType::EQUAL)
            return field_key(*node.target) ? AssignForm::StepField : AssignForm::OtherToIndex;
        // From here on the store is a plain `=`, and the rows below need a container held by a
        // name at a fixed site.
        if (!held_by_fixed_name(*node.target)) return AssignForm::OtherToIndex;
        // What store_read_in_place reads in place: no String literal, no call.
        const bool into_element = element_at_fixed_sites(*node.target);
        switch (value_kind) {
            case NodeKind::Literal:
                if (static_cast<const LiteralExpr&>(*node.value).kind == LiteralExpr::Kind::String)
                    return AssignForm::OtherToIndex;
                // The target alone decides here: `a[i] = 0` at fixed sites is LiteralToElement,
                // and a target that fails element_at_fixed_sites still gets ReadToElement.
                return into_element ? AssignForm::LiteralToElement : AssignForm::ReadToElement;
            case NodeKind::Identifier:
                // Both sides must be fixed for the narrow row; if either is not, the value is
                // still one that can be read in place, so ReadToElement serves it.
                return into_element && static_cast<const IdentifierExpr&>(*node.value).site.fixed
                           ? AssignForm::NameToElement
                           : AssignForm::ReadToElement;
            case NodeKind::Index:
                return into_element && element_at_fixed_sites(*node.value)
                           ? AssignForm::ElementToElement
                           : AssignForm::ReadToElement;
            // An operation has no narrower row, even when the target is an element at fixed sites.
            case NodeKind::Binary:
                return AssignForm::ReadToElement;
            // Calls and other kinds of value are not read in place, so they go with the String
            // literals.
            default:
                return AssignForm::OtherToIndex;
        }
    }
    // Only += and -= have the Int row: `x += 1` at a fixed site is StepNameByInt, `x *= 2` is
    // StepName. A name on the right qualifies by its site, not by the value it holds now.
    if (node.op != TokenType::EQUAL)
        return (node.op == TokenType::PLUS_EQUAL || node.op == TokenType::MINUS_EQUAL) &&
                       node.site.fixed && is_fixed_int_operand(*node.value)
                   ? AssignForm::StepNameByInt
                   : AssignForm::StepName;
    switch (value_kind) {
        case NodeKind::Binary:
            // `x = y * 2` does not add onto x and is NumberToName; `x = x + 1` at fixed sites goes
            // on to StepOntoName, and other sums onto x to SumOntoName.
            if (!sums_onto_itself(node)) return AssignForm::NumberToName;
            return steps_at_fixed_sites(node) ? AssignForm::StepOntoName : AssignForm::SumOntoName;
        case NodeKind::Index:
            // Tested first because both narrower rows below write x through a fixed site; without
            // one, even `x = o.name` is ElementToName.
            if (!node.site.fixed) return AssignForm::ElementToName;
            if (field_key(*node.value) && held_by_fixed_name(*node.value))
                return AssignForm::FieldToName;
            return element_at_fixed_sites(*node.value) ? AssignForm::MadeElementToName
                                                       : AssignForm::ElementToName;
        case NodeKind::Identifier:
            return AssignForm::NameToName;
        default:
            return AssignForm::OtherToName;
    }
}

// --- lets -----------------------------------------------------------------------------------

LetForm Interpreter::form_of_let(const LetStmt& node) const {
    if (!forms_) return LetForm::General;
    // Past this line the initializer is known to exist and no annotation is left, so the rows
    // below need not consider either.
    if (!node.initializer || !node.type_annotation.empty()) return LetForm::Other;
    const Expr& value = *node.initializer;
    if (node_kind(value) == NodeKind::Binary) {
        // Text joined to a literal (`str(i) + ","`) is no arithmetic: it is not tried as such.
        const auto& operation = static_cast<const BinaryExpr&>(value);
        return literal_key(*operation.left) || literal_key(*operation.right) ? LetForm::Evaluated
                                                                             : LetForm::Number;
    }
    // A String literal is kept out of the Literal row, which takes scalars only.
    if (node_kind(value) == NodeKind::Literal)
        return is_literal_of(value, LiteralExpr::Kind::String) ? LetForm::Other : LetForm::Literal;
    if (node_kind(value) == NodeKind::Identifier)
        return is_fixed_name(value) ? LetForm::Name : LetForm::Other;
    if (field_key(value) && held_by_fixed_name(value)) return LetForm::Field;
    if (element_at_fixed_sites(value)) return LetForm::MadeElement;
    // What remains includes calls and accesses whose names are not at fixed sites; their value is
    // evaluated, then bound.
    return LetForm::Evaluated;
}

// --- conditions -----------------------------------------------------------------------------

TestForm Interpreter::form_of_test(const BinaryExpr& test) const {
    if (!forms_) return TestForm::General;
    // Logical operators go first, since the comparison test below would otherwise send them to
    // Other.
    if (is_logical(test.op)) return TestForm::Logical;
    if (!is_comparison(test.op)) return TestForm::Other;
    const bool fixed_name = is_fixed_name(*test.left);
    // Must come before the FixedInts and Compared choice, which has no row for nil on the right.
    // Only the right side is examined: `x == nil` can be NameIsNil, but `nil == x` ends as
    // Compared, and `x < nil` as Other.
    if (is_nil_literal(*test.right)) {
        if (!fixed_name) return TestForm::Other;
        if (test.op == TokenType::EQUAL_EQUAL) return TestForm::NameIsNil;
        if (test.op == TokenType::BANG_EQUAL) return TestForm::NameIsNotNil;
        return TestForm::Other;
    }
    // The form promises fixed sites, not Ints: `x < y` gets FixedInts from its names alone, and
    // the values are tested when it runs.
    return fixed_name && is_fixed_int_operand(*test.right) ? TestForm::FixedInts
                                                           : TestForm::Compared;
}

// --- reads ----------------------------------------------------------------------------------

ReadForm Interpreter::form_of_read(const IndexExpr& access) const {
    // The missing index is ruled out before it is dereferenced on the next line.
    if (!forms_ || !access.index) return ReadForm::General;
    const Expr& index = *access.index;
    // `a[i]` and `a[0]` get their own rows only when a is at a fixed site; `a[i + 1]` falls
    // through to Nested, as does an access whose target is itself an access.
    if (is_fixed_name(*access.target)) {
        if (is_fixed_name(index)) return ReadForm::ElementAtName;
        if (is_literal_of(index, LiteralExpr::Kind::String)) return ReadForm::FieldOfName;
        if (is_literal_of(index, LiteralExpr::Kind::Int)) return ReadForm::ElementAtInt;
    }
    return ReadForm::Nested;
}

// Stores the form in the node before the read, so that later runs find it decided. The result
// points at the element where its container holds it, or is null when none is found in place.
const Value* Interpreter::read_first(const IndexExpr& node) {
    node.form = form_of_read(node);
    return element_in_place(node);
}

// --- calls ----------------------------------------------------------------------------------

// A call by a name that holds a built-in with a row of its own, called with the count of
// arguments that row serves, takes that row; the built-in is checked again at every run.
CallForm Interpreter::form_of_call(const CallExpr& call) {
    if (!forms_) return CallForm::General;
    const NodeKind callee = node_kind(*call.callee);
    // `o.f(x)` has a field key and is ByField; a callee such as `fs[0]` has none and is Other.
    if (callee == NodeKind::Index)
        return field_key(*call.callee) ? CallForm::ByField : CallForm::Other;
    if (callee != NodeKind::Identifier) return CallForm::Other;
    const auto& name = static_cast<const IdentifierExpr&>(*call.callee);
    // Unlike the other classifiers, this one looks at a value held at run time, so it depends on
    // the environment being the one the call runs in.
    const VariableBinding* binding = environment_->find(name.symbol, name.site);
    const NativeFunctionObject* native =
        binding && binding->value.kind == Value::Kind::NativeFunction
            ? binding->value.native_function_value().get()
            : nullptr;
    // Covers a name with no binding as well as one holding a script function or another value;
    // ByName deals with them at the run.
    if (!native) return CallForm::ByName;
    const size_t count = call.arguments.size();
    // Compared by identity with the built-ins' own records, so a script function named `push` does
    // not match. Push is tested before the count of one because it alone takes two arguments.
    if (count == 2 && (native == push_builtin_ || native == append_builtin_)) return CallForm::Push;
    // `len()` or `len(a, b)` stops here and goes by name, so the rows below can rely on exactly
    // one argument.
    if (count != 1) return CallForm::ByName;
    if (native == len_builtin_) return CallForm::Len;
    if (native == str_builtin_) return CallForm::Str;
    if (native == pop_builtin_) return CallForm::Pop;
    if (native == reverse_builtin_) return CallForm::Reverse;
    return CallForm::ByName;
}

// --- operations -----------------------------------------------------------------------------

OperationForm Interpreter::form_of_operation(const BinaryExpr& operation) const {
    if (!forms_) return OperationForm::General;
    switch (operation.op) {
        case TokenType::PLUS:
        case TokenType::MINUS:
        case TokenType::STAR:
        case TokenType::SLASH:
        case TokenType::PERCENT:
            // Only the operands' node kind counts, not their operator: `a + b * c` is
            // NestedArithmetic, and so is `a + (b < c)`.
            return node_kind(*operation.left) == NodeKind::Binary ||
                           node_kind(*operation.right) == NodeKind::Binary
                       ? OperationForm::NestedArithmetic
                       : OperationForm::Arithmetic;
        default:
            return is_logical(operation.op) ? OperationForm::Logical : OperationForm::Other;
    }
}

// --- slices ---------------------------------------------------------------------------------

SliceForm Interpreter::form_of_slice(const SliceExpr& slice) const {
    if (!forms_) return SliceForm::General;
    // Omitted bounds are null and pass, so `x[:n]` can still qualify. A bound that might rebind a
    // name rules the row out, because the target is read where it is held and must not be replaced
    // while the bounds are worked out.
    for (const ExprPtr* bound : {&slice.start, &slice.end, &slice.step})
        if (*bound && !changes_no_binding(**bound)) return SliceForm::General;
    const NodeKind target = node_kind(*slice.target);
    // Only a name or an access has a place that holds its value; the result of a call, for one,
    // has to be evaluated first.
    return target == NodeKind::Identifier || target == NodeKind::Index ? SliceForm::HeldTarget
                                                                       : SliceForm::General;
}

}  // namespace quorvel
