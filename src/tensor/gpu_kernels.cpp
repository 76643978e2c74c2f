// GPU compute, in this order: the kernel table, the pipeline cache, one synchronous dispatch, the
// three dispatch functions, the host paths (element types other than float32, and the operations
// that run over the mapped memory), then the compute operations of the Vulkan backend.
#include "tensor/gpu_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <vector>

#include "tensor/gpu_backend.h"

namespace quorvel {

namespace {

// Invocations per workgroup of the one-dimensional kernels (their local_size_x).
constexpr uint64_t kGroupSize = 256;
// Side of the matrix product's square tiles (its local size).
constexpr int64_t kMatmulTile = 16;
// The reduction kernel runs as one workgroup, so it serves at most this many elements.
constexpr size_t kMaxKernelReduce = 256;

// Operation codes shared with the shaders.
enum BinaryOp : unsigned { kAdd = 0, kSub = 1, kMul = 2, kDiv = 3 };
// unary_value switches on these numbers on the host, and the same numbers travel to the kernel as
// op_type. Renumbering one entry therefore needs the matching change in the shader, or the two
// paths compute different functions.
enum UnaryOp : unsigned {
    kRelu = 0,
    kSigmoid = 1,
    kTanh = 2,
    kExp = 3,
    kLog = 4,
    kNeg = 5,
    kScalarAdd = 6,
    kScalarMul = 7,
    kAbs = 8,
};
// These codes have no host counterpart: dispatch_optimizer_kernel puts them in the push constants
// as opt_type, and only the kernel acts on them.
enum OptimizerOp : unsigned { kSgd = 0, kMomentum = 1, kAdam = 2, kAdamW = 3 };

// Rows follow the order of QUORVEL_GPU_KERNELS, as the GPUKernel enumerators do, so an
// enumerator's value is its row index. code_size stays 0 here because the size is an extern whose
// value this unit cannot use as a constant; gpu_kernel_info fills it in.
const GPUKernelInfo kKernels[] = {
#define QUORVEL_GPU_KERNEL_INFO(name, bindings, push_bytes) \
    {#name, gpu_shaders::name##_spv, 0, bindings, push_bytes},
    QUORVEL_GPU_KERNELS(QUORVEL_GPU_KERNEL_INFO)
#undef QUORVEL_GPU_KERNEL_INFO
};

// Holds addresses rather than sizes: the address of an extern is a constant, so this table does
// not depend on the order in which other units initialise. The sizes are read through it later, on
// the first call of gpu_kernel_info.
const size_t* const kKernelSizes[] = {
#define QUORVEL_GPU_KERNEL_SIZE(name, bindings, push_bytes) &gpu_shaders::name##_spv_size,
    QUORVEL_GPU_KERNELS(QUORVEL_GPU_KERNEL_SIZE)
#undef QUORVEL_GPU_KERNEL_SIZE
};

// The backend's void pointers are GPUBuffer objects, not raw memory. The cast is unchecked, so
// passing a mapped address here would read garbage as a buffer record.
GPUBuffer* as_buffer(void* p) {
    return static_cast<GPUBuffer*>(p);
}
const GPUBuffer* as_buffer(const void* p) {
    return static_cast<const GPUBuffer*>(p);
}

// Turns an operation's argument into the Vulkan handle a descriptor needs. Null is tested before
// the record is read, and callers evaluate this while building the buffer list, so a missing
// buffer throws before anything is recorded or submitted.
VkBuffer handle_of(const void* p) {
    if (!p || as_buffer(p)->buffer == VK_NULL_HANDLE)
        throw std::invalid_argument("GPU operation given a released or missing buffer");
    return as_buffer(p)->buffer;
}

// Every buffer that an operation reads or writes holds its `count` elements of `width` bytes:
// a kernel or host loop never reaches past a buffer's end, whatever the caller passes.
void require_elements(std::initializer_list<const void*> buffers, size_t count, size_t width) {
    // Null entries are skipped, which lets the optimizer pass absent state buffers; a required one
    // is caught later by handle_of or mapped_all. Dividing the size avoids the overflow that count
    // * width could hit: a 10-byte buffer of 4-byte elements holds 10 / 4 = 2, so a count of 3
    // throws.
    for (const void* p : buffers) {
        if (p && as_buffer(p)->size / width < count)
            throw std::invalid_argument("GPU operation reaches past the end of a buffer");
    }
}

[[noreturn]] void dispatch_failed(const char* what, VkResult result) {
    throw std::runtime_error(std::string("GPU dispatch failed: ") + what + " (Vulkan error " +
                             std::to_string(static_cast<int>(result)) + ")");
}

// --- host paths ----------------------------------------------------------------------------

// Elements of the mapped memory as doubles, with the tensor's own conversions.
double load(const void* base, size_t i, DType dtype) { return read_element(base, dtype, i); }
void store(void* base, size_t i, DType dtype, double value) {
    write_element(base, dtype, i, value);
}

// Every NaN an element-wise operation writes is the quiet NaN with its sign clear, as on the
// CPU: the sign a NaN operand carries (the negated constant of a subtraction) never shows.
double one_nan(double x) {
    // Only NaN differs from itself, so every other value, infinities and signed zeros included,
    // passes through unchanged.
    return x != x ? std::numeric_limits<double>::quiet_NaN() : x;
}

double binary_value(unsigned op, double x, double y) {
    switch (op) {
        case kAdd:
            return x + y;
        case kSub:
            return x - y;
        case kMul:
            return x * y;
        case kDiv:
            // A zero divisor gives 0 instead of an infinity or NaN, whatever the dividend: 5 / 0
            // and 0 / 0 both yield 0. Negative zero compares equal to 0.0 and takes the same
            // branch.
            return y == 0.0 ? 0.0 : x / y;
    }
    return 0.0;
}

// `scalar` is the constant of the scalar operations and the floor of the logarithm.
double unary_value(unsigned op, double x, double scalar) {
    switch (op) {
        case kRelu:
            // NaN fails the comparison, so it becomes 0 here instead of propagating.
            return x > 0.0 ? x : 0.0;
        case kSigmoid:
            // The form holds at both extremes: for a large positive x the exponential goes to 0
            // and the result to 1, and for a very negative x it overflows to infinity and the
            // result is 0, never NaN.
            return 1.0 / (std::exp(-x) + 1.0);
        case kTanh:
            return std::tanh(x);
        case kExp:
            return std::exp(x);
        case kLog:
            // The comparison is written so that a NaN element fails it and takes the floor, just
            // like an element at or below the floor. With a floor of 0.001, inputs of 0, -3 and
            // NaN all give log(0.001).
            return std::log(x > scalar ? x : scalar);
        case kNeg:
            return -x;
        case kScalarAdd:
            return scalar + x;
        case kScalarMul:
            return x * scalar;
        case kAbs:
            return std::fabs(x);
    }
    return 0.0;
}

// The mappings of the buffers, or null when any of them is missing (then nothing is done).
template <typename... Buffers>
bool mapped_all(const Buffers*... buffers) {
    // The fold stops at the first false term, and within each term the pointer is tested before
    // its mapping is read, so a null buffer is never dereferenced.
    return ((buffers && as_buffer(static_cast<const void*>(buffers))->mapped) && ...);
}

void* map_of(void* p) {
    return as_buffer(p)->mapped;
}
const void* map_of(const void* p) {
    return as_buffer(p)->mapped;
}

// Host counterpart of the unary kernel, working in double. The size check comes before the mapping
// check, so a count that is too large throws even when the buffers are unmapped. Each element is
// read before its own slot is written, so out and in may be the same buffer.
void host_unary(void* out, const void* in, size_t count, unsigned op, double scalar, DType dtype) {
    require_elements({out, in}, count, dtype_size(dtype));
    if (!mapped_all(out, in)) return;
    for (size_t i = 0; i < count; ++i)
        store(map_of(out), i, dtype, one_nan(unary_value(op, load(map_of(in), i, dtype), scalar)));
}

}  // namespace

// Builds the complete table once, on the first call; initialisation of a local static is
// thread-safe in C++. The returned reference points into that static vector, which is never
// modified afterwards. A value outside the list makes at() throw std::out_of_range.
const GPUKernelInfo& gpu_kernel_info(GPUKernel kernel) {
    static const std::vector<GPUKernelInfo> table = [] {
        std::vector<GPUKernelInfo> infos(std::begin(kKernels), std::end(kKernels));
        // Both arrays expand from the same kernel list, so index i names the same kernel in each.
        for (size_t i = 0; i < infos.size(); ++i) infos[i].code_size = *kKernelSizes[i];
        return infos;
    }();
    return table.at(static_cast<size_t>(kernel));
}

// --- pipeline cache ------------------------------------------------------------------------

std::shared_ptr<VulkanComputePipeline> VulkanKernelManager::get_or_create_pipeline(
    const std::string& name, const uint32_t* code, size_t code_size, uint32_t binding_count,
    uint32_t push_constant_size) {
    // Held through the whole creation, not just the lookup: two threads asking for the same new
    // name get one pipeline, the second waiting and then finding it in the map.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = pipelines_.find(name);
    if (found != pipelines_.end()) return found->second;

    auto record = std::make_shared<VulkanComputePipeline>();
    // Undoes a half-built record in reverse order of creation, skipping handles that are still
    // null. The pipeline itself is not listed because it is made last: if its creation fails,
    // there is none to destroy.
    auto destroy_partial = [&] {
        if (record->pipeline_layout)
            vkDestroyPipelineLayout(device_, record->pipeline_layout, nullptr);
        if (record->descriptor_set_layout)
            vkDestroyDescriptorSetLayout(device_, record->descriptor_set_layout, nullptr);
        if (record->shader_module) vkDestroyShaderModule(device_, record->shader_module, nullptr);
    };
    auto fail = [&](const char* what) {
        destroy_partial();
        throw std::runtime_error(std::string("Failed to create Vulkan ") + what +
                                 " for kernel: " + name);
    };

    VkShaderModuleCreateInfo module_info{};
    module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // Vulkan takes this size in bytes although pCode points to 32-bit words, which is why the
    // table stores byte sizes.
    module_info.codeSize = code_size;
    module_info.pCode = code;
    if (vkCreateShaderModule(device_, &module_info, nullptr, &record->shader_module) !=
        VK_SUCCESS) {
        // A failed create call gives no handle to rely on. Resetting it keeps destroy_partial,
        // which treats a non-null handle as a live object, from destroying something that was
        // never made. The later steps do the same.
        record->shader_module = VK_NULL_HANDLE;
        fail("shader module");
    }

    std::vector<VkDescriptorSetLayoutBinding> bindings(binding_count);
    for (uint32_t i = 0; i < binding_count; ++i) {
        bindings[i] = {};
        // Binding i receives buffers[i] in dispatch_pipeline, so the order of a caller's buffer
        // list is the shader's binding order.
        bindings[i].binding = i;
        bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set_info.bindingCount = binding_count;
    set_info.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &record->descriptor_set_layout) !=
        VK_SUCCESS) {
        record->descriptor_set_layout = VK_NULL_HANDLE;
        fail("descriptor set layout");
    }

