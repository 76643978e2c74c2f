// The bodies of the VM's 32 global built-in functions, in this order: printing,
// lengths and kinds, ranges, arrays and objects in place, reading objects,
// membership, joining and reordering, map / filter / reduce, clock and assert,
// arithmetic, conversions. Their names and what each argument takes are the rows
// of the built-in table (frontend/builtins.h), checked before a body runs; the intrinsics at the
// end take only arguments that table takes and leave every other call to the checked function.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "backends/vm.h"
#include "frontend/builtins.h"
#include "runtime/builtin_arguments.h"
#include "runtime/element_walk.h"
#include "runtime/numeric.h"
#include "runtime/output_failure.h"
#include "runtime/ranges.h"
#include "runtime/value_order.h"

namespace quorvel {

namespace {

using Kind = Value::Kind;
using Args = std::vector<Value>;

// A missing argument and one that is not an Int both read as 0, so callers need no bounds or kind
// test of their own.
int64_t integer_arg(const Args& args, size_t i) {
    return i < args.size() && args[i].kind == Kind::Int ? static_cast<int64_t>(args[i].int_value)
                                                        : 0;
}

// The kind alone is not enough: the handle must be non-null too, since callers dereference
// array_value() straight after this test. is_object keeps the same rule.
bool is_array(const Value& v) {
    return v.kind == Kind::Array && v.array_value();
}
bool is_object(const Value& v) {
    return v.kind == Kind::Object && v.object_value();
}

Value empty_array() { return Value::make_array({}); }

// Position of an index that may count from the end (the length added once).
int64_t from_end(int64_t index, size_t length) {
    // With length 3, -1 becomes 2, but -5 becomes -2 and stays negative. A result may also lie
    // past the end, so each caller checks both bounds before using it.
    return index < 0 ? index + static_cast<int64_t>(length) : index;
}

// The separator goes before each element but the first, so no arguments give an empty text and one
// argument gives its bare text.
std::string joined_text(const Args& args, const char* separator) {
    std::string text;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) text += separator;
        text += args[i].to_string();
    }
    return text;
}

Value print_line(const Args& args) {
    std::cout << joined_text(args, " ") << '\n';
    // The stream's state is checked after the write, since a failed insertion into std::cout only
    // sets flags and would otherwise pass unnoticed.
    end_if_output_failed(std::cout);
    return Value();
}

Value print_raw(const Args& args) {
    // No newline is added, and the flush makes the text appear at once, as a prompt must. It also
    // lets a failed write show in the stream's state before the check below.
    std::cout << joined_text(args, " ") << std::flush;
    end_if_output_failed(std::cout);
    return Value();
}

// What len takes: the intrinsic answers for these alone.
bool has_length(const Value& v) {
    return v.kind == Kind::String || is_array(v) || is_object(v);
}

// Shared by the checked len and its intrinsic, so both give one answer. A kind counted here must
// also be accepted by has_length, or the intrinsic leaves it to the checked call. A String's
// length is its number of bytes.
Value length_of(const Value& v) {
    if (v.kind == Kind::String)
        return Value::make_int(static_cast<int64_t>(v.string_value().size()));
    if (is_array(v)) return Value::make_int(static_cast<int64_t>(v.array_value()->size()));
    if (is_object(v)) return Value::make_int(static_cast<int64_t>(v.object_value()->size()));
    return Value::make_int(0);
}

// `count` Ints from `start` on by `step`, within the interpreter's bound for one array.
Value counted_range(int64_t start, int64_t step, uint64_t count) {
    Value range;
    std::string error;
    // A refused range comes back as false with the reason in error; the throw turns that into a
    // runtime error carrying the same text.
    if (!make_counted_range(start, step, count, range, error)) throw std::runtime_error(error);
    return range;
}

Value stepped_range(int64_t start, int64_t end, int64_t step) {
    // A step of 0 would make no progress towards the end, so it counts as 1. This also covers a
    // step argument that integer_arg read as 0.
    if (step == 0) step = 1;
    Value range;
    std::string error;
    if (!make_range(start, end, step, range, error)) throw std::runtime_error(error);
    return range;
}

