// The embedded GPU kernels: one list of (name, storage-buffer bindings, push-constant bytes), and
// the SPIR-V word arrays that the build compiles from src/tensor/shaders/<name>.comp.
#pragma once

#include <cstddef>
#include <cstdint>

// X(name, bindings, push_bytes); the name is the kernel's cache key and its shader's file name.
#define QUORVEL_GPU_KERNELS(X) \
    X(eltwise_binary, 3, 8)    \
    X(eltwise_unary, 2, 16)    \
    X(matmul, 3, 12)           \
    X(reduce, 2, 8)            \
    X(optimizer, 4, 32)

namespace quorvel::gpu_shaders {

// <name>_spv holds the words; <name>_spv_size is its size in bytes.
#define QUORVEL_DECLARE_GPU_SHADER(name, bindings, push_bytes) \
    extern const uint32_t name##_spv[];                        \
    extern const size_t name##_spv_size;
QUORVEL_GPU_KERNELS(QUORVEL_DECLARE_GPU_SHADER)
#undef QUORVEL_DECLARE_GPU_SHADER

}  // namespace quorvel::gpu_shaders
