// The global built-in functions of the language, one row each: the name, what each argument
// takes, the result the type checker gives a call, and the text the language server shows.
// Everything else is derived from a row: the counts a call may pass, the checker's signature,
// the arity of the function value and the refusal of a count. The interpreter and the VM give
// each row only a body; the type checker, the IR generator and the language server read the
// rows as they stand. Order: the argument kinds, an argument, a row and its derivations, the
// table in the order the interpreter defines the names, the lookups, the count refusal.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// A row's max_args when a call may pass any number of arguments.
inline constexpr int kAnyArgumentCount = -1;

// The kinds of value an argument takes, one bit each; the runtime maps them onto its own kinds
// when it registers a built-in, so nothing is looked up per call.
using ArgumentKinds = uint16_t;
namespace argument_kind {
inline constexpr ArgumentKinds kNil = 1u << 0;
inline constexpr ArgumentKinds kBool = 1u << 1;
inline constexpr ArgumentKinds kInt = 1u << 2;
inline constexpr ArgumentKinds kFloat = 1u << 3;
inline constexpr ArgumentKinds kString = 1u << 4;
inline constexpr ArgumentKinds kArray = 1u << 5;
inline constexpr ArgumentKinds kObject = 1u << 6;
inline constexpr ArgumentKinds kCallable = 1u << 7;
inline constexpr ArgumentKinds kNumber = kInt | kFloat;
inline constexpr ArgumentKinds kAnything = 0xff;
}  // namespace argument_kind

// Whether a call must pass an argument.
enum class Presence : uint8_t {
    Required,
    Optional,  // may be left out, with every later one; nil is a value, not a stand-in
    Repeated,  // the last argument, any count of it from none up
};

// One argument of a built-in. `says` is what its refusal says it takes ("an Array");
// `checked_as` the type letter the checker compares a call's argument with, derived from the
// kinds unless the row gives one: a(ny), i(nt), f(loat), s(tring), b(ool).
struct BuiltinArgument {
    std::string_view name;
    ArgumentKinds kinds = argument_kind::kAnything;
    std::string_view says = "anything";
    Presence presence = Presence::Required;
    char checked_as = 0;

    constexpr BuiltinArgument optional() const {
        BuiltinArgument a = *this;
        a.presence = Presence::Optional;
        return a;
    }
    constexpr BuiltinArgument repeated() const {
        BuiltinArgument a = *this;
        a.presence = Presence::Repeated;
        return a;
    }
    constexpr BuiltinArgument checked(char letter) const {
        BuiltinArgument a = *this;
        a.checked_as = letter;
        return a;
    }
    // The checker's letter: an Int is an int, a number a float (which takes an Int), a String a
    // string; every other set of kinds any.
    constexpr char type_letter() const {
        if (checked_as) return checked_as;
        if (kinds == argument_kind::kInt) return 'i';
        if (kinds == argument_kind::kNumber) return 'f';
        if (kinds == argument_kind::kString) return 's';
        return 'a';
    }
};

// The most arguments a row lists (insert, range and reduce list three).
inline constexpr size_t kMostBuiltinArguments = 3;

struct BuiltinSpec {
    std::string_view name;
    std::array<BuiltinArgument, kMostBuiltinArguments> listed;
    uint8_t listed_count;
    // The checker's result, one letter as an argument's, or "v" (void), or "L" and a letter
    // for a List of that.
    std::string_view result;
    std::string_view summary;  // the language server's line on what it does

    constexpr std::span<const BuiltinArgument> arguments() const {
        return {listed.data(), listed_count};
    }
    constexpr bool repeats() const {
        return listed_count > 0 && listed[listed_count - 1].presence == Presence::Repeated;
    }
    constexpr int min_args() const {
        int n = 0;
        while (n < listed_count && listed[n].presence == Presence::Required) ++n;
        return n;
    }
    constexpr int max_args() const { return repeats() ? kAnyArgumentCount : listed_count; }
    // The count when it is fixed, else -1: what the IR generator compiles a call against.
    constexpr int arity() const { return min_args() == max_args() ? min_args() : -1; }
};

