// Integer arithmetic that never traps, the Float-to-Int conversion, and the
// size limits that keep one operation from exhausting memory. Shared by the
// operators and the built-in functions.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace quorvel {

// Largest Array that a range, a repetition or an append may build: ten million
// values of this size already take over a gigabyte.
inline constexpr uint64_t kMaxArrayElements = 10'000'000;
// Largest String that concatenation or repetition may build.
inline constexpr uint64_t kMaxStringBytes = uint64_t{1} << 30;

inline constexpr const char* kStringTooLarge = "string size exceeds maximum allowed limit (1 GiB)";
inline constexpr const char* kRangeTooLarge =
    "range size exceeds maximum allowed limit (10,000,000 elements)";
inline constexpr const char* kHeapHint = "prevent heap exhaustion";

// Two's-complement arithmetic on 64 bits.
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

// Int / Int for a divisor other than 0: the Int quotient when the division is
// exact, else nothing (the quotient is then the Float one). -1 first: the
// smallest Int divided by it would overflow, so it wraps instead.
inline std::optional<int64_t> exact_int_quotient(int64_t a, int64_t b) {
    if (b == -1) return wrap_neg(a);
    if (a % b == 0) return a / b;
    return std::nullopt;
}

// Int % Int for a divisor other than 0; -1 gives 0 without the overflowing division.
inline int64_t int_remainder(int64_t a, int64_t b) {
    return b == -1 ? 0 : a % b;
}

// base ** exponent for exponent >= 0 by repeated squaring, wrapping.
inline int64_t int_power(int64_t base, int64_t exponent) {
    uint64_t result = 1;
    uint64_t factor = static_cast<uint64_t>(base);
    for (uint64_t e = static_cast<uint64_t>(exponent); e; e >>= 1) {
        if (e & 1) result *= factor;
        factor *= factor;
    }
    return static_cast<int64_t>(result);
}

// Truncation toward zero; NaN gives 0 and values beyond the range the nearest bound.
inline int64_t saturating_float_to_int(double d) {
    if (std::isnan(d)) return 0;
    // 2^63 is exactly representable; every double below it converts.
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

}  // namespace quorvel