    VkPushConstantRange push_range{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_constant_size};
    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &record->descriptor_set_layout;
    // Vulkan does not allow a push-constant range of size zero, so a kernel without push constants
    // must declare no range at all.
    layout_info.pushConstantRangeCount = push_constant_size ? 1 : 0;
    layout_info.pPushConstantRanges = push_constant_size ? &push_range : nullptr;
    if (vkCreatePipelineLayout(device_, &layout_info, nullptr, &record->pipeline_layout) !=
        VK_SUCCESS) {
        record->pipeline_layout = VK_NULL_HANDLE;
        fail("pipeline layout");
    }

    VkComputePipelineCreateInfo pipeline_info{};
    pipeline_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline_info.stage.module = record->shader_module;
    pipeline_info.stage.pName = "main";
    pipeline_info.layout = record->pipeline_layout;
    pipeline_info.basePipelineIndex = -1;
    if (vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &pipeline_info, nullptr,
                                 &record->pipeline) != VK_SUCCESS) {
        record->pipeline = VK_NULL_HANDLE;
        fail("compute pipeline");
    }

    // Reached only when all four objects exist, so the map never holds a partial record and a
    // failed name can be tried again.
    pipelines_[name] = record;
    return record;
}

// Destroys the Vulkan objects and blanks each record before dropping it. Records are shared, so a
// caller still holding one afterwards sees null handles instead of destroyed ones. The device must
// still exist and no submitted work may be using the pipelines. A second call, such as the
// destructor's, finds an empty map.
void VulkanKernelManager::cleanup() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, record] : pipelines_) {
        if (!record) continue;
        if (record->pipeline) vkDestroyPipeline(device_, record->pipeline, nullptr);
        if (record->pipeline_layout)
            vkDestroyPipelineLayout(device_, record->pipeline_layout, nullptr);
        if (record->descriptor_set_layout)
            vkDestroyDescriptorSetLayout(device_, record->descriptor_set_layout, nullptr);
        if (record->shader_module) vkDestroyShaderModule(device_, record->shader_module, nullptr);
        *record = VulkanComputePipeline{};
    }
    pipelines_.clear();
}

