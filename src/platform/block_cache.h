// The process's small blocks: the program's operator new and delete (block_cache.cpp) keep
// each thread's freed blocks of up to kLargestCachedBlock bytes, within bounds, for the next
// allocation of their size on that thread, instead of handing them back to the C library at
// once. A script's values are made and dropped by the thousand (records, arrays of a few
// elements, their cells): the library's own cache of freed blocks holds a handful of each
// size, and past it every allocation and release takes its slow path. A thread's blocks go
// back to the library when it ends. Not in builds under the address sanitizer, which must
// see every allocation and release itself.
// Ordered: the limits, then what a test can ask of the calling thread's cache.
#pragma once

#include <cstddef>

namespace quorvel {

// The largest block kept: the cells of values, the element buffers of small arrays and
// the entries of small records all fall under it.
inline constexpr size_t kLargestCachedBlock = 512;
// What one thread keeps of one size, and of all sizes together: enough for the whole tree of
// values a loop builds and drops again (a few thousand records and arrays), little beside the
// memory that tree itself takes while it lives.
inline constexpr size_t kCachedBytesPerSize = size_t{1} << 20;
inline constexpr size_t kCachedBytesPerThread = size_t{2} << 20;

// The bytes of freed blocks the calling thread keeps now (0 where the cache is not built in).
size_t cached_block_bytes();
// Whether this build's operator new and delete keep blocks at all.
bool block_cache_built_in();

}  // namespace quorvel
