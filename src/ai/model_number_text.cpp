// The real numbers of the model file as text. First the exact seventeen-digit formatter for
// any double (128-bit integer arithmetic, the C++ library's for what that does not hold); then
// the table of powers of ten that the float paths share; the float formatter, which scales
// with one table power and hands the rare values it cannot round for certain to the exact one,
// and its list form (eight or four values at a time in vector lanes where the machine has
// AVX-512 or AVX2, two at a time elsewhere); then the readers: the general one, and for floats
// two quick paths that share one proven conversion (plain decimals of up to 19 significant
// digits, and the writer's own fraction form read in whole words), with the general reader
// behind them; last, runs of the writer's fraction form read in vector registers.
#include "ai/model_number_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// The vector-lane paths of the writer and the reader (AVX2, AVX-512), each chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_MODEL_X86_LANES 1
#include <immintrin.h>
#endif

namespace quorvel {

namespace {

// ---- the seventeen-digit general form, exact ------------------------------------------------
// A value v = m 2^e is scaled to the 17-digit integer D = round(v 10^s) exactly in 128-bit
// integers, which covers every float and the doubles of ordinary size; the rest (tiny and huge
// doubles, zero and the non-finite values) go to the C++ library's exact formatter, which the
// fast path matches digit for digit.

using u128 = unsigned __int128;

constexpr int kSignificant = 17;
// 5^55 is the largest power of five below 2^128.
constexpr int kMaxPow5 = 55;
constexpr uint64_t kPow10_16 = 10000000000000000ull;
constexpr uint64_t kPow10_17 = 100000000000000000ull;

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
constexpr Pow5 kPow5 = make_pow5();

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int bit_length(u128 x) {
    const uint64_t hi = static_cast<uint64_t>(x >> 64);
    if (hi != 0) return 128 - __builtin_clzll(hi);
    const uint64_t lo = static_cast<uint64_t>(x);
    return lo == 0 ? 0 : 64 - __builtin_clzll(lo);
}

// floor(m 2^e 10^s) into `floor`, with `half` the remainder compared with one half (-1, 0
// or 1) and `inexact` set when the remainder is not zero; false when the exact product does
// not fit in 128 bits or the floor not in 64.
bool scale_exact(uint64_t m, int e, int s, uint64_t& floor, int& half, bool& inexact) {
    const int mbits = 64 - __builtin_clzll(m);
    if (s >= 0) {
        if (s > kMaxPow5 || mbits + kPow5.bits[s] > 128) return false;
        const u128 x = static_cast<u128>(m) * kPow5.value[s];
        const int shift = s + e;
        if (shift >= 0) {
            if (bit_length(x) + shift > 64) return false;
            floor = static_cast<uint64_t>(x << shift);
            half = -1;
            inexact = false;
            return true;
        }
        const int r = -shift;
        if (r >= 128) return false;
        const u128 q = x >> r;
        if (q >> 64 != 0) return false;
        const u128 rem = x - (q << r);
        const u128 mid = static_cast<u128>(1) << (r - 1);
        floor = static_cast<uint64_t>(q);
        half = (rem > mid) - (rem < mid);
        inexact = rem != 0;
        return true;
    }
    // s < 0 leaves only integers of 18 digits and more: v = m 2^e with e >= 0.
    if (e < 0 || mbits + e > 127 || -s > 38) return false;
    const u128 v = static_cast<u128>(m) << e;
    u128 divisor = 1;
    for (int i = 0; i < -s; ++i) divisor *= 10;
    const u128 q = v / divisor;
    if (q >> 64 != 0) return false;
    const u128 twice_rem = (v - q * divisor) * 2;
    floor = static_cast<uint64_t>(q);
    half = (twice_rem > divisor) - (twice_rem < divisor);
    inexact = twice_rem != 0;
    return true;
}

void put_pair(char* out, uint32_t pair) {
    std::memcpy(out, kDigitPairs + 2 * pair, 2);
}

// The sixteen digits of v < 10^16 as four groups of four in 16-bit fields, the first lowest.
uint64_t sixteen_in_fours(uint64_t v) {
    const uint64_t high = v / 100000000, low = v - high * 100000000;
    return (high / 10000) | (high % 10000) << 16 | (low / 10000) << 32 | (low % 10000) << 48;
}

#ifdef __SSE2__
// Groups of four digits in 16-bit lanes as sixteen ASCII digits, the first in the lowest byte:
// each group split into two pairs and each pair into two digits, all lanes at once (n / 100 =
// n * 5243 >> 19 for n < 10^4, n / 10 = n * 6554 >> 16 for n < 100). `x` holds the groups of
// two numbers, the second's in its upper half.
void ascii_of_fours(__m128i x, __m128i& first, __m128i& second) {
    const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(5243)), 3);
    const __m128i rest = _mm_sub_epi16(x, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
    const auto digits = [](__m128i pairs) {
        const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(6554));
        const __m128i ones = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
        return _mm_add_epi8(_mm_or_si128(tens, _mm_slli_epi16(ones, 8)), _mm_set1_epi8('0'));
    };
    first = digits(_mm_unpacklo_epi16(hundreds, rest));
    second = digits(_mm_unpackhi_epi16(hundreds, rest));
}
#endif

// The sixteen digits of v < 10^16 as ASCII, the first digit in the lowest byte of `upper`.
void sixteen_ascii(uint64_t v, uint64_t& upper, uint64_t& lower) {
    const uint64_t fours = sixteen_in_fours(v);
#ifdef __SSE2__
    __m128i ascii, unused;
    ascii_of_fours(_mm_cvtsi64_si128(static_cast<long long>(fours)), ascii, unused);
    upper = static_cast<uint64_t>(_mm_cvtsi128_si64(ascii));
    lower = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(ascii, ascii)));
#else
    const auto eight = [](uint64_t four_pair) {  // two groups of four in 32-bit lanes
        const uint64_t hundreds = ((four_pair * 5243) >> 19) & 0x0000007f0000007full;
        const uint64_t pairs = hundreds | ((four_pair - hundreds * 100) << 16);
        const uint64_t tens = ((pairs * 6554) >> 16) & 0x000f000f000f000full;
        return (tens | ((pairs - tens * 10) << 8)) + 0x3030303030303030ull;
    };
    upper = eight((fours & 0xffff) | (fours & 0xffff0000) << 16);
    lower = eight((fours >> 32 & 0xffff) | (fours >> 48) << 32);
#endif
}

// The digits of two numbers below 10^16 at once, as `sixteen_ascii` gives each.
void two_sixteen_ascii(uint64_t a, uint64_t b, uint64_t& upper_a, uint64_t& lower_a,
                       uint64_t& upper_b, uint64_t& lower_b) {
#ifdef __SSE2__
    __m128i first, second;
    ascii_of_fours(_mm_set_epi64x(static_cast<long long>(sixteen_in_fours(b)),
                                  static_cast<long long>(sixteen_in_fours(a))),
                   first, second);
    upper_a = static_cast<uint64_t>(_mm_cvtsi128_si64(first));
    lower_a = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(first, first)));
    upper_b = static_cast<uint64_t>(_mm_cvtsi128_si64(second));
    lower_b = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(second, second)));
#else
    sixteen_ascii(a, upper_a, lower_a);
    sixteen_ascii(b, upper_b, lower_b);
#endif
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

char* lay_out(char* out, uint64_t d, int k) {
    const uint64_t first = d / kPow10_16;
    uint64_t upper, lower;
    sixteen_ascii(d - first * kPow10_16, upper, lower);
    return lay_out_ascii(out, static_cast<char>('0' + first), upper, lower, k);
}

