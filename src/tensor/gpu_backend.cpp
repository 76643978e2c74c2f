// GPU backend, in this order: the pure rules of device and memory choice, the device link shared
// with buffers, the process-wide instance and default device, initialisation and teardown of the
// Vulkan device, buffer allocation and release, and the host-side data operations.
#include "tensor/gpu_backend.h"

#include <dlfcn.h>
#include <link.h>
#ifdef __has_include
#if __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include "platform/sanitized_build.h"
#include "tensor/gpu_kernels.h"

namespace quorvel {

namespace {

// Sizes of the descriptor pool: one dispatch uses one set at a time, the rest is headroom.
constexpr uint32_t kMaxDescriptorSets = 512;
constexpr uint32_t kMaxStorageDescriptors = 1024;
// Vulkan requires a non-zero buffer size; an empty tensor still gets a buffer of one word.
constexpr size_t kMinBufferBytes = 4;

// What a driver sets up for the whole process inside the loader's entry points (the instance, the
// device list, the device) is the driver's to keep, and some drivers never free it. Under the leak
// checker this thread's allocations inside those calls are not reported; the project's own leaks
// elsewhere, in GPU calls too, still are. Scoped so that no frame of the driver has to be named or
// unwound (drivers have no frame pointers, and unwinding them fully can deadlock their threads).
struct DriverSetupScope {
#ifdef QUORVEL_ADDRESS_SANITIZED
    DriverSetupScope() {
        __lsan_disable();
    }
    ~DriverSetupScope() {
        __lsan_enable();
    }
#endif
};

// The leak check at exit names a leak's frames by the libraries loaded then, and the Vulkan loader
// has unloaded its drivers by that time. Under the leak checker every library loaded so far stays
// loaded for good, so what a driver keeps for itself is still told apart by its library's name.
void keep_loaded_libraries_resident() {
    if (!kAddressSanitized) return;
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    // The handles are never closed: only the mark that the library stays is wanted.
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

// --- pure rules ------------------------------------------------------------------------------

int gpu_device_score(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return 100;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return 50;
        default:
            return 10;
    }
}

std::optional<size_t> choose_gpu_device(const std::vector<GPUDeviceCandidate>& devices) {
    std::optional<size_t> best;
    int best_score = -1;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i].compute_family) continue;
        int score = gpu_device_score(devices[i].type);
        if (score > best_score) {
            best_score = score;
            best = i;
        }
    }
    return best;
}

std::string gpu_driver_version_text(uint32_t driver_version) {
    return std::to_string(driver_version >> 22) + "." +
           std::to_string((driver_version >> 12) & 0x3ffu);
}