// A single argument is the end, with 0 as the start; two or more are start and end, and a third is
// the step. So (4) gives 0, 1, 2, 3 and (2, 8, 3) gives 2, 5.
Value range_of(const Args& args) {
    if (args.empty()) return empty_array();
    int64_t start = args.size() == 1 ? 0 : integer_arg(args, 0);
    int64_t end = args.size() == 1 ? integer_arg(args, 0) : integer_arg(args, 1);
    return stepped_range(start, end, args.size() >= 3 ? integer_arg(args, 2) : 1);
}

// The value of start..=end, given start, end, start and end + 1 (the exclusive form's
// arguments). An Int end is counted itself, since end + 1 wraps at the top of the Int range.
Value range_through(const Args& args) {
    // Without an Int end there is nothing to count up to, so the exclusive arguments in places 2
    // and 3 are used, each read as 0 if it is not an Int.
    if (args[1].kind != Kind::Int) return stepped_range(integer_arg(args, 2), integer_arg(args, 3), 1);
    int64_t start = integer_arg(args, 0);
    int64_t end = args[1].int_value;
    // This must come before the subtraction: with start above end the unsigned distance would wrap
    // to a huge count.
    if (start > end) return empty_array();
    // Unsigned arithmetic, because the distance between two int64 values can exceed the signed
    // range. From -2 to 3 the distance is 5, which makes 6 elements.
    uint64_t distance = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
    // The full Int range has distance UINT64_MAX, and adding 1 would wrap to 0 and ask for an
    // empty range. Keeping the huge count leaves it to the bound on one array instead.
    return counted_range(start, 1, distance == UINT64_MAX ? distance : distance + 1);
}

// Takes an Int or a Float through as_double, and the result is a Float either way, so the root of
// 9 is 3.0. A negative number gives NaN, as std::sqrt does.
Value square_root_of(const Value& v) {
    return Value::make_float(std::sqrt(v.as_double()));
}

// Appends to an Array in place; the first argument is the result either way.
void push_onto(const Value& array, Value element) {
    if (is_array(array)) array.array_value()->push_back(std::move(element));
}

// Works on the caller's array and returns that same array, changed or not. A position out of
// range, or one that is not an Int, inserts nothing.
Value insert_into(const Args& args) {
    if (is_array(args[0]) && args[1].kind == Kind::Int) {
        auto& elements = *args[0].array_value();
        int64_t position = from_end(args[1].int_value, elements.size());
        // A position equal to the size is allowed here, unlike in pop and remove, and appends. In
        // an array of three, 3 appends and -1 becomes 2, which puts the new element before the
        // last one.
        if (position >= 0 && static_cast<uint64_t>(position) <= elements.size())
            elements.insert(elements.begin() + position, args[2]);
    }
    return args[0];
}

// Takes the last element unless an Int second argument names another place. An empty array or a
// position out of range gives a default Value and leaves the array as it was.
Value pop_from(const Args& args) {
    if (args.empty() || !is_array(args[0]) || args[0].array_value()->empty()) return Value();
    auto& elements = *args[0].array_value();
    int64_t position = static_cast<int64_t>(elements.size()) - 1;
    if (args.size() >= 2 && args[1].kind == Kind::Int) position = from_end(args[1].int_value, elements.size());
    if (position < 0 || static_cast<uint64_t>(position) >= elements.size()) return Value();
    // The element is moved out before erase, which shifts the later elements down over its place.
    Value removed = std::move(elements[position]);
    elements.erase(elements.begin() + position);
    return removed;
}

// An Int key for an array is tried as a position first and as a value only if that position does
// not exist. From [10, 20, 30], key 1 removes 20, while key 30 is no position and so removes the
// element equal to 30.
Value remove_from(const Args& args) {
    const Value& container = args[0];
    const Value& key = args[1];
    if (is_array(container)) {
        auto& elements = *container.array_value();
        auto at = elements.end();
        if (key.kind == Kind::Int) {
            int64_t position = from_end(key.int_value, elements.size());
            if (position >= 0 && static_cast<uint64_t>(position) < elements.size())
                at = elements.begin() + position;
        }
        // Here at still being end means that no position was chosen. The search stops at the first
        // equal element, so later duplicates stay.
        if (at == elements.end()) at = std::find(elements.begin(), elements.end(), key);
        if (at == elements.end()) return Value();
        Value removed = std::move(*at);
        elements.erase(at);
        return removed;
    }
    if (is_object(container)) {
        auto& entries = *container.object_value();
        std::string spelled;
        // Objects are keyed by text, so the key goes through object_key_text, as in member_of;
        // both must spell a key alike for a found entry to be removable.
        auto it = entries.find(object_key_text(key, spelled));
        if (it == entries.end()) return Value();
        Value removed = std::move(it->second);
        entries.erase(it);
        return removed;
    }
    return Value();
}

