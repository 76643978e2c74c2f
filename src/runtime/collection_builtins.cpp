// The 18 global built-ins over arrays, objects and strings: length, building
// arrays, changing them in place, reading objects, membership, joining,
// reordering, the three that call a script function over an array, and their
// registration. Each fails by throwing a RuntimeError with its call's span and
// an empty hint; the counts of their arguments are the rows' (frontend/builtins.h),
// checked before a body runs.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "runtime/builtin_arguments.h"
#include "runtime/element_walk.h"
#include "runtime/interpreter.h"
#include "runtime/native_signature.h"
#include "runtime/numeric.h"
#include "runtime/ranges.h"
#include "runtime/value_order.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;
using Kind = Value::Kind;

[[noreturn]] void fail(const std::string& message, const SourceSpan& span) {
    throw RuntimeError(message, span, "");
}

bool is_callable(const Value& v) {
    return v.kind == Kind::Function || v.kind == Kind::NativeFunction ||
           v.kind == Kind::CompiledFunction;
}

bool is_array(const Value& v) {
    return v.kind == Kind::Array && v.array_value();
}
bool is_object(const Value& v) {
    return v.kind == Kind::Object && v.object_value();
}

// An Int position counted from the end when negative, or -1 when outside 0..limit-1.
int64_t position_in(int64_t index, size_t limit) {
    const int64_t size = static_cast<int64_t>(limit);
    const int64_t pos = index < 0 ? index + size : index;
    return (pos < 0 || pos >= size) ? -1 : pos;
}

// --- length and building arrays ------------------------------------------------------

Value builtin_len(const Args& args, const SourceSpan& span) {
    const Value& v = args[0];
    if (v.kind == Kind::String)
        return Value::make_int(static_cast<int64_t>(v.string_value().size()));
    if (v.kind == Kind::Array) return Value::make_int(static_cast<int64_t>(v.array_size()));
    if (v.kind == Kind::Object)
        return Value::make_int(v.object_value() ? static_cast<int64_t>(v.object_value()->size())
                                                : 0);
    fail("len() requires String, Array, or Object, got " + v.type_name(), span);
}

Value builtin_range(const Args& args, const SourceSpan& span) {
    for (const Value& arg : args)
        if (arg.kind != Kind::Int) fail("range() arguments must be integers", span);
    const int64_t start = args.size() == 1 ? 0 : static_cast<int64_t>(args[0].int_value);
    const int64_t end = args.size() == 1 ? args[0].int_value : args[1].int_value;
    const int64_t step = args.size() == 3 ? static_cast<int64_t>(args[2].int_value) : 1;
    if (step == 0) fail("range() step cannot be zero", span);
    Value range;
    std::string error;
    if (!make_range(start, end, step, range, error)) fail(error, span);
    return range;
}

// --- changing arrays in place ----------------------------------------------------------

// The room the first push gives an empty array.
constexpr size_t kFirstPushCapacity = 4;

// What push and append do to an array that their check took.
void push_element(ValueArray& elements, Value element, const SourceSpan& span) {
    if (elements.size() >= kMaxArrayElements)
        fail("array size exceeds maximum allowed limit (10,000,000 elements)", span);
    // An array that is pushed to is rarely left at one element: its first
    // growth makes room for a few, sparing the reallocations of 2 and 4.
    if (elements.capacity() == 0) elements.reserve(kFirstPushCapacity);
    elements.push_back(std::move(element));
}

NativeFn make_push(std::string name) {
    return [message = name + "() requires Array as first argument"](const Args& args,
                                                                  const SourceSpan& span) {
        if (!is_array(args[0])) fail(message, span);
        push_element(*args[0].array_value(), args[1], span);
        return args[0];
    };
}

Value builtin_insert(const Args& args, const SourceSpan& span) {
    if (!is_array(args[0])) fail("insert() requires Array as first argument", span);
    if (args[1].kind != Kind::Int) fail("insert() index must be an integer", span);
    std::vector<Value>& array = *args[0].array_value();
    const int64_t size = static_cast<int64_t>(array.size());
    const int64_t index = args[1].int_value;
    const int64_t pos = index < 0 ? index + size : index;
    // One past the end is a valid place to insert.
    if (pos < 0 || pos > size) fail("insert() index out of bounds", span);
    array.insert(array.begin() + pos, args[2]);
    return args[0];
}

Value builtin_pop(const Args& args, const SourceSpan& span) {
    if (!is_array(args[0])) fail("pop() requires Array as first argument", span);
    std::vector<Value>& array = *args[0].array_value();
    if (array.empty()) fail("pop() called on empty Array", span);
    int64_t pos = static_cast<int64_t>(array.size()) - 1;
    if (args.size() == 2) {
        if (args[1].kind != Kind::Int) fail("pop() index must be an integer", span);
        pos = position_in(args[1].int_value, array.size());
        if (pos < 0) fail("pop() index out of bounds", span);
    }
    Value element = std::move(array[pos]);
    array.erase(array.begin() + pos);
    return element;
}

