// The count reading of the native bindings; see the header.
#include "runtime/count_argument.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "runtime/numeric.h"

namespace quorvel {

std::optional<int64_t> count_argument(const Value& v, std::string_view what, Negatives negatives) {
    std::optional<int64_t> count;
    if (v.kind == Value::Kind::Int) {
        count = v.int_value;
    } else if (v.kind == Value::Kind::Float) {
        const double d = v.float_value;
        // The isfinite test is needed for the infinities, which equal their own truncation and
        // would pass as whole; 2.5 truncates to 2 and is refused.
        if (!std::isfinite(d) || std::trunc(d) != d) {
            throw std::invalid_argument(std::string(what) + " must be a whole number (got " +
                                        v.to_string() + ")");
        }
        // A whole Float can lie far outside int64_t, such as 1e300, where a plain cast would be
        // undefined.
        count = saturating_float_to_int(d);
    } else {
        return std::nullopt;
    }
    // Other kinds have returned by now, so `count` is set.
    if (negatives == Negatives::Refused && *count < 0) {
        throw std::invalid_argument(std::string(what) + " must not be negative (got " +
                                    v.to_string() + ")");
    }
    return count;
}

}  // namespace quorvel