std::optional<uint32_t> find_host_memory_type(const VkPhysicalDeviceMemoryProperties& props,
                                              uint32_t allowed_bits) {
    const VkMemoryPropertyFlags wanted =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (uint32_t i = 0; i < props.memoryTypeCount && i < 32; ++i) {
        if ((allowed_bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    }
    return std::nullopt;
}

std::array<uint32_t, 3> gpu_group_grid(uint64_t groups, const std::array<uint32_t, 3>& max_count) {
    uint64_t max_x = max_count[0] == 0 ? 1 : max_count[0];
    if (groups <= max_x) return {static_cast<uint32_t>(groups), 1, 1};
    uint64_t rows = (groups + max_x - 1) / max_x;
    if (rows > max_count[1])
        throw std::runtime_error("GPU dispatch failed: " + std::to_string(groups) +
                                 " workgroups exceed the device's limits");
    return {static_cast<uint32_t>(max_x), static_cast<uint32_t>(rows), 1};
}

// --- the link between the device and its buffers ----------------------------------------------

// Outlives the backend while any buffer is alive. At teardown the backend releases the Vulkan
// objects of the buffers still alive (a device may only be destroyed without children) and clears
// `device`, so their deleters later release nothing.
struct GPUDeviceLink {
    std::mutex mutex;  // guards `device` and `live`; held only around them
    VkDevice device = VK_NULL_HANDLE;
    std::unordered_set<GPUBuffer*> live;
    std::atomic<uint64_t> allocated{0};
};

namespace {

// Releases one buffer's Vulkan objects and clears its handles; caller holds the link's mutex.
void release_buffer_objects(VkDevice device, GPUBuffer& record) {
    if (device != VK_NULL_HANDLE) {
        if (record.mapped) vkUnmapMemory(device, record.memory);
        if (record.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, record.buffer, nullptr);
        if (record.memory != VK_NULL_HANDLE) vkFreeMemory(device, record.memory, nullptr);
    }
    record.buffer = VK_NULL_HANDLE;
    record.memory = VK_NULL_HANDLE;
    record.mapped = nullptr;
}

struct GPUBufferDeleter {
    std::shared_ptr<GPUBuffer> record;
    std::shared_ptr<GPUDeviceLink> link;
    uint64_t required_bytes = 0;

    void operator()(void*) const {
        {
            std::lock_guard<std::mutex> lock(link->mutex);
            if (link->live.erase(record.get()))
                release_buffer_objects(link->device, *record);
            else
                release_buffer_objects(VK_NULL_HANDLE, *record);
        }
        link->allocated -= required_bytes;
    }
};

GPUBuffer* as_buffer(void* p) {
    return static_cast<GPUBuffer*>(p);
}
const GPUBuffer* as_buffer(const void* p) {
    return static_cast<const GPUBuffer*>(p);
}

std::mutex g_backend_mutex;
Device g_default_device = Device::CPU;

}  // namespace

// --- process-wide instance and default device ----------------------------------------------

GPUTensorBackend* GPUTensorBackend::instance() {
    static VulkanGPUTensorBackend s_instance;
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
    if (device == Device::GPU && !instance()->is_available())
        throw std::runtime_error(
            "GPU unavailable: Cannot set default device to 'gpu' because no supported "
            "Vulkan/GPU compute device was found");
    g_default_device = device;
}

Device GPUTensorBackend::get_default_device() {
    std::lock_guard<std::mutex> lock(g_backend_mutex);
    if (g_default_device == Device::Auto)
        return instance()->is_available() ? Device::GPU : Device::CPU;
    return g_default_device;
}

// --- initialisation and teardown -----------------------------------------------------------

VulkanGPUTensorBackend::VulkanGPUTensorBackend() : link_(std::make_shared<GPUDeviceLink>()) {
    init_vulkan();
}

VulkanGPUTensorBackend::~VulkanGPUTensorBackend() {
    destroy_device_objects();
    if (instance_ != VK_NULL_HANDLE) {
        VkInstance instance = instance_;
        instance_ = VK_NULL_HANDLE;
        vkDestroyInstance(instance, nullptr);
    }
    available_ = false;
}

void VulkanGPUTensorBackend::init_vulkan() {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Quorvel";
    app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    app.pEngineName = "QuorvelGPU";
    app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo instance_info{};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.pApplicationInfo = &app;
    VkResult created = VK_ERROR_INITIALIZATION_FAILED;
    {
        [[maybe_unused]] const DriverSetupScope driver;
        created = vkCreateInstance(&instance_info, nullptr, &instance_);
    }
    if (created != VK_SUCCESS) {
        instance_ = VK_NULL_HANDLE;
        return;
    }
    keep_loaded_libraries_resident();

    auto drop_instance = [this] {
        vkDestroyInstance(instance_, nullptr);
        instance_ = VK_NULL_HANDLE;
    };
    uint32_t count = 0;
    std::vector<VkPhysicalDevice> devices;
    {
        [[maybe_unused]] const DriverSetupScope driver;
        if (vkEnumeratePhysicalDevices(instance_, &count, nullptr) != VK_SUCCESS) count = 0;
        devices.resize(count);
        if (count > 0 && vkEnumeratePhysicalDevices(instance_, &count, devices.data()) < 0)
            count = 0;
    }
    devices.resize(count);
    device_count_ = count;
    keep_loaded_libraries_resident();  // the drivers may load more while they enumerate
    if (count == 0) return drop_instance();

    std::vector<GPUDeviceCandidate> candidates;
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(device, &props);
        uint32_t family_count = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, nullptr);
        std::vector<VkQueueFamilyProperties> families(family_count);
        vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, families.data());
        GPUDeviceCandidate candidate{props.deviceType, std::nullopt};
        for (uint32_t f = 0; f < family_count; ++f) {
            if (families[f].queueFlags & VK_QUEUE_COMPUTE_BIT) {
                candidate.compute_family = f;
                break;
            }
        }
        candidates.push_back(candidate);
    }
    std::optional<size_t> chosen = choose_gpu_device(candidates);
    if (!chosen) return drop_instance();

    physical_device_ = devices[*chosen];
    queue_family_index_ = *candidates[*chosen].compute_family;
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(physical_device_, &props);
    device_name_ = props.deviceName;
    vendor_name_ = std::to_string(props.vendorID);
    driver_version_ = gpu_driver_version_text(props.driverVersion);
    for (int i = 0; i < 3; ++i) max_group_count_[i] = props.limits.maxComputeWorkGroupCount[i];
    vkGetPhysicalDeviceMemoryProperties(physical_device_, &memory_properties_);
    for (uint32_t i = 0; i < memory_properties_.memoryHeapCount; ++i)
        total_memory_ += memory_properties_.memoryHeaps[i].size;

    // Every buffer lives in mapped memory: a device without such memory is no use to tensors.
    if (!find_host_memory_type(memory_properties_, ~0u)) return drop_instance();
    if (!create_device_objects()) return drop_instance();
    available_ = true;
}

