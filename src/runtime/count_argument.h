// How the native bindings read a count, a size, a dimension or an index from a script value:
// the one rule the tensor, data and ai bindings share, so that 2.0 means 2 wherever a number
// of things is asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/value.h"

namespace quorvel {

// Whether the place takes a negative number (a dimension counted from the end, an unknown
// reshape size) or not (a count, a size, an index).
enum class Negatives { Refused, Allowed };

// An Int as it is and a Float of whole value as int() reads it; nothing for every other kind,
// which each caller reads its own way. A Float with a fraction (NaN and the infinities
// included), or a negative number where `negatives` refuses it, throws std::invalid_argument
// "<what> must be a whole number (got 2.5)" or "<what> must not be negative (got -3)"; the
// bindings' guards give it the call's span.
std::optional<int64_t> count_argument(const Value& v, std::string_view what, Negatives negatives);

}  // namespace quorvel
