// Calling a script object's native member from a unit test, as a script's call does.
#pragma once

#include <string>
#include <vector>

#include "runtime/value.h"

namespace quorvel::testing {

// The member's result; std::out_of_range when the object has no entry of that name.
inline Value call(const Value& object, const std::string& member,
                  const std::vector<Value>& args = {}) {
    return object.object_value()->at(member).native_function_value()->call(args, SourceSpan{});
}

}  // namespace quorvel::testing