size_t VulkanKernelManager::cached_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pipelines_.size();
}

// --- dispatch --------------------------------------------------------------------------------

void VulkanGPUTensorBackend::require_available() const {
    if (!is_available()) throw std::runtime_error("GPU unavailable");
}

// Pipelines are made lazily: the first dispatch of a kernel pays for its creation, and later ones
// take the record from the cache by name.
std::shared_ptr<VulkanComputePipeline> VulkanGPUTensorBackend::kernel_pipeline(GPUKernel kernel) {
    const GPUKernelInfo& info = gpu_kernel_info(kernel);
    return kernel_manager_->get_or_create_pipeline(info.name, info.code, info.code_size,
                                                   info.bindings, info.push_bytes);
}

// Runs one kernel from start to finish: allocate a descriptor set, point it at the buffers, record
// a one-time command buffer, submit it and wait. Nothing but the cached pipeline is kept between
// calls. The group counts must already be within the device's limits, as they are not checked
// here.
void VulkanGPUTensorBackend::dispatch_pipeline(
    const std::shared_ptr<VulkanComputePipeline>& pipeline, const std::vector<VkBuffer>& buffers,
    const void* push_data, size_t push_size, uint32_t groups_x, uint32_t groups_y,
    uint32_t groups_z) {
    // Vulkan leaves it to the caller to synchronise use of the descriptor pool, the command pool
    // and the queue. The lock covers the wait as well, so dispatches from several threads run one
    // after another.
    std::lock_guard<std::mutex> lock(mutex_);

    VkDescriptorSetAllocateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    set_info.descriptorPool = descriptor_pool_;
    set_info.descriptorSetCount = 1;
    set_info.pSetLayouts = &pipeline->descriptor_set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(device_, &set_info, &set) != VK_SUCCESS) {
        // An exhausted or fragmented pool gets one retry after a reset, which returns every set to
        // the pool at once. Dispatches are serialised and wait for the queue, so no earlier
        // dispatch still needs its set. A second failure throws.
        vkResetDescriptorPool(device_, descriptor_pool_, 0);
        VkResult retried = vkAllocateDescriptorSets(device_, &set_info, &set);
        if (retried != VK_SUCCESS) dispatch_failed("cannot allocate a descriptor set", retried);
    }
    VkCommandBuffer commands = VK_NULL_HANDLE;
    // Whatever happens below, this dispatch's set and command buffer go with it.
    struct Release {
        VulkanGPUTensorBackend* self;
        // References rather than copies: commands is still null when the guard is built and is
        // filled in later, and the destructor must see the final value. The guard is declared
        // after the lock, so it is destroyed first and frees both objects while the mutex is still
        // held.
        VkDescriptorSet& set;
        VkCommandBuffer& commands;
        ~Release() {
            if (commands) vkFreeCommandBuffers(self->device_, self->command_pool_, 1, &commands);
            if (set) vkFreeDescriptorSets(self->device_, self->descriptor_pool_, 1, &set);
        }
    } release{this, set, commands};

    // Both vectors get their full size up front because each write keeps a pointer into infos.
    // Growing infos in the loop could move its elements and leave earlier writes pointing at freed
    // memory.
    std::vector<VkDescriptorBufferInfo> infos(buffers.size());
    std::vector<VkWriteDescriptorSet> writes(buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
        // The entire buffer is bound, so the descriptor does not limit the kernel to the elements
        // in use. That limit comes from the count or dimensions in the push constants, which
        // callers check with require_elements first.
        infos[i] = {buffers[i], 0, VK_WHOLE_SIZE};
        writes[i] = {};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = set;
        writes[i].dstBinding = static_cast<uint32_t>(i);
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    vkUpdateDescriptorSets(device_, static_cast<uint32_t>(writes.size()), writes.data(), 0,
                           nullptr);

    VkCommandBufferAllocateInfo command_info{};
    command_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    command_info.commandPool = command_pool_;
    command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    command_info.commandBufferCount = 1;
    if (VkResult r = vkAllocateCommandBuffers(device_, &command_info, &commands); r != VK_SUCCESS) {
        // Reset so that the guard does not try to free a command buffer that was never allocated.
        commands = VK_NULL_HANDLE;
        dispatch_failed("cannot allocate a command buffer", r);
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (VkResult r = vkBeginCommandBuffer(commands, &begin); r != VK_SUCCESS)
        dispatch_failed("cannot begin recording", r);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->pipeline);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->pipeline_layout, 0,
                            1, &set, 0, nullptr);
    // The bytes must match the shader's push block and fit the range declared in the pipeline
    // layout, for example 16 bytes for eltwise_unary: two 32-bit integers and two floats.
    if (push_data && push_size)
        vkCmdPushConstants(commands, pipeline->pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                           static_cast<uint32_t>(push_size), push_data);
    vkCmdDispatch(commands, groups_x, groups_y, groups_z);
    if (VkResult r = vkEndCommandBuffer(commands); r != VK_SUCCESS)
        dispatch_failed("cannot finish recording", r);

    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    if (VkResult r = vkQueueSubmit(queue_, 1, &submit, VK_NULL_HANDLE); r != VK_SUCCESS)
        dispatch_failed("cannot submit to the queue", r);
    // No fence is passed to the submit, so this wait is what makes the dispatch synchronous. It
    // must come before the guard runs, because a command buffer and a descriptor set may not be
    // freed while the GPU is still using them.
    if (VkResult r = vkQueueWaitIdle(queue_); r != VK_SUCCESS)
        dispatch_failed("waiting for the queue failed", r);
}