enum class ObjectPart { Keys, Values, Entries };

// One walk serves keys, values and entries, so the three results list an unchanged object in the
// same order. An entry is a two-element array of key and value. Anything but an object gives an
// empty array.
Value object_part(const Value& v, ObjectPart part) {
    std::vector<Value> out;
    if (is_object(v)) {
        out.reserve(v.object_value()->size());
        for (const auto& [key, value] : *v.object_value()) {
            if (part == ObjectPart::Keys)
                out.push_back(Value::make_string(key));
            else if (part == ObjectPart::Values)
                out.push_back(value);
            else
                out.push_back(Value::make_array({Value::make_string(key), value}));
        }
    }
    return Value::make_array(std::move(out));
}

// Membership in an Array or an Object; `in_strings` adds the String form.
Value member_of(const Args& args, bool in_strings) {
    const Value& container = args[0];
    const Value& item = args[1];
    if (is_array(container)) {
        const auto& elements = *container.array_value();
        // Elements are compared with Value's ==, as in remove_from.
        return Value::make_bool(std::find(elements.begin(), elements.end(), item) != elements.end());
    }
    if (is_object(container)) {
        std::string spelled;
        // An object is asked for its keys; its values are not searched.
        return Value::make_bool(container.object_value()->contains(object_key_text(item, spelled)));
    }
    // The item is searched for by its display text, so it need not be a String itself. An empty
    // text is found in every string.
    if (in_strings && container.kind == Kind::String)
        return Value::make_bool(container.string_value().find(item.to_string()) !=
                                std::string::npos);
    return Value::make_bool(false);
}

// The interpreter's rule, shared: every element's display text.
Value join_of(const Args& args, const SourceSpan& span) {
    if (!is_array(args[0])) return Value::make_string("");
    // The view borrows the text held in args[1], so args must stay alive until joined_elements
    // returns. No kind test is made here: a second argument has to be a String already.
    const std::string_view separator =
        args.size() >= 2 ? std::string_view(args[1].string_value()) : std::string_view();
    return joined_elements(*args[0].array_value(), separator, span);
}

// Builds a new array or string and leaves the argument unchanged, unlike push and insert. A string
// is reversed byte by byte, and any other kind comes back as it is.
Value reverse_of(const Args& args) {
    const Value& v = args[0];
    if (is_array(v))
        return Value::make_array(
            std::vector<Value>(v.array_value()->rbegin(), v.array_value()->rend()));
    if (v.kind == Kind::String)
        return Value::make_string(std::string(v.string_value().rbegin(), v.string_value().rend()));
    return v;
}

Value sort_of(const Args& args) {
    if (!is_array(args[0])) return args[0];
    // The sort runs on a copy, so the order of the caller's array stays as it was.
    std::vector<Value> sorted = *args[0].array_value();
    sort_values(sorted);
    return Value::make_array(std::move(sorted));
}

// The callbacks of map, filter and reduce go through call_back: a failing one
// ends the built-in's call and so the run. Each call reuses one argument vector,
// so that a call allocates none.
Value map_over(VM& vm, const Args& args) {
    if (!is_array(args[0])) return empty_array();
    const ValueArray& elements = *args[0].array_value();
    std::vector<Value> results;
    results.reserve(elements.size());
    std::vector<Value> argument(1);
    // The callback can reach this same array and grow it, which would invalidate the iterators of
    // a plain range-for. The walk hands over each element by value, so the callback's argument
    // does not point into the array.
    walk_initial_elements(elements, 0, [&](Value element) {
        argument[0] = std::move(element);
        results.push_back(vm.call_back(args[1], argument));
    });
    return Value::make_array(std::move(results));
}

