// The rule of a slice x[start:end:step] once its bounds are known: how a bound
// is kept within the sequence, and the new Array or String of the positions
// taken, made in one piece (or appended to an Array).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/value.h"

namespace quorvel {

// A bound counted from the end when negative, then kept within 0..length.
// In line: every slice reads two.
inline int64_t clamp_slice_bound(int64_t bound, int64_t length) {
    if (bound < 0) bound = bound + length < 0 ? 0 : bound + length;
    return bound < length ? bound : length;
}

// The Array or String (`sequence` is one of them) of the positions start,
// start + step, ... before `end` in the step's direction (a step other than 0),
// with bounds clamped to the length the sequence had when they were; positions
// it no longer has are not taken.
Value slice_of(const Value& sequence, int64_t start, int64_t end, int64_t step);
// The elements slice_of would take of the Array `sequence`, appended to `out` (which is not
// the sequence's own).
void append_slice(ValueArray& out, const Value& sequence, int64_t start, int64_t end, int64_t step);

// Room in `out` for `more` items appended: at least twice its size once it must grow, as a
// vector grows by an insertion, so that a chain of appends moves it a few times only.
template <typename Sequence>
void make_room(Sequence& out, size_t more) {
    const size_t needed = out.size() + more;
    if (needed > out.capacity()) out.reserve(needed < 2 * out.size() ? 2 * out.size() : needed);
}

// The bounds of a slice as its expression gave them, start and end clamped.
struct SliceBounds {
    int64_t start;
    int64_t end;
    int64_t step;
};

}  // namespace quorvel
