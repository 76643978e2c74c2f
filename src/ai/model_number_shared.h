// What the model file's number text shares between its reference path (model_number_text.cpp)
// and the x86 vector lanes that speed it up (model_number_x86_lanes.cpp): the 128-bit integers
// and the constants of seventeen digits, the tables of powers of five and of ten, the layout of
// a value's digits in the general form, and the plain list formatters the lanes go back to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel::model_number {

using u128 = unsigned __int128;

inline constexpr int kSignificant = 17;
// 5^55 is the largest power of five below 2^128.
inline constexpr int kMaxPow5 = 55;
inline constexpr uint64_t kPow10_16 = 10000000000000000ull;
inline constexpr uint64_t kPow10_17 = 100000000000000000ull;

struct Pow5 {
    u128 value[kMaxPow5 + 1];
    int bits[kMaxPow5 + 1];
};
constexpr Pow5 make_pow5() {
    Pow5 t{};
    u128 v = 1;
    for (int i = 0; i <= kMaxPow5; ++i) {
        t.value[i] = v;
        int b = 0;
        for (u128 x = v; x != 0; x >>= 1) ++b;
        t.bits[i] = b;
        v *= 5;
    }
    return t;
}
inline constexpr Pow5 kPow5 = make_pow5();

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void put_pair(char* out, uint32_t pair) {
    std::memcpy(out, kDigitPairs + 2 * pair, 2);
}

// The digits of D with decimal exponent k, laid out as the general form does: plain decimal
// for -4 <= k < 17, otherwise d.ddde+XX; trailing zeros and a bare point are dropped. The
// digits are made in registers and stored whole, never read back, and the copies are of fixed
// length (the output has room), so no length decides a branch. `lead` is D's first digit and
// `upper`, `lower` the ASCII of the other sixteen.
__attribute__((always_inline)) inline char* lay_out_ascii(char* out, char lead, uint64_t upper,
                                                          uint64_t lower, int k) {
    // The digits left when trailing zeros are dropped (at least one).
    constexpr uint64_t kZeros = 0x3030303030303030ull;
    const int n = (lower ^ kZeros) != 0   ? 17 - __builtin_clzll(lower ^ kZeros) / 8
                  : (upper ^ kZeros) != 0 ? 9 - __builtin_clzll(upper ^ kZeros) / 8
                                          : 1;
    // The sixteen digits go out as two words from their registers: built into one 128-bit
    // value they would pass through memory, and the wide read of two narrow writes stalls.
    const auto put_tail = [](char* at, uint64_t first, uint64_t second) {
        std::memcpy(at, &first, sizeof first);
        std::memcpy(at + 8, &second, sizeof second);
    };
    if (k >= -4 && k < kSignificant) {
        if (k < 0) {
            std::memcpy(out, "0.000", 5);
            out[1 - k] = lead;
            put_tail(out + 2 - k, upper, lower);
            return out + 1 - k + n;
        }
        const int whole = k + 1;
        out[0] = lead;
        put_tail(out + 1, upper, lower);
        if (n <= whole) return out + whole;
        // The fraction digits are the tail moved down past the whole part's.
        const u128 fraction = (static_cast<u128>(lower) << 64 | upper) >> (8 * (whole - 1));
        out[whole] = '.';
        put_tail(out + whole + 1, static_cast<uint64_t>(fraction),
                 static_cast<uint64_t>(fraction >> 64));
        return out + n + 1;
    }
    out[0] = lead;
    out[1] = '.';
    put_tail(out + 2, upper, lower);
    out += n > 1 ? n + 1 : 1;
    *out++ = 'e';
    *out++ = k < 0 ? '-' : '+';
    const unsigned a = static_cast<unsigned>(k < 0 ? -k : k);
    if (a >= 100) *out++ = static_cast<char>('0' + a / 100);
    put_pair(out, a % 100);
    return out + 2;
}

// ---- powers of ten for the float paths -----------------------------------------------------
// 10^q = T 2^binary with T = hi 2^64 + lo in [2^127, 2^128), cut (never rounded up) from the
// exact value, for every q a float's digits or a number token's exponent can need.

constexpr int kMinScale = -64;
constexpr int kMaxScale = 64;

struct Pow10 {
    uint64_t hi, lo;
    int binary;
};

// A 256-bit unsigned integer, for building the table at compile time.
struct Wide {
    uint64_t limb[4] = {};

    constexpr bool bit(int i) const { return i >= 0 && i < 256 && (limb[i / 64] >> (i % 64)) & 1; }
    constexpr int bits() const {
        for (int i = 255; i >= 0; --i)
            if (bit(i)) return i + 1;
        return 0;
    }
    constexpr void times10() {
        u128 carry = 0;
        for (auto& l : limb) {
            const u128 x = static_cast<u128>(l) * 10 + carry;
            l = static_cast<uint64_t>(x);
            carry = x >> 64;
        }
    }
    constexpr void twice_plus(bool low) {
        for (int i = 3; i > 0; --i) limb[i] = limb[i] << 1 | limb[i - 1] >> 63;
        limb[0] = limb[0] << 1 | (low ? 1 : 0);
    }
    constexpr bool at_least(const Wide& o) const {
        for (int i = 3; i >= 0; --i)
            if (limb[i] != o.limb[i]) return limb[i] > o.limb[i];
        return true;
    }
    constexpr void minus(const Wide& o) {
        uint64_t borrow = 0;
        for (int i = 0; i < 4; ++i) {
            const uint64_t a = limb[i], b = o.limb[i];
            limb[i] = a - b - borrow;
            borrow = (a < b) || (a - b < borrow) ? 1 : 0;
        }
    }
};

constexpr Pow10 make_pow10(int q) {
    Wide ten;
    ten.limb[0] = 1;
    for (int i = 0; i < (q < 0 ? -q : q); ++i) ten.times10();
    const int length = ten.bits();
    u128 t = 0;
    int binary;
    if (q >= 0) {
        // The top 128 bits of 10^q.
        for (int i = 0; i < 128; ++i) t = t << 1 | (ten.bit(length - 1 - i) ? 1 : 0);
        binary = length - 128;
    } else {
        // floor(2^(127 + length) / 10^-q) by long division, one quotient bit at a time; the
        // quotient lies in (2^127, 2^128), as 10^-q is no power of two.
        Wide rest;
        for (int i = 127 + length; i >= 0; --i) {
            rest.twice_plus(i == 127 + length);
            const bool one = rest.at_least(ten);
            if (one) rest.minus(ten);
            t = t << 1 | (one ? 1 : 0);
        }
        binary = -127 - length;
    }
    return {static_cast<uint64_t>(t >> 64), static_cast<uint64_t>(t), binary};
}

struct Pow10Table {
    Pow10 entry[kMaxScale - kMinScale + 1];
};
constexpr Pow10Table make_pow10_table() {
    Pow10Table t{};
    for (int q = kMinScale; q <= kMaxScale; ++q) t.entry[q - kMinScale] = make_pow10(q);
    return t;
}
inline constexpr Pow10Table kPow10 = make_pow10_table();

inline const Pow10& pow10(int q) {
    return kPow10.entry[q - kMinScale];
}

// floor(log10 2^b) for the binary exponents here.
constexpr int floor_log10_pow2(int b) {
    return (b * 78913) >> 18;
}

inline uint32_t bits_of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Values each by themselves, after a space: what is left over from whole groups of two, four or
// eight.
char* float_list_rest(const float* values, size_t count, char* out);
// The list formatter of machines without the lanes: two values at a time share the vector
// work of their digits.
char* float_list_plain(const float* values, size_t count, char* out);

}  // namespace quorvel::model_number
