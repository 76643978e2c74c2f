// The total order of values: kind ranks first, then numbers by exact value
// with NaN last, booleans false before true, strings by bytes, and Arrays and
// Objects by a walk over their elements; then the stable sort over it.
#include "runtime/value_order.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "runtime/open_pairs.h"

namespace quorvel {

namespace {

// Int and Float share one rank so that mixed numbers interleave by value; nil
// comes last, where a sort puts what is missing.
int kind_rank(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Int:
        case Value::Kind::Float:
            return 0;
        case Value::Kind::Bool:
            return 1;
        case Value::Kind::String:
            return 2;
        case Value::Kind::Array:
            return 3;
        case Value::Kind::Object:
            return 4;
        case Value::Kind::Function:
            return 5;
        case Value::Kind::NativeFunction:
            return 6;
        case Value::Kind::CompiledFunction:
            return 7;
        case Value::Kind::Nil:
            return 8;
    }
    return 9;
}

template <typename T>
int three_way(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Exact comparison of an Int with a non-NaN double: converting the Int to a
// double would round and make distinct Ints tie with one Float but not with
// each other, which breaks the transitivity that sorting relies on.
int compare_int_double(int64_t i, double d) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (d >= kTwoTo63) return -1;
    if (d < -kTwoTo63) return 1;
    const double whole = std::trunc(d);
    const int64_t whole_int = static_cast<int64_t>(whole);
    if (i != whole_int) return three_way(i, whole_int);
    const double fraction = d - whole;
    return fraction > 0 ? -1 : (fraction < 0 ? 1 : 0);
}

int compare_numbers(const Value& a, const Value& b) {
    const bool a_int = a.kind == Value::Kind::Int;
    const bool b_int = b.kind == Value::Kind::Int;
    if (a_int && b_int) return three_way(a.int_value, b.int_value);
    const bool a_nan = !a_int && std::isnan(a.float_value);
    const bool b_nan = !b_int && std::isnan(b.float_value);
    if (a_nan || b_nan) return three_way(int{a_nan}, int{b_nan});
    if (a_int) return compare_int_double(a.int_value, b.float_value);
    if (b_int) return -compare_int_double(b.int_value, a.float_value);
    return three_way(a.float_value, b.float_value);
}

int compare_bytes(const std::string& a, const std::string& b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A container left without its record (moved from) counts as empty.
size_t container_size(const Value& v) {
    if (v.kind == Value::Kind::Array) return v.array_value() ? v.array_value()->size() : 0;
    return v.object_value() ? v.object_value()->size() : 0;
}

// What compare_shallow answers for two non-empty containers, which only a walk can order.
constexpr int kDescend = 2;

// The answer for two values whose order needs no walk, or kDescend.
int compare_shallow(const Value& a, const Value& b) {
    const int rank_a = kind_rank(a.kind);
    const int rank_b = kind_rank(b.kind);
    if (rank_a != rank_b) return three_way(rank_a, rank_b);
    switch (a.kind) {
        case Value::Kind::Bool: return three_way(int{a.bool_value}, int{b.bool_value});
        case Value::Kind::Int:
        case Value::Kind::Float: return compare_numbers(a, b);
        case Value::Kind::String:
            return compare_bytes(a.string_value(), b.string_value());
        case Value::Kind::Array:
        case Value::Kind::Object: {
            if (container_of(a) == container_of(b)) return 0;
            const size_t size_a = container_size(a);
            const size_t size_b = container_size(b);
            if (size_a == 0 || size_b == 0) return three_way(size_a, size_b);
            return kDescend;
        }
        default: return 0;
    }
}

// Orders two containers with an explicit stack of the pairs being compared,
// so any depth that fits in memory is answered. A pair met again while it is
// still open (two cyclic values) ties, which makes the walk end.
class OrderWalk {
  public:
    int compare(const Value& a, const Value& b);

  private:
    using Frame = OpenPairs::Frame;
    // The next pair of elements of the top frame, or null with `decided` set
    // (0 when the frame is done and ties).
    static std::pair<const Value*, const Value*> next_pair(Frame& frame, int& decided);

    OpenPairs open_;
};

std::pair<const Value*, const Value*> OrderWalk::next_pair(Frame& frame, int& decided) {
    decided = 0;
    if (frame.left->kind == Value::Kind::Array) {
        const auto& left = *frame.left->array_value();
        const auto& right = *frame.right->array_value();
        if (frame.index == left.size() || frame.index == right.size()) {
            decided = three_way(left.size(), right.size());
            return {nullptr, nullptr};
        }
        const size_t at = frame.index++;
        return {&left[at], &right[at]};
    }
    const bool left_done = frame.at_left == frame.left->object_value()->end();
    const bool right_done = frame.at_right == frame.right->object_value()->end();
    if (left_done || right_done) {
        decided = three_way(int{right_done}, int{left_done});
        return {nullptr, nullptr};
    }
    decided = compare_bytes(frame.at_left->first, frame.at_right->first);
    if (decided != 0) return {nullptr, nullptr};
    const Value* x = &frame.at_left->second;
    const Value* y = &frame.at_right->second;
    ++frame.at_left;
    ++frame.at_right;
    return {x, y};
}

int OrderWalk::compare(const Value& a, const Value& b) {
    open_.open(a, b);
    while (!open_.empty()) {
        int decided = 0;
        const auto [x, y] = next_pair(open_.top(), decided);
        if (!x) {
            if (decided != 0) return decided;
            open_.close();
            continue;
        }
        const int shallow = compare_shallow(*x, *y);
        if (shallow == kDescend) {
            if (!open_.is_open(*x, *y)) open_.open(*x, *y);
        } else if (shallow != 0) {
            return shallow;
        }
    }
    return 0;
}

}  // namespace

int compare_values(const Value& a, const Value& b) {
    const int shallow = compare_shallow(a, b);
    if (shallow != kDescend) return shallow;
    OrderWalk walk;
    return walk.compare(a, b);
}

void sort_values(std::vector<Value>& values) {
    std::stable_sort(values.begin(), values.end(), value_less);
}

}  // namespace quorvel