// The makers of the rows' arguments, apart so that their short names meet no other.
namespace builtin_row {

constexpr BuiltinArgument any(std::string_view name) {
    return {name};
}
constexpr BuiltinArgument kinds_of(std::string_view name, ArgumentKinds kinds,
                                   std::string_view says) {
    return {name, kinds, says};
}
constexpr BuiltinArgument number(std::string_view name) {
    return kinds_of(name, argument_kind::kNumber, "a number");
}
constexpr BuiltinArgument whole(std::string_view name) {
    return kinds_of(name, argument_kind::kInt, "an Int");
}
constexpr BuiltinArgument text(std::string_view name) {
    return kinds_of(name, argument_kind::kString, "a String");
}
constexpr BuiltinArgument list(std::string_view name) {
    return kinds_of(name, argument_kind::kArray, "an Array");
}
constexpr BuiltinArgument object(std::string_view name) {
    return kinds_of(name, argument_kind::kObject, "an Object");
}
constexpr BuiltinArgument function(std::string_view name) {
    return kinds_of(name, argument_kind::kCallable, "a function");
}

template <typename... Arguments>
constexpr BuiltinSpec row(std::string_view name, std::string_view result, std::string_view summary,
                          Arguments... arguments) {
    static_assert(sizeof...(Arguments) <= kMostBuiltinArguments);
    return BuiltinSpec{
        name, {arguments...}, static_cast<uint8_t>(sizeof...(Arguments)), result, summary};
}

using namespace argument_kind;
inline constexpr ArgumentKinds kConvertible = kNumber | kBool | kString;

// A row's `checked` letter keeps the checker's own type where it differs from the kinds: abs, min
// and max take any (their result follows their argument's kind), assert's condition a Bool and
// its message and input's prompt a String.
inline constexpr std::array<BuiltinSpec, 33> kTable = {{
    row("print", "v", "Writes the values, separated by blanks, and a newline.",
        any("values").repeated()),
    row("println", "v", "Same as `print`.", any("values").repeated()),
    row("print_raw", "v", "Writes the values with no newline and flushes.",
        any("values").repeated()),
    row("typeof", "s", "The name of the value's kind, such as \"Int\" or \"Array\".", any("value")),
    row("clock", "f", "Seconds since the Unix epoch."),
    row("assert", "v", "Fails with the message unless the condition holds.",
        any("condition").checked('b'), any("message").checked('s').optional()),
    row("str", "s", "The display text of a value.", any("value")),
    row("int", "i", "The value converted to an Int.",
        kinds_of("value", kConvertible, "a number, a Bool or a String")),
    row("float", "f", "The value converted to a Float.",
        kinds_of("value", kConvertible, "a number, a Bool or a String")),
    row("abs", "a", "The absolute value of a number.", number("x").checked('a')),
    row("sqrt", "f", "The square root of a number.", number("x")),
    row("pow", "f", "The base raised to the power of the exponent.", number("base"),
        number("exponent")),
    row("min", "a", "The smaller of two numbers.", number("a").checked('a'),
        number("b").checked('a')),
    row("max", "a", "The larger of two numbers.", number("a").checked('a'),
        number("b").checked('a')),
    row("input", "s", "Writes the prompt, then reads a line from standard input.",
        any("prompt").checked('s').optional()),
    row("len", "i", "The length of a String (in bytes), an Array or an Object.",
        kinds_of("value", kString | kArray | kObject, "a String, an Array or an Object")),
    row("range", "Li", "The Ints from 0 up to `bound`, or from `bound` up to `end`, by `step` (1).",
        whole("bound"), whole("end").optional(), whole("step").optional()),
    row("push", "a", "Appends the value to the array and returns the array.", list("array"),
        any("value")),
    row("append", "a", "Same as `push`.", list("array"), any("value")),
    row("insert", "a", "Inserts the value before the index and returns the array.", list("array"),
        whole("index"), any("value")),
    row("pop", "a", "Removes and returns an element, the last by default.", list("array"),
        whole("index").optional()),
    row("remove", "a", "Removes an array element (by index or value) or an object entry.",
        kinds_of("container", kArray | kObject, "an Array or an Object"), any("item")),
    row("keys", "Ls", "The keys of an object.", object("object")),
    row("values", "La", "The values of an object.", object("object")),
    row("entries", "La", "The key and value pairs of an object.", object("object")),
    row("contains", "b", "Whether an array, object or string holds the item.",
        kinds_of("container", kArray | kObject | kString, "an Array, an Object or a String"),
        any("item")),
    row("has", "b", "Whether an array or object holds the item.",
        kinds_of("container", kArray | kObject, "an Array or an Object"), any("item")),
    row("join", "s", "The elements' display texts joined into one string by the separator.",
        list("items"), text("separator").optional()),
    row("reverse", "a", "A reversed copy of an array or string.",
        kinds_of("value", kArray | kString, "an Array or a String")),
    row("sort", "a", "A sorted copy of an array.", list("items")),
    row("map", "La", "The function applied to every element.", list("items"), function("callback")),
    row("filter", "La", "The elements for which the function is truthy.", list("items"),
        function("callback")),
    row("reduce", "a", "The array folded with the function, from the initial value if given.",
        list("items"), function("callback"), any("initial").optional()),
}};

}  // namespace builtin_row

inline constexpr const std::array<BuiltinSpec, 33>& kBuiltins = builtin_row::kTable;

// The row of a built-in; null for any other name.
constexpr const BuiltinSpec* find_builtin(std::string_view name) {
    for (const BuiltinSpec& spec : kBuiltins)
        if (spec.name == name) return &spec;
    return nullptr;
}

// The arity of a built-in's row; -1 for a name outside the table or a count that varies.
constexpr int builtin_arity(std::string_view name) {
    const BuiltinSpec* spec = find_builtin(name);
    return spec ? spec->arity() : -1;
}

// The refusal of a call that passes `given` arguments to a member taking from `least` up to
// `most` (kAnyArgumentCount: no bound), or nothing when the count is taken. One form for every
// member, checked or run: "join takes 1 to 2 arguments (got 3)", "String.len takes no
// arguments (got 1)", and for a call that leaves a required argument out, which it names,
// "push takes 2 arguments (got 1): value is missing".
std::string count_refusal(std::string_view member, int least, int most, int given,
                          std::string_view first_missing);

}  // namespace quorvel