// The 17 significant digits of a finite non-zero |value| as an integer d (10^16 <= d < 10^17)
// with the decimal exponent k of its first digit, correctly rounded; false when the value
// is outside what 128-bit integers hold exactly.
bool decimal17(double value, uint64_t& d, int& k) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7ff || (biased == 0 && m == 0)) return false;
    int e;
    if (biased == 0) {
        e = -1074;
    } else {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    const int zeros = __builtin_ctzll(m);
    m >>= zeros;
    e += zeros;
    // floor(log10 2^b) for the leading bit b; the true exponent is this or one more.
    const int lead = e + 63 - __builtin_clzll(m);
    k = (lead * 78913) >> 18;
    uint64_t floor;
    int half;
    bool inexact;
    if (!scale_exact(m, e, kSignificant - 1 - k, floor, half, inexact)) return false;
    // One digit too many when the guess of k fell short: the dropped digit and the remainder
    // decide the rounding. Chosen without branches, as the case is common and unpredictable.
    const bool over = floor >= kPow10_17;
    const uint64_t tenth = floor / 10;
    const uint64_t last = floor - tenth * 10;
    const int half_over = (last > 5 || (last == 5 && inexact)) - (last < 5);
    floor = over ? tenth : floor;
    half = over ? half_over : half;
    k += over;
    d = floor + ((half > 0) | ((half == 0) & (floor & 1)));
    if (d == kPow10_17) {
        d = kPow10_16;
        ++k;
    }
    return true;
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
constexpr Pow10Table kPow10 = make_pow10_table();

const Pow10& pow10(int q) {
    return kPow10.entry[q - kMinScale];
}

// floor(log10 2^b) for the binary exponents here.
constexpr int floor_log10_pow2(int b) {
    return (b * 78913) >> 18;
}

// ---- floats in the seventeen-digit form ----------------------------------------------------
// A float m 2^e (m normalised to 24 bits) times 10^s, s = 16 - floor(log10 2^(e + 23)), lies in
// [10^16, 10^18). With the 128-bit table power it is known in 88-bit fixed point to within two
// units of the last place, so the rounding to 17 digits is certain unless the part cut off is
// that close to one half; those values (exact ties among them) take the exact path.

constexpr int kFloatMinExponent = -172;  // 2^-149 with its one bit moved to bit 23
constexpr int kFloatMaxExponent = 104;   // 2^127 with its bits at 0..23

// The fraction bits of the fixed-point product for a float of binary exponent e.
constexpr int float_shift(int e) {
    const Pow10& p = kPow10.entry[16 - floor_log10_pow2(e + 23) - kMinScale];
    return -(64 + e + p.binary);
}
constexpr bool float_shifts_fit() {
    for (int e = kFloatMinExponent; e <= kFloatMaxExponent; ++e) {
        const int s = 16 - floor_log10_pow2(e + 23);
        if (s < kMinScale || s > kMaxScale || float_shift(e) < 20 || float_shift(e) > 40)
            return false;
    }
    return true;
}
static_assert(float_shifts_fit(), "a float's scaled digits keep room for their fraction");

// The 17 digits of the float's magnitude and its decimal exponent; false where the exact path
// must decide.
bool float_decimal17(uint32_t m, int e, uint64_t& d, int& k) {
    const int g = floor_log10_pow2(e + 23);
    const Pow10& p = pow10(16 - g);
    const int shift = -(64 + e + p.binary);
    const u128 y = static_cast<u128>(m) * p.hi + ((static_cast<u128>(m) * p.lo) >> 64);
    // Shifts within 64 bits: the 128-bit shift would test for counts past 64.
    const uint64_t y_high = static_cast<uint64_t>(y >> 64), y_low = static_cast<uint64_t>(y);
    const uint64_t raw = (y_high << (64 - shift)) | (y_low >> shift);
    const uint64_t fraction = y_low & ((uint64_t{1} << shift) - 1);
    // Eighteen digits when the guess of the exponent fell one short: the last digit joins the
    // part cut off.
    const bool over = raw >= kPow10_17;
    const uint64_t q = over ? raw / 10 : raw;
    const uint64_t rest = ((raw - q * (over ? 10 : 1)) << shift) + fraction;
    const uint64_t half = over ? uint64_t{5} << shift : uint64_t{1} << (shift - 1);
    // The true rest lies in [rest, rest + 2).
    if (rest - (half - 1) <= 1) return false;
    d = q + (rest > half ? 1 : 0);
    k = g + (over ? 1 : 0);
    if (d == kPow10_17) {
        d = kPow10_16;
        ++k;
    }
    return true;
}

}  // namespace

char* format_model_real(double value, char* out) {
    uint64_t d;
    int k;
    if (decimal17(value, d, k)) {
        *out = '-';
        return lay_out(out + (std::signbit(value) ? 1 : 0), d, k);
    }
    return std::to_chars(out, out + kModelRealChars, value, std::chars_format::general,
                         kSignificant)
        .ptr;
}

