// What the fuzz targets that drive script bindings share: calling a member of a script object,
// and the sizes and indices they hand it (whole Ints and Floats, now and then a fraction or a
// negative number), with the rule for which of them a binding must take.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "frontend/diagnostic.h"
#include "runtime/value.h"

namespace fuzz_values {

using quorvel::Value;

inline Value call(const Value& object, const char* name, const std::vector<Value>& args) {
    return object.object_value()->at(name).native_function_value()->fn(args, quorvel::SourceSpan{});
}

// A size or index of 0 to 4: a whole Int or Float, or (rarely) a fraction or a negative number.
inline Value count_value(uint8_t b) {
    const double size = b % 5;
    switch ((b >> 3) % 8) {
        case 0:
            return Value::make_float(size + 0.25);
        case 1:
            return Value::make_int(-1 - static_cast<int64_t>(size));
        case 2:
        case 3:
        case 4:
            return Value::make_float(size);
        default:
            return Value::make_int(static_cast<int64_t>(size));
    }
}

// Whether a binding must take `v` as a count.
inline bool is_whole_size(const Value& v) {
    const double d = v.as_double();
    return d >= 0 && std::trunc(d) == d;
}

}  // namespace fuzz_values
