// The GPU backend's interface: the storage record of a GPU tensor, the abstract backend with
// its device, copy and compute operations, and the process-wide instance with the default
// device. Until a device backend is built, the instance reports that no GPU is present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tensor/storage.h"

namespace quorvel {

// Storage record of one GPU tensor; its host mapping addresses the elements.
struct GPUBuffer {
    void* buffer = nullptr;
    void* memory = nullptr;
    void* mapped = nullptr;
    size_t size = 0;
    bool valid = false;
};

class GPUTensorBackend : public TensorBackend {
  public:
    std::string name() const override { return "gpu"; }
    Device device() const override { return Device::GPU; }

    virtual std::string device_name() const = 0;
    virtual std::string vendor_name() const = 0;
    virtual std::string driver_version() const = 0;
    virtual size_t total_memory() const = 0;
    virtual size_t free_memory() const = 0;
    virtual int device_count() const = 0;
    virtual void synchronize() = 0;
    virtual void copy_host_to_device(void* dst_buffer, const void* src_host, size_t bytes) = 0;
    virtual void copy_device_to_host(void* dst_host, const void* src_buffer, size_t bytes) = 0;
    virtual void copy_device_to_device(void* dst_buffer, const void* src_buffer, size_t bytes) = 0;
    virtual void read_buffer(const void* src_buffer, void* dst_host, size_t bytes) = 0;
    virtual void write_buffer(void* dst_buffer, const void* src_host, size_t bytes) = 0;

    virtual void add(void* out, const void* a, const void* b, size_t count, DType dtype) = 0;
    virtual void sub(void* out, const void* a, const void* b, size_t count, DType dtype) = 0;
    virtual void mul(void* out, const void* a, const void* b, size_t count, DType dtype) = 0;
    virtual void div(void* out, const void* a, const void* b, size_t count, DType dtype) = 0;
    virtual void scalar_add(void* out, const void* in, double scalar, size_t count,
                            DType dtype) = 0;
    virtual void scalar_mul(void* out, const void* in, double scalar, size_t count,
                            DType dtype) = 0;
    virtual void relu(void* out, const void* in, size_t count, DType dtype) = 0;
    virtual void sigmoid(void* out, const void* in, size_t count, DType dtype) = 0;
    virtual void tanh_act(void* out, const void* in, size_t count, DType dtype) = 0;
    virtual void exp_act(void* out, const void* in, size_t count, DType dtype) = 0;
    virtual void log_act(void* out, const void* in, size_t count, DType dtype) = 0;
    virtual void neg_act(void* out, const void* in, size_t count, DType dtype) = 0;
    virtual void abs_act(void* out, const void* in, size_t count, DType dtype) = 0;
    virtual void matmul(void* out, const void* a, const void* b, int64_t M, int64_t K, int64_t N,
                        DType dtype) = 0;
    virtual void transpose(void* out, const void* in, int64_t rows, int64_t cols, DType dtype) = 0;
    virtual void sum(void* out, const void* in, size_t count, DType dtype) = 0;
    virtual void min_val(void* out, const void* in, size_t count, DType dtype) = 0;
    virtual void max_val(void* out, const void* in, size_t count, DType dtype) = 0;
    virtual void sgd_step(void* param, const void* grad, size_t count, float lr,
                          float weight_decay) = 0;
    virtual void momentum_step(void* param, const void* grad, void* velocity, size_t count,
                               float lr, float momentum, float weight_decay) = 0;
    virtual void adam_step(void* param, const void* grad, void* m, void* v, size_t count, float lr,
                           float beta1, float beta2, float eps, float weight_decay,
                           int64_t step) = 0;
    virtual void adamw_step(void* param, const void* grad, void* m, void* v, size_t count, float lr,
                            float beta1, float beta2, float eps, float weight_decay,
                            int64_t step) = 0;

    // The process-wide backend, made on the first call.
    static GPUTensorBackend* instance();
    static bool is_gpu_available();
    static std::string get_gpu_name();
    // Default device of tensors made without one; refuses Device::GPU without a GPU.
    static void set_default_device(Device device);
    // The stored default, with a stored Device::Auto resolved at every call.
    static Device get_default_device();
};

}  // namespace quorvel
