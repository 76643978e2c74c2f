// The one total order on values that every sort of the system uses.
//
// It agrees with `Value::operator<` wherever that operator decides (numbers by
// value with Int and Float mixed, strings by bytes) and completes it where `<`
// leaves pairs unordered. Kinds come by rank: numbers (NaN after every other
// number), Bools (false first), Strings, Arrays, Objects, the function kinds,
// then nil, last as a missing value is. Two Arrays compare element by element,
// the first pair that differs deciding and a shorter prefix first; two Objects
// compare their entries so in key order, each by key bytes and then by value.
// Functions of one kind tie. It is a strict weak ordering, so the standard
// sorts are always well defined on it.
#pragma once

#include <vector>

#include "runtime/value.h"

namespace quorvel {

// Negative when a sorts before b, positive when after, 0 when they tie.
int compare_values(const Value& a, const Value& b);

// The strict ordering for std::sort and friends: compare_values(a, b) < 0.
inline bool value_less(const Value& a, const Value& b) { return compare_values(a, b) < 0; }

// Sorts in place by compare_values; values that tie keep their order.
void sort_values(std::vector<Value>& values);

}  // namespace quorvel