Value filter_over(VM& vm, const Args& args) {
    if (!is_array(args[0])) return empty_array();
    std::vector<Value> kept;
    std::vector<Value> argument(1);
    walk_initial_elements(*args[0].array_value(), 0, [&](Value element) {
        // Copied rather than moved as in map, because the element itself is kept below if the
        // callback's answer is truthy.
        argument[0] = element;
        if (vm.call_back(args[1], argument).is_truthy()) kept.push_back(std::move(element));
    });
    return Value::make_array(std::move(kept));
}

// Folds from the left. Without a third argument the first element is the start value: for [4, 5,
// 6] the callback gets (4, 5), then that result and 6. An empty array gives the third argument if
// there is one, else a default Value.
Value reduce_over(VM& vm, const Args& args) {
    if (args.size() < 2 || !is_array(args[0])) return Value();
    const ValueArray& elements = *args[0].array_value();
    Value accumulator;
    size_t from = 0;
    if (args.size() >= 3) {
        accumulator = args[2];
    } else {
        if (elements.empty()) return Value();
        accumulator = elements[0];
        from = 1;
    }
    std::vector<Value> pair(2);
    walk_initial_elements(elements, from, [&](Value element) {
        // The old accumulator can be moved away, since the callback's result replaces it two lines
        // on.
        pair[0] = std::move(accumulator);
        pair[1] = std::move(element);
        accumulator = vm.call_back(args[1], pair);
    });
    return accumulator;
}

// Wall-clock seconds since the Unix epoch, so a change of the system clock can make two readings
// run backwards. At about 1.7e18 nanoseconds a double steps by 256, which limits the resolution.
Value clock_now() {
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    return Value::make_float(static_cast<double>(ticks) / 1e9);
}

// Throws when the condition is falsy or absent, with the second argument's text as the message if
// there is one.
Value assert_that(const Args& args) {
    if (!args.empty() && args[0].is_truthy()) return Value::make_bool(true);
    throw std::runtime_error(args.size() >= 2 ? args[1].to_string() : "assertion failed");
}

Value abs_of(const Args& args) {
    const Value& v = args[0];
    if (v.kind == Kind::Int)
        return Value::make_int(v.int_value < 0 ? wrap_neg(v.int_value)
                                               : static_cast<int64_t>(v.int_value));
    if (v.kind == Kind::Float) return Value::make_float(std::fabs(v.float_value));
    return v;
}

// The result is an Int only for an Int base with an Int exponent of 0 or more. 2 to the 10 is the
// Int 1024, while 2 to the -1 is no integer and goes through std::pow to 0.5.
Value power_of(const Args& args) {
    if (args[0].kind == Kind::Int && args[1].kind == Kind::Int && args[1].int_value >= 0)
        return Value::make_int(int_power(args[0].int_value, args[1].int_value));
    return Value::make_float(std::pow(args[0].as_double(), args[1].as_double()));
}

}  // namespace

Value inclusive_range_function() {
    // Made at the first call and shared by later ones. The count of 4 matches range_through, which
    // reads places 0 to 3 without testing how many arguments there are.
    static const Value function = Value::make_native_fn(
        "range", 4, [](const Args& a, SourceSpan) { return range_through(a); });
    return function;
}