Value builtin_remove(const Args& args, const SourceSpan& span) {
    const Value& container = args[0];
    const Value& item = args[1];
    if (is_array(container)) {
        std::vector<Value>& array = *container.array_value();
        int64_t pos = item.kind == Kind::Int ? position_in(item.int_value, array.size()) : -1;
        if (pos < 0) {
            const auto found = std::find(array.begin(), array.end(), item);
            if (found == array.end()) return Value();
            pos = found - array.begin();
        }
        Value element = std::move(array[pos]);
        array.erase(array.begin() + pos);
        return element;
    }
    if (is_object(container)) {
        auto& map = *container.object_value();
        std::string spelled;
        const auto found = map.find(object_key_text(item, spelled));
        if (found == map.end()) return Value();
        Value element = std::move(found->second);
        map.erase(found);
        return element;
    }
    fail("remove() requires List or Map as first argument", span);
}

// --- reading objects and membership ------------------------------------------------------

template <typename Project>
Value project_entries(const Args& args, const SourceSpan& span, const char* message,
                      Project project) {
    if (!is_object(args[0])) fail(message, span);
    std::vector<Value> out;
    out.reserve(args[0].object_value()->size());
    for (const auto& [key, value] : *args[0].object_value()) out.push_back(project(key, value));
    return Value::make_array(std::move(out));
}

Value builtin_keys(const Args& args, const SourceSpan& span) {
    return project_entries(args, span, "keys() requires Map as argument",
                           [](const std::string& key, const Value&) { return Value::make_string(key); });
}

Value builtin_values(const Args& args, const SourceSpan& span) {
    return project_entries(args, span, "values() requires Map as argument",
                           [](const std::string&, const Value& value) { return value; });
}

Value builtin_entries(const Args& args, const SourceSpan& span) {
    return project_entries(args, span, "entries() requires Map as argument",
                           [](const std::string& key, const Value& value) {
                               return Value::make_array({Value::make_string(key), value});
                           });
}

// Membership shared by has and contains: nothing when the container is of another kind.
std::optional<bool> holds(const Value& container, const Value& item) {
    if (is_object(container)) {
        std::string spelled;
        return container.object_value()->contains(object_key_text(item, spelled));
    }
    if (is_array(container)) {
        const auto& array = *container.array_value();
        return std::find(array.begin(), array.end(), item) != array.end();
    }
    return std::nullopt;
}

Value builtin_has(const Args& args, const SourceSpan& span) {
    const std::optional<bool> found = holds(args[0], args[1]);
    if (!found) fail("has() requires Map or List", span);
    return Value::make_bool(*found);
}

Value builtin_contains(const Args& args, const SourceSpan& span) {
    if (args[0].kind == Kind::String)
        return Value::make_bool(args[0].string_value().find(args[1].to_string()) !=
                                std::string::npos);
    const std::optional<bool> found = holds(args[0], args[1]);
    if (!found) fail("contains() requires List, Map, or String", span);
    return Value::make_bool(*found);
}

// --- text and reordering -----------------------------------------------------------------

Value builtin_join(const Args& args, const SourceSpan& span) {
    const std::string_view separator =
        args.size() >= 2 ? std::string_view(args[1].string_value()) : std::string_view();
    if (!args[0].array_value()) return Value::make_string("");
    return joined_elements(*args[0].array_value(), separator, span);
}

Value builtin_reverse(const Args& args, const SourceSpan& span) {
    const Value& v = args[0];
    // An Array that nothing else holds (`reverse(a[0:k])`) is turned around where it is: no
    // one can see that it is not a new Array.
    if (v.kind == Kind::Array && v.is_unshared() && v.array_value()) {
        std::reverse(v.array_value()->begin(), v.array_value()->end());
        return v;
    }
    if (v.kind == Kind::String)
        return Value::make_string({v.string_value().rbegin(), v.string_value().rend()});
    if (v.kind == Kind::Array) {
        if (!v.array_value()) return Value::make_array({});
        return Value::make_array({v.array_value()->rbegin(), v.array_value()->rend()});
    }
    fail("reverse() requires List or String", span);
}

Value builtin_sort(const Args& args, const SourceSpan& span) {
    if (args[0].kind != Kind::Array) fail("sort() requires List as argument", span);
    std::vector<Value> sorted =
        args[0].array_value() ? *args[0].array_value() : std::vector<Value>{};
    sort_values(sorted);
    return Value::make_array(std::move(sorted));
}

