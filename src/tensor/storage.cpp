// Names and sizes of element types and devices, and the host storage backend: large blocks on
// huge pages, and the freed large blocks it keeps for reuse.
#include "tensor/storage.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/sanitized_build.h"

namespace quorvel {

namespace {
// Host blocks are aligned to a cache line so that the vector kernels never split one.
constexpr std::align_val_t kHostBlockAlignment{64};
// Blocks from this size on sit on huge-page boundaries and ask for huge pages, as NumPy's do.
// Where the host shadows a virtual machine's page tables every small page's first touch traps
// (a fresh 20 MiB result: 76 ms in small pages, 1 to 32 ms in huge ones); where freed memory
// goes back to the host a fresh huge page costs more than its small pages (a chain over 1e7
// floats: 375 ms against 165), but a bounded factor, and kept blocks are not faulted again.
constexpr size_t kHugeBlockBytes = size_t{4} << 20;
constexpr size_t kHugePageBytes = size_t{2} << 20;

template <typename T>
void fill_as(void* ptr, size_t count, T value) {
    std::fill_n(static_cast<T*>(ptr), count, value);
}

// Freed blocks from this size on are kept for the next result of the same size: a fresh block
// of that size comes from the system as untouched pages, each faulted in at its first write,
// while a kept one is already resident. Smaller blocks the allocator itself reuses well.
constexpr size_t kKeptBlockMinBytes = size_t{256} << 10;
// At most this much freed memory is kept; beyond it freed blocks go back to the system.
constexpr size_t kKeptBytesLimit = size_t{256} << 20;
// At most this many blocks are kept, so that a lookup stays a short scan.
constexpr size_t kKeptBlocksLimit = 32;

// The address sanitizer should see every block's release.
constexpr bool kKeepsBlocks = !kAddressSanitized;

std::align_val_t block_alignment(size_t bytes) {
    return bytes >= kHugeBlockBytes ? std::align_val_t{kHugePageBytes} : kHostBlockAlignment;
}

void* fresh_block(size_t bytes) {
    void* block = ::operator new(bytes, block_alignment(bytes));
#if defined(MADV_HUGEPAGE)
    // Only advice: without huge pages the block works the same.
    if (bytes >= kHugeBlockBytes) madvise(block, bytes & ~(kHugePageBytes - 1), MADV_HUGEPAGE);
#endif
    return block;
}

void release_block(void* block, size_t bytes) {
    ::operator delete(block, block_alignment(bytes));
}

// Freed large blocks by exact size, most recent last. Never destroyed, so that tensors freed
// during exit still find it.
class KeptBlocks {
  public:
    static KeptBlocks& instance() {
        static KeptBlocks* const kept = new KeptBlocks;
        return *kept;
    }
    void* take(size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = blocks_.size(); i-- > 0;) {
            if (blocks_[i].bytes == bytes) {
                void* block = blocks_[i].block;
                blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i));
                kept_bytes_ -= bytes;
                return block;
            }
        }
        return nullptr;
    }
    // Keeps the block, dropping the oldest kept ones to stay within the limits; a block above
    // the byte limit itself is released at once.
    void give(void* block, size_t bytes) {
        std::vector<Kept> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (bytes > kKeptBytesLimit) {
                dropped.push_back({block, bytes});
            } else {
                while (!blocks_.empty() && (kept_bytes_ + bytes > kKeptBytesLimit ||
                                            blocks_.size() >= kKeptBlocksLimit)) {
                    dropped.push_back(blocks_.front());
                    kept_bytes_ -= blocks_.front().bytes;
                    blocks_.erase(blocks_.begin());
                }
                blocks_.push_back({block, bytes});
                kept_bytes_ += bytes;
            }
        }
        for (const Kept& k : dropped) release_block(k.block, k.bytes);
    }

  private:
    struct Kept {
        void* block;
        size_t bytes;
    };
    std::mutex mutex_;
    std::vector<Kept> blocks_;
    size_t kept_bytes_ = 0;
};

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
    if (bytes < kKeptBlockMinBytes || !kKeepsBlocks) {
        return std::shared_ptr<void>(fresh_block(bytes),
                                     [bytes](void* p) { release_block(p, bytes); });
    }
    void* block = KeptBlocks::instance().take(bytes);
    if (!block) block = fresh_block(bytes);
    return std::shared_ptr<void>(block,
                                 [bytes](void* p) { KeptBlocks::instance().give(p, bytes); });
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