// Each row of the built-in table that the VM serves gets its body here; its name and its
// signature are the row's.
void VM::init_builtins() {
    // One body for both push and append, though each name is recorded separately below for
    // run_intrinsic.
    const NativeFn push = [](const Args& a, SourceSpan) {
        push_onto(a[0], a[1]);
        return a[0];
    };
    // The bodies of map, filter and reduce capture this to run their callbacks, so these functions
    // must not be called once this VM is gone or has moved.
    define_builtins(
        {
            {"print", [](const Args& a, SourceSpan) { return print_line(a); }},
            {"println", [](const Args& a, SourceSpan) { return print_line(a); }},
            {"print_raw", [](const Args& a, SourceSpan) { return print_raw(a); }},
            {"len", [](const Args& a, SourceSpan) { return length_of(a[0]); }},
            {"typeof",
             [](const Args& a, SourceSpan) { return Value::make_string(a[0].type_name()); }},
            {"range", [](const Args& a, SourceSpan) { return range_of(a); }},
            {"push", push},
            {"append", push},
            {"insert", [](const Args& a, SourceSpan) { return insert_into(a); }},
            {"pop", [](const Args& a, SourceSpan) { return pop_from(a); }},
            {"remove", [](const Args& a, SourceSpan) { return remove_from(a); }},
            {"keys", [](const Args& a, SourceSpan) { return object_part(a[0], ObjectPart::Keys); }},
            {"values",
             [](const Args& a, SourceSpan) { return object_part(a[0], ObjectPart::Values); }},
            {"entries",
             [](const Args& a, SourceSpan) { return object_part(a[0], ObjectPart::Entries); }},
            {"contains", [](const Args& a, SourceSpan) { return member_of(a, true); }},
            {"has", [](const Args& a, SourceSpan) { return member_of(a, false); }},
            {"join", [](const Args& a, SourceSpan s) { return join_of(a, s); }},
            {"reverse", [](const Args& a, SourceSpan) { return reverse_of(a); }},
            {"sort", [](const Args& a, SourceSpan) { return sort_of(a); }},
            {"map", [this](const Args& a, SourceSpan) { return map_over(*this, a); }},
            {"filter", [this](const Args& a, SourceSpan) { return filter_over(*this, a); }},
            {"reduce", [this](const Args& a, SourceSpan) { return reduce_over(*this, a); }},
            {"clock", [](const Args&, SourceSpan) { return clock_now(); }},
            {"assert", [](const Args& a, SourceSpan) { return assert_that(a); }},
            {"abs", [](const Args& a, SourceSpan) { return abs_of(a); }},
            {"min", [](const Args& a, SourceSpan) { return a[0] < a[1] ? a[0] : a[1]; }},
            {"max", [](const Args& a, SourceSpan) { return a[0] > a[1] ? a[0] : a[1]; }},
            {"pow", [](const Args& a, SourceSpan) { return power_of(a); }},
            {"sqrt", [](const Args& a, SourceSpan) { return square_root_of(a[0]); }},
            {"str", [](const Args& a, SourceSpan) { return Value::make_string(a[0].to_string()); }},
            {"int", [](const Args& a, SourceSpan s) { return int_conversion(a[0], s); }},
            {"float", [](const Args& a, SourceSpan s) { return float_conversion(a[0], s); }},
        },
        [this](const std::string& name, Value function) {
            define_global(name, std::move(function));
        });
    // Has to follow define_builtins, since at() needs each name to be defined already. The records
    // are plain pointers that own nothing; the intrinsics compare them with the callee's address,
    // so a different function bound to the name len is not taken for the built-in.
    for (auto& [name, record] :
         {std::pair{"len", &len_builtin_}, std::pair{"push", &push_builtin_},
          std::pair{"append", &append_builtin_}, std::pair{"sqrt", &sqrt_builtin_}})
        *record = globals.at(name).native_function_value().get();
}

// Writes result only when it returns true. run_intrinsic passes the callee's own slot as result,
// which may hold the last reference to native, so native must not be read after that write.
bool VM::intrinsic_of_one(const NativeFunctionObject& native, const Value& argument,
                          Value& result) {
    if (&native == len_builtin_ && has_length(argument)) {
        result = length_of(argument);
    } else if (&native == sqrt_builtin_ && argument.is_number()) {
        result = square_root_of(argument);
    } else {
        return false;
    }
    return true;
}

bool VM::run_intrinsic(const NativeFunctionObject& native, int arg_count) {
    // The callee lies below its arguments and stack_top is one past the last. With two arguments
    // the callee is at stack_top - 3, the array in callee_slot[1] and the element in
    // callee_slot[2].
    Value* callee_slot = stack_top - arg_count - 1;
    // The branch is empty because the condition itself has already put the result in the callee's
    // slot.
    if (arg_count == 1 && intrinsic_of_one(native, callee_slot[1], *callee_slot)) {
    } else if ((&native == push_builtin_ || &native == append_builtin_) && arg_count == 2 &&
               is_array(callee_slot[1])) {
        // The element is appended while the array is still in its own slot; only then does the
        // array move down to become the call's result.
        push_onto(callee_slot[1], std::move(callee_slot[2]));
        *callee_slot = std::move(callee_slot[1]);
    } else {
        // Nothing on the stack has changed at this point, so the caller can still make the
        // ordinary checked call with the same arguments.
        return false;
    }
    // Drops the arguments and leaves the result where the callee was.
    stack_top = callee_slot + 1;
    return true;
}

}  // namespace quorvel
