// The language's rules for Int values that the optimizer folds and the C back end mirrors:
// arithmetic wraps in 64 bits, and `<` compares two Ints through doubles (as it compares any two
// numbers), while `==` compares them exactly.
#pragma once

#include <cstdint>

namespace quorvel {

inline int64_t wrap_add(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t wrap_sub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t wrap_mul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t wrap_neg(int64_t a) { return wrap_sub(0, a); }

inline bool int_less(int64_t a, int64_t b) {
    return static_cast<double>(a) < static_cast<double>(b);
}

}  // namespace quorvel
