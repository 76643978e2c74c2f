// Element types, devices and the storage-backend interface that the GPU backend plugs into.
// A placeholder until the tensor type lands; only what the GPU backend needs is here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {

enum class DType : int32_t { Float32 = 0, Float64 = 1, Int32 = 2, Int64 = 3 };
enum class Device : int32_t { CPU = 0, GPU = 1, CUDA = 2, MPS = 3, Auto = 4, Custom = 5 };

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

}  // namespace quorvel