// Rounds the element count up to whole workgroups: 1000 elements give (1000 + 255) / 256 = 4
// groups, the last only partly filled. The shader therefore needs the exact count from the push
// constants. gpu_group_grid spreads the groups over three dimensions using the device's limits.
void VulkanGPUTensorBackend::dispatch_elements(GPUKernel kernel,
                                               const std::vector<VkBuffer>& buffers,
                                               const void* push_data, size_t push_size,
                                               size_t count) {
    if (count == 0) return;
    // Callers have already narrowed the count to 32 bits in their push block. Throwing here means
    // a truncated count never reaches a kernel.
    if (count > UINT32_MAX) throw std::invalid_argument("GPU kernel element count exceeds 32 bits");
    std::array<uint32_t, 3> grid =
        gpu_group_grid((count + kGroupSize - 1) / kGroupSize, max_group_count_);
    auto pipeline = kernel_pipeline(kernel);
    dispatch_pipeline(pipeline, buffers, push_data, push_size, grid[0], grid[1], grid[2]);
}

// Float32 goes to the kernel, and every other type is computed on the host through double. The
// host path needs all three buffers mapped and otherwise returns without writing.
void VulkanGPUTensorBackend::dispatch_binary_eltwise(void* out, const void* a, const void* b,
                                                     size_t count, unsigned op, DType dtype) {
    require_available();
    require_elements({out, a, b}, count, dtype_size(dtype));
    if (dtype != DType::Float32) {
        if (!mapped_all(out, a, b)) return;
        for (size_t i = 0; i < count; ++i)
            store(map_of(out), i, dtype,
                  one_nan(binary_value(op, load(map_of(a), i, dtype), load(map_of(b), i, dtype))));
        return;
    }
    struct {
        uint32_t count, op_type;
    } push{static_cast<uint32_t>(count), op};
    // Inputs come first and the output last, matching the bindings of the shader. The struct's 8
    // bytes are the push size listed for this kernel.
    dispatch_elements(GPUKernel::eltwise_binary, {handle_of(a), handle_of(b), handle_of(out)},
                      &push, sizeof(push), count);
}

