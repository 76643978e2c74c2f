#version 450
// Element-wise map kernel: c = f(a), one invocation per element.
// Operation codes: 0 relu, 1 sigmoid, 2 tanh, 3 exp, 4 log (floored at 1e-12), 5 negate,
// 6 add scalar, 7 multiply by scalar, 8 absolute value. `param` is reserved.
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

// tanh through exponentials overflows to inf/inf (NaN) for large magnitudes; in single precision
// tanh is exactly +-1 well before 15.
const float TANH_ARGUMENT_LIMIT = 15.0;

void main() {
    uint idx = element_index();
    if (idx >= pc.count) return;
    float v = a[idx];
    float result = 0.0;
    switch (pc.op_type) {
        case 0u: result = max(0.0, v); break;
        case 1u: result = 1.0 / (1.0 + exp(-v)); break;
        case 2u: result = tanh(clamp(v, -TANH_ARGUMENT_LIMIT, TANH_ARGUMENT_LIMIT)); break;
        case 3u: result = exp(v); break;
        case 4u: result = log(max(1e-12, v)); break;
        case 5u: result = -v; break;
        case 6u: result = v + pc.scalar; break;
        case 7u: result = v * pc.scalar; break;
        case 8u: result = abs(v); break;
        default: result = 0.0; break;
    }
    c[idx] = result;
}