namespace {

// The 17 digits and decimal exponent of a float's magnitude by the quick path; false for zero,
// the non-finite values and where the exact path must decide.
__attribute__((always_inline)) inline bool float_digits(uint32_t bits, uint64_t& d, int& k) {
    const uint32_t biased = (bits >> 23) & 0xffu;
    uint32_t m = bits & 0x7fffffu;
    if (biased == 0xffu || (biased == 0 && m == 0)) return false;
    int e;
    if (biased == 0) {
        const int lz = __builtin_clz(m) - 8;
        m <<= lz;
        e = -149 - lz;
    } else {
        m |= 1u << 23;
        e = static_cast<int>(biased) - 150;
    }
    return float_decimal17(m, e, d, k);
}

uint32_t bits_of(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

char* format_model_float(float value, char* out) {
    const uint32_t bits = bits_of(value);
    uint64_t d;
    int k;
    if (float_digits(bits, d, k)) {
        *out = '-';
        return lay_out(out + (bits >> 31), d, k);
    }
    return format_model_real(value, out);
}

namespace {

// Values each by themselves: what is left over from whole groups of two, four or eight.
char* float_list_rest(const float* values, size_t count, char* out) {
    for (size_t i = 0; i < count; ++i) {
        *out = ' ';
        out = format_model_float(values[i], out + 1);
    }
    return out;
}

// ---- lists of floats in vector lanes ---------------------------------------------------------
// Where the machine has AVX2, four floats share each step in 64-bit lanes (eight with AVX-512). Per
// binary exponent and per side of the power of ten that the binade may cross, the table holds the
// scale W = floor(10^s 2^(e + 52)), cut from the table power, so that V = m W is the float's
// 17-digit value with 52 fraction bits; 32x32->64 products build V from W's three 32-bit limbs. As
// W is short of the exact scale by less than 2, V is short by less than 2^25, at most 32 units of
// the 32-bit fraction that decides the rounding: a fraction within 64 of one half (ties among
// them), zero, subnormal and non-finite floats and a rounding up to 10^17 leave their lane to
// `format_model_float`. Digits are split in lanes as the scalar path splits them.

#ifdef QUORVEL_MODEL_X86_LANES

// Per biased exponent, with g the floor of the binade's decimal exponent: W for the floats
// below 10^(g + 1), its limbs 0 and 1 in `low`, limb 2 and the decimal exponent g (high half)
// in `high`; W for those that reach 10^(g + 1), in `over_low` and `over_high`, whose high half
// is instead the least normalised mantissa that does (2^24 where none does). One load of 32
// bytes gives a lane both, and the mantissa chooses.
struct FloatLaneEntry {
    uint64_t low, high, over_low, over_high;
};

struct FloatLaneTable {
    alignas(32) FloatLaneEntry entry[256];
};

constexpr uint32_t kMantissaEnd = uint32_t{1} << 24;

// The least m in [2^23, 2^24] with m 2^e >= 10^p, exactly.
constexpr uint32_t least_reaching(int e, int p) {
    u128 need;
    if (p >= 0) {
        // m 2^(e - p) >= 5^p
        const int a = e - p;
        const u128 five = kPow5.value[p];
        if (a >= 0) {
            need = (five + (static_cast<u128>(1) << a) - 1) >> a;
        } else {
            if (-a > 40 || five > (static_cast<u128>(1) << 64)) return kMantissaEnd;
            need = five << -a;
        }
    } else {
        // m 5^j >= 2^(-e - j), j = -p
        const int j = -p;
        const u128 five = kPow5.value[j];
        const u128 two = static_cast<u128>(1) << (-e - j);
        need = (two + five - 1) / five;
    }
    return need > kMantissaEnd ? kMantissaEnd : static_cast<uint32_t>(need);
}

constexpr FloatLaneTable make_float_lane_table() {
    FloatLaneTable t{};
    t.entry[0].over_high = t.entry[255].over_high = uint64_t{kMantissaEnd} << 32;
    for (int b = 1; b < 255; ++b) {
        const int e = b - 150;
        const int g = floor_log10_pow2(e + 23);
        u128 w[2];
        for (int over = 0; over < 2; ++over) {
            const Pow10& p = kPow10.entry[16 - (g + over) - kMinScale];
            const int cut = 12 - (64 + e + p.binary);
            w[over] = (static_cast<u128>(p.hi) << 64 | p.lo) >> cut;
        }
        t.entry[b] = {static_cast<uint64_t>(w[0]),
                      static_cast<uint64_t>(w[0] >> 64) | uint64_t{static_cast<uint32_t>(g)} << 32,
                      static_cast<uint64_t>(w[1]),
                      static_cast<uint64_t>(w[1] >> 64) | uint64_t{least_reaching(e, g + 1)} << 32};
    }
    return t;
}
constexpr FloatLaneTable kFloatLanes = make_float_lane_table();

constexpr bool float_lanes_fit() {
    for (int b = 1; b < 255; ++b) {
        const int e = b - 150;
        const int g = floor_log10_pow2(e + 23);
        const uint64_t reach = kFloatLanes.entry[b].over_high >> 32;
        if (reach <= kMantissaEnd / 2 || reach > kMantissaEnd) return false;
        for (int over = 0; over < 2; ++over) {
            const int s = 16 - g - over;
            if (s < kMinScale || s > kMaxScale) return false;
            const int cut = 12 - (64 + e + kPow10.entry[s - kMinScale].binary);
            // W has at most three limbs.
            if (cut < 32 || cut > 127) return false;
        }
    }
    return true;
}
static_assert(float_lanes_fit(), "every normal binade has a three-limb scale on both sides");

// Below 1/390625 by about 2^-50 of it, so that a product with it, rounded, stays below the
// exact quotient.
constexpr double kBelowInverse390625 = 1.0 / 390625 * (1 - 0x1p-50);

// Numbers below 10^8 in 64-bit lanes as two groups of four digits in the lanes' low 16-bit
// fields, the first lowest: n / 10^4 = n * 109951163 >> 40 for n < 10^8.
__attribute__((target("avx2"))) inline __m256i eight_in_fours_avx2(__m256i eight) {
    const __m256i first =
        _mm256_srli_epi64(_mm256_mul_epu32(eight, _mm256_set1_epi64x(109951163)), 40);
    const __m256i last =
        _mm256_sub_epi64(eight, _mm256_mul_epu32(first, _mm256_set1_epi64x(10000)));
    return _mm256_or_si256(first, _mm256_slli_epi64(last, 16));
}

// Digit pairs in 16-bit lanes as two ASCII digits each, the first in the lower byte. With
// n 6554 = tens 2^16 + r, r = 6553.6 ones + 0.4 n, so r 10 >> 16 is the ones digit.
__attribute__((target("avx2"))) inline __m256i pairs_ascii_avx2(__m256i pairs) {
    const __m256i tenth = _mm256_set1_epi16(6554);
    const __m256i tens = _mm256_mulhi_epu16(pairs, tenth);
    const __m256i ones =
        _mm256_mulhi_epu16(_mm256_mullo_epi16(pairs, tenth), _mm256_set1_epi16(10));
    return _mm256_add_epi8(_mm256_or_si256(tens, _mm256_slli_epi16(ones, 8)),
                           _mm256_set1_epi8('0'));
}

// What the lanes give of four floats: value j's sixteen digits after the first at 16 j of
// `digits`, bit 16 j + i of `zeros` set where its digit i is a zero; in `info[j]` its first
// digit's character (byte 0), where its fraction digits start in the 0.0ddd form (byte 1) and
// its decimal exponent (high half); bit j of `settled` set where its lane settled the rounding,
// and of `fraction` where the value then takes the 0.0ddd form (exponent -4 to -1), as most
// weights do, whose first eight bytes after the space (the sign, 0., zeros, the first digit
// and zeros after it) are `prefix[j]`.
struct FourDigits {
    char digits[64];
    uint64_t info[4], prefix[4];
    uint64_t zeros;
    uint32_t settled, fraction;
};

// Eight characters as one word, the first lowest.
constexpr uint64_t word_of(const char (&text)[9]) {
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(text[i]);
    return word;
}
// The 0.0ddd form before its first digit is put in, for a positive and a negative value.
constexpr uint64_t kFractionWord = word_of(" 0.00000"), kNegativeFractionWord = word_of(" -0.0000");
// The bits of a scale's second word, decimal exponent k high, that are clear when 4 is added to
// k exactly where k is from -4 to -1.
constexpr uint64_t kFarExponent = 0xfffffffc00000000ull;
constexpr uint64_t kExponentBits = 0xffffffff00000000ull;

// The table entry of the float at `value`, loaded whole: quicker here than gathering.
__attribute__((target("avx2"))) inline __m256i lane_entry(const float* value) {
    uint32_t word;
    std::memcpy(&word, value, sizeof word);
    return _mm256_load_si256(
        reinterpret_cast<const __m256i*>(&kFloatLanes.entry[(word >> 23) & 0xffu]));
}

// The scale words of each lane, chosen by the mantissa `m` from the lane's two: `w01` W's limbs 0
// and 1, `w2k` limb 2 and the decimal exponent (high half).
__attribute__((target("avx2"))) inline void choose_scale_avx2(__m256i m, __m256i low, __m256i high,
                                                              __m256i over_low, __m256i over_high,
                                                              __m256i& w01, __m256i& w2k) {
    const __m256i below = _mm256_cmpgt_epi64(_mm256_srli_epi64(over_high, 32), m);
    w01 = _mm256_blendv_epi8(over_low, low, below);
    const __m256i over_w2k = _mm256_or_si256(
        _mm256_and_si256(over_high, _mm256_set1_epi64x(0xffffffffll)),
        _mm256_add_epi64(
            _mm256_and_si256(high, _mm256_set1_epi64x(static_cast<long long>(kExponentBits))),
            _mm256_set1_epi64x(1ll << 32)));
    w2k = _mm256_blendv_epi8(over_w2k, high, below);
}

// The digits of four floats, all in lanes but for finding each one's table entry.
__attribute__((target("avx2"))) inline void four_digits_avx2(const float* values, FourDigits& to) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    const __m128i biased = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xff));
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi32(biased, _mm_setzero_si128()),
                                         _mm_cmpeq_epi32(biased, _mm_set1_epi32(0xff)));
    const __m256i m = _mm256_cvtepu32_epi64(
        _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x7fffff)), _mm_set1_epi32(0x800000)));
    // The four entries' words gathered by kind: e0..e3 each [low high | over_low over_high].
    const __m256i e0 = lane_entry(values), e1 = lane_entry(values + 1), e2 = lane_entry(values + 2),
                  e3 = lane_entry(values + 3);
    const __m256i lows01 = _mm256_unpacklo_epi64(e0, e1), highs01 = _mm256_unpackhi_epi64(e0, e1);
    const __m256i lows23 = _mm256_unpacklo_epi64(e2, e3), highs23 = _mm256_unpackhi_epi64(e2, e3);
    __m256i w01, w2k;
    choose_scale_avx2(m, _mm256_permute2x128_si256(lows01, lows23, 0x20),
                      _mm256_permute2x128_si256(highs01, highs23, 0x20),
                      _mm256_permute2x128_si256(lows01, lows23, 0x31),
                      _mm256_permute2x128_si256(highs01, highs23, 0x31), w01, w2k);
    const __m256i p0 = _mm256_mul_epu32(m, w01);
    const __m256i p1 = _mm256_mul_epu32(m, _mm256_srli_epi64(w01, 32));
    const __m256i p2 = _mm256_mul_epu32(m, w2k);
    const __m256i q1 = _mm256_add_epi64(p1, _mm256_srli_epi64(p0, 32));
    const __m256i raw = _mm256_add_epi64(_mm256_slli_epi64(p2, 12), _mm256_srli_epi64(q1, 20));
    // V's fraction bits 20..51: the part cut off, in units of 2^-32.
    const __m256i fraction = _mm256_srli_epi64(
        _mm256_slli_epi64(_mm256_add_epi64(_mm256_slli_epi64(p1, 32), p0), 12), 32);
    const __m256i near_half =
        _mm256_cmpeq_epi64(_mm256_srli_epi64(_mm256_add_epi64(fraction, _mm256_set1_epi64x(64)), 7),
                           _mm256_set1_epi64x(int64_t{1} << 24));
    const __m256i up =
        _mm256_srli_epi64(_mm256_add_epi64(fraction, _mm256_set1_epi64x(0x7fffffff)), 32);
    const __m256i d = _mm256_add_epi64(raw, up);
    const __m256i unsettled = _mm256_or_si256(
        _mm256_or_si256(near_half, _mm256_cvtepi32_epi64(special)),
        _mm256_cmpeq_epi64(d, _mm256_set1_epi64x(static_cast<long long>(kPow10_17))));

    // d = high 10^8 + low. d / 2^8 < 2^49 is exact as a double; times a shade less than
    // 1/390625 it gives the quotient or one less, which the exact remainder corrects.
    const __m256i exponent52 = _mm256_set1_epi64x(0x4330000000000000ll);
    const __m256d eighth =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(d, 8), exponent52)),
                      _mm256_castsi256_pd(exponent52));
    __m256i high = _mm256_cvtepu32_epi64(
        _mm256_cvttpd_epi32(_mm256_mul_pd(eighth, _mm256_set1_pd(kBelowInverse390625))));
    const __m256i e8 = _mm256_set1_epi64x(100000000);
    __m256i low = _mm256_sub_epi64(d, _mm256_mul_epu32(high, e8));
    const __m256i short_by = _mm256_cmpgt_epi64(low, _mm256_set1_epi64x(100000000 - 1));
    high = _mm256_sub_epi64(high, short_by);
    low = _mm256_sub_epi64(low, _mm256_and_si256(short_by, e8));
    // high < 10^9: its first digit by n / 10^8 = n * 2882303762 >> 58.
    const __m256i lead =
        _mm256_srli_epi64(_mm256_mul_epu32(high, _mm256_set1_epi64x(2882303762ll)), 58);
    const __m256i middle = _mm256_sub_epi64(high, _mm256_mul_epu32(lead, e8));
    const __m256i fours = _mm256_or_si256(eight_in_fours_avx2(middle),
                                          _mm256_slli_epi64(eight_in_fours_avx2(low), 32));
    // As `ascii_of_fours`, in both halves.
    const __m256i hundreds =
        _mm256_srli_epi16(_mm256_mulhi_epu16(fours, _mm256_set1_epi16(5243)), 3);
    const __m256i rest =
        _mm256_sub_epi16(fours, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(100)));
    const __m256i first = pairs_ascii_avx2(_mm256_unpacklo_epi16(hundreds, rest));
    const __m256i second = pairs_ascii_avx2(_mm256_unpackhi_epi16(hundreds, rest));
    // Values 0 and 2 are in `first`, 1 and 3 in `second`: put in order.
    const __m256i ordered_low = _mm256_permute2x128_si256(first, second, 0x20);
    const __m256i ordered_high = _mm256_permute2x128_si256(first, second, 0x31);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to.digits), ordered_low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to.digits + 32), ordered_high);
    const __m256i zero = _mm256_set1_epi8('0');
    to.zeros = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(ordered_low, zero))) |
               static_cast<uint64_t>(static_cast<uint32_t>(
                   _mm256_movemask_epi8(_mm256_cmpeq_epi8(ordered_high, zero))))
                   << 32;
    to.settled = ~static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(unsettled))) & 0xf;
    const __m256i far = _mm256_and_si256(_mm256_add_epi64(w2k, _mm256_set1_epi64x(4ll << 32)),
                                         _mm256_set1_epi64x(static_cast<long long>(kFarExponent)));
    to.fraction = to.settled & static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(
                                   _mm256_cmpeq_epi64(far, _mm256_setzero_si256()))));
    // The first digit goes at 2 + sign - k (the high halves subtracted); where k is outside
    // -4..-1 the position is unused and kept to its byte.
    const __m256i sign = _mm256_cvtepu32_epi64(_mm_srli_epi32(bits, 31));
    const __m256i exponent =
        _mm256_and_si256(w2k, _mm256_set1_epi64x(static_cast<long long>(kExponentBits)));
    const __m256i at = _mm256_srli_epi64(
        _mm256_sub_epi64(_mm256_slli_epi64(_mm256_add_epi64(sign, _mm256_set1_epi64x(2)), 32),
                         exponent),
        32);
    const __m256i bit_at = _mm256_slli_epi64(at, 3);
    const __m256i character = _mm256_add_epi64(lead, _mm256_set1_epi64x('0'));
    const __m256i base = _mm256_xor_si256(
        _mm256_set1_epi64x(static_cast<long long>(kFractionWord)),
        _mm256_and_si256(
            _mm256_set1_epi64x(static_cast<long long>(kFractionWord ^ kNegativeFractionWord)),
            _mm256_sub_epi64(_mm256_setzero_si256(), sign)));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(to.prefix),
        _mm256_or_si256(
            _mm256_andnot_si256(_mm256_sllv_epi64(_mm256_set1_epi64x(0xff), bit_at), base),
            _mm256_sllv_epi64(character, bit_at)));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(to.info),
        _mm256_or_si256(
            _mm256_or_si256(character, exponent),
            _mm256_slli_epi64(_mm256_and_si256(_mm256_add_epi64(at, _mm256_set1_epi64x(1)),
                                               _mm256_set1_epi64x(0xff)),
                              8)));
}
// The digits a value keeps of its seventeen when trailing zeros are dropped, the first
// included.
inline int kept_digits(uint32_t zero_digits) {
    const uint32_t kept = ~zero_digits & 0xffffu;
    return 32 - __builtin_clz(kept * 2 + 1);
}

