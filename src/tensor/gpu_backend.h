// GPU backend: the storage record of GPU tensors (`GPUBuffer`), the abstract GPU backend with the
// process-wide instance and default device, its Vulkan implementation, and the pure rules by which
// a device and a memory type are chosen (kept apart so they can be tested without a device).
// The compute operations of the Vulkan backend are defined in gpu_kernels.cpp.
#pragma once

#include <vulkan/vulkan.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tensor/storage.h"

namespace quorvel {

// The storage record of one GPU tensor; a GPU tensor's data pointer points at it. Its Vulkan
// objects are released by the deleter of the pointer that `allocate` returns.
struct GPUBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;  // host address of the whole buffer; null when unmapped
    size_t size = 0;         // requested bytes, never 0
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
    // ln of each element floored at `floor`, as the host computes it.
    virtual void log_act(void* out, const void* in, double floor, size_t count, DType dtype) = 0;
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

    // The process-wide backend, made and initialised on first use, torn down at exit.
    static GPUTensorBackend* instance();
    static bool is_gpu_available();
    static std::string get_gpu_name();
    // Default device of the tensors that the script modules make without a device argument.
    static void set_default_device(Device device);
    static Device get_default_device();
};

struct VulkanComputePipeline;
class VulkanKernelManager;
struct GPUDeviceLink;
enum class GPUKernel : int;  // gpu_kernels.h

class VulkanGPUTensorBackend final : public GPUTensorBackend {
  public:
    // Opens the best Vulkan device; without one the backend stays unavailable (never throws).
    VulkanGPUTensorBackend();
    ~VulkanGPUTensorBackend() override;
    VulkanGPUTensorBackend(const VulkanGPUTensorBackend&) = delete;
    VulkanGPUTensorBackend& operator=(const VulkanGPUTensorBackend&) = delete;

    bool is_available() const override;
    std::shared_ptr<void> allocate(size_t bytes) override;
    void copy(void* dst, const void* src, size_t bytes) override;
    void fill(void* ptr, size_t count, double value, DType dtype) override;

    std::string device_name() const override { return device_name_; }
    std::string vendor_name() const override { return vendor_name_; }
    std::string driver_version() const override { return driver_version_; }
    size_t total_memory() const override { return total_memory_; }
    size_t free_memory() const override;
    int device_count() const override { return static_cast<int>(device_count_); }
    void synchronize() override;

    void copy_host_to_device(void* dst_buffer, const void* src_host, size_t bytes) override;
    void copy_device_to_host(void* dst_host, const void* src_buffer, size_t bytes) override;
    void copy_device_to_device(void* dst_buffer, const void* src_buffer, size_t bytes) override;
    void read_buffer(const void* src_buffer, void* dst_host, size_t bytes) override;
    void write_buffer(void* dst_buffer, const void* src_host, size_t bytes) override;

    // Compute operations (gpu_kernels.cpp).
    void add(void* out, const void* a, const void* b, size_t count, DType dtype) override;
    void sub(void* out, const void* a, const void* b, size_t count, DType dtype) override;
    void mul(void* out, const void* a, const void* b, size_t count, DType dtype) override;
    void div(void* out, const void* a, const void* b, size_t count, DType dtype) override;
    void scalar_add(void* out, const void* in, double scalar, size_t count, DType dtype) override;
    void scalar_mul(void* out, const void* in, double scalar, size_t count, DType dtype) override;
    void relu(void* out, const void* in, size_t count, DType dtype) override;
    void sigmoid(void* out, const void* in, size_t count, DType dtype) override;
    void tanh_act(void* out, const void* in, size_t count, DType dtype) override;
    void exp_act(void* out, const void* in, size_t count, DType dtype) override;
    void log_act(void* out, const void* in, double floor, size_t count, DType dtype) override;
    void neg_act(void* out, const void* in, size_t count, DType dtype) override;
    void abs_act(void* out, const void* in, size_t count, DType dtype) override;
    void matmul(void* out, const void* a, const void* b, int64_t M, int64_t K, int64_t N,
                DType dtype) override;
    void transpose(void* out, const void* in, int64_t rows, int64_t cols, DType dtype) override;
    void sum(void* out, const void* in, size_t count, DType dtype) override;
    void min_val(void* out, const void* in, size_t count, DType dtype) override;
    void max_val(void* out, const void* in, size_t count, DType dtype) override;
    void sgd_step(void* param, const void* grad, size_t count, float lr,
                  float weight_decay) override;
    void momentum_step(void* param, const void* grad, void* velocity, size_t count, float lr,
                       float momentum, float weight_decay) override;
    void adam_step(void* param, const void* grad, void* m, void* v, size_t count, float lr,
                   float beta1, float beta2, float eps, float weight_decay, int64_t step) override;
    void adamw_step(void* param, const void* grad, void* m, void* v, size_t count, float lr,
                    float beta1, float beta2, float eps, float weight_decay, int64_t step) override;

