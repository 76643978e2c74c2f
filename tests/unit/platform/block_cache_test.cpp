// The program's operator new and delete over the per-thread cache of small blocks: every
// block has room for what was asked, however it was released before (with its size or
// without); a freed block serves the next request of its size; what a thread keeps stays
// within the bounds and goes back to the C library when the thread ends.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "platform/block_cache.h"

namespace quorvel {
namespace {

#define SKIP_WITHOUT_CACHE()     \
    if (!block_cache_built_in()) \
    GTEST_SKIP() << "this build's operator new keeps no blocks (address sanitizer)"

struct Block {
    void* address;
    size_t bytes;
};

// A release that tells the size, where the compiler has that form of delete.
void release_sized(void* address, size_t bytes) {
#ifdef __cpp_sized_deallocation
    ::operator delete(address, bytes);
#else
    (void)bytes;
    ::operator delete(address);
#endif
}

void release(const Block& block, bool sized) {
    if (sized)
        release_sized(block.address, block.bytes);
    else
        ::operator delete(block.address);
}

TEST(BlockCache, EveryBlockHoldsItsRequestWhateverWasReleasedBefore) {
    // Requests of every size up to past the largest kept, released in a random order, half
    // with their size and half without, then asked again at other sizes.
    std::mt19937 random(12345);
    std::uniform_int_distribution<size_t> size(0, kLargestCachedBlock + 64);
    std::vector<Block> live;
    for (int round = 0; round < 20000; ++round) {
        if (live.empty() || random() % 3 != 0) {
            const size_t bytes = size(random);
            void* address = ::operator new(bytes);
            ASSERT_GE(malloc_usable_size(address), bytes) << "request of " << bytes;
            std::memset(address, 0xab, bytes);
            live.push_back({address, bytes});
        } else {
            const size_t index = random() % live.size();
            release(live[index], random() % 2 == 0);
            live[index] = live.back();
            live.pop_back();
        }
    }
    for (const Block& block : live) release(block, true);
}

TEST(BlockCache, AFreedBlockServesTheNextRequestOfItsSize) {
    SKIP_WITHOUT_CACHE();
    struct Case {
        size_t freed;
        size_t asked;
        bool sized;
    };
    // Sizes that share a block size with the freed one. A block released without its size is
    // known by its room, which the library may have made larger than asked: it is asked
    // again at that room.
    const Case cases[] = {{40, 40, true}, {40, 33, true}, {1, 24, true},  {512, 505, true},
                          {40, 0, false}, {0, 0, false},  {200, 0, false}};
    for (const Case& c : cases) {
        void* first = ::operator new(c.freed);
        const size_t asked = c.sized ? c.asked : malloc_usable_size(first);
        release({first, c.freed}, c.sized);
        void* again = ::operator new(asked);
        EXPECT_EQ(again, first) << c.freed << " then " << asked;
        release_sized(again, asked);
    }
}

TEST(BlockCache, LargeBlocksAreNotKept) {
    SKIP_WITHOUT_CACHE();
    const size_t before = cached_block_bytes();
    void* block = ::operator new(kLargestCachedBlock + 1);
    release_sized(block, kLargestCachedBlock + 1);
    EXPECT_EQ(cached_block_bytes(), before);
}

TEST(BlockCache, WhatAThreadKeepsStaysWithinBoundsAndEndsWithIt) {
    SKIP_WITHOUT_CACHE();
    size_t kept_of_one_size = 0;
    size_t kept_of_all = 0;
    const size_t in_use_before = mallinfo2().uordblks;
    std::thread worker([&] {
        std::vector<void*> blocks;
        blocks.reserve(100000);
        const size_t kept_before = cached_block_bytes();
        for (int i = 0; i < 100000; ++i) blocks.push_back(::operator new(48));
        for (void* block : blocks) release_sized(block, 48);
        kept_of_one_size = cached_block_bytes() - kept_before;
        blocks.clear();
        blocks.shrink_to_fit();
        for (size_t bytes = 64; bytes <= kLargestCachedBlock; bytes += 64) {
            std::vector<void*> more;
            for (int i = 0; i < 20000; ++i) more.push_back(::operator new(bytes));
            for (void* block : more) release_sized(block, bytes);
        }
        kept_of_all = cached_block_bytes();
    });
    worker.join();
    EXPECT_GT(kept_of_one_size, kCachedBytesPerSize / 2);
    EXPECT_LE(kept_of_one_size, kCachedBytesPerSize);
    EXPECT_GT(kept_of_all, kCachedBytesPerThread / 2);
    EXPECT_LE(kept_of_all, kCachedBytesPerThread);
    // The thread's blocks went back to the library: what is in use is what was before,
    // give or take the test's own bookkeeping, far less than what the thread kept.
    EXPECT_LT(mallinfo2().uordblks, in_use_before + kCachedBytesPerThread / 8);
}

}  // namespace
}  // namespace quorvel
