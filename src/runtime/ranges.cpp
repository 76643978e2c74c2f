// range(start, end, step): the element count, its limit, the Array.
#include "runtime/ranges.h"

#include <vector>

#include "runtime/numeric.h"

namespace quorvel {

bool make_counted_range(int64_t start, int64_t step, uint64_t count, Value& out,
                        std::string& error) {
    if (count > kMaxArrayElements) {
        error = "range() element count (" + std::to_string(count) +
                ") exceeds maximum allowed limit (10,000,000)";
        return false;
    }
    std::vector<Value> elements;
    elements.reserve(count);
    // Unsigned steps: the element after the last one may lie beyond the Int range.
    uint64_t current = static_cast<uint64_t>(start);
    for (uint64_t i = 0; i < count; ++i, current += static_cast<uint64_t>(step))
        elements.push_back(Value::make_int(static_cast<int64_t>(current)));
    out = Value::make_array(std::move(elements));
    return true;
}

bool make_range(int64_t start, int64_t end, int64_t step, Value& out, std::string& error) {
    return make_counted_range(start, step, range_count(start, end, step), out, error);
}

}  // namespace quorvel