// One value's text after a space in the 0.0ddd form: two fixed-length stores.
__attribute__((always_inline)) inline char* lay_out_fraction(char* out, uint64_t prefix,
                                                             uint64_t info, const char* digits,
                                                             uint32_t zero_digits) {
    std::memcpy(out, &prefix, sizeof prefix);
    const int start = static_cast<int>((info >> 8) & 0xff);
    std::memcpy(out + start, digits, 16);
    return out + start - 1 + kept_digits(zero_digits);
}

// The same for any value: the other forms as the scalar path lays them out, and a value its
// lane could not settle by the exact path.
__attribute__((always_inline)) inline char* lay_out_lane(char* out, float value,
                                                         const FourDigits& f, int j) {
    const uint32_t zero_digits = static_cast<uint32_t>(f.zeros >> (16 * j));
    if ((f.fraction >> j) & 1)
        return lay_out_fraction(out, f.prefix[j], f.info[j], f.digits + 16 * j, zero_digits);
    if (((f.settled >> j) & 1) == 0) {
        *out = ' ';
        return format_model_float(value, out + 1);
    }
    uint64_t upper, lower;
    std::memcpy(&upper, f.digits + 16 * j, sizeof upper);
    std::memcpy(&lower, f.digits + 16 * j + 8, sizeof lower);
    std::memcpy(out, " -", 2);
    return lay_out_ascii(out + 1 + (bits_of(value) >> 31), static_cast<char>(f.info[j]), upper,
                         lower, static_cast<int32_t>(f.info[j] >> 32));
}

// Groups of four values whose digits are made before any is laid out: each group's lane work
// is then free of the output's position, and groups overlap in the processor.
constexpr size_t kLaneGroups = 32;

// The text of `groups` groups of four values from their lanes' digits; a group all in the
// 0.0ddd form without a branch per value.
char* lay_out_groups(const float* values, const FourDigits* made, size_t groups, char* out) {
    for (size_t g = 0; g < groups; ++g, values += 4) {
        const FourDigits& f = made[g];
        if (f.fraction == 0xf) {
            for (int j = 0; j < 4; ++j)
                out = lay_out_fraction(out, f.prefix[j], f.info[j], f.digits + 16 * j,
                                       static_cast<uint32_t>(f.zeros >> (16 * j)));
        } else {
            for (int j = 0; j < 4; ++j) out = lay_out_lane(out, values[j], f, j);
        }
    }
    return out;
}

__attribute__((target("avx2"))) char* float_list_avx2(const float* values, size_t count,
                                                      char* out) {
    FourDigits made[kLaneGroups];
    size_t i = 0;
    while (count - i >= 4) {
        const size_t groups = std::min(kLaneGroups, (count - i) / 4);
        for (size_t g = 0; g < groups; ++g) four_digits_avx2(values + i + 4 * g, made[g]);
        out = lay_out_groups(values + i, made, groups, out);
        i += 4 * groups;
    }
    return float_list_rest(values + i, count - i, out);
}

// ---- eight at a time (AVX-512) ----
// The same steps as the four lanes, eight values in a 512-bit register: the conversions
// between 64-bit integers and doubles and the unsigned comparisons are single instructions.

#define QUORVEL_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512dq")))
// The compiler's own headers leave the unused parts of some intrinsics' results undefined on
// purpose, which it then reports as maybe uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

