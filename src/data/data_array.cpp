// Data arrays: construction and factories, reductions, the element-wise
// family, rescaling and reshape. The tensor conversion is in
// data_tensor_conversion.cpp, the script object in data_array_object.cpp.
#include "data/data_array.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tensor/unsupported_argument.h"

namespace quorvel {

// Spreads below this scale by 1, so constant arrays do not divide by zero.
constexpr double kFlatSpread = 1e-12;
// log() reads every argument at or below this as this, so it never gives -inf or NaN.
constexpr double kLogFloor = 1e-12;

// Converting a double outside the target's range is undefined in C++, so both ends are tested
// before the cast. The fraction is dropped: 3.9 gives 3.
uint64_t saturating_count(double d) {
    if (!(d > 0)) return 0;  // negatives and NaN
    // 2^64 is exact; every smaller double converts.
    if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(d);
}

DataArray::DataArray(std::vector<double> data, std::vector<uint64_t> shape)
    : data_(std::move(data)), shape_(std::move(shape)) {
    // Without a shape the array is one-dimensional. The length comes from the member, since the
    // parameter has already been moved from. A given shape is stored without being compared with
    // the data.
    if (shape_.empty()) shape_.push_back(data_.size());
}

// --- factories ------------------------------------------------------------------

DataArray DataArray::from_values(const std::vector<Value>& values) {
    // One bad element fails the whole conversion, and the error carries its zero-based position.
    std::vector<double> data;
    data.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        if (v.is_number()) {
            data.push_back(v.as_double());
        } else if (v.kind == Value::Kind::Nil) {
            data.push_back(std::numeric_limits<double>::quiet_NaN());
        } else {
            const std::string kind = v.type_name();
            // Picks the article by the first letter of the type name, so that the message reads as
            // a sentence; only capital vowels take "an".
            const char* article =
                std::string_view("AEIOU").find(kind[0]) == std::string_view::npos ? "a " : "an ";
            throw UnsupportedArgument("element " + std::to_string(i) + " is " + article + kind +
                                      ": a data array holds numbers (nil as NaN)");
        }
    }
    return DataArray(std::move(data), {});
}

// Works out the element count before allocating anything, so an oversized shape throws without
// claiming memory.
DataArray DataArray::filled(const std::vector<uint64_t>& shape, double value) {
    uint64_t count = 1;
    for (uint64_t dim : shape) {
        // A zero dimension empties the array however large the others are, so it overrides a
        // product already marked as too large.
        if (dim == 0) {
            count = 0;
            break;
        }
        // Dividing the limit avoids a multiplication that could wrap: 2^33 by 2^33 would come out
        // as 0 in 64 bits and pass as empty. Once the count is limit + 1, every later nonzero
        // dimension lands here again, so the mark holds.
        if (dim > kMaxDataArrayElements || count > kMaxDataArrayElements / dim) {
            count = kMaxDataArrayElements + 1;  // keep looking for a zero dimension
        } else {
            count *= dim;
        }
    }
    if (count > kMaxDataArrayElements) throw std::length_error(kDataArrayTooLarge);
    std::vector<uint64_t> dims = shape;
    // The product of no dimensions is 1, so an empty shape makes one element with shape {1}.
    if (dims.empty()) dims.push_back(1);
    return DataArray(std::vector<double>(count, value), std::move(dims));
}

DataArray DataArray::zeros(const std::vector<uint64_t>& shape) {
    return filled(shape, 0.0);
}
DataArray DataArray::ones(const std::vector<uint64_t>& shape) {
    return filled(shape, 1.0);
}

