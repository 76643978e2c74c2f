// Names and sizes of element types and devices, and the host storage backend.
#include "tensor/storage.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorvel {

namespace {
// Host blocks are aligned to a cache line so that the vector kernels never split one.
constexpr std::align_val_t kHostBlockAlignment{64};
// Blocks from this size on sit on huge-page boundaries and ask for huge pages: a fresh result
// of millions of elements then costs a few page faults instead of thousands.
constexpr size_t kHugeBlockBytes = size_t{4} << 20;
constexpr std::align_val_t kHugePageAlignment{size_t{2} << 20};

template <typename T>
void fill_as(void* ptr, size_t count, T value) {
    std::fill_n(static_cast<T*>(ptr), count, value);
}
}  // namespace

std::string dtype_to_string(DType dtype) {
    switch (dtype) {
        case DType::Float64:
            return "float64";
        case DType::Int32:
            return "int32";
        case DType::Int64:
            return "int64";
        default:
            return "float32";
    }
}

size_t dtype_size(DType dtype) {
    return dtype == DType::Float64 || dtype == DType::Int64 ? 8 : 4;
}

std::string device_to_string(Device device) {
    switch (device) {
        case Device::GPU:
            return "gpu";
        case Device::CUDA:
            return "cuda";
        case Device::MPS:
            return "mps";
        case Device::Auto:
            return "auto";
        case Device::Custom:
            return "custom";
        default:
            return "cpu";
    }
}

CPUTensorBackend& CPUTensorBackend::instance() {
    static CPUTensorBackend backend;
    return backend;
}

std::shared_ptr<void> CPUTensorBackend::allocate(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes >= kHugeBlockBytes) {
        void* block = ::operator new(bytes, kHugePageAlignment);
#if defined(MADV_HUGEPAGE)
        // Only advice: without huge pages the block works the same.
        madvise(block, bytes & ~((size_t{2} << 20) - 1), MADV_HUGEPAGE);
#endif
        return std::shared_ptr<void>(block,
                                     [](void* p) { ::operator delete(p, kHugePageAlignment); });
    }
    void* block = ::operator new(bytes, kHostBlockAlignment);
    return std::shared_ptr<void>(block, [](void* p) { ::operator delete(p, kHostBlockAlignment); });
}

void CPUTensorBackend::copy(void* dst, const void* src, size_t bytes) {
    if (dst && src && bytes) std::memcpy(dst, src, bytes);
}

void CPUTensorBackend::fill(void* ptr, size_t count, double value, DType dtype) {
    if (!ptr || count == 0) return;
    switch (dtype) {
        case DType::Float32:
            fill_as(ptr, count, static_cast<float>(value));
            return;
        case DType::Float64:
            fill_as(ptr, count, value);
            return;
        case DType::Int32:
            fill_as(ptr, count, saturate_to_int32(value));
            return;
        case DType::Int64:
            fill_as(ptr, count, saturate_to_int64(value));
            return;
    }
}

}  // namespace quorvel
