#version 450
// Element-wise two-operand kernel: c = a op b, one invocation per element.
// Operation codes: 0 add, 1 subtract, 2 multiply, 3 divide (0 where the divisor is 0). A NaN
// result is written as the one NaN.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer InputA { float a[]; };
layout(std430, set = 0, binding = 1) readonly buffer InputB { float b[]; };
layout(std430, set = 0, binding = 2) writeonly buffer OutputC { float c[]; };

layout(push_constant) uniform PushConstants {
    uint count;
    uint op_type;
} pc;

#include "element_index.glsl"
#include "float_math.glsl"

void main() {
    uint idx = element_index();
    if (idx >= pc.count) return;
    float va = a[idx];
    float vb = b[idx];
    float result = 0.0;
    switch (pc.op_type) {
        case 0u: result = va + vb; break;
        case 1u: result = va - vb; break;
        case 2u: result = va * vb; break;
        case 3u: result = (vb == 0.0) ? 0.0 : va / vb; break;
        default: result = 0.0; break;
    }
    c[idx] = one_nan(result);
}
