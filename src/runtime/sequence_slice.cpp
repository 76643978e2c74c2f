// Slices of Arrays and Strings: the count of positions worked out first, so the
// result is made at its size, a run of step 1 copied at once; or the positions of an
// Array's slice appended to another Array, without a slice made of them.
#include "runtime/sequence_slice.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/ranges.h"

namespace quorvel {

namespace {

void append_run(ValueArray& out, const ValueArray& items, int64_t start, int64_t end) {
    out.insert(out.end(), items.begin() + start, items.begin() + end);
}
void append_run(std::string& out, const std::string& bytes, int64_t start, int64_t end) {
    out.append(bytes, static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// The positions of the slice that `items` holds, appended to `out`: all of them, unless
// the sequence shrank while its bounds were worked out, when those past its end are skipped.
template <typename Sequence, typename Out>
void take(const Sequence& items, int64_t start, int64_t end, int64_t step, Out& out) {
    const int64_t size = static_cast<int64_t>(items.size());
    if (step > 0) {
        end = std::min(end, size);
        // A run of step 1 is copied at once.
        if (step == 1) {
            if (start < end) append_run(out, items, start, end);
            return;
        }
    } else if (start >= size) {
        if (size == 0) return;
        const uint64_t skipped = range_count(start, size - 1, step);
        start = static_cast<int64_t>(static_cast<uint64_t>(start) +
                                     skipped * static_cast<uint64_t>(step));
    }
    const uint64_t count = range_count(start, end, step);
    if (count == 0) return;
    make_room(out, count);
    uint64_t position = static_cast<uint64_t>(start);
    for (uint64_t i = 0; i < count; ++i, position += static_cast<uint64_t>(step))
        out.push_back(items[static_cast<size_t>(position)]);
}

}  // namespace

Value slice_of(const Value& sequence, int64_t start, int64_t end, int64_t step) {
    if (sequence.kind == Value::Kind::String) {
        std::string bytes;
        take(sequence.string_value(), start, end, step, bytes);
        // A slice of one byte (`s[i:i + 1]`) is the String every read of that byte shares.
        if (bytes.size() == 1) return Value::byte_string(bytes[0]);
        return Value::make_string(std::move(bytes));
    }
    std::vector<Value> elements;
    append_slice(elements, sequence, start, end, step);
    return Value::make_array(std::move(elements));
}

void append_slice(ValueArray& out, const Value& sequence, int64_t start, int64_t end,
                  int64_t step) {
    if (const ValueArray* items = sequence.array_value()) take(*items, start, end, step, out);
}

}  // namespace quorvel