DataArray DataArray::arange(double start, double stop, double step) {
    std::vector<double> data;
    if (!(step > 0) && !(step < 0)) return DataArray(std::move(data), {});  // 0 or NaN
    const bool up = step > 0;
    // The stop is exclusive in both directions. Each element is computed from its index, not by
    // repeated addition, so rounding errors do not build up, and the test uses the same formula as
    // the fill below.
    auto inside = [&](double i) { return up ? start + i * step < stop : start + i * step > stop; };
    // Also ends the call when start or stop is NaN, since no comparison with NaN holds.
    if (!inside(0)) return DataArray(std::move(data), {});
    if (!std::isfinite(stop)) throw UnsupportedArgument("arange: stop must be finite");
    // The quotient is the count up to rounding; the elements themselves settle the last one.
    const double estimate = std::ceil((stop - start) / step);
    // Written as a negated <= so that an infinite or NaN estimate is refused before the cast. The
    // extra 1 lets through an estimate that rounding made one too high, which the loop below can
    // trim.
    if (!(estimate <= static_cast<double>(kMaxDataArrayElements) + 1))
        throw std::length_error(kDataArrayTooLarge);
    // Element 0 is known to be inside, so the count is at least 1. For start 1, stop 1.3, step 0.1
    // the quotient comes out just above 3 and the estimate is 4; element 3 equals 1.3, which is
    // not inside, so the count drops to 3.
    auto count = static_cast<uint64_t>(std::max(estimate, 1.0));
    while (count > 1 && !inside(static_cast<double>(count - 1))) --count;
    while (inside(static_cast<double>(count))) ++count;
    // The second loop may have raised the count past the limit, so it is tested again before
    // memory is reserved.
    if (count > kMaxDataArrayElements) throw std::length_error(kDataArrayTooLarge);
    data.reserve(count);
    for (uint64_t i = 0; i < count; ++i) data.push_back(start + static_cast<double>(i) * step);
    return DataArray(std::move(data), {});
}

DataArray DataArray::linspace(double start, double stop, uint64_t count) {
    if (count == 0) return DataArray();
    if (count > kMaxDataArrayElements) throw std::length_error(kDataArrayTooLarge);
    std::vector<double> data;
    data.reserve(count);
    // A single point is the start; the general formula would divide by count - 1, which is 0.
    if (count == 1) {
        data.push_back(start);
    } else {
        // Both ends are included, so count points have count - 1 gaps: 0 to 1 with 5 points steps
        // by 0.25.
        const double step = (stop - start) / static_cast<double>(count - 1);
        for (uint64_t i = 0; i < count; ++i) data.push_back(start + static_cast<double>(i) * step);
    }
    return DataArray(std::move(data), {});
}

// --- reductions -----------------------------------------------------------------

double DataArray::sum() const {
    double total = 0.0;
    for (double x : data_) total += x;
    return total;
}

double DataArray::mean() const {
    return data_.empty() ? 0.0 : sum() / static_cast<double>(data_.size());
}

double DataArray::min() const {
    // argmin gives 0 for an empty array too, so emptiness must be tested before indexing.
    return data_.empty() ? 0.0 : data_[argmin()];
}
double DataArray::max() const {
    return data_.empty() ? 0.0 : data_[argmax()];
}

double DataArray::variance() const {
    const size_t n = data_.size();
    // Fewer than two elements would make the divisor n - 1 zero or wrap it. For 2, 4, 6 the mean
    // is 4, the squares add up to 8 and the result is 8 / 2 = 4.
    if (n < 2) return 0.0;
    const double m = sum() / static_cast<double>(n);
    double squares = 0.0;
    for (double x : data_) squares += (x - m) * (x - m);
    return squares / static_cast<double>(n - 1);
}

double DataArray::std_dev() const {
    return std::sqrt(variance());
}