// --- functions over arrays ------------------------------------------------------------------

// The checks common to map and filter, in their order.
void check_array_and_function(const Args& args, const SourceSpan& span, const std::string& name) {
    if (!is_array(args[0])) fail(name + "() requires List as first argument", span);
    if (!is_callable(args[1])) fail(name + "() requires callable function as second argument", span);
}

// The walk over a script's array: the holder keeps it alive through the calls. Each of map,
// filter and reduce passes its callback's arguments in one vector, refilled for every element.
template <typename Visit>
void walk_elements(const Value& array_value, Visit visit, size_t first = 0) {
    const Value holder = array_value;
    walk_initial_elements(*holder.array_value(), first, visit);
}

NativeFn make_map(Interpreter& interpreter) {
    return [&interpreter](const Args& args, const SourceSpan& span) {
        check_array_and_function(args, span, "map");
        std::vector<Value> results;
        results.reserve(args[0].array_value()->size());
        Args call_args(1);
        walk_elements(args[0], [&](Value element) {
            call_args[0] = std::move(element);
            results.push_back(interpreter.call_function(args[1], call_args, span));
        });
        return Value::make_array(std::move(results));
    };
}

NativeFn make_filter(Interpreter& interpreter) {
    return [&interpreter](const Args& args, const SourceSpan& span) {
        check_array_and_function(args, span, "filter");
        std::vector<Value> kept;
        Args call_args(1);
        walk_elements(args[0], [&](Value element) {
            call_args[0] = element;
            if (interpreter.call_function(args[1], call_args, span).is_truthy())
                kept.push_back(std::move(element));
        });
        return Value::make_array(std::move(kept));
    };
}

NativeFn make_reduce(Interpreter& interpreter) {
    return [&interpreter](const Args& args, const SourceSpan& span) {
        if (!is_array(args[0])) fail("reduce() requires List as first argument", span);
        if (!is_callable(args[1]))
            fail("reduce() requires callable function as second argument", span);
        const ValueArray* array = args[0].array_value();
        if (args.size() == 2 && array->empty())
            fail("reduce() on empty List requires an initial value", span);
        Value accumulator = args.size() == 3 ? args[2] : (*array)[0];
        Args call_args(2);
        walk_elements(
            args[0],
            [&](Value element) {
                call_args[0] = std::move(accumulator);
                call_args[1] = std::move(element);
                accumulator = interpreter.call_function(args[1], call_args, span);
            },
            args.size() == 3 ? 0 : 1);
        return accumulator;
    };
}

}  // namespace

// push(a, x) and append(a, x) (CallForm::Push), without an argument vector or a call through
// the function value: the arguments are worked out in order and the call is counted, as any
// call of a native is. Arguments that the signature takes at a glance (plainly_taken) are
// served here; any others go through the function value's checked call, to be refused there.
void Interpreter::push_in_place(const CallExpr& node, const NativeFunctionObject& native) {
    Value args[2] = {argument_value(*node.arguments[0]), argument_value(*node.arguments[1])};
    enter_call(node.span);
    CallGuard depth(*this);
    if (!plainly_taken(*native.signature, args, 2) || !is_array(args[0])) [[unlikely]] {
        NativeArgs frame(*this);
        frame.args().assign(std::make_move_iterator(args), std::make_move_iterator(args + 2));
        last_value_ = checked_call(native, frame.args(), node.span);
        return;
    }
    push_element(*args[0].array_value(), std::move(args[1]), node.span);
    last_value_ = std::move(args[0]);
}

namespace {

// The size that len (`native`) gives of `measured` when its signature takes it at a glance: a
// String's, an Array's or an Object's; false for anything it must refuse or measure otherwise.
bool plain_length(const NativeFunctionObject& native, const Value& measured, size_t& size) {
    if (!plainly_taken(*native.signature, &measured, 1)) [[unlikely]]
        return false;
    if (measured.kind == Kind::String) [[likely]]
        size = measured.string_value().size();
    else if (measured.kind == Kind::Array)
        size = measured.array_size();
    else if (measured.kind == Kind::Object && measured.object_value())
        size = measured.object_value()->size();
    else
        return false;
    return true;
}

}  // namespace

// len(x), its argument read where it is held: a String's, an Array's or an Object's size needs
// no copy of it.
void Interpreter::len_in_place(const CallExpr& node, const NativeFunctionObject& native) {
    const Value& measured = peek(*node.arguments[0]);
    enter_call(node.span);
    CallGuard depth(*this);
    size_t size;
    if (!plain_length(native, measured, size)) [[unlikely]]
        return call_checked_with(node, native, measured);
    set_int(static_cast<int64_t>(size));
}

