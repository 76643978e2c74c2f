#version 450
// Matrix product C = A B of row-major A (M x K) and B (K x N), one 16 x 16 tile of C per
// workgroup; each tile of A and B is loaded once into workgroup memory. A NaN is written as the
// host's one NaN.
#extension GL_GOOGLE_include_directive : require

layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, set = 0, binding = 0) readonly buffer MatrixA { float a[]; };
layout(std430, set = 0, binding = 1) readonly buffer MatrixB { float b[]; };
layout(std430, set = 0, binding = 2) writeonly buffer MatrixC { float c[]; };

layout(push_constant) uniform PushConstants {
    uint M;
    uint K;
    uint N;
} pc;

#include "float_math.glsl"

const uint TILE = 16u;
shared float tileA[TILE][TILE];
shared float tileB[TILE][TILE];

void main() {
    uint row = gl_GlobalInvocationID.y;
    uint col = gl_GlobalInvocationID.x;
    uint lx = gl_LocalInvocationID.x;
    uint ly = gl_LocalInvocationID.y;
    float sum = 0.0;
    uint tiles = (pc.K + TILE - 1u) / TILE;
    // Invocations outside C still load zeros and meet every barrier.
    for (uint t = 0u; t < tiles; ++t) {
        uint ka = t * TILE + lx;
        uint kb = t * TILE + ly;
        tileA[ly][lx] = (row < pc.M && ka < pc.K) ? a[row * pc.K + ka] : 0.0;
        tileB[ly][lx] = (kb < pc.K && col < pc.N) ? b[kb * pc.N + col] : 0.0;
        barrier();
        for (uint k = 0u; k < TILE; ++k) {
            sum += tileA[ly][k] * tileB[k][lx];
        }
        barrier();
    }
    if (row < pc.M && col < pc.N) {
        c[row * pc.N + col] = one_nan(sum);
    }
}
