// The one total order on values that every sort of the system uses.
//
// It agrees with `Value::operator<` wherever that operator decides (numbers by
// value with Int and Float mixed, strings by bytes) and completes it where `<`
// leaves pairs unordered: NaN after every other number, Bool false before
// true, and different kinds by rank (Nil, Bool, numbers, String, Array, Object,
// the function kinds). Arrays, objects and functions of one kind tie. It is a
// strict weak ordering, so the standard sorts are always well defined on it.
#pragma once

#include "runtime/value.h"

namespace quorvel {

// Negative when a sorts before b, positive when after, 0 when they tie.
int compare_values(const Value& a, const Value& b);

// The strict ordering for std::sort and friends: compare_values(a, b) < 0.
inline bool value_less(const Value& a, const Value& b) { return compare_values(a, b) < 0; }

}  // namespace quorvel