bool VulkanGPUTensorBackend::create_device_objects() {
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = queue_family_index_;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    VkResult created = VK_ERROR_INITIALIZATION_FAILED;
    {
        [[maybe_unused]] const DriverSetupScope driver;
        created = vkCreateDevice(physical_device_, &device_info, nullptr, &device_);
    }
    if (created != VK_SUCCESS) {
        device_ = VK_NULL_HANDLE;
        return false;
    }
    vkGetDeviceQueue(device_, queue_family_index_, 0, &queue_);

    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool_info.queueFamilyIndex = queue_family_index_;
    if (vkCreateCommandPool(device_, &pool_info, nullptr, &command_pool_) != VK_SUCCESS) {
        command_pool_ = VK_NULL_HANDLE;
        destroy_device_objects();
        return false;
    }

    VkDescriptorPoolSize pool_size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kMaxStorageDescriptors};
    VkDescriptorPoolCreateInfo descriptor_info{};
    descriptor_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    descriptor_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    descriptor_info.maxSets = kMaxDescriptorSets;
    descriptor_info.poolSizeCount = 1;
    descriptor_info.pPoolSizes = &pool_size;
    if (vkCreateDescriptorPool(device_, &descriptor_info, nullptr, &descriptor_pool_) !=
        VK_SUCCESS) {
        descriptor_pool_ = VK_NULL_HANDLE;
        destroy_device_objects();
        return false;
    }

    kernel_manager_ = std::make_unique<VulkanKernelManager>(device_);
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->device = device_;
    return true;
}

void VulkanGPUTensorBackend::destroy_device_objects() {
    if (device_ == VK_NULL_HANDLE) return;
    vkDeviceWaitIdle(device_);
    kernel_manager_.reset();
    if (descriptor_pool_ != VK_NULL_HANDLE)
        vkDestroyDescriptorPool(device_, descriptor_pool_, nullptr);
    if (command_pool_ != VK_NULL_HANDLE) vkDestroyCommandPool(device_, command_pool_, nullptr);
    descriptor_pool_ = VK_NULL_HANDLE;
    command_pool_ = VK_NULL_HANDLE;
    {
        std::lock_guard<std::mutex> lock(link_->mutex);
        for (GPUBuffer* record : link_->live) release_buffer_objects(device_, *record);
        link_->live.clear();
        link_->device = VK_NULL_HANDLE;
    }
    vkDestroyDevice(device_, nullptr);
    device_ = VK_NULL_HANDLE;
    queue_ = VK_NULL_HANDLE;
    available_ = false;
}

bool VulkanGPUTensorBackend::is_available() const {
    return available_ && physical_device_ != VK_NULL_HANDLE;
}

// --- buffers -----------------------------------------------------------------------------

