// The replaceable global operator new and delete over a per-thread cache of freed small
// blocks (see block_cache.h). Blocks are grouped in steps of the C library's own sizes (a
// header word and a multiple of 16 bytes), so that a request costs the block it always did;
// a block of a step was asked of malloc at the step's room (room_of), so any block of a step
// serves any request of it. Ordered: the cache, its set-up and release, then the operators.
#include "platform/block_cache.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/sanitized_build.h"

namespace quorvel {

#ifndef QUORVEL_ADDRESS_SANITIZED

namespace {

// The C library's blocks: a header word, then room up to the next multiple of 16 bytes, and
// never less than kSmallestBlock in all. Steps follow that, so that a request rounded up to
// its step's room costs no more memory than before.
constexpr size_t kSizeStep = 16;
constexpr size_t kHeaderBytes = 8;
constexpr size_t kSmallestBlock = 32;

constexpr size_t step_of(size_t bytes) {
    const size_t block = (bytes + kHeaderBytes + kSizeStep - 1) / kSizeStep * kSizeStep;
    return (block < kSmallestBlock ? kSmallestBlock : block) / kSizeStep;
}
constexpr size_t room_of(size_t step) {
    return step * kSizeStep - kHeaderBytes;
}
constexpr size_t kStepCount = step_of(kLargestCachedBlock) + 1;

struct FreeBlock {
    FreeBlock* next;
};

enum class CacheState : uint8_t { Unset, Keeping, Ended };

// Trivial, so that reaching it costs one thread-local address and no guard. What may still
// be kept is counted down, not what is kept up: a release then asks one test of each bound,
// and both bounds are 0 before the thread's first release and after its end, so that those
// states take the slow path with no test of their own.
struct BlockCache {
    FreeBlock* heads[kStepCount];
    uint32_t step_room[kStepCount];
    size_t room;
    CacheState state;
};
constinit thread_local BlockCache cache{};
static_assert(kCachedBytesPerSize <= UINT32_MAX, "a step's room is counted in 32 bits");

void release_all(BlockCache& kept) {
    for (size_t step = 0; step < kStepCount; ++step) {
        while (FreeBlock* block = kept.heads[step]) {
            kept.heads[step] = block->next;
            std::free(block);
        }
        kept.step_room[step] = 0;
    }
    kept.room = 0;
}

// Gives the thread's blocks back when it ends; later releases go straight to the library.
struct CacheOwner {
    ~CacheOwner() {
        release_all(cache);
        cache.state = CacheState::Ended;
    }
};

[[gnu::noinline]] void start_keeping() {
    static thread_local CacheOwner owner;
    (void)owner;
    for (uint32_t& room : cache.step_room) room = static_cast<uint32_t>(kCachedBytesPerSize);
    cache.room = kCachedBytesPerThread;
    cache.state = CacheState::Keeping;
}

[[gnu::noinline]] void* allocate_from_library(size_t bytes) {
    while (true) {
        if (void* block = std::malloc(bytes)) return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

inline void* allocate(size_t bytes) {
    if (bytes <= kLargestCachedBlock) [[likely]] {
        const size_t step = step_of(bytes);
        BlockCache& kept = cache;
        if (FreeBlock* block = kept.heads[step]) {
            kept.heads[step] = block->next;
            kept.step_room[step] += static_cast<uint32_t>(room_of(step));
            kept.room += room_of(step);
            return block;
        }
        return allocate_from_library(room_of(step));
    }
    return allocate_from_library(bytes);
}

void keep(BlockCache& kept, void* block, size_t step) {
    const size_t bytes = room_of(step);
    auto* free_block = static_cast<FreeBlock*>(block);
    free_block->next = kept.heads[step];
    kept.heads[step] = free_block;
    kept.step_room[step] -= static_cast<uint32_t>(bytes);
    kept.room -= bytes;
}

// A release that finds no room: the first of the thread, one after its end, or one past a bound.
[[gnu::noinline]] void keep_or_free_slowly(void* block, size_t step) {
    if (cache.state == CacheState::Unset) {
        start_keeping();
        keep(cache, block, step);
        return;
    }
    std::free(block);
}

inline void keep_or_free(void* block, size_t step) {
    BlockCache& kept = cache;
    const size_t bytes = room_of(step);
    if (kept.step_room[step] < bytes || kept.room < bytes) [[unlikely]] {
        keep_or_free_slowly(block, step);
        return;
    }
    keep(kept, block, step);
}

// A release that knows the size the block was asked at.
inline void deallocate(void* block, size_t bytes) {
    if (!block) return;
    if (bytes > kLargestCachedBlock) {
        std::free(block);
        return;
    }
    keep_or_free(block, step_of(bytes));
}

// A release without the size: the block's room tells its step (the largest whose room it
// holds; a block the library made larger than asked serves that step as well).
inline void deallocate(void* block) {
    if (!block) return;
    const size_t step = (malloc_usable_size(block) + kHeaderBytes) / kSizeStep;
    if (step < step_of(0) || step >= kStepCount) {
        std::free(block);
        return;
    }
    keep_or_free(block, step);
}

}  // namespace

size_t cached_block_bytes() {
    return cache.state == CacheState::Keeping ? kCachedBytesPerThread - cache.room : 0;
}

bool block_cache_built_in() {
    return true;
}

#else

size_t cached_block_bytes() {
    return 0;
}

bool block_cache_built_in() {
    return false;
}

#endif

}  // namespace quorvel

#ifndef QUORVEL_ADDRESS_SANITIZED

void* operator new(size_t bytes) {
    return quorvel::allocate(bytes);
}
void* operator new[](size_t bytes) {
    return quorvel::allocate(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return quorvel::allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    try {
        return quorvel::allocate(bytes);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    quorvel::deallocate(block);
}
void operator delete[](void* block) noexcept {
    quorvel::deallocate(block);
}
void operator delete(void* block, size_t bytes) noexcept {
    quorvel::deallocate(block, bytes);
}
void operator delete[](void* block, size_t bytes) noexcept {
    quorvel::deallocate(block, bytes);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    quorvel::deallocate(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    quorvel::deallocate(block);
}

#endif