// `len(x)` as an operand of arithmetic or a comparison (`len(a) - 1`, `i < len(a)`), a call by
// that name (may_be_length), with x a name or an element or field read where it is held: its
// size, with the checks of the call (the depth and a stop) made as len_in_place makes them, and
// nothing else run. None, having run nothing but the callee's and x's reads, for any other call,
// whose visit then reads them again.
Interpreter::Number Interpreter::length_in_place(const CallExpr& node) {
    if (node.arguments.size() != 1) return Number::none();
    const Value& callee = lookup(static_cast<const IdentifierExpr&>(*node.callee));
    if (callee.kind != Kind::NativeFunction || callee.native_function_value().get() != len_builtin_)
        return Number::none();
    const Expr& argument = *node.arguments[0];
    const Value* measured = nullptr;
    if (node_kind(argument) == NodeKind::Identifier)
        measured = &lookup(static_cast<const IdentifierExpr&>(argument));
    else if (node_kind(argument) == NodeKind::Index)
        measured = element_in_place(static_cast<const IndexExpr&>(argument));
    size_t size;
    if (!measured || !plain_length(*len_builtin_, *measured, size)) return Number::none();
    enter_call(node.span);
    return Number::of_int(static_cast<int64_t>(size));
}

// pop(a) of an Array read where it is held (`pop(stack)`, `pop(piles[i])`): its last element is
// moved out, with no argument vector. What pop refuses (another kind, an empty Array) goes
// through the checked call, after the same checks of the call.
void Interpreter::pop_in_place(const CallExpr& node, const NativeFunctionObject& native) {
    const Value& held = peek(*node.arguments[0]);
    enter_call(node.span);
    CallGuard depth(*this);
    ValueArray* elements =
        (native.signature->plain[0] & kind_bit(held.kind)) != 0 ? held.array_value() : nullptr;
    if (!elements || elements->empty()) [[unlikely]]
        return call_checked_with(node, native, held);
    Value last = std::move(elements->back());
    elements->pop_back();
    last_value_ = std::move(last);
}

// reverse(x) of an Array that nothing but the argument holds (`reverse(a[0:k])`): turned around
// where it is, with no frame of arguments and no call of the built-in's body.
void Interpreter::reverse_in_place(const CallExpr& node, const NativeFunctionObject& native) {
    Value turned = argument_value(*node.arguments[0]);
    enter_call(node.span);
    CallGuard depth(*this);
    ValueArray* elements =
        turned.is_unshared() && (native.signature->plain[0] & kind_bit(turned.kind)) != 0
            ? turned.made_array_value()
            : nullptr;
    if (!elements) [[unlikely]]
        return call_checked_with(node, native, turned);
    std::reverse(elements->begin(), elements->end());
    last_value_ = std::move(turned);
}

// A call of one argument that a fast path does not serve (len of what it does not measure),
// through the function value's checked call, which refuses what the signature does not take.
void Interpreter::call_checked_with(const CallExpr& node, const NativeFunctionObject& native,
                                    const Value& argument) {
    NativeArgs frame(*this);
    frame.args().push_back(argument);
    last_value_ = checked_call(native, frame.args(), node.span);
}

void Interpreter::init_collection_builtins() {
    define_builtins(
        {
            {"len", builtin_len},
            {"range", builtin_range},
            {"push", make_push("push")},
            {"append", make_push("append")},
            {"insert", builtin_insert},
            {"pop", builtin_pop},
            {"remove", builtin_remove},
            {"keys", builtin_keys},
            {"values", builtin_values},
            {"entries", builtin_entries},
            {"contains", builtin_contains},
            {"has", builtin_has},
            {"join", builtin_join},
            {"reverse", builtin_reverse},
            {"sort", builtin_sort},
            {"map", make_map(*this)},
            {"filter", make_filter(*this)},
            {"reduce", make_reduce(*this)},
        },
        [this](const std::string& name, Value function) {
            globals_->define(name, std::move(function), false, "");
        });
    // Every built-in that a call form serves, held for the interpreter's life: a call of
    // one by name takes no hold of its own (call_other), so one missing here could be freed by
    // a script that rebinds its name while the call runs.
    const std::pair<const char*, const NativeFunctionObject**> served[] = {
        {"push", &push_builtin_}, {"append", &append_builtin_}, {"len", &len_builtin_},
        {"pop", &pop_builtin_},   {"str", &str_builtin_},       {"reverse", &reverse_builtin_},
    };
    for (const auto& [name, slot] : served) {
        const Value& builtin = globals_->find(name)->value;
        *slot = builtin.native_function_value().get();
        served_builtins_.push_back(builtin);
    }
    len_symbol_ = intern_symbol("len");
}

}  // namespace quorvel
