// Single-precision exp, e^x - 1 and log built from additions, multiplications and bit
// operations only, so they hold to about one unit in the last place on any device; the built-in
// exp and log may be off by many units (exp by 3 + 2|x| of them), and tanh from them cancels
// near 0. Every function keeps NaN, infinities and subnormal results as the C library does.

const float LOG2E = 1.44269502;
// ln 2 in two parts: k * LN2_HI is exact for every |k| below 2^9.
const float LN2_HI = 0.693145751953125;
const float LN2_LO = 1.42860677e-06;
// e^x rounds to infinity above this and to 0 below the other.
const float EXP_OVERFLOW = 88.7228394;
const float EXP_UNDERFLOW = -103.972084;

bool is_nan(float x) {
    return (floatBitsToUint(x) & 0x7fffffffu) > 0x7f800000u;
}

// The NaN every element-wise kernel writes, the quiet NaN with its sign clear, as the host's:
// a NaN operand's sign (a negated constant, a negated element) never shows.
float one_nan(float x) {
    return is_nan(x) ? uintBitsToFloat(0x7fc00000u) : x;
}

float positive_infinity() {
    return uintBitsToFloat(0x7f800000u);
}

// 2^k for -126 <= k <= 127.
float power_of_two(int k) {
    return uintBitsToFloat(uint(k + 127) << 23);
}

// y 2^k in two exact steps, so that k may run from -150 to 128 and a subnormal result is
// rounded once.
float scale_by_power_of_two(float y, int k) {
    int half_k = k / 2;
    precise float once = y * power_of_two(half_k);
    return once * power_of_two(k - half_k);
}

// x = k ln2 + r with |r| <= ln2 / 2 (for |x| below EXP_OVERFLOW and above EXP_UNDERFLOW).
float reduce_by_ln2(float x, out int k) {
    float kf = roundEven(x * LOG2E);
    k = int(kf);
    precise float r = (x - kf * LN2_HI) - kf * LN2_LO;
    return r;
}

// e^r - 1 for |r| <= ln2 / 2 as r + r^2 q(r), the Taylor series to r^9 (what is left out is
// below 1e-9 of it), so that small values keep every digit.
float reduced_expm1(float r) {
    precise float q = 1.0 / 362880.0;
    q = q * r + 1.0 / 40320.0;
    q = q * r + 1.0 / 5040.0;
    q = q * r + 1.0 / 720.0;
    q = q * r + 1.0 / 120.0;
    q = q * r + 1.0 / 24.0;
    q = q * r + 1.0 / 6.0;
    q = q * r + 0.5;
    precise float result = r + (r * r) * q;
    return result;
}

float exp_accurate(float x) {
    if (is_nan(x)) return x;
    if (x > EXP_OVERFLOW) return positive_infinity();
    if (x < EXP_UNDERFLOW) return 0.0;
    int k;
    float r = reduce_by_ln2(x, k);
    precise float y = 1.0 + reduced_expm1(r);
    return scale_by_power_of_two(y, k);
}

// e^x - 1 for 0 <= x <= 2 TANH_SATURATION: 2^k (e^r - 1) + (2^k - 1), both parts exact but
// the last addition.
float expm1_accurate(float x) {
    int k;
    float r = reduce_by_ln2(x, k);
    float scale = power_of_two(k);
    precise float result = scale * reduced_expm1(r) + (scale - 1.0);
    return result;
}

// Coefficients of log(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)) with s = f / (2 + f).
const float LG1 = 0.666666627;
const float LG2 = 0.400009722;
const float LG3 = 0.284987867;
const float LG4 = 0.242790788;
// ln 2 in two parts for log: k * LOG_LN2_HI is exact for every exponent k.
const float LOG_LN2_HI = 0.693138123;
const float LOG_LN2_LO = 9.05800061e-06;

float log_accurate(float x) {
    if (is_nan(x)) return x;
    if (x == 0.0) return -positive_infinity();
    if (x < 0.0) return uintBitsToFloat(0x7fc00000u);
    if (x == positive_infinity()) return x;
    int bits = floatBitsToInt(x);
    int k = 0;
    if (bits < 0x00800000) {  // subnormal: scaled by 2^25 exactly
        k = -25;
        bits = floatBitsToInt(x * 33554432.0);
    }
    k += (bits >> 23) - 127;
    bits &= 0x007fffff;
    // The mantissa goes to [sqrt(2)/2, sqrt(2)), the exponent taking the difference.
    int above = (bits + 0x4afb20) & 0x00800000;
    float m = intBitsToFloat(bits | (above ^ 0x3f800000));
    k += above >> 23;
    precise float f = m - 1.0;
    precise float s = f / (2.0 + f);
    precise float z = s * s;
    precise float w = z * z;
    precise float r = z * (LG1 + w * LG3) + w * (LG2 + w * LG4);
    float dk = float(k);
    // Two arrangements of the same sum, each where it loses least.
    if (((bits - 0x30a3d0) | (0x35c288 - bits)) > 0) {
        precise float hfsq = 0.5 * f * f;
        precise float result = dk * LOG_LN2_HI - ((hfsq - (s * (hfsq + r) + dk * LOG_LN2_LO)) - f);
        return result;
    }
    precise float result = dk * LOG_LN2_HI - ((s * (f - r) - dk * LOG_LN2_LO) - f);
    return result;
}