QUORVEL_AVX512_TARGET inline __m512i eight_in_fours_avx512(__m512i eight) {
    const __m512i first =
        _mm512_srli_epi64(_mm512_mul_epu32(eight, _mm512_set1_epi64(109951163)), 40);
    const __m512i last = _mm512_sub_epi64(eight, _mm512_mul_epu32(first, _mm512_set1_epi64(10000)));
    return _mm512_or_si512(first, _mm512_slli_epi64(last, 16));
}

QUORVEL_AVX512_TARGET inline __m512i pairs_ascii_avx512(__m512i pairs) {
    const __m512i tenth = _mm512_set1_epi16(6554);
    const __m512i tens = _mm512_mulhi_epu16(pairs, tenth);
    const __m512i ones =
        _mm512_mulhi_epu16(_mm512_mullo_epi16(pairs, tenth), _mm512_set1_epi16(10));
    return _mm512_add_epi8(_mm512_or_si512(tens, _mm512_slli_epi16(ones, 8)),
                           _mm512_set1_epi8('0'));
}

// Two 256-bit values in one register, `a` lower.
QUORVEL_AVX512_TARGET inline __m512i pair_avx512(__m256i a, __m256i b) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}

// Eight values' digits into two groups of four.
QUORVEL_AVX512_TARGET inline void eight_digits_avx512(const float* values, FourDigits& low_four,
                                                      FourDigits& high_four) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
    const __m256i biased = _mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xff));
    const __mmask8 special = static_cast<__mmask8>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_or_si256(_mm256_cmpeq_epi32(biased, _mm256_setzero_si256()),
                                            _mm256_cmpeq_epi32(biased, _mm256_set1_epi32(0xff))))));
    const __m512i m = _mm512_cvtepu32_epi64(_mm256_or_si256(
        _mm256_and_si256(bits, _mm256_set1_epi32(0x7fffff)), _mm256_set1_epi32(0x800000)));
    // The eight entries' words gathered by kind, in the values' order.
    const __m512i e01 = pair_avx512(lane_entry(values), lane_entry(values + 1));
    const __m512i e23 = pair_avx512(lane_entry(values + 2), lane_entry(values + 3));
    const __m512i e45 = pair_avx512(lane_entry(values + 4), lane_entry(values + 5));
    const __m512i e67 = pair_avx512(lane_entry(values + 6), lane_entry(values + 7));
    const __m512i lows_a = _mm512_unpacklo_epi64(e01, e23),
                  lows_b = _mm512_unpacklo_epi64(e45, e67);
    const __m512i highs_a = _mm512_unpackhi_epi64(e01, e23),
                  highs_b = _mm512_unpackhi_epi64(e45, e67);
    const __m512i first_words = _mm512_setr_epi64(0, 4, 1, 5, 8, 12, 9, 13);
    const __m512i second_words = _mm512_setr_epi64(2, 6, 3, 7, 10, 14, 11, 15);
    const __m512i below_low = _mm512_permutex2var_epi64(lows_a, first_words, lows_b);
    const __m512i below_high = _mm512_permutex2var_epi64(highs_a, first_words, highs_b);
    const __m512i over_low = _mm512_permutex2var_epi64(lows_a, second_words, lows_b);
    const __m512i over_high = _mm512_permutex2var_epi64(highs_a, second_words, highs_b);
    const __mmask8 over = _mm512_cmpge_epu64_mask(m, _mm512_srli_epi64(over_high, 32));
    const __m512i w01 = _mm512_mask_blend_epi64(over, below_low, over_low);
    const __m512i w2k = _mm512_mask_blend_epi64(
        over, below_high,
        _mm512_or_si512(
            _mm512_and_si512(over_high, _mm512_set1_epi64(0xffffffffll)),
            _mm512_add_epi64(_mm512_and_si512(below_high, _mm512_set1_epi64(static_cast<long long>(
                                                              kExponentBits))),
                             _mm512_set1_epi64(1ll << 32))));

    const __m512i p0 = _mm512_mul_epu32(m, w01);
    const __m512i p1 = _mm512_mul_epu32(m, _mm512_srli_epi64(w01, 32));
    const __m512i p2 = _mm512_mul_epu32(m, w2k);
    const __m512i q1 = _mm512_add_epi64(p1, _mm512_srli_epi64(p0, 32));
    const __m512i raw = _mm512_add_epi64(_mm512_slli_epi64(p2, 12), _mm512_srli_epi64(q1, 20));
    const __m512i fraction = _mm512_srli_epi64(
        _mm512_slli_epi64(_mm512_add_epi64(_mm512_slli_epi64(p1, 32), p0), 12), 32);
    const __mmask8 near_half = _mm512_cmpeq_epi64_mask(
        _mm512_srli_epi64(_mm512_add_epi64(fraction, _mm512_set1_epi64(64)), 7),
        _mm512_set1_epi64(int64_t{1} << 24));
    const __m512i up =
        _mm512_srli_epi64(_mm512_add_epi64(fraction, _mm512_set1_epi64(0x7fffffff)), 32);
    const __m512i d = _mm512_add_epi64(raw, up);
    const __mmask8 unsettled =
        near_half | special |
        _mm512_cmpeq_epi64_mask(d, _mm512_set1_epi64(static_cast<long long>(kPow10_17)));

    const __m512d eighth = _mm512_cvtepu64_pd(_mm512_srli_epi64(d, 8));
    __m512i high = _mm512_cvtepu32_epi64(
        _mm512_cvttpd_epu32(_mm512_mul_pd(eighth, _mm512_set1_pd(kBelowInverse390625))));
    const __m512i e8 = _mm512_set1_epi64(100000000);
    __m512i low = _mm512_sub_epi64(d, _mm512_mul_epu32(high, e8));
    const __mmask8 short_by = _mm512_cmpgt_epu64_mask(low, _mm512_set1_epi64(100000000 - 1));
    high = _mm512_mask_add_epi64(high, short_by, high, _mm512_set1_epi64(1));
    low = _mm512_mask_sub_epi64(low, short_by, low, e8);
    const __m512i lead =
        _mm512_srli_epi64(_mm512_mul_epu32(high, _mm512_set1_epi64(2882303762ll)), 58);
    const __m512i middle = _mm512_sub_epi64(high, _mm512_mul_epu32(lead, e8));
    const __m512i fours = _mm512_or_si512(eight_in_fours_avx512(middle),
                                          _mm512_slli_epi64(eight_in_fours_avx512(low), 32));
    const __m512i hundreds =
        _mm512_srli_epi16(_mm512_mulhi_epu16(fours, _mm512_set1_epi16(5243)), 3);
    const __m512i rest =
        _mm512_sub_epi16(fours, _mm512_mullo_epi16(hundreds, _mm512_set1_epi16(100)));
    // Values 0, 2, 4, 6 are in `first` and 1, 3, 5, 7 in `second`: put in order.
    const __m512i first = pairs_ascii_avx512(_mm512_unpacklo_epi16(hundreds, rest));
    const __m512i second = pairs_ascii_avx512(_mm512_unpackhi_epi16(hundreds, rest));
    const __m512i ordered_low =
        _mm512_permutex2var_epi64(first, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), second);
    const __m512i ordered_high =
        _mm512_permutex2var_epi64(first, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), second);
    _mm512_storeu_si512(low_four.digits, ordered_low);
    _mm512_storeu_si512(high_four.digits, ordered_high);
    const __m512i zero = _mm512_set1_epi8('0');
    low_four.zeros = _mm512_cmpeq_epi8_mask(ordered_low, zero);
    high_four.zeros = _mm512_cmpeq_epi8_mask(ordered_high, zero);
    const uint32_t settled = ~static_cast<uint32_t>(unsettled);
    low_four.settled = settled & 0xf;
    high_four.settled = (settled >> 4) & 0xf;
    const uint32_t fraction_form =
        settled & _mm512_testn_epi64_mask(_mm512_add_epi64(w2k, _mm512_set1_epi64(4ll << 32)),
                                          _mm512_set1_epi64(static_cast<long long>(kFarExponent)));
    low_four.fraction = fraction_form & 0xf;
    high_four.fraction = (fraction_form >> 4) & 0xf;
    const __m512i sign = _mm512_cvtepu32_epi64(_mm256_srli_epi32(bits, 31));
    const __m512i exponent =
        _mm512_and_si512(w2k, _mm512_set1_epi64(static_cast<long long>(kExponentBits)));
    const __m512i at = _mm512_srli_epi64(
        _mm512_sub_epi64(_mm512_slli_epi64(_mm512_add_epi64(sign, _mm512_set1_epi64(2)), 32),
                         exponent),
        32);
    const __m512i bit_at = _mm512_slli_epi64(at, 3);
    const __m512i character = _mm512_add_epi64(lead, _mm512_set1_epi64('0'));
    const __m512i base =
        _mm512_mask_blend_epi64(_mm512_test_epi64_mask(sign, sign),
                                _mm512_set1_epi64(static_cast<long long>(kFractionWord)),
                                _mm512_set1_epi64(static_cast<long long>(kNegativeFractionWord)));
    const __m512i prefix = _mm512_or_si512(
        _mm512_andnot_si512(_mm512_sllv_epi64(_mm512_set1_epi64(0xff), bit_at), base),
        _mm512_sllv_epi64(character, bit_at));
    const __m512i info = _mm512_or_si512(
        _mm512_or_si512(character, exponent),
        _mm512_slli_epi64(
            _mm512_and_si512(_mm512_add_epi64(at, _mm512_set1_epi64(1)), _mm512_set1_epi64(0xff)),
            8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(low_four.info), _mm512_castsi512_si256(info));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(high_four.info),
                        _mm512_extracti64x4_epi64(info, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(low_four.prefix),
                        _mm512_castsi512_si256(prefix));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(high_four.prefix),
                        _mm512_extracti64x4_epi64(prefix, 1));
}

