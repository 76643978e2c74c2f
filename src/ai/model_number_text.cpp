// The real numbers of the model file as text, as every machine makes and reads them. First the
// exact seventeen-digit formatter for any double (128-bit integer arithmetic, the C++ library's
// for what that does not hold); then the float formatter, which scales with one table power and
// hands the rare values it cannot round for certain to the exact one, and the plain list
// formatter (two values at a time); then the readers: the general one, and for floats two quick
// paths that share one proven conversion (plain decimals of up to 19 significant digits, and the
// writer's own fraction form read in whole words), with the general reader behind them. The
// tables and the digits' layout are in ai/model_number_shared.h; the x86 vector lanes that
// speed up the list formatter and the reading of runs, and the choice of them at run time, in
// model_number_x86_lanes.cpp.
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

#include "ai/model_number_shared.h"

namespace quorvel {

using namespace model_number;

namespace {

// ---- the seventeen-digit general form, exact ------------------------------------------------
// A value v = m 2^e is scaled to the 17-digit integer D = round(v 10^s) exactly in 128-bit
// integers, which covers every float and the doubles of ordinary size; the rest (tiny and huge
// doubles, zero and the non-finite values) go to the C++ library's exact formatter, which the
// fast path matches digit for digit.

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

namespace model_number {

// Values each by themselves: what is left over from whole groups of two, four or eight.
char* float_list_rest(const float* values, size_t count, char* out) {
    for (size_t i = 0; i < count; ++i) {
        *out = ' ';
        out = format_model_float(values[i], out + 1);
    }
    return out;
}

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

}  // namespace model_number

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

}  // namespace quorvel