    // The pipeline cache (null while unavailable); tests look into it.
    VulkanKernelManager* kernel_manager() const { return kernel_manager_.get(); }

  private:
    void init_vulkan();
    bool create_device_objects();
    void destroy_device_objects();

    void dispatch_pipeline(const std::shared_ptr<VulkanComputePipeline>& pipeline,
                           const std::vector<VkBuffer>& buffers, const void* push_data,
                           size_t push_size, uint32_t groups_x, uint32_t groups_y,
                           uint32_t groups_z);
    void dispatch_binary_eltwise(void* out, const void* a, const void* b, size_t count, unsigned op,
                                 DType dtype);
    void dispatch_unary_eltwise(void* out, const void* in, size_t count, unsigned op, float scalar,
                                float param, DType dtype);
    void dispatch_optimizer_kernel(void* param, const void* grad, void* m, void* v, size_t count,
                                   unsigned op, float lr, float beta1, float beta2, float eps,
                                   float weight_decay, float step);
    std::shared_ptr<VulkanComputePipeline> kernel_pipeline(GPUKernel kernel);
    // Enqueues a one-dimensional kernel over `count` elements in workgroups of 256.
    void dispatch_elements(GPUKernel kernel, const std::vector<VkBuffer>& buffers,
                           const void* push_data, size_t push_size, size_t count);
    void require_available() const;

    bool available_ = false;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    uint32_t queue_family_index_ = 0;
    VkCommandPool command_pool_ = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
    std::unique_ptr<VulkanKernelManager> kernel_manager_;
    std::mutex mutex_;  // serialises the queue: every dispatch and synchronize
    std::string device_name_ = "Unknown GPU";
    std::string vendor_name_ = "Unknown Vendor";
    std::string driver_version_ = "1.0.0";
    uint64_t total_memory_ = 0;
    uint32_t device_count_ = 0;
    VkPhysicalDeviceMemoryProperties memory_properties_{};
    std::array<uint32_t, 3> max_group_count_{};
    // What buffers need of the device; shared with their deleters, so a buffer released after
    // this backend is gone touches nothing of it. Holds the allocated-memory counter.
    std::shared_ptr<GPUDeviceLink> link_;
};

// --- pure rules of device and memory choice ------------------------------------------------

// What the device choice looks at for one enumerated physical device.
struct GPUDeviceCandidate {
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    std::optional<uint32_t> compute_family;  // lowest queue family with compute, if any
};

// Discrete 100, integrated 50, anything else 10.
int gpu_device_score(VkPhysicalDeviceType type);
// Index of the best device with a compute family; the first enumerated wins a tie.
std::optional<size_t> choose_gpu_device(const std::vector<GPUDeviceCandidate>& devices);
// "major.minor" of a Vulkan-encoded driver version (bits 22 up, bits 12 to 21).
std::string gpu_driver_version_text(uint32_t driver_version);
// Lowest allowed memory type that is host-visible and host-coherent; none when no such type.
std::optional<uint32_t> find_host_memory_type(const VkPhysicalDeviceMemoryProperties& props,
                                              uint32_t allowed_bits);
// Workgroup grid for `groups` one-dimensional groups under the device's per-dimension caps: a
// single row when it fits, else rows of max_x groups (the kernels index rows one after another).
std::array<uint32_t, 3> gpu_group_grid(uint64_t groups, const std::array<uint32_t, 3>& max_count);

}  // namespace quorvel