QUORVEL_AVX512_TARGET char* float_list_avx512(const float* values, size_t count, char* out) {
    FourDigits made[kLaneGroups];
    size_t i = 0;
    while (count - i >= 8) {
        const size_t groups = std::min(kLaneGroups, (count - i) / 8 * 2);
        for (size_t g = 0; g < groups; g += 2)
            eight_digits_avx512(values + i + 4 * g, made[g], made[g + 1]);
        out = lay_out_groups(values + i, made, groups, out);
        i += 4 * groups;
    }
    return float_list_avx2(values + i, count - i, out);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#undef QUORVEL_AVX512_TARGET

#endif

// Two values at a time share the vector work of their digits.
char* float_list_plain(const float* values, size_t count, char* out) {
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const uint32_t a = bits_of(values[i]), b = bits_of(values[i + 1]);
        uint64_t da, db;
        int ka, kb;
        const bool quick_a = float_digits(a, da, ka);
        if (quick_a && float_digits(b, db, kb)) {
            const uint64_t first_a = da / kPow10_16, first_b = db / kPow10_16;
            uint64_t upper_a, lower_a, upper_b, lower_b;
            two_sixteen_ascii(da - first_a * kPow10_16, db - first_b * kPow10_16, upper_a, lower_a,
                              upper_b, lower_b);
            std::memcpy(out, " -", 2);
            out = lay_out_ascii(out + 1 + (a >> 31), static_cast<char>('0' + first_a), upper_a,
                                lower_a, ka);
            std::memcpy(out, " -", 2);
            out = lay_out_ascii(out + 1 + (b >> 31), static_cast<char>('0' + first_b), upper_b,
                                lower_b, kb);
            continue;
        }
        out = float_list_rest(values + i, 2, out);
    }
    return float_list_rest(values + i, count - i, out);
}

}  // namespace

char* format_model_float_list(const float* values, size_t count, char* out) {
    return format_model_float_list_by(FloatListWay::chosen, values, count, out);
}

char* format_model_float_list_by(FloatListWay way, const float* values, size_t count, char* out) {
#ifdef QUORVEL_MODEL_X86_LANES
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512dq");
    if (avx512 && (way == FloatListWay::chosen || way == FloatListWay::avx512))
        return float_list_avx512(values, count, out);
    if (avx2 && (way == FloatListWay::chosen || way == FloatListWay::avx2))
        return float_list_avx2(values, count, out);
#else
    (void)way;
#endif
    return float_list_plain(values, count, out);
}

// The whole token as a real number. Plain decimal forms take the quick exact parse; the rest
// (a leading plus, hexadecimal, nan and inf) the C library's, which also rounds exactly.
bool parse_model_real(std::string_view token, double& value) {
    if (token.empty()) return false;
    const char* first = token.data();
    const char* last = first + token.size();
    const char lead = token[0] == '-' && token.size() > 1 ? token[1] : token[0];
    if ((lead >= '0' && lead <= '9') || lead == '.') {
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc() && end == last) return true;
    }
    const std::string text(token);
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

