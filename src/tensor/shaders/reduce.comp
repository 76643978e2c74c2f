#version 450
// Reduction of up to 256 elements per workgroup into c[workgroup]: tree reduction in workgroup
// memory. Operation codes: 0 sum, 1 minimum, 2 maximum. A NaN sum is written as the host's one
// NaN.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer InputA { float a[]; };
layout(std430, set = 0, binding = 1) writeonly buffer OutputC { float c[]; };

layout(push_constant) uniform PushConstants {
    uint count;
    uint op_type;
} pc;

#include "float_math.glsl"

shared float sdata[256];

float identity_of(uint op) {
    if (op == 1u) return 1e30;
    if (op == 2u) return -1e30;
    return 0.0;
}

float combine(uint op, float x, float y) {
    if (op == 0u) return x + y;
    if (op == 1u) return min(x, y);
    if (op == 2u) return max(x, y);
    return x;
}

void main() {
    uint tid = gl_LocalInvocationID.x;
    uint gid = gl_GlobalInvocationID.x;
    sdata[tid] = (gid < pc.count) ? a[gid] : identity_of(pc.op_type);
    barrier();
    for (uint s = 128u; s > 0u; s >>= 1u) {
        if (tid < s) {
            sdata[tid] = combine(pc.op_type, sdata[tid], sdata[tid + s]);
        }
        barrier();
    }
    if (tid == 0u) {
        c[gl_WorkGroupID.x] = pc.op_type == 0u ? one_nan(sdata[0]) : sdata[0];
    }
}
