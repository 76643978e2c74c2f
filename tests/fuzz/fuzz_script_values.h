// What the fuzz targets that drive script bindings share: calling a member of a script object,
// and the sizes and indices they hand it (whole Ints and Floats, now and then a fraction, a
// negative number or a value of another kind), with the rule for which of them a binding must
// take.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/diagnostic.h"
#include "runtime/value.h"

namespace fuzz_values {

using quorvel::Value;

inline Value call(const Value& object, const char* name, const std::vector<Value>& args) {
    return object.object_value()->at(name).native_function_value()->call(args,
                                                                         quorvel::SourceSpan{});
}

// A size or index of 0 to 4: mostly a whole Int or Float, now and then a fraction, a negative
// number, NaN, or a value of another kind (a String of the digits, a Bool, nil, a list holding
// the size, an Object), which a binding must refuse where a count belongs.
inline Value count_value(uint8_t b) {
    const double size = b % 5;
    switch ((b >> 3) % 16) {
        case 0:
            return Value::make_float(size + 0.25);
        case 1:
            return Value::make_int(-1 - static_cast<int64_t>(size));
        case 2:
        case 3:
        case 4:
            return Value::make_float(size);
        case 5:
            return Value::make_float(NAN);
        case 6:
            return Value::make_string(std::to_string(static_cast<int>(size)));
        case 7:
            return Value::make_bool(size > 2);
        case 8:
            return Value();
        case 9:
            return Value::make_array({Value::make_int(static_cast<int64_t>(size))});
        case 10:
            return Value::make_object({});
        default:
            return Value::make_int(static_cast<int64_t>(size));
    }
}

// Whether a binding must take `v` as a count: a whole number, not below 0.
inline bool is_whole_size(const Value& v) {
    if (!v.is_number()) return false;
    const double d = v.as_double();
    return d >= 0 && std::trunc(d) == d;
}

}  // namespace fuzz_values