namespace {

// ---- floats read quickly -------------------------------------------------------------------
// A token of the plain form -?digits[.digits][(e|E)[+-]digits] with at most 19 significant
// digits is D 10^q. D, shifted to its top bit, times the table power cut to 64 bits gives
// the value's top 64 bits to within two units. The float nearest to the value is then the one
// the double nearest to it rounds to, unless the bits below the float's last place lie within
// half a double's last place of one half: there the double's own rounding decides, and the
// token goes to the general reader, as do subnormal and huge results.

constexpr int kMaxQuickDigits = 19;
constexpr int kMaxExponentDigits = 5;
// Half a double's last place below the float's is at most 2^10 units of the top 64 bits,
// plus the two units of the product's error.
constexpr uint64_t kNearHalf = uint64_t{1} << 11;

bool is_digit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

uint64_t load_word(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Eight ASCII digits in a word read from memory (the first the most significant) as a number,
// when all eight are digits.
bool eight_digits(uint64_t word, uint32_t& value) {
    // A byte below '0' borrows into its high bit; one above '9' carries into it when 0x46 is
    // added.
    if ((((word + 0x4646464646464646ull) | (word - 0x3030303030303030ull)) &
         0x8080808080808080ull) != 0)
        return false;
    // Neighbouring digits to pairs, pairs to fours, fours to the eight.
    word = ((word & 0x0f0f0f0f0f0f0f0full) * 2561) >> 8;
    word = ((word & 0x00ff00ff00ff00ffull) * 6553601) >> 16;
    value = static_cast<uint32_t>(((word & 0x0000ffff0000ffffull) * 42949672960001ull) >> 32);
    return true;
}

// The last `count` (0..8) characters before `end` as a number, when all are digits; the eight
// characters before `end` must be readable.
bool last_digits(const char* end, int count, uint32_t& value) {
    const uint64_t word = load_word(end - 8);
    // The characters before the ones wanted read as leading zeros.
    const uint64_t kept = count == 0 ? 0 : ~uint64_t{0} << (8 * (8 - count));
    return eight_digits((word & kept) | (0x3030303030303030ull & ~kept), value);
}

constexpr uint32_t kSmallPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The significant digits of a mantissa, at most kMaxQuickDigits of them.
struct Digits {
    uint64_t value = 0;
    int significant = 0;
};

// One digit onto `d`; false when it would be one too many.
bool push_digit(Digits& d, char c) {
    if (d.value == 0 && c == '0') return true;
    if (++d.significant > kMaxQuickDigits) return false;
    d.value = d.value * 10 + static_cast<uint64_t>(c - '0');
    return true;
}

// The fraction digits from `at` onto `d`; `at` moves past them. Written for the model file's
// numbers, whose fraction runs to the end of the token: leading zeros counted eight at a time,
// blocks of eight digits, then the rest in one read that ends at the token's end.
bool take_fraction(const char*& at, const char* end, const char* token, Digits& d) {
    if (d.value == 0) {
        while (end - at >= 8) {
            const uint64_t other = load_word(at) ^ 0x3030303030303030ull;
            at += other == 0 ? 8 : __builtin_ctzll(other) / 8;
            if (other != 0) break;
        }
    }
    uint32_t eight;
    while (end - at > 8 && d.significant + 8 <= kMaxQuickDigits &&
           eight_digits(load_word(at), eight)) {
        d.value = d.value * 100000000 + eight;
        d.significant += d.value == 0 ? 0 : 8;
        at += 8;
    }
    const int rest = static_cast<int>(end - at);
    if (rest <= 8 && end - token >= 8 && d.significant + rest <= kMaxQuickDigits &&
        last_digits(end, rest, eight)) {
        d.value = d.value * kSmallPow10[rest] + eight;
        d.significant += d.value == 0 ? 0 : rest;
        at = end;
        return true;
    }
    for (; at < end && is_digit(*at); ++at)
        if (!push_digit(d, *at)) return false;
    return true;
}

// The float nearest to (-1)^negative digits 10^q, which is the one the nearest double rounds
// to; false where that is not certain or the float would be subnormal or huge.
__attribute__((always_inline)) inline bool float_from_decimal(uint64_t digits, int q, bool negative,
                                                              float& value) {
    uint32_t bits = negative ? 1u << 31 : 0;
    if (digits != 0) {
        if (q < kMinScale || q > kMaxScale) return false;
        // Digits of 2^40 and more leave the product enough bits without moving them up.
        const int lz = digits >> 40 != 0 ? 0 : __builtin_clzll(digits);
        const Pow10& p = pow10(q);
        const uint64_t top = static_cast<uint64_t>((static_cast<u128>(digits << lz) * p.hi) >> 64);
        const int msb = 63 - __builtin_clzll(top);
        const int binary = msb + 128 + p.binary - lz;
        if (binary < -126 || binary > 126) return false;
        const int cut = msb - 23;
        const uint64_t below = top & ((uint64_t{1} << cut) - 1);
        const uint64_t half = uint64_t{1} << (cut - 1);
        if (below - (half - kNearHalf) < 2 * kNearHalf) return false;
        const uint32_t significand = static_cast<uint32_t>(top >> cut) + (below > half ? 1 : 0);
        bits += (static_cast<uint32_t>(binary + 126) << 23) + significand;
    }
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

// The word with its first 8 - count characters read as zeros (count clamped to 0..8).
uint64_t last_of_word(uint64_t word, int count) {
    const uint64_t kept = count >= 8   ? ~uint64_t{0}
                          : count <= 0 ? 0
                                       : ~uint64_t{0} << (8 * (8 - count));
    return (word & kept) | (0x3030303030303030ull & ~kept);
}

constexpr uint64_t kPow10Whole[] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull};

// The form the writer gives every weight below ten: -?d.ddd with up to 24 fraction digits,
// the fraction read as three words that end at the token's end (what lies before the
// fraction read as zeros), without a loop or a branch on its length.
bool short_fraction_float(std::string_view token, float& value) {
    if (token.size() < 3) return false;
    const char* at = token.data();
    const char* end = at + token.size();
    const bool negative = *at == '-';
    at += negative ? 1 : 0;
    const int fraction = static_cast<int>(end - at) - 2;
    if (fraction < 1 || fraction > 24 || at[1] != '.' || !is_digit(at[0])) return false;
    uint32_t low, middle, high;
    if (!eight_digits(last_of_word(load_word(end - 8), fraction), low) ||
        !eight_digits(last_of_word(load_word(end - 16), fraction - 8), middle) ||
        !eight_digits(last_of_word(load_word(end - 24), fraction - 16), high) || high >= 1000)
        return false;
    uint64_t digits = (high * uint64_t{100000000} + middle) * 100000000 + low;
    if (at[0] != '0') {
        if (fraction >= 19) return false;
        digits += static_cast<uint64_t>(at[0] - '0') * kPow10Whole[fraction];
    }
    return float_from_decimal(digits, -fraction, negative, value);
}

bool quick_float(std::string_view token, float& value) {
    const char* at = token.data();
    const char* end = at + token.size();
    const bool negative = at < end && *at == '-';
    at += negative ? 1 : 0;
    Digits d;
    const char* whole = at;
    for (; at < end && is_digit(*at); ++at)
        if (!push_digit(d, *at)) return false;
    if (at == whole) return false;
    int exponent = 0;
    if (at < end && *at == '.') {
        const char* fraction = ++at;
        if (!take_fraction(at, end, token.data(), d)) return false;
        exponent = -static_cast<int>(at - fraction);
    }
    if (at < end && (*at == 'e' || *at == 'E')) {
        ++at;
        const bool down = at < end && *at == '-';
        at += at < end && (*at == '-' || *at == '+') ? 1 : 0;
        const char* start = at;
        int written = 0;
        for (; at < end && is_digit(*at); ++at) {
            if (at - start == kMaxExponentDigits) return false;
            written = written * 10 + (*at - '0');
        }
        if (at == start) return false;
        exponent += down ? -written : written;
    }
    if (at != end) return false;
    return float_from_decimal(d.value, exponent, negative, value);
}

bool general_float(std::string_view token, float& value) {
    double wide;
    if (!parse_model_real(token, wide)) return false;
    value = static_cast<float>(wide);
    return true;
}

}  // namespace

bool parse_model_float(std::string_view token, float& value) {
    if (quick_float(token, value)) return true;
    return general_float(token, value);
}

bool parse_model_float_in_place(std::string_view token, float& value) {
    if (short_fraction_float(token, value) || quick_float(token, value)) return true;
    return general_float(token, value);
}

namespace {

// ---- runs of the writer's fraction form in vector registers ---------------------------------
// A run is read a batch of tokens at a time, so that no token waits for the one before it:
// first the positions of the white space of 64-byte blocks are listed; then each token between
// two of them is checked against the -?d.ddd form with one digit mask; then four at a time are
// converted in double lanes. A value is the lead digit plus its first kRunDigits fraction
// digits times 10^-16; digits past those move it by less than 10^-16, and the rounding to
// float is certain unless the double lies within kRunNearHalf of a float midpoint (there, and
// for dropped digits of a value below 10^-4, the in-place reader decides), so each token reads
// to the float `parse_model_float_in_place` gives it.

#ifdef QUORVEL_MODEL_X86_LANES

// Tokens listed a batch at a time: their ends stay in a small array.
constexpr size_t kRunBatch = 64;
// The fraction digits that make a value: sixteen fill one 128-bit lane, and with a value of at
// least 10^-4 the dropped ones move it by under 2^13 of its double's last places.
constexpr int kRunDigits = 16;
// Units of the double's last place around a float midpoint where the rounding is left to the
// in-place reader: the dropped digits' 2^13 and the conversion's few, with room to spare.
constexpr uint64_t kRunNearHalf = uint64_t{1} << 14;

// The white space of the 64 bytes at `block` as a mask, the first byte lowest: a blank, or a
// byte from '\t' to '\r'. Other control bytes belong to a token, which the run then refuses.
__attribute__((target("avx2"))) inline uint64_t space_mask(const char* block) {
    const auto spaces = [](__m256i bytes) __attribute__((target("avx2"))) {
        const __m256i controls = _mm256_sub_epi8(bytes, _mm256_set1_epi8('\t'));
        const __m256i four = _mm256_set1_epi8('\r' - '\t');
        const __m256i space =
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')),
                            _mm256_cmpeq_epi8(_mm256_min_epu8(controls, four), controls));
        return static_cast<uint32_t>(_mm256_movemask_epi8(space));
    };
    const uint32_t low = spaces(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)));
    const uint32_t high = spaces(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)));
    return static_cast<uint64_t>(high) << 32 | low;
}

// The mask's positions plus `offset` stored at `ends`; returns how many. Four are stored
// whatever the mask holds, so the loop seldom branches on it: `ends` has room for 64.
__attribute__((target("bmi,popcnt"))) inline size_t list_mask(uint64_t mask, uint32_t offset,
                                                              uint32_t* ends) {
    const size_t found = static_cast<size_t>(__builtin_popcountll(mask));
    for (size_t i = 0; i < found; i += 4) {
        for (size_t j = 0; j < 4; ++j) {
            ends[i + j] = offset + static_cast<uint32_t>(_tzcnt_u64(mask));
            mask = _blsr_u64(mask);
        }
    }
    return found;
}

// The positions (from `base`) of the white space before `stop`, in order, until `want` are
// listed; up to 63 more may be stored, so `ends` has room for want + 63. The last block is the
// 64 bytes that end at `stop`, its bytes already listed masked off.
__attribute__((target("avx2,bmi,popcnt"))) size_t list_spaces(const char* base, const char* stop,
                                                              uint32_t* ends, size_t want) {
    if (stop - base < 64) return 0;
    size_t count = 0;
    const char* block = base;
    for (; count < want && stop - block >= 64; block += 64)
        count += list_mask(space_mask(block), static_cast<uint32_t>(block - base), ends + count);
    if (count < want && block < stop) {
        const char* last = stop - 64;
        const int listed = static_cast<int>(block - last);
        count += list_mask(space_mask(last) & (~uint64_t{0} << listed),
                           static_cast<uint32_t>(last - base), ends + count);
    }
    return count;
}