// param is a second constant for the kernel only: the low part of scalar_add's constant, or the
// logarithm of log_act's floor. The host path drops it, so those two operations call host_unary
// themselves for other types, with the constant still in double.
void VulkanGPUTensorBackend::dispatch_unary_eltwise(void* out, const void* in, size_t count,
                                                    unsigned op, float scalar, float param,
                                                    DType dtype) {
    require_available();
    if (dtype != DType::Float32) return host_unary(out, in, count, op, scalar, dtype);
    require_elements({out, in}, count, sizeof(float));
    struct {
        uint32_t count, op_type;
        float scalar, param;
    } push{static_cast<uint32_t>(count), op, scalar, param};
    dispatch_elements(GPUKernel::eltwise_unary, {handle_of(in), handle_of(out)}, &push,
                      sizeof(push), count);
}

// Shared by the four optimizer steps, which differ in the operation code and in which state
// buffers they supply. The elements are taken as float32, with no dtype argument and no host path.
// The push block is two integers and six floats, the 32 bytes listed for this kernel.
void VulkanGPUTensorBackend::dispatch_optimizer_kernel(void* param, const void* grad, void* m,
                                                       void* v, size_t count, unsigned op, float lr,
                                                       float beta1, float beta2, float eps,
                                                       float weight_decay, float step) {
    require_available();
    require_elements({param, grad, m, v}, count, sizeof(float));
    struct {
        uint32_t count, opt_type;
        float lr, beta1, beta2, eps, weight_decay, step_count;
    } push{static_cast<uint32_t>(count), op, lr, beta1, beta2, eps, weight_decay, step};
    // The kernel's layout has four bindings and each one gets a buffer. When m or v is null, the
    // parameter buffer's handle fills its slot: plain SGD does this for both, momentum for v only.
    VkBuffer p = handle_of(param);
    dispatch_elements(GPUKernel::optimizer,
                      {p, handle_of(grad), m ? handle_of(m) : p, v ? handle_of(v) : p}, &push,
                      sizeof(push), count);
}

// --- compute operations ------------------------------------------------------------------

void VulkanGPUTensorBackend::add(void* out, const void* a, const void* b, size_t count,
                                 DType dtype) {
    dispatch_binary_eltwise(out, a, b, count, kAdd, dtype);
}
void VulkanGPUTensorBackend::sub(void* out, const void* a, const void* b, size_t count,
                                 DType dtype) {
    dispatch_binary_eltwise(out, a, b, count, kSub, dtype);
}
void VulkanGPUTensorBackend::mul(void* out, const void* a, const void* b, size_t count,
                                 DType dtype) {
    dispatch_binary_eltwise(out, a, b, count, kMul, dtype);
}
void VulkanGPUTensorBackend::div(void* out, const void* a, const void* b, size_t count,
                                 DType dtype) {
    dispatch_binary_eltwise(out, a, b, count, kDiv, dtype);
}