std::shared_ptr<void> VulkanGPUTensorBackend::allocate(size_t bytes) {
    if (!is_available())
        throw std::runtime_error(
            "GPU unavailable: No compatible GPU/Vulkan compute device initialized");
    auto record = std::make_shared<GPUBuffer>();
    record->size = bytes == 0 ? kMinBufferBytes : bytes;
    record->valid = true;
    const std::string size_text = std::to_string(record->size);

    VkBufferCreateInfo buffer_info{};
    buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    buffer_info.size = record->size;
    buffer_info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                        VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    buffer_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device_, &buffer_info, nullptr, &record->buffer) != VK_SUCCESS)
        throw std::runtime_error("GPU Out of Memory: Failed to create Vulkan buffer of size " +
                                 size_text);

    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device_, record->buffer, &requirements);
    auto fail = [&](const std::string& message) {
        release_buffer_objects(device_, *record);
        throw std::runtime_error(message);
    };
    // Tensors read and write GPU buffers through the mapping, so only mappable memory will do.
    std::optional<uint32_t> type =
        find_host_memory_type(memory_properties_, requirements.memoryTypeBits);
    if (!type)
        fail("GPU buffer error: no host-visible, host-coherent memory for a buffer of size " +
             size_text);

    VkMemoryAllocateInfo alloc_info{};
    alloc_info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc_info.allocationSize = requirements.size;
    alloc_info.memoryTypeIndex = *type;
    if (vkAllocateMemory(device_, &alloc_info, nullptr, &record->memory) != VK_SUCCESS) {
        record->memory = VK_NULL_HANDLE;
        fail("GPU Out of Memory: Failed to allocate " + std::to_string(requirements.size) +
             " bytes on device");
    }
    if (vkBindBufferMemory(device_, record->buffer, record->memory, 0) != VK_SUCCESS)
        fail("GPU buffer error: Failed to bind memory to a buffer of size " + size_text);
    if (vkMapMemory(device_, record->memory, 0, record->size, 0, &record->mapped) != VK_SUCCESS) {
        record->mapped = nullptr;
        fail("GPU buffer error: Failed to map a buffer of size " + size_text);
    }

    {
        std::lock_guard<std::mutex> lock(link_->mutex);
        link_->live.insert(record.get());
    }
    link_->allocated += requirements.size;
    // If making the pointer throws, shared_ptr runs the deleter at once, undoing the above.
    GPUBuffer* raw = record.get();
    return std::shared_ptr<void>(raw,
                                 GPUBufferDeleter{std::move(record), link_, requirements.size});
}

size_t VulkanGPUTensorBackend::free_memory() const {
    uint64_t allocated = link_->allocated.load();
    return allocated > total_memory_ ? 0 : static_cast<size_t>(total_memory_ - allocated);
}

void VulkanGPUTensorBackend::synchronize() {
    if (!is_available()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (VkResult r = vkQueueWaitIdle(queue_); r != VK_SUCCESS)
        throw std::runtime_error("GPU synchronize failed: waiting for the queue returned " +
                                 std::to_string(static_cast<int>(r)));
}

// --- host-side data operations -------------------------------------------------------------

void VulkanGPUTensorBackend::copy(void* dst, const void* src, size_t bytes) {
    copy_device_to_device(dst, src, bytes);
}

void VulkanGPUTensorBackend::fill(void* ptr, size_t count, double value, DType dtype) {
    if (!ptr || !as_buffer(ptr)->mapped) return;
    void* base = as_buffer(ptr)->mapped;
    for (size_t i = 0; i < count; ++i) write_element(base, dtype, i, value);
}

void VulkanGPUTensorBackend::copy_host_to_device(void* dst_buffer, const void* src_host,
                                                 size_t bytes) {
    if (!dst_buffer || !as_buffer(dst_buffer)->mapped || !src_host || bytes == 0) return;
    std::memcpy(as_buffer(dst_buffer)->mapped, src_host, bytes);
}

void VulkanGPUTensorBackend::copy_device_to_host(void* dst_host, const void* src_buffer,
                                                 size_t bytes) {
    if (!src_buffer || !as_buffer(src_buffer)->mapped || !dst_host || bytes == 0) return;
    std::memcpy(dst_host, as_buffer(src_buffer)->mapped, bytes);
}

void VulkanGPUTensorBackend::copy_device_to_device(void* dst_buffer, const void* src_buffer,
                                                   size_t bytes) {
    if (!dst_buffer || !src_buffer || bytes == 0) return;
    void* dst = as_buffer(dst_buffer)->mapped;
    const void* src = as_buffer(src_buffer)->mapped;
    if (!dst || !src) return;
    std::memmove(dst, src, bytes);
}

void VulkanGPUTensorBackend::read_buffer(const void* src_buffer, void* dst_host, size_t bytes) {
    copy_device_to_host(dst_host, src_buffer, bytes);
}

void VulkanGPUTensorBackend::write_buffer(void* dst_buffer, const void* src_host, size_t bytes) {
    copy_host_to_device(dst_buffer, src_host, bytes);
}

}  // namespace quorvel
