// Calling a built-in module's members directly, as the interpreter would after
// its arity check, and catching the run-time error a member throws.
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"

namespace quorvel::testing {

inline Value call_member(const Value& module, const std::string& member, std::vector<Value> args) {
    const Value& fn = module.object_value()->at(member);
    return fn.native_function_value()->call(args, SourceSpan{});
}

// The message of the RuntimeError the call throws, or "" when it returns.
inline std::string call_error(const Value& module, const std::string& member,
                              std::vector<Value> args) {
    try {
        call_member(module, member, std::move(args));
    } catch (const RuntimeError& e) {
        return e.message;
    }
    return "";
}

inline Value str(std::string s) { return Value::make_string(std::move(s)); }
inline Value num(int64_t i) { return Value::make_int(i); }
inline Value flt(double d) { return Value::make_float(d); }
inline Value arr(std::vector<Value> v) { return Value::make_array(std::move(v)); }

}  // namespace quorvel::testing
