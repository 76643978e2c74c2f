// A program of the sanitizer build that opens the GPU backend and then leaks as it is told, so
// that a check can see which leaks LeakSanitizer reports under the tests' options.
// Usage: leak_probe none|outside|inside|loader. "outside" leaks kOwnLeakBytes from this program's
// own code after the device is open; "inside" leaks GPU tensors, whose records the backend made
// while it allocated the device buffers (it needs a device). "loader" never opens the backend: it
// creates a Vulkan instance and lists its devices through the loader itself, so that whatever the
// driver keeps for itself there meets the leak check as it is.
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstring>

#include "tensor/gpu_backend.h"
#include "tensor/tensor.h"

namespace {

// A size no driver allocation of the checks has, so the report's total tells this leak apart.
constexpr size_t kOwnLeakBytes = 1000;
// GPU tensors leaked by "inside": a stale copy of a pointer left in some register or stack can
// keep one of them reachable, never all of them.
constexpr int kLeakedTensors = 16;
// Status of "loader" when the loader takes no driver: the check skips what needs one.
constexpr int kNoDriverStatus = 3;

char* volatile g_sink;
quorvel::Tensor* volatile g_tensor;

int list_devices_through_loader() {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    VkResult created = vkCreateInstance(&info, nullptr, &instance);
    if (created != VK_SUCCESS) {
        std::printf("no instance: vkCreateInstance returned %d\n", static_cast<int>(created));
        return kNoDriverStatus;
    }
    uint32_t count = 0;
    VkResult listed = vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::printf("devices %u (vkEnumeratePhysicalDevices returned %d)\n", count,
                static_cast<int>(listed));
    std::fflush(stdout);  // a leak report ends the program before stdio is flushed
    vkDestroyInstance(instance, nullptr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    const char* mode = argc > 1 ? argv[1] : "none";
    if (std::strcmp(mode, "loader") == 0) return list_devices_through_loader();
    const bool gpu = GPUTensorBackend::is_gpu_available();
    std::printf("gpu %s\n", gpu ? "available" : "unavailable");
    if (std::strcmp(mode, "outside") == 0) {
        g_sink = new char[kOwnLeakBytes];
        g_sink = nullptr;
    } else if (std::strcmp(mode, "inside") == 0) {
        if (!gpu) return 2;
        for (int i = 0; i < kLeakedTensors; ++i)
            g_tensor = new Tensor({4}, {1, 2, 3, 4}, DType::Float32, Device::GPU);
        g_tensor = nullptr;
    }
    return 0;
}