namespace {

// Whether a float holds the constant to float rounding; a constant beyond the float range (or
// too small for a normal float) would change the products and sums, so the host computes them.
bool fits_float(double scalar) {
    // Zero, NaN and infinities count as fitting, since a float represents them too; the negated
    // comparison is what lets NaN through. 0.1 fits, while 1e39 lies above the float maximum of
    // about 3.4e38 and 1e-40 below the smallest normal float of about 1.2e-38, so both go to the
    // host.
    const double magnitude = std::fabs(scalar);
    return !(magnitude > 0.0) || std::isinf(magnitude) ||
           (magnitude >= std::numeric_limits<float>::min() &&
            magnitude <= std::numeric_limits<float>::max());
}

// The largest float not above x (NaN stays NaN).
float float_not_above(double x) {
    using Limits = std::numeric_limits<float>;
    // A finite value such as 1e39 has the float maximum as the largest float below it, while
    // infinity stays infinity. On the negative side, the only float not above -1e39 is negative
    // infinity.
    if (x > Limits::max()) return std::isinf(x) ? Limits::infinity() : Limits::max();
    if (x < -Limits::max()) return -Limits::infinity();
    float f = static_cast<float>(x);
    // The cast rounds to nearest and may land above x. For 0.1 it gives about 0.10000000149, so
    // nextafter steps down to about 0.09999999404. NaN fails every comparison and is returned as
    // it is.
    return static_cast<double>(f) > x ? std::nextafter(f, -Limits::infinity()) : f;
}

}  // namespace

// The host path keeps the scalar in double; the kernel takes a float.
void VulkanGPUTensorBackend::scalar_add(void* out, const void* in, double scalar, size_t count,
                                        DType dtype) {
    // Checked here because host_unary does not check availability itself; without this, the host
    // route would work on an unavailable GPU while the kernel route throws.
    require_available();
    if (dtype != DType::Float32 || !fits_float(scalar))
        return host_unary(out, in, count, kScalarAdd, scalar, dtype);
    // The kernel adds the constant in two floats, so that a sum that cancels keeps its digits.
    const float hi = static_cast<float>(scalar);
    // What the first float lost to rounding: for 0.1, hi is about 0.10000000149 and lo about
    // -1.49e-9. For an infinite constant the subtraction would give NaN and spoil the sum, so lo
    // is 0.
    const float lo = std::isfinite(scalar) ? static_cast<float>(scalar - hi) : 0.0f;
    dispatch_unary_eltwise(out, in, count, kScalarAdd, hi, lo, dtype);
}
void VulkanGPUTensorBackend::scalar_mul(void* out, const void* in, double scalar, size_t count,
                                        DType dtype) {
    require_available();
    if (dtype != DType::Float32 || !fits_float(scalar))
        return host_unary(out, in, count, kScalarMul, scalar, dtype);
    // One float is enough for a product, whose relative error stays at rounding level; there is no
    // cancellation as in a sum, so the second constant is 0.
    dispatch_unary_eltwise(out, in, count, kScalarMul, static_cast<float>(scalar), 0.0f, dtype);
}

void VulkanGPUTensorBackend::relu(void* out, const void* in, size_t count, DType dtype) {
    // This and the other activations without a constant pass zeros, which unary_value ignores for
    // their codes.
    dispatch_unary_eltwise(out, in, count, kRelu, 0.0f, 0.0f, dtype);
}
void VulkanGPUTensorBackend::sigmoid(void* out, const void* in, size_t count, DType dtype) {
    dispatch_unary_eltwise(out, in, count, kSigmoid, 0.0f, 0.0f, dtype);
}
void VulkanGPUTensorBackend::tanh_act(void* out, const void* in, size_t count, DType dtype) {
    dispatch_unary_eltwise(out, in, count, kTanh, 0.0f, 0.0f, dtype);
}
void VulkanGPUTensorBackend::exp_act(void* out, const void* in, size_t count, DType dtype) {
    dispatch_unary_eltwise(out, in, count, kExp, 0.0f, 0.0f, dtype);
}
// The kernel compares floats: the largest float not above the floor passes exactly the float
// elements that pass the floor, and the floor's own logarithm is taken in double.
void VulkanGPUTensorBackend::log_act(void* out, const void* in, double floor, size_t count,
                                     DType dtype) {
    require_available();
    if (dtype != DType::Float32) return host_unary(out, in, count, kLog, floor, dtype);
    // With a floor of 1e-10, the kernel gets the nearest float at or below it to compare with, and
    // about -23.02585 as the ready-made result for elements that do not pass.
    dispatch_unary_eltwise(out, in, count, kLog, float_not_above(floor),
                           static_cast<float>(std::log(floor)), dtype);
}
void VulkanGPUTensorBackend::neg_act(void* out, const void* in, size_t count, DType dtype) {
    dispatch_unary_eltwise(out, in, count, kNeg, 0.0f, 0.0f, dtype);
}
void VulkanGPUTensorBackend::abs_act(void* out, const void* in, size_t count, DType dtype) {
    dispatch_unary_eltwise(out, in, count, kAbs, 0.0f, 0.0f, dtype);
}