double DataArray::median() const {
    const size_t n = data_.size();
    if (n == 0) return 0.0;
    // Sorts a copy, so the array keeps its order. NaN elements go to the end and still count
    // towards n.
    std::vector<double> sorted = data_;
    // A total order, so NaN elements cannot upset the sort.
    std::sort(sorted.begin(), sorted.end(),
              [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    if (n % 2 == 1) return sorted[n / 2];
    // An even count averages the two middle elements: 1, 2, 3, 10 gives 2.5.
    return (sorted[n / 2] + sorted[n / 2 - 1]) * 0.5;
}

uint64_t DataArray::argmax() const {
    uint64_t best = 0;
    for (uint64_t i = 1; i < data_.size(); ++i) {
        // The strict comparison keeps the first of equal maxima; argmin does the same for minima.
        if (data_[i] > data_[best]) best = i;
    }
    return best;
}

uint64_t DataArray::argmin() const {
    uint64_t best = 0;
    for (uint64_t i = 1; i < data_.size(); ++i) {
        if (data_[i] < data_[best]) best = i;
    }
    return best;
}

// --- element-wise ---------------------------------------------------------------

template <typename Op>
DataArray DataArray::map(Op op) const {
    // Applies op in index order, exactly once per element; cumsum depends on this because its op
    // carries a running total.
    std::vector<double> out(data_.size());
    for (size_t i = 0; i < data_.size(); ++i) out[i] = op(data_[i]);
    return DataArray(std::move(out), shape_);
}

template <typename Op>
DataArray DataArray::zip(const DataArray& other, Op op) const {
    // Elements pair up by flat position, without comparing shapes; stopping at the shorter array
    // keeps both reads in range.
    const size_t n = std::min(data_.size(), other.data_.size());
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = op(data_[i], other.data_[i]);
    return DataArray(std::move(out), shape_);
}

DataArray DataArray::add(const DataArray& o) const {
    return zip(o, [](double a, double b) { return a + b; });
}
DataArray DataArray::sub(const DataArray& o) const {
    return zip(o, [](double a, double b) { return a - b; });
}
DataArray DataArray::mul(const DataArray& o) const {
    return zip(o, [](double a, double b) { return a * b; });
}
DataArray DataArray::div(const DataArray& o) const {
    // A zero divisor gives 0, for 0 / 0 as well, in place of an infinity or NaN.
    return zip(o, [](double a, double b) { return b == 0.0 ? 0.0 : a / b; });
}
DataArray DataArray::add_scalar(double x) const {
    return map([x](double a) { return a + x; });
}
DataArray DataArray::mul_scalar(double x) const {
    return map([x](double a) { return a * x; });
}
DataArray DataArray::pow(double p) const {
    return map([p](double a) { return std::pow(a, p); });
}
DataArray DataArray::abs() const {
    return map([](double a) { return std::fabs(a); });
}
DataArray DataArray::exp() const {
    return map([](double a) { return std::exp(a); });
}
DataArray DataArray::log() const {
    // NaN fails the comparison and so takes the floor as well. The lowest result is log(1e-12),
    // about -27.63.
    return map([](double a) { return std::log(a > kLogFloor ? a : kLogFloor); });
}
DataArray DataArray::sqrt() const {
    // Negative elements and NaN give 0.
    return map([](double a) { return a > 0 ? std::sqrt(a) : 0.0; });
}
DataArray DataArray::cumsum() const {
    double running = 0.0;
    // The total is captured by reference so that it lasts across calls: 1, 2, 3 gives 1, 3, 6. It
    // runs over the flat data and does not restart at a new row.
    return map([&running](double a) { return running += a; });
}
DataArray DataArray::clip(double lo, double hi) const {
    return map([lo, hi](double a) {
        // NaN fails both tests and passes through. The upper bound is applied last, so it wins if
        // lo is above hi.
        if (lo > a) a = lo;
        if (hi < a) a = hi;
        return a;
    });
}

// --- rescaling and shape --------------------------------------------------------

DataArray DataArray::normalize(double lo, double hi) const {
    const double low = min();
    double range = max() - low;
    // With a range of 1 a constant array maps to about lo. Otherwise 2, 4, 6 scaled to 0..10 has
    // low 2 and range 4 and gives 0, 5, 10.
    if (std::fabs(range) < kFlatSpread) range = 1.0;
    return map([=](double a) { return lo + ((a - low) / range) * (hi - lo); });
}

// Subtracts the mean and divides by the sample deviation, so 1, 2, 3 becomes -1, 0, 1.
DataArray DataArray::standardize() const {
    const double m = mean();
    double sd = std_dev();
    if (std::fabs(sd) < kFlatSpread) sd = 1.0;
    return map([=](double a) { return (a - m) / sd; });
}

// A shape that does not fit is not an error: the result is then a copy with the old shape, so a
// caller who needs to know must compare shapes.
DataArray DataArray::reshape(const std::vector<uint64_t>& new_shape) const {
    uint64_t count = 1;
    for (uint64_t dim : new_shape) {
        // Tests for overflow before multiplying, since a wrapped product could match the element
        // count by accident. The zero test guards the division.
        if (dim != 0 && count > std::numeric_limits<uint64_t>::max() / dim) return *this;
        count *= dim;
    }
    if (count != data_.size()) return *this;
    // An empty shape has product 1, so it gets here only for a one-element array, which takes
    // shape {1}.
    return DataArray(data_, new_shape.empty() ? std::vector<uint64_t>{1} : new_shape);
}

}  // namespace quorvel
