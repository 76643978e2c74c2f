// The forms of the tree-walker: for each kind of node that has fast paths, the shapes it may
// take, one row each. A node's form is decided once, at its first run, by one classifier
// (tree_forms.cpp), from what never changes for the node once its names are resolved (a fixed
// site stays fixed, a callee's name stays the same); one switch runs it, and a row whose guards
// fail goes on to the one fallback of its node, the general path. With the forms off
// (Interpreter::set_forms, QUORVEL_TREE_FORMS=off) every classifier answers General.
// Ordered as the nodes run: assignments, lets, conditions, reads, calls, operations, slices.
// The frontend declares each type without its rows (frontend/ast.h), where the node keeps it.
#pragma once

#include <cstdint>

#include "frontend/ast.h"

namespace quorvel {

// AssignExpr::form. Fallback: assign_general, the value evaluated, then stored.
enum class AssignForm : uint8_t {
    Unknown,            // not run yet
    General,            // the general store, and every assignment with the forms off
    StepOntoName,       // `x = x + k`, `x = x - k`, k an Int literal or a name, at fixed sites
    SumOntoName,        // any other `x = x + e`, `x = x - e` (sums_onto_itself)
    NumberToName,       // `x = e` with any other operation e
    FieldToName,        // `x = o.name`, x and o at fixed sites
    MadeElementToName,  // `x = a[i]`, `x = a[0]`, x, a and i at fixed sites
    ElementToName,      // any other `x = a[i]`, `x = o.name`
    NameToName,         // `x = y`
    OtherToName,        // `x = e` with any other e
    StepNameByInt,      // `x += k`, `x -= k`, x and k (a name or an Int literal) at fixed sites
    StepName,           // any other `x op= e`
    NameToElement,      // `a[i] = x`, a, i, x at fixed sites (or i an Int literal)
    LiteralToElement,   // `a[i] = 0` likewise, of a scalar literal
    ElementToElement,   // `a[i] = b[j]` likewise
    ReadToElement,      // `a[i] = e`, `o.name = e` into a name at a fixed site, e read in place
    StepField,          // `o.name op= e`
    OtherToIndex,       // any other store into an element or field, its container read in place
};

// LetStmt::form. Fallback: bind_let_evaluated, the value evaluated, then bound.
enum class LetForm : uint8_t {
    Unknown,      // not run yet
    General,      // the general binding, and every `let` with the forms off
    MadeElement,  // `let x = a[i]`, `let x = a[0]`, a and i at fixed sites
    Field,        // `let x = o.name`, o at a fixed site
    Name,         // `let x = y`, y at a fixed site
    Literal,      // `let x = 0`, of a scalar literal
    Number,       // `let x = e`, e arithmetic (number_of_operation)
    Evaluated,    // `let x = e`, e no arithmetic (a call, a String literal among its operands)
    Other,        // anything else, and any binding with a type annotation
};

// BinaryExpr::test_form, for a condition that is a binary operation. Fallback: visited_truth,
// the operation's visit and the truth of its value.
enum class TestForm : uint8_t {
    Unknown,       // not run yet
    General,       // the visit, and every condition with the forms off
    NameIsNil,     // `x == nil`, x at a fixed site
    NameIsNotNil,  // `x != nil` likewise
    FixedInts,     // `x < y`, `x == 0` (any comparison), x a name, y a name or an Int literal
                   // at fixed sites: decided here when both hold Ints
    Compared,      // any other comparison but one with a nil literal on the right
    Logical,       // `a and b`, `a or b` (and their other spellings)
    Other,         // any other condition that is a binary operation
};

// IndexExpr::form, for a read of an element or field where its container holds it
// (element_in_place). Fallback: none found, and the access's visit reads it the general way.
enum class ReadForm : uint8_t {
    Unknown,        // not run yet
    General,        // no read in place: a missing index, and every access with the forms off
    ElementAtName,  // `a[i]`, a and i names at fixed sites
    ElementAtInt,   // `a[0]`, a at a fixed site, an Int literal
    FieldOfName,    // `o.name`, `o["name"]`, o at a fixed site
    Nested,         // any other access: of a field or element, at arithmetic, by a key's name
};

// CallExpr::form. Fallback: call_general, the callee and arguments evaluated, then called;
// a row whose guard fails calls the value it found (call_other).
enum class CallForm : uint8_t {
    Unknown,  // not run yet
    General,  // the general call, and every call with the forms off
    ByName,   // `f(x)`: a script function of as many plain parameters runs in place
    ByField,  // `o.f(x)`: a field holding such a function, else the member's method or value
    Other,    // any other callee, evaluated
    Len,      // `len(x)` of the built-in, x read where it is held
    Str,      // `str(x)` of the built-in, x read or worked out in place
    Pop,      // `pop(a)` of the built-in, the last element moved out
    Reverse,  // `reverse(a)` of the built-in, an unshared Array turned where it is
    Push,     // `push(a, x)`, `append(a, x)` of the built-ins, x appended where a is held
};

// BinaryExpr::form, for its visit and for arithmetic worked out in place
// (number_of_operation); arithmetic rows last, so that one test finds them. Fallback:
// binary_general, both operands evaluated, then the operator's rule.
enum class OperationForm : uint8_t {
    Unknown,           // not run yet
    General,           // the general visit, and every operation with the forms off
    Logical,           // `a and b`, `a or b` (and their other spellings)
    Other,             // any other operator: its operands read where they are
    Arithmetic,        // `a op b`, op one of + - * / %, neither operand an operation
    NestedArithmetic,  // likewise with an operation among its operands, worked out with it
};

// SliceExpr::form. Fallback: the target evaluated (SliceForm::General).
enum class SliceForm : uint8_t {
    Unknown,     // not run yet
    General,     // the target evaluated, and every slice with the forms off
    HeldTarget,  // `x[a:b]` of a name or an access, bounds that can change no binding: x read
                 // where it is held
};

}  // namespace quorvel