void VulkanGPUTensorBackend::matmul(void* out, const void* a, const void* b, int64_t M, int64_t K,
                                    int64_t N, DType dtype) {
    require_available();
    // Without rows or columns there is no result to write. K = 0 is let through because the M by N
    // result still exists: each entry is an empty sum, which the host path leaves at 0.
    if (M <= 0 || N <= 0 || K < 0) return;
    const size_t width = dtype_size(dtype);
    require_elements({a}, static_cast<size_t>(M * K), width);
    require_elements({b}, static_cast<size_t>(K * N), width);
    require_elements({out}, static_cast<size_t>(M * N), width);
    // One workgroup covers a 16 by 16 tile of the result, with x running over columns and y over
    // rows. For N = 100, (100 + 15) / 16 = 7 groups, the last one partly outside the matrix. The
    // limits are compared in 64 bits, before the counts are narrowed for the dispatch.
    int64_t groups_x = (N + kMatmulTile - 1) / kMatmulTile;
    int64_t groups_y = (M + kMatmulTile - 1) / kMatmulTile;
    bool fits = groups_x <= max_group_count_[0] && groups_y <= max_group_count_[1];
    if (dtype == DType::Float32 && fits) {
        struct {
            uint32_t M, K, N;
        } push{static_cast<uint32_t>(M), static_cast<uint32_t>(K), static_cast<uint32_t>(N)};
        auto pipeline = kernel_pipeline(GPUKernel::matmul);
        dispatch_pipeline(pipeline, {handle_of(a), handle_of(b), handle_of(out)}, &push,
                          sizeof(push), static_cast<uint32_t>(groups_x),
                          static_cast<uint32_t>(groups_y), 1);
        return;
    }
    // Other element types, and grids beyond the device's limits: the host's product, summing
    // in the result's element type as the CPU does.
    if (!mapped_all(out, a, b)) return;
    // The loops below accumulate directly in out, so it must start at zero. This also means out
    // must not share memory with a or b, whose values would be wiped before they are read.
    for (int64_t i = 0; i < M * N; ++i) store(map_of(out), i, dtype, 0.0);
    for (int64_t i = 0; i < M; ++i)
        for (int64_t j = 0; j < K; ++j) {
            // One element of a is held while a whole row of b is added into row i of the result,
            // so b and out are walked in memory order. Each partial sum goes back through the
            // element type, so it is rounded or converted after every one of the K terms.
            double v = load(map_of(a), i * K + j, dtype);
            for (int64_t l = 0; l < N; ++l) {
                size_t at = i * N + l;
                store(
                    map_of(out), at, dtype,
                    one_nan(load(map_of(out), at, dtype) + v * load(map_of(b), j * N + l, dtype)));
            }
        }
}

// Copies bytes in mapped memory and runs no kernel, so it does not ask for an available GPU. The
// element type matters only for its width, and every bit pattern, NaN included, survives. The copy
// is not in place: out must be a different buffer from in.
void VulkanGPUTensorBackend::transpose(void* out, const void* in, int64_t rows, int64_t cols,
                                       DType dtype) {
    if (rows <= 0 || cols <= 0) return;
    const size_t width = dtype_size(dtype);
    require_elements({out, in}, static_cast<size_t>(rows * cols), width);
    if (!mapped_all(out, in)) return;
    const char* src = static_cast<const char*>(map_of(in));
    char* dst = static_cast<char*>(map_of(out));
    // Element (i, j) moves from i * cols + j to j * rows + i. In a 2 by 3 matrix, (0, 2) moves
    // from index 2 to index 2 * 2 + 0 = 4.
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j)
            std::memcpy(dst + (j * rows + i) * width, src + (i * cols + j) * width, width);
}

namespace {

// Partial sums of one workgroup's span each, finished in double: a float running total stops
// growing at 2^24 ones, while this one rounds to the float nearest the true sum.
double tree_sum(const float* p, size_t count) {
    double total = 0.0;
    // 600 elements are summed as spans of 256, 256 and 88; min cuts the last one short.
    for (size_t start = 0; start < count; start += kMaxKernelReduce) {
        const size_t end = std::min(count, start + kMaxKernelReduce);
        double partial = 0.0;
        for (size_t i = start; i < end; ++i) partial += p[i];
        total += partial;
    }
    return total;
}

}  // namespace

