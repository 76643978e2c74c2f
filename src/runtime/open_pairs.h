// What the walks over values share (equality, order, display): the container of a value, the
// depth from which open containers are also hashed, and the stack of container pairs that a
// walk over two values keeps open, each frame holding the two Arrays or Objects and where the
// walk stands in them. A pair met again while it is open (two cyclic values) is known, which
// lets the walks end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/value.h"

namespace quorvel {

// Shallow paths are searched in place; past this depth the walks also keep a hash set of what
// is open, so that a very deep value costs time in proportion to its size.
inline constexpr size_t kHashFromDepth = 32;

// The container of an Array or Object value, by its shared record.
inline const void* container_of(const Value& v) {
    return v.kind == Value::Kind::Array ? static_cast<const void*>(v.array_value())
                                        : static_cast<const void*>(v.object_value());
}

class OpenPairs {
  public:
    struct Frame {
        const Value* left;
        const Value* right;
        size_t index = 0;                  // Arrays
        ValueMap::const_iterator at_left;  // Objects
        ValueMap::const_iterator at_right;
    };

    bool empty() const { return stack_.empty(); }
    Frame& top() { return stack_.back(); }

    // Whether the containers of `a` and `b` are already being walked as a pair.
    bool is_open(const Value& a, const Value& b) const {
        const Pair pair{container_of(a), container_of(b)};
        const size_t shallow = std::min(stack_.size(), kHashFromDepth);
        for (size_t i = 0; i < shallow; ++i)
            if (container_of(*stack_[i].left) == pair.first &&
                container_of(*stack_[i].right) == pair.second)
                return true;
        return stack_.size() > kHashFromDepth && deep_open_.count(pair);
    }

    void open(const Value& a, const Value& b) {
        Frame frame{&a, &b};
        if (a.kind == Value::Kind::Object) {
            frame.at_left = a.object_value()->begin();
            frame.at_right = b.object_value()->begin();
        }
        if (stack_.size() >= kHashFromDepth) deep_open_.insert({container_of(a), container_of(b)});
        stack_.push_back(frame);
    }

    void close() {
        const Frame& frame = stack_.back();
        if (stack_.size() > kHashFromDepth)
            deep_open_.erase({container_of(*frame.left), container_of(*frame.right)});
        stack_.pop_back();
    }

  private:
    using Pair = std::pair<const void*, const void*>;
    struct PairHash {
        size_t operator()(const Pair& p) const {
            size_t h = std::hash<const void*>()(p.first);
            return h ^ (std::hash<const void*>()(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) +
                        (h >> 2));
        }
    };
    std::vector<Frame> stack_;
    std::unordered_set<Pair, PairHash> deep_open_;
};

}  // namespace quorvel
