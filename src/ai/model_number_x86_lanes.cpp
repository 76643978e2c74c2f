// The x86 vector lanes that speed up the model file's number text, and the choice of them at
// run time: the list formatter eight floats at a time in AVX-512 registers or four in AVX2 ones,
// then runs of the writer's fraction form read in AVX2 registers. Each gives byte for byte, and
// float for float, what the reference path of model_number_text.cpp gives, which machines
// without the lanes run.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ai/model_number_shared.h"
#include "ai/model_number_text.h"

#ifdef QUORVEL_X86_PATHS
#define QUORVEL_MODEL_X86_LANES 1
#include <immintrin.h>
#endif

namespace quorvel {

using namespace model_number;

namespace {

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

// The seventeen-digit integers D of four floats, scaled by their table entries: with `w2k`
// the chosen scale's second word (the decimal exponent high) and, set in `unsettled`, the lanes
// that cannot settle the rounding: zero, subnormal and non-finite floats, a fraction near one
// half, a rounding up to 10^17.
__attribute__((target("avx2"), always_inline)) inline void scaled_four_avx2(
    const float* values, __m128i bits, __m256i& d, __m256i& w2k, __m256i& unsettled) {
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
    __m256i w01;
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
    d = _mm256_add_epi64(raw, up);
    unsettled = _mm256_or_si256(
        _mm256_or_si256(near_half, _mm256_cvtepi32_epi64(special)),
        _mm256_cmpeq_epi64(d, _mm256_set1_epi64x(static_cast<long long>(kPow10_17))));
}

// D's first digit as a number, returned, and the sixteen after it in ASCII at `to.digits` with
// their zeros marked in `to.zeros`.
__attribute__((target("avx2"), always_inline)) inline __m256i digits_four_avx2(__m256i d,
                                                                               FourDigits& to) {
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
    return lead;
}

// The rest of what laying the four out needs: which lanes settled, which take the 0.0ddd form
// and its first eight bytes, each first digit's character, where the fraction digits start and
// the decimal exponent.
__attribute__((target("avx2"), always_inline)) inline void forms_four_avx2(
    __m128i bits, __m256i w2k, __m256i lead, __m256i unsettled, FourDigits& to) {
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

// The digits of four floats, all in lanes but for finding each one's table entry.
__attribute__((target("avx2"))) inline void four_digits_avx2(const float* values, FourDigits& to) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    __m256i d, w2k, unsettled;
    scaled_four_avx2(values, bits, d, w2k, unsettled);
    const __m256i lead = digits_four_avx2(d, to);
    forms_four_avx2(bits, w2k, lead, unsettled, to);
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

// The steps of the four lanes' `scaled_four_avx2`, `digits_four_avx2` and `forms_four_avx2`
// for eight values, into two groups of four.
QUORVEL_AVX512_TARGET __attribute__((always_inline)) inline void scaled_eight_avx512(
    const float* values, __m256i bits, __m512i& d, __m512i& w2k, __mmask8& unsettled) {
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
    w2k = _mm512_mask_blend_epi64(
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
    d = _mm512_add_epi64(raw, up);
    unsettled = near_half | special |
                _mm512_cmpeq_epi64_mask(d, _mm512_set1_epi64(static_cast<long long>(kPow10_17)));
}

QUORVEL_AVX512_TARGET __attribute__((always_inline)) inline __m512i digits_eight_avx512(
    __m512i d, FourDigits& low_four, FourDigits& high_four) {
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
    return lead;
}

QUORVEL_AVX512_TARGET __attribute__((always_inline)) inline void forms_eight_avx512(
    __m256i bits, __m512i w2k, __m512i lead, __mmask8 unsettled, FourDigits& low_four,
    FourDigits& high_four) {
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

// Eight values' digits into two groups of four.
QUORVEL_AVX512_TARGET inline void eight_digits_avx512(const float* values, FourDigits& low_four,
                                                      FourDigits& high_four) {
    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
    __m512i d, w2k;
    __mmask8 unsettled;
    scaled_eight_avx512(values, bits, d, w2k, unsettled);
    const __m512i lead = digits_eight_avx512(d, low_four, high_four);
    forms_eight_avx512(bits, w2k, lead, unsettled, low_four, high_four);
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

namespace {
using FloatList = char* (*)(const float*, size_t, char*);
#ifndef QUORVEL_MODEL_X86_LANES
constexpr FloatList float_list_avx2 = float_list_plain;
constexpr FloatList float_list_avx512 = float_list_plain;
#endif
constexpr FloatList float_list_generic = float_list_plain;

// In the order of the paths' list.
constexpr FloatList kFloatLists[] = {
#define QUORVEL_LIST_ENTRY(path) float_list_##path,
    QUORVEL_CPU_PATHS(QUORVEL_LIST_ENTRY)
#undef QUORVEL_LIST_ENTRY
};
}  // namespace

char* format_model_float_list(const float* values, size_t count, char* out, CpuPath path) {
    return path_entry(kFloatLists, path)(values, count, out);
}

size_t read_model_float_run(const char*& at, const char* stop, float* out, size_t n) {
#ifdef QUORVEL_MODEL_X86_LANES
    if (cpu_path() >= CpuPath::avx2) return float_run_avx2(at, stop, out, n);
#else
    (void)stop;
    (void)out;
    (void)n;
#endif
    (void)at;
    return 0;
}

}  // namespace quorvel
