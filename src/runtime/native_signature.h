// What the argument positions of a native member take: one row per position, held with the
// native function object, and the one check every call of it passes before its body runs.
// Order: the kinds a position takes, the position, its makers, the signature, the check, the
// checked call, an alias's function.
//
// A position refuses a value of another kind in the one form of the argument readers,
//   "<member>: <argument> must be <what it takes> (got <shown>)",
// and a number outside its bounds "... must be at most N (got 1e+30)". A position marked
// optional takes nil (or no value at all, when it is last) as "left out".
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace quorvel {

// The kinds a position takes, one bit per Value::Kind; a callable is any of the three kinds of
// function.
using KindSet = uint16_t;

constexpr KindSet kind_bit(Value::Kind kind) {
    return static_cast<KindSet>(1u << static_cast<unsigned>(kind));
}

inline constexpr KindSet kTakesNil = kind_bit(Value::Kind::Nil);
inline constexpr KindSet kTakesBool = kind_bit(Value::Kind::Bool);
inline constexpr KindSet kTakesInt = kind_bit(Value::Kind::Int);
inline constexpr KindSet kTakesFloat = kind_bit(Value::Kind::Float);
inline constexpr KindSet kTakesNumber = kTakesInt | kTakesFloat;
inline constexpr KindSet kTakesString = kind_bit(Value::Kind::String);
inline constexpr KindSet kTakesArray = kind_bit(Value::Kind::Array);
inline constexpr KindSet kTakesObject = kind_bit(Value::Kind::Object);
inline constexpr KindSet kTakesCallable = kind_bit(Value::Kind::Function) |
                                          kind_bit(Value::Kind::NativeFunction) |
                                          kind_bit(Value::Kind::CompiledFunction);
inline constexpr KindSet kTakesAnything = 0x3ff;

// What a number position asks of its number beyond its kind.
enum class NumberRule : uint8_t {
    Any,     // NaN and the infinities included
    Finite,  // neither NaN nor an infinity
    Whole,   // an Int, or a Float of whole value (as int() reads it)
};

// One argument position. `takes` is the text of the refusal: "a String", "a count".
struct ArgumentRule {
    std::string_view name;
    KindSet kinds = kTakesAnything;
    std::string_view takes = "anything";
    NumberRule rule = NumberRule::Any;
    bool optional = false;
    bool nil_is_absent = true;  // with `optional`: nil stands for the left-out value
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();

    // nil or a left-out last argument: the default the member documents.
    constexpr ArgumentRule or_nil() const {
        ArgumentRule p = *this;
        p.optional = true;
        return p;
    }
    // A last argument that may be left out, where nil is no stand-in for it.
    constexpr ArgumentRule or_absent() const {
        ArgumentRule p = or_nil();
        p.nil_is_absent = false;
        return p;
    }
    constexpr ArgumentRule at_most(double limit) const {
        ArgumentRule p = *this;
        p.high = limit;
        return p;
    }
    constexpr ArgumentRule at_least(double limit) const {
        ArgumentRule p = *this;
        p.low = limit;
        return p;
    }
};

// The makers of the common positions, apart so that their short names meet no other.
namespace takes {

constexpr ArgumentRule any_value(std::string_view name) {
    return {name};
}
constexpr ArgumentRule text(std::string_view name) {
    return {name, kTakesString, "a String"};
}
constexpr ArgumentRule number(std::string_view name) {
    return {name, kTakesNumber, "a number"};
}
constexpr ArgumentRule finite_number(std::string_view name) {
    return {name, kTakesNumber, "a finite number", NumberRule::Finite};
}
// A finite number whose whole part fits an Int: what a rounding to Int reads.
constexpr ArgumentRule int_ranged_number(std::string_view name) {
    return ArgumentRule{name, kTakesNumber, "a finite number", NumberRule::Finite}
        .at_least(-0x1p63)
        .at_most(0x1p63);
}
constexpr ArgumentRule whole_number(std::string_view name) {
    return {name, kTakesNumber, "a whole number", NumberRule::Whole};
}
// A whole number from 0 up to `limit`.
constexpr ArgumentRule count(std::string_view name, double limit) {
    return ArgumentRule{name, kTakesNumber, "a count", NumberRule::Whole}.at_least(0).at_most(
        limit);
}
constexpr ArgumentRule flag(std::string_view name) {
    return {name, kTakesBool, "true or false"};
}
constexpr ArgumentRule list(std::string_view name) {
    return {name, kTakesArray, "an Array"};
}
constexpr ArgumentRule object(std::string_view name) {
    return {name, kTakesObject, "an Object"};
}
constexpr ArgumentRule function(std::string_view name) {
    return {name, kTakesCallable, "a function"};
}
// A position of several kinds, saying which: kinds_of("value", kTakesString | kTakesArray,
// "a String or an Array").
constexpr ArgumentRule kinds_of(std::string_view name, KindSet kinds, std::string_view says) {
    return {name, kinds, says};
}
// One column name or a list of them, as read_column_names reads them.
constexpr ArgumentRule column_names(std::string_view name) {
    return kinds_of(name, kTakesString | kTakesArray, "a column name or a list of them");
}

}  // namespace takes

// The positions of one member. With `rest` the last position repeats: any count of it from
// none up (path.join's pieces).
struct NativeSignature {
    std::string member;  // as the refusals name it: "string.split", "len", "String.split"
    std::vector<ArgumentRule> params;
    bool rest = false;
    // Per position, the kinds it takes with nothing more to weigh (a number under a rule or a
    // bound is left to the whole check), so that most calls are taken by one test a position.
    std::vector<KindSet> plain;
    // required(), kept: a call that leaves out trailing optional positions (`pop(a)`) is
    // taken by the same test.
    size_t least = 0;

    NativeSignature(std::string member, std::vector<ArgumentRule> params, bool rest = false);

    size_t required() const;
    // The native function's arity: the count when no position may be left out, else -1.
    int arity() const;
};

// The positions a member is made with; ArgumentList() for a member without arguments.
struct ArgumentList {
    std::vector<ArgumentRule> params;
    bool rest = false;
    ArgumentList() = default;
    ArgumentList(std::initializer_list<ArgumentRule> list) : params(list) {}
};
// The last position repeats.
inline ArgumentList repeated(std::initializer_list<ArgumentRule> list) {
    ArgumentList out(list);
    out.rest = true;
    return out;
}

// Whether the call gives every position, each a value of a kind it takes with no rule or bound
// of a number to weigh: most calls, answered with a test of kinds alone. False leaves the
// call to the whole check, which takes or refuses it.
inline bool plainly_taken(const NativeSignature& signature, const Value* args, size_t count) {
    const std::vector<KindSet>& plain = signature.plain;
    // A count that fills every position, the common call, is taken with one test.
    if (signature.rest) return false;
    if (count != plain.size() && (count > plain.size() || count < signature.least)) return false;
    for (size_t i = 0; i < count; ++i)
        if ((plain[i] & kind_bit(args[i].kind)) == 0) return false;
    return true;
}
inline bool plainly_taken(const NativeSignature& signature, const std::vector<Value>& args) {
    return plainly_taken(signature, args.data(), args.size());
}

// Refuses, with a RuntimeError at `span` in the one form, a call whose arguments the signature
// does not take: too many or too few where the arity leaves the count open, a kind the
// position does not take, a number outside its rule or its bounds.
void check_arguments_fully(const NativeSignature& signature, const std::vector<Value>& args,
                           const SourceSpan& span);
inline void check_arguments(const NativeSignature& signature, const std::vector<Value>& args,
                            const SourceSpan& span) {
    if (!plainly_taken(signature, args)) [[unlikely]]
        check_arguments_fully(signature, args, span);
}

// A call of a native function: its signature's check, then its body, one indirect call in all.
// In line, for the engines' calls; NativeFunctionObject::call is the same for everyone else.
[[gnu::always_inline]] inline Value checked_call(const NativeFunctionObject& native,
                                                 const std::vector<Value>& args,
                                                 const SourceSpan& span) {
    if (native.signature) check_arguments(*native.signature, args, span);
    return native.body(args, span);
}

// The function value of a member whose signature is checked before `body` runs, at every call
// of either engine. `name` is the function's own name (the arity message's), `member` the name
// its refusals give.
Value make_checked_native(std::string name, std::string member, ArgumentList params, NativeFn body);

// The function of an alias `key` of `target`: the target's body and positions, under the
// target's name, whose refusals (its positions' and its body's own) name the member as the
// script calls it, the target's member with its last part `key`: "fs.read_file" for fs's
// "read_text". It is `==` to the target, as one function under two names. Any other value is
// given back as it is.
Value make_alias_native(const Value& target, std::string_view key);

}  // namespace quorvel