// The tokens of a batch as the conversion takes them, each field in its own array so that
// four tokens' codes load at once; three places more for the copies that fill a last group.
struct RunBatch {
    const char* fraction[kRunBatch + 3];  // the first fraction digit
    uint8_t digits[kRunBatch + 3];        // fraction digits, at most kRunDigits
    uint32_t code[kRunBatch + 3];         // the lead digit, kRunDropped, the sign in the top bit
};
// In a token's code: fraction digits past kRunDigits were dropped.
constexpr uint32_t kRunDropped = 16;

// Token i of the batch as [s, s + length) when it has the writer's -?d.ddd form.
__attribute__((target("avx2,bmi2"))) inline bool run_token(const char* s, uint32_t length,
                                                           RunBatch& batch, size_t i) {
    const int negative = *s == '-' ? 1 : 0;
    const int fraction = static_cast<int>(length) - negative - 2;
    // A token longer than its one 32-byte digit mask is none of the writer's.
    if (fraction < 1 || length >= 32 || s[negative + 1] != '.') return false;
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
    const uint32_t digit = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(offset, nine), nine)));
    // Within the token only the sign and the point are not digits.
    if (_bzhi_u32(~digit, length) != (static_cast<uint32_t>(negative) | 2u << negative))
        return false;
    batch.fraction[i] = s + negative + 2;
    batch.digits[i] = static_cast<uint8_t>(fraction < kRunDigits ? fraction : kRunDigits);
    batch.code[i] = static_cast<uint32_t>(s[negative] - '0') |
                    (fraction > kRunDigits ? kRunDropped : 0) |
                    static_cast<uint32_t>(negative) << 31;
    return true;
}

// How many of the `count` tokens from `base` (token i ends at ends[i]) are in the form, from
// the first on, each with the window from its start before `stop`; they go into `batch`.
__attribute__((target("avx2,bmi2"))) size_t check_batch(const char* base, const char* stop,
                                                        const uint32_t* ends, size_t count,
                                                        RunBatch& batch) {
    const ptrdiff_t last_start = (stop - base) - kModelRunWindow;
    size_t i = 0;
    for (uint32_t from = 0; i < count; from = ends[i++] + 1) {
        if (static_cast<ptrdiff_t>(from) > last_start ||
            !run_token(base + from, ends[i] - from, batch, i))
            break;
    }
    return i;
}

// The digits of token i's fraction, zero past its end, in a 128-bit lane.
__attribute__((target("avx2"))) inline __m128i fraction_digits(const RunBatch& batch, size_t i) {
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(batch.fraction[i]));
    const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(batch.digits[i])), index);
    return _mm_and_si128(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), keep);
}

// The floats of tokens i to i + 3 at `out`; returns a mask of those whose rounding was not
// certain.
__attribute__((target("avx2"))) inline int convert_four(const RunBatch& batch, size_t i,
                                                        float* out) {
    const __m256i first =
        _mm256_set_m128i(fraction_digits(batch, i + 1), fraction_digits(batch, i));
    const __m256i second =
        _mm256_set_m128i(fraction_digits(batch, i + 3), fraction_digits(batch, i + 2));
    // Digits to pairs, pairs to fours, fours to eights: each token's sixteen digits become its
    // first and second eight.
    const __m256i tens = _mm256_set1_epi16(0x010a);
    const __m256i hundreds = _mm256_set1_epi32(0x00010064);
    const __m256i fours =
        _mm256_packus_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(first, tens), hundreds),
                            _mm256_madd_epi16(_mm256_maddubs_epi16(second, tens), hundreds));
    const __m256i eights = _mm256_madd_epi16(fours, _mm256_set1_epi32((1 << 16) | 10000));
    // Lanes hold tokens 0, 2 then 1, 3: the first eights of all four, then the second eights.
    const __m256i ordered =
        _mm256_permutevar8x32_epi32(eights, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
    const __m256d high = _mm256_cvtepi32_pd(_mm256_castsi256_si128(ordered));
    const __m256d low = _mm256_cvtepi32_pd(_mm256_extracti128_si256(ordered, 1));
    const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(batch.code + i));
    const __m256d lead = _mm256_cvtepi32_pd(_mm_and_si128(codes, _mm_set1_epi32(kRunDropped - 1)));
    // high 10^8 is exact; the sum, the scaling and the lead each round once.
    const __m256d number = _mm256_add_pd(_mm256_mul_pd(high, _mm256_set1_pd(1e8)), low);
    const __m256d value = _mm256_add_pd(_mm256_mul_pd(number, _mm256_set1_pd(1e-16)), lead);
    // The bits below a float's last place, against one half.
    const __m256i below =
        _mm256_and_si256(_mm256_castpd_si256(value), _mm256_set1_epi64x((int64_t{1} << 29) - 1));
    const __m256i from = _mm256_sub_epi64(
        below, _mm256_set1_epi64x((int64_t{1} << 28) - static_cast<int64_t>(kRunNearHalf)));
    const __m256i near = _mm256_cmpeq_epi64(
        _mm256_and_si256(from, _mm256_set1_epi64x(~static_cast<int64_t>(2 * kRunNearHalf - 1))),
        _mm256_setzero_si256());
    // Dropped digits of a value below 10^-4 are too many of its last places.
    const __m256i dropped = _mm256_cvtepi32_epi64(_mm_cmpeq_epi32(
        _mm_and_si128(codes, _mm_set1_epi32(kRunDropped)), _mm_set1_epi32(kRunDropped)));
    const __m256d small = _mm256_cmp_pd(value, _mm256_set1_pd(1e-4), _CMP_LT_OQ);
    const __m256d unsure =
        _mm256_or_pd(_mm256_castsi256_pd(near), _mm256_and_pd(_mm256_castsi256_pd(dropped), small));
    const __m128 floats = _mm256_cvtpd_ps(value);
    const __m128i sign = _mm_and_si128(codes, _mm_set1_epi32(static_cast<int>(0x80000000u)));
    _mm_storeu_ps(out, _mm_or_ps(floats, _mm_castsi128_ps(sign)));
    return _mm256_movemask_pd(unsure);
}

// Tokens `batch` holds `count` of into `out`, four at a time; returns how many were taken, from
// the first on: all but where the in-place reader refuses one whose rounding it decides.
__attribute__((target("avx2"))) size_t convert_batch(const char* base, const uint32_t* ends,
                                                     RunBatch& batch, size_t count, float* out) {
    for (size_t j = count; j % 4 != 0; ++j) {
        batch.fraction[j] = batch.fraction[0];
        batch.digits[j] = batch.digits[0];
        batch.code[j] = batch.code[0];
    }
    for (size_t i = 0; i < count; i += 4) {
        // A whole group goes straight to `out`; a short one through `values`.
        float values[4];
        const size_t group = std::min<size_t>(count - i, 4);
        float* const to = group == 4 ? out + i : values;
        for (int redo = convert_four(batch, i, to) & ((1 << group) - 1); redo != 0;
             redo &= redo - 1) {
            const size_t k = i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(redo)));
            const char* s = base + (k == 0 ? 0 : ends[k - 1] + 1);
            if (!parse_model_float_in_place(std::string_view(s, base + ends[k] - s), to[k - i])) {
                if (to == values) std::memcpy(out + i, values, (k - i) * sizeof(float));
                return k;
            }
        }
        if (to == values) std::memcpy(out + i, values, group * sizeof(float));
    }
    return count;
}

size_t float_run_avx2(const char*& at, const char* stop, float* out, size_t n) {
    const char* start = at;
    size_t done = 0;
    uint32_t ends[kRunBatch + 63];
    RunBatch batch;
    // The first batch is small, so that a run which ends at once (a file of other forms) lists
    // few tokens in vain; each full batch doubles the next.
    size_t size = 4;
    while (done < n) {
        const size_t want = std::min(n - done, size);
        size = std::min(2 * size, kRunBatch);
        const size_t listed = std::min(list_spaces(start, stop, ends, want), want);
        const size_t valid = check_batch(start, stop, ends, listed, batch);
        const size_t taken = convert_batch(start, ends, batch, valid, out + done);
        if (taken == 0) break;
        done += taken;
        start += ends[taken - 1] + 1;
        if (taken < listed) break;
    }
    at = start;
    return done;
}
#endif

}  // namespace

size_t read_model_float_run(const char*& at, const char* stop, float* out, size_t n) {
#ifdef QUORVEL_MODEL_X86_LANES
    static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    if (avx2) return float_run_avx2(at, stop, out, n);
#else
    (void)stop;
    (void)out;
    (void)n;
#endif
    (void)at;
    return 0;
}

}  // namespace quorvel