// Writes one element to out by one of three routes: the kernel for up to 256 float32 values,
// tree_sum for longer float32 input, and a double running total for other types. Only the kernel
// route requires an available GPU.
void VulkanGPUTensorBackend::sum(void* out, const void* in, size_t count, DType dtype) {
    require_elements({out}, 1, dtype_size(dtype));
    // An empty sum is 0 and still has to be written. This returns before in is examined, so in may
    // be null here.
    if (count == 0) return fill(out, 1, 0.0, dtype);
    require_elements({in}, count, dtype_size(dtype));
    if (dtype == DType::Float32 && count <= kMaxKernelReduce) {
        require_available();
        struct {
            uint32_t count, op_type;
        } push{static_cast<uint32_t>(count), 0};
        auto pipeline = kernel_pipeline(GPUKernel::reduce);
        // A single workgroup serves the whole input, which is why this route stops at
        // kMaxKernelReduce elements.
        dispatch_pipeline(pipeline, {handle_of(in), handle_of(out)}, &push, sizeof(push), 1, 1, 1);
        return;
    }
    if (!mapped_all(out, in)) return;
    if (dtype == DType::Float32) {
        // The total is narrowed to float only once, at the end, so rounding to float does not
        // build up along the way.
        static_cast<float*>(map_of(out))[0] =
            static_cast<float>(one_nan(tree_sum(static_cast<const float*>(map_of(in)), count)));
        return;
    }
    double total = 0.0;
    for (size_t i = 0; i < count; ++i) total += load(map_of(in), i, dtype);
    store(map_of(out), 0, dtype, one_nan(total));
}

namespace {

// Running extreme over the mapped elements: a later element replaces it only when strictly
// beyond it, so ties keep the first and NaN after the first element is skipped.
template <typename Beyond>
void host_extreme(void* out, const void* in, size_t count, DType dtype, Beyond beyond) {
    // Empty input has no extreme, so out keeps its old content, unlike sum, which writes 0.
    if (count == 0) return;
    require_elements({out}, 1, dtype_size(dtype));
    require_elements({in}, count, dtype_size(dtype));
    if (!mapped_all(out, in)) return;
    // Starting from a real element avoids a sentinel that would depend on the type. A NaN in first
    // place stays to the end, because no comparison with it is true: the maximum of NaN, 1, 2 is
    // NaN, while that of 1, NaN, 2 is 2.
    double best = load(map_of(in), 0, dtype);
    for (size_t i = 1; i < count; ++i) {
        double x = load(map_of(in), i, dtype);
        if (beyond(x, best)) best = x;
    }
    store(map_of(out), 0, dtype, best);
}

}  // namespace

void VulkanGPUTensorBackend::min_val(void* out, const void* in, size_t count, DType dtype) {
    // Minimum and maximum run on the host for every element type, float32 included. The strict
    // comparison is what keeps the first of equal elements.
    host_extreme(out, in, count, dtype, [](double x, double best) { return x < best; });
}

void VulkanGPUTensorBackend::max_val(void* out, const void* in, size_t count, DType dtype) {
    host_extreme(out, in, count, dtype, [](double x, double best) { return x > best; });
}

void VulkanGPUTensorBackend::sgd_step(void* param, const void* grad, size_t count, float lr,
                                      float weight_decay) {
    // Plain SGD keeps no state, so both state buffers are null and the unused beta and eps fields
    // are 0.
    dispatch_optimizer_kernel(param, grad, nullptr, nullptr, count, kSgd, lr, 0, 0, 0, weight_decay,
                              1.0f);
}

void VulkanGPUTensorBackend::momentum_step(void* param, const void* grad, void* velocity,
                                           size_t count, float lr, float momentum,
                                           float weight_decay) {
    // The momentum factor travels in the beta1 field and the velocity in the slot of m, so the
    // kernel needs no extra binding or push field.
    dispatch_optimizer_kernel(param, grad, velocity, nullptr, count, kMomentum, lr, momentum, 0, 0,
                              weight_decay, 1.0f);
}

void VulkanGPUTensorBackend::adam_step(void* param, const void* grad, void* m, void* v,
                                       size_t count, float lr, float beta1, float beta2, float eps,
                                       float weight_decay, int64_t step) {
    // The step count is sent as a float, which holds every whole number exactly up to 2^24 =
    // 16777216; larger counts are rounded.
    dispatch_optimizer_kernel(param, grad, m, v, count, kAdam, lr, beta1, beta2, eps, weight_decay,
                              static_cast<float>(step));
}

void VulkanGPUTensorBackend::adamw_step(void* param, const void* grad, void* m, void* v,
                                        size_t count, float lr, float beta1, float beta2, float eps,
                                        float weight_decay, int64_t step) {
    // Passes exactly what adam_step passes; the operation code alone tells the kernel which of the
    // two updates to apply.
    dispatch_optimizer_kernel(param, grad, m, v, count, kAdamW, lr, beta1, beta2, eps, weight_decay,
                              static_cast<float>(step));
}

}  // namespace quorvel
