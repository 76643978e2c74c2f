/* A Vulkan driver with no devices that keeps memory for itself as a real one may: 128 bytes from a
 * pthread_once beneath vkEnumeratePhysicalDevices, 64 bytes from a thread of its own. Built without
 * frame pointers and without the sanitizers, as drivers are. Ordered: the leaks, the entry points,
 * the table the loader asks for them. */
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vulkan/vulkan.h>

/* The value a dispatchable object begins with until the loader writes its own there. */
#define LOADER_MAGIC 0x01CDC0DEu

static void* volatile sink;

__attribute__((noinline)) static void keep_once(void) {
    sink = realloc(NULL, 128);
    sink = NULL;
}

__attribute__((noinline)) static void* keep_in_thread(void* unused) {
    (void)unused;
    sink = malloc(64);
    sink = NULL;
    return NULL;
}

static struct { uintptr_t loader_data; } instance_object;

static VKAPI_ATTR VkResult VKAPI_CALL create_instance(const VkInstanceCreateInfo* info,
                                                      const VkAllocationCallbacks* allocator,
                                                      VkInstance* instance) {
    (void)info;
    (void)allocator;
    pthread_t thread;
    if (pthread_create(&thread, NULL, keep_in_thread, NULL) == 0) pthread_join(thread, NULL);
    instance_object.loader_data = LOADER_MAGIC;
    *instance = (VkInstance)&instance_object;
    return VK_SUCCESS;
}

static VKAPI_ATTR void VKAPI_CALL destroy_instance(VkInstance instance,
                                                   const VkAllocationCallbacks* allocator) {
    (void)instance;
    (void)allocator;
}

static VKAPI_ATTR VkResult VKAPI_CALL enumerate_physical_devices(VkInstance instance,
                                                                 uint32_t* count,
                                                                 VkPhysicalDevice* devices) {
    (void)instance;
    (void)devices;
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, keep_once);
    *count = 0;
    return VK_SUCCESS;
}

static VKAPI_ATTR VkResult VKAPI_CALL enumerate_instance_extensions(
    const char* layer, uint32_t* count, VkExtensionProperties* properties) {
    (void)layer;
    (void)properties;
    *count = 0;
    return VK_SUCCESS;
}

static VKAPI_ATTR VkResult VKAPI_CALL enumerate_instance_version(uint32_t* version) {
    *version = VK_API_VERSION_1_1;
    return VK_SUCCESS;
}

static const struct {
    const char* name;
    PFN_vkVoidFunction function;
} kEntryPoints[] = {
    {"vkCreateInstance", (PFN_vkVoidFunction)create_instance},
    {"vkDestroyInstance", (PFN_vkVoidFunction)destroy_instance},
    {"vkEnumeratePhysicalDevices", (PFN_vkVoidFunction)enumerate_physical_devices},
    {"vkEnumerateInstanceExtensionProperties", (PFN_vkVoidFunction)enumerate_instance_extensions},
    {"vkEnumerateInstanceVersion", (PFN_vkVoidFunction)enumerate_instance_version},
};

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance instance,
                                                                   const char* name) {
    (void)instance;
    for (size_t i = 0; i < sizeof kEntryPoints / sizeof kEntryPoints[0]; ++i) {
        if (strcmp(name, kEntryPoints[i].name) == 0) return kEntryPoints[i].function;
    }
    return NULL;
}

VKAPI_ATTR VkResult VKAPI_CALL vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* version) {
    if (*version > 5) *version = 5;
    return VK_SUCCESS;
}
