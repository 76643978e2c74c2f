// The process-wide GPU backend and default device. This build has no device backend: the
// instance answers that no GPU is present, refuses allocations and kernels with the "GPU
// unavailable" errors, and reports the device information of a machine without a GPU.
#include "tensor/gpu_backend.h"

#include <mutex>
#include <stdexcept>

namespace quorvel {

namespace {

[[noreturn]] void throw_unavailable() {
    throw std::runtime_error("GPU unavailable");
}

class AbsentGPUTensorBackend final : public GPUTensorBackend {
  public:
    bool is_available() const override { return false; }
    std::shared_ptr<void> allocate(size_t) override {
        throw std::runtime_error(
            "GPU unavailable: No compatible GPU/Vulkan compute device initialized");
    }
    // Without buffers there is nothing to copy or fill.
    void copy(void*, const void*, size_t) override {}
    void fill(void*, size_t, double, DType) override {}

    std::string device_name() const override { return "Unknown GPU"; }
    std::string vendor_name() const override { return "Unknown Vendor"; }
    std::string driver_version() const override { return "1.0.0"; }
    size_t total_memory() const override { return 0; }
    size_t free_memory() const override { return 0; }
    int device_count() const override { return 0; }
    void synchronize() override {}
    void copy_host_to_device(void*, const void*, size_t) override {}
    void copy_device_to_host(void*, const void*, size_t) override {}
    void copy_device_to_device(void*, const void*, size_t) override {}
    void read_buffer(const void*, void*, size_t) override {}
    void write_buffer(void*, const void*, size_t) override {}

    void add(void*, const void*, const void*, size_t, DType) override { throw_unavailable(); }
    void sub(void*, const void*, const void*, size_t, DType) override { throw_unavailable(); }
    void mul(void*, const void*, const void*, size_t, DType) override { throw_unavailable(); }
    void div(void*, const void*, const void*, size_t, DType) override { throw_unavailable(); }
    void scalar_add(void*, const void*, double, size_t, DType) override { throw_unavailable(); }
    void scalar_mul(void*, const void*, double, size_t, DType) override { throw_unavailable(); }
    void relu(void*, const void*, size_t, DType) override { throw_unavailable(); }
    void sigmoid(void*, const void*, size_t, DType) override { throw_unavailable(); }
    void tanh_act(void*, const void*, size_t, DType) override { throw_unavailable(); }
    void exp_act(void*, const void*, size_t, DType) override { throw_unavailable(); }
    void log_act(void*, const void*, size_t, DType) override { throw_unavailable(); }
    void neg_act(void*, const void*, size_t, DType) override { throw_unavailable(); }
    void abs_act(void*, const void*, size_t, DType) override { throw_unavailable(); }
    void matmul(void*, const void*, const void*, int64_t, int64_t, int64_t, DType) override {
        throw_unavailable();
    }
    void transpose(void*, const void*, int64_t, int64_t, DType) override {}
    void sum(void*, const void*, size_t, DType) override { throw_unavailable(); }
    void min_val(void*, const void*, size_t, DType) override {}
    void max_val(void*, const void*, size_t, DType) override {}
    void sgd_step(void*, const void*, size_t, float, float) override { throw_unavailable(); }
    void momentum_step(void*, const void*, void*, size_t, float, float, float) override {
        throw_unavailable();
    }
    void adam_step(void*, const void*, void*, void*, size_t, float, float, float, float, float,
                   int64_t) override {
        throw_unavailable();
    }
    void adamw_step(void*, const void*, void*, void*, size_t, float, float, float, float, float,
                    int64_t) override {
        throw_unavailable();
    }
};

std::mutex g_backend_mutex;
Device g_default_device = Device::CPU;

}  // namespace

GPUTensorBackend* GPUTensorBackend::instance() {
    static AbsentGPUTensorBackend s_instance;
    return &s_instance;
}

bool GPUTensorBackend::is_gpu_available() {
    return instance()->is_available();
}

std::string GPUTensorBackend::get_gpu_name() {
    return instance()->device_name();
}

void GPUTensorBackend::set_default_device(Device device) {
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    if (device == Device::GPU && !instance()->is_available()) {
        throw std::runtime_error(
            "GPU unavailable: Cannot set default device to 'gpu' because no supported "
            "Vulkan/GPU compute device was found");
    }
    g_default_device = device;
}

Device GPUTensorBackend::get_default_device() {
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    if (g_default_device == Device::Auto) {
        return instance()->is_available() ? Device::GPU : Device::CPU;
    }
    return g_default_device;
}

}  // namespace quorvel
