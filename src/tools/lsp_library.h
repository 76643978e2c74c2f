// The names the language server offers for the library: each built-in module with its members
// (their arguments as a call writes them and one line on what each does), and the same for the
// global built-ins. The global names and their texts come from the rows of the built-in table
// itself (frontend/builtins.h); the module members mirror the objects
// that the module registry builds, and a unit test holds them to what the registry really
// builds, so that every name offered exists at run time.
// Ordered: records, the module table, the built-in texts, lookups.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "frontend/builtins.h"

namespace quorvel {

enum class MemberKind : uint8_t {
    Function,
    Constructor,  // builds a layer, optimizer or loss object; written with a capital
    Value,        // a data member; its `args` holds the kind of its value
};

struct LibraryMember {
    std::string_view name;
    MemberKind kind;
    std::string_view args;  // "path, text"; optional ones in brackets: "value, [indent]"
    std::string_view summary;
};

struct LibraryModule {
    std::string_view name;  // as imported: "math", also reachable as "std.math"
    std::string_view summary;
    std::span<const LibraryMember> members;  // in the module object's key order
};

// The built-in modules in the registry's order.
std::span<const LibraryModule> library_modules();
// The module of `name`, with or without a leading "std."; null for any other name.
const LibraryModule* find_library_module(std::string_view name);
const LibraryMember* find_library_member(const LibraryModule& module, std::string_view name);

// "fn math.sqrt(x)", "class ai.Dense(in_features, out_features)", "math.pi: Float".
std::string member_signature(const LibraryModule& module, const LibraryMember& member);

struct BuiltinText {
    std::string_view name;
    std::string_view args;
    std::string_view summary;
};

// The text of a row of the built-in table: its arguments as a call writes them ("array,
// [index]") and its summary.
const BuiltinText& builtin_text(const BuiltinSpec& spec);
// "fn len(value)".
std::string builtin_signature(const BuiltinSpec& spec);

}  // namespace quorvel
