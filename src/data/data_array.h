// DataArray: a flat run of doubles with a shape. Factories, flat access,
// reductions, the element-wise family, rescaling, reshape and the tensor
// conversion; plain value semantics (copies are deep).
// Ordered as the class: construction, factories, access, reductions,
// element-wise, rescaling and shape, conversions.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/value.h"

namespace quorvel {

class Tensor;

// Most elements an array factory may build, the tensor limit: a range or a
// shape past it fails clearly instead of exhausting memory.
inline constexpr uint64_t kMaxDataArrayElements = 100'000'000;
inline constexpr const char* kDataArrayTooLarge =
    "data array size exceeds maximum allowed elements (100,000,000)";

class DataArray {
  public:
    DataArray() : shape_{0} {}
    DataArray(std::vector<double> data, std::vector<uint64_t> shape);

    // Factories. The sized ones throw std::length_error past kMaxDataArrayElements.
    // from_values keeps numbers and reads nil as NaN, a missing value; any other kind throws
    // UnsupportedArgument naming its position, since no number stands for it.
    static DataArray from_values(const std::vector<Value>& values);
    static DataArray zeros(const std::vector<uint64_t>& shape);
    static DataArray ones(const std::vector<uint64_t>& shape);
    // Element i is start + i * step, for every i that stays below stop (above it for a
    // negative step): no error builds up over a long range.
    // An infinite stop past start throws UnsupportedArgument.
    static DataArray arange(double start, double stop, double step);
    static DataArray linspace(double start, double stop, uint64_t count);

    const std::vector<double>& data() const { return data_; }
    const std::vector<uint64_t>& shape() const { return shape_; }
    uint64_t size() const { return data_.size(); }
    double get(uint64_t index) const { return index < data_.size() ? data_[index] : 0.0; }
    void set(uint64_t index, double value) {
        if (index < data_.size()) data_[index] = value;
    }

    double sum() const;
    double mean() const;
    double min() const;
    double max() const;
    double variance() const;
    double std_dev() const;
    double median() const;
    uint64_t argmax() const;
    uint64_t argmin() const;

    DataArray add(const DataArray& other) const;
    DataArray sub(const DataArray& other) const;
    DataArray mul(const DataArray& other) const;
    DataArray div(const DataArray& other) const;
    DataArray add_scalar(double x) const;
    DataArray mul_scalar(double x) const;
    DataArray pow(double p) const;
    DataArray abs() const;
    DataArray exp() const;
    DataArray log() const;
    DataArray sqrt() const;
    DataArray cumsum() const;
    DataArray clip(double lo, double hi) const;

    DataArray normalize(double lo, double hi) const;
    DataArray standardize() const;
    DataArray reshape(const std::vector<uint64_t>& new_shape) const;

    Tensor to_tensor() const;
    // Script object (array bindings).
    Value to_value() const;

  private:
    template <typename Op>
    DataArray map(Op op) const;
    template <typename Op>
    DataArray zip(const DataArray& other, Op op) const;
    static DataArray filled(const std::vector<uint64_t>& shape, double value);

    std::vector<double> data_;
    std::vector<uint64_t> shape_;
};

// A double read as a count or size: truncated, NaN and negatives 0, past the
// unsigned range the largest value.
uint64_t saturating_count(double d);

}  // namespace quorvel
