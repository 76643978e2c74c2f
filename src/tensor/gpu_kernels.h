// GPU compute kernels: the table of embedded kernels, the Vulkan objects of one kernel
// (`VulkanComputePipeline`) and the per-device pipeline cache (`VulkanKernelManager`).
// gpu_kernels.cpp also holds the Vulkan backend's dispatch and compute operations.
#pragma once

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tensor/gpu_shaders.h"

namespace quorvel {

enum class GPUKernel : int {
#define QUORVEL_GPU_KERNEL_ENUM(name, bindings, push_bytes) name,
    QUORVEL_GPU_KERNELS(QUORVEL_GPU_KERNEL_ENUM)
#undef QUORVEL_GPU_KERNEL_ENUM
};

// What making a kernel's pipeline needs: cache name, SPIR-V words, bindings, push bytes.
struct GPUKernelInfo {
    const char* name;
    const uint32_t* code;
    size_t code_size;  // bytes
    uint32_t bindings;
    uint32_t push_bytes;
};

const GPUKernelInfo& gpu_kernel_info(GPUKernel kernel);

// Its destructor does nothing: only `VulkanKernelManager::cleanup` destroys the handles.
struct VulkanComputePipeline {
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout descriptor_set_layout = VK_NULL_HANDLE;
    VkShaderModule shader_module = VK_NULL_HANDLE;
};

class VulkanKernelManager {
  public:
    explicit VulkanKernelManager(VkDevice device) : device_(device) {}
    ~VulkanKernelManager() { cleanup(); }
    VulkanKernelManager(const VulkanKernelManager&) = delete;
    VulkanKernelManager& operator=(const VulkanKernelManager&) = delete;

    // The cached pipeline of that name, or a new one; the name alone is the key. Throws
    // std::runtime_error when a Vulkan object cannot be made, caching nothing.
    std::shared_ptr<VulkanComputePipeline> get_or_create_pipeline(const std::string& name,
                                                                  const uint32_t* code,
                                                                  size_t code_size,
                                                                  uint32_t binding_count,
                                                                  uint32_t push_constant_size);
    void cleanup();
    size_t cached_count() const;

  private:
    VkDevice device_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<VulkanComputePipeline>> pipelines_;
};

}  // namespace quorvel
