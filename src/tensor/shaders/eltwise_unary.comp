#version 450
// Element-wise map kernel: c = f(a), one invocation per element, each giving the host's double
// result rounded to float (infinities, signed zeros and subnormals included), and a NaN as the
// host's one NaN.
// Operation codes: 0 relu, 1 sigmoid, 2 tanh, 3 exp, 4 log, 5 negate, 6 add scalar,
// 7 multiply by scalar, 8 absolute value. For log, `scalar` is the floor as the largest float
// not above it and `param` the logarithm of the floor itself; adding takes the constant as
// `scalar` plus `param`, the float nearest what rounding it to `scalar` left out.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer InputA { float a[]; };
layout(std430, set = 0, binding = 1) writeonly buffer OutputC { float c[]; };

layout(push_constant) uniform PushConstants {
    uint count;
    uint op_type;
    float scalar;
    float param;
} pc;

#include "element_index.glsl"
#include "float_math.glsl"

// Below this magnitude tanh x rounds to x; above the other it rounds to +-1.
const float TANH_IDENTITY = 2.44140625e-4;  // 2^-12
const float TANH_SATURATION = 10.0;

// q / (d + err) for a denominator carried as the float d plus a small exact remainder err: the
// quotient corrected to first order, so that rounding the denominator costs nothing.
float divide_by_sum(float q, float d, float err) {
    precise float quotient = q / d;
    precise float corrected = quotient - quotient * (err / d);
    return corrected;
}

// tanh |x| from e = e^{2|x|} - 1: e / (e + 2), or 1 - 2 / (e + 2) once e passes 2, each with
// the sum e + 2 kept exactly in two parts.
float tanh_accurate(float x) {
    float magnitude = abs(x);
    if (is_nan(x) || magnitude < TANH_IDENTITY) return x;
    if (magnitude > TANH_SATURATION) return sign(x);
    float e = expm1_accurate(2.0 * magnitude);
    precise float d = e + 2.0;
    precise float t;
    if (e < 2.0) {
        precise float err = e - (d - 2.0);
        t = divide_by_sum(e, d, err);
    } else {
        precise float err = 2.0 - (d - e);
        t = 1.0 - divide_by_sum(2.0, d, err);
    }
    return x < 0.0 ? -t : t;
}

// 1 / (e^-x + 1), written as e^x / (1 + e^x) for negative x so that e^-x cannot overflow
// while the result is still a subnormal float; 1 + e is kept exactly in two parts.
float sigmoid_accurate(float x) {
    if (is_nan(x)) return x;
    float e = exp_accurate(-abs(x));
    precise float d = 1.0 + e;
    precise float err = e - (d - 1.0);
    return divide_by_sum(x >= 0.0 ? 1.0 : e, d, err);
}

// c + x for the constant carried as hi + lo: the sum x + hi with its rounding error, then lo.
float add_constant(float x, float hi, float lo) {
    precise float s = x + hi;
    precise float back = s - x;
    precise float err = (x - (s - back)) + (hi - back);
    precise float tail = err + lo;
    if (is_nan(tail) || tail == 0.0) return s;
    precise float result = s + tail;
    return result;
}

// Greater-than is false for NaN, so a NaN element takes the floor as on the host.
float log_floored(float x) {
    return x > pc.scalar ? log_accurate(x) : pc.param;
}

// Sign bits are moved as bits: arithmetic might flush a subnormal to zero.
float relu_bits(float x) {
    uint bits = floatBitsToUint(x);
    return (bits > 0u && bits <= 0x7f800000u) ? x : 0.0;
}

void main() {
    uint idx = element_index();
    if (idx >= pc.count) return;
    float v = a[idx];
    float result = 0.0;
    switch (pc.op_type) {
        case 0u: result = relu_bits(v); break;
        case 1u: result = sigmoid_accurate(v); break;
        case 2u: result = tanh_accurate(v); break;
        case 3u: result = exp_accurate(v); break;
        case 4u: result = log_floored(v); break;
        case 5u: result = uintBitsToFloat(floatBitsToUint(v) ^ 0x80000000u); break;
        case 6u: result = add_constant(v, pc.scalar, pc.param); break;
        case 7u: result = v * pc.scalar; break;
        case 8u: result = uintBitsToFloat(floatBitsToUint(v) & 0x7fffffffu); break;
        default: result = 0.0; break;
    }
    c[idx] = one_nan(result);
}
