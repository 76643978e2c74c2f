// The range() built-in's rule, shared by the interpreter and the VM: how many
// elements range(start, end, step) has, the limit on that count with its
// message, and the Array itself.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/value.h"

namespace quorvel {

// The number of elements of range(start, end, step) for a step other than 0,
// exact over the whole 64-bit span. In line: every slice asks it.
inline uint64_t range_count(int64_t start, int64_t end, int64_t step) {
    if (step > 0 && start < end) {
        const uint64_t diff = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
        return (diff - 1) / static_cast<uint64_t>(step) + 1;
    }
    if (step < 0 && start > end) {
        const uint64_t diff = static_cast<uint64_t>(start) - static_cast<uint64_t>(end);
        const uint64_t magnitude = 0 - static_cast<uint64_t>(step);
        return (diff - 1) / magnitude + 1;
    }
    return 0;
}

// `count` Ints from `start` on by `step`; false, with the message in `error`,
// when `count` is above kMaxArrayElements.
bool make_counted_range(int64_t start, int64_t step, uint64_t count, Value& out,
                        std::string& error);

// The Array of range(start, end, step) for a step other than 0; false, with
// the message in `error`, when it would hold more than kMaxArrayElements.
bool make_range(int64_t start, int64_t end, int64_t step, Value& out, std::string& error);

}  // namespace quorvel
