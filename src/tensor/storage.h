// Element types, devices and the storage backends of tensors: the two enumerations with their
// names and sizes, the one conversion of a double into each element type, the abstract backend
// and its host implementation. The GPU backend derives from `TensorBackend` in gpu_backend.h.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace quorvel {

enum class DType : int32_t { Float32 = 0, Float64 = 1, Int32 = 2, Int64 = 3 };

enum class Device : int32_t { CPU = 0, GPU = 1, CUDA = 2, MPS = 3, Auto = 4, Custom = 5 };

// "float32", "float64", "int32" or "int64"; "float32" for a value outside the four.
std::string dtype_to_string(DType dtype);
// Bytes per element: 8 for Float64 and Int64, 4 for every other value.
size_t dtype_size(DType dtype);
// "cpu", "gpu", "cuda", "mps", "auto" or "custom"; "cpu" for a value outside 1 to 5.
std::string device_to_string(Device device);

// Double to integer conversions that saturate instead of invoking undefined behaviour:
// NaN gives 0, values beyond the range give its nearest end, the rest truncate toward zero.
inline int32_t saturate_to_int32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}
inline int64_t saturate_to_int64(double value) {
    if (!(value == value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// Reads element `index` of a host block of `dtype` as a double; 0.0 for an unknown type.
inline double read_element(const void* block, DType dtype, size_t index) {
    switch (dtype) {
        case DType::Float32:
            return static_cast<const float*>(block)[index];
        case DType::Float64:
            return static_cast<const double*>(block)[index];
        case DType::Int32:
            return static_cast<const int32_t*>(block)[index];
        case DType::Int64:
            return static_cast<double>(static_cast<const int64_t*>(block)[index]);
    }
    return 0.0;
}
// Stores `value` converted to `dtype` as element `index`; nothing for an unknown type.
inline void write_element(void* block, DType dtype, size_t index, double value) {
    switch (dtype) {
        case DType::Float32:
            static_cast<float*>(block)[index] = static_cast<float>(value);
            return;
        case DType::Float64:
            static_cast<double*>(block)[index] = value;
            return;
        case DType::Int32:
            static_cast<int32_t*>(block)[index] = saturate_to_int32(value);
            return;
        case DType::Int64:
            static_cast<int64_t*>(block)[index] = saturate_to_int64(value);
            return;
    }
}

// A storage backend: allocation, copies and fills of element blocks on one device.
class TensorBackend {
  public:
    virtual ~TensorBackend() = default;
    virtual std::string name() const = 0;
    virtual Device device() const = 0;
    virtual bool is_available() const = 0;
    virtual std::shared_ptr<void> allocate(size_t bytes) = 0;
    virtual void copy(void* dst, const void* src, size_t bytes) = 0;
    virtual void fill(void* ptr, size_t count, double value, DType dtype) = 0;
};

// Host memory for every device but the GPU; one stateless instance for the process.
class CPUTensorBackend final : public TensorBackend {
  public:
    static CPUTensorBackend& instance();

    std::string name() const override { return "cpu"; }
    Device device() const override { return Device::CPU; }
    bool is_available() const override { return true; }
    std::shared_ptr<void> allocate(size_t bytes) override;
    void copy(void* dst, const void* src, size_t bytes) override;
    void fill(void* ptr, size_t count, double value, DType dtype) override;
};

}  // namespace quorvel
