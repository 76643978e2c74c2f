// The global built-in functions of the language, one row each: the argument
// counts a call may pass and the signature the type checker gives the name.
// Every engine reads this table: the interpreter and the VM take their
// arities from it, the type checker its signatures, the IR generator its
// names. Rows are in the order the interpreter defines them.
#pragma once

#include <array>
#include <string_view>

namespace quorvel {

// A row's max_args when a call may pass any number of arguments.
inline constexpr int kAnyArgumentCount = -1;

struct BuiltinSpec {
    std::string_view name;
    int min_args;
    int max_args;  // kAnyArgumentCount: no upper bound
    // The checker's signature, one letter a type: a(ny), i(nt), f(loat),
    // s(tring), b(ool), v(oid); the result may be "L" and a letter, a List.
    std::string_view params;
    std::string_view result;

    // The arity of the native function value: the count when it is fixed,
    // else -1 (the body checks its own count).
    constexpr int arity() const { return min_args == max_args ? min_args : -1; }
};

inline constexpr std::array<BuiltinSpec, 33> kBuiltins = {{
    {"print", 0, kAnyArgumentCount, "a", "v"},
    {"println", 0, kAnyArgumentCount, "a", "v"},
    {"print_raw", 0, kAnyArgumentCount, "a", "v"},
    {"typeof", 1, 1, "a", "s"},
    {"clock", 0, 0, "", "f"},
    {"assert", 1, 2, "bs", "v"},
    {"str", 1, 1, "a", "s"},
    {"int", 1, 1, "a", "i"},
    {"float", 1, 1, "a", "f"},
    {"abs", 1, 1, "a", "a"},
    {"sqrt", 1, 1, "f", "f"},
    {"pow", 2, 2, "ff", "f"},
    {"min", 2, 2, "a", "a"},
    {"max", 2, 2, "a", "a"},
    {"input", 0, kAnyArgumentCount, "s", "s"},
    {"len", 1, 1, "a", "i"},
    {"range", 1, 3, "ii", "Li"},
    {"push", 2, 2, "aa", "a"},
    {"append", 2, 2, "aa", "a"},
    {"insert", 3, 3, "aia", "a"},
    {"pop", 1, 2, "a", "a"},
    {"remove", 2, 2, "aa", "a"},
    {"keys", 1, 1, "a", "Ls"},
    {"values", 1, 1, "a", "La"},
    {"entries", 1, 1, "a", "La"},
    {"contains", 2, 2, "aa", "b"},
    {"has", 2, 2, "aa", "b"},
    {"join", 1, kAnyArgumentCount, "as", "s"},
    {"reverse", 1, 1, "a", "a"},
    {"sort", 1, 1, "a", "a"},
    {"map", 2, 2, "aa", "La"},
    {"filter", 2, 2, "aa", "La"},
    {"reduce", 2, 3, "aaa", "a"},
}};

// The row of a built-in; null for any other name.
constexpr const BuiltinSpec* find_builtin(std::string_view name) {
    for (const BuiltinSpec& spec : kBuiltins)
        if (spec.name == name) return &spec;
    return nullptr;
}

// The arity of a built-in's native function value; -1 for a name outside the
// table (the engines' tests hold their registrations to the table).
constexpr int builtin_arity(std::string_view name) {
    const BuiltinSpec* spec = find_builtin(name);
    return spec ? spec->arity() : -1;
}

}  // namespace quorvel
