// A stand-in Vulkan driver for the leak checks of the sanitizer build: it offers the loader what
// an instance with no physical devices needs, and keeps memory for itself the way some real
// drivers do, so that a check can see whether such memory is reported. In this order: what it
// keeps and how, the instance-level commands, the table of commands it offers, and the two
// entry points the loader looks up by name.
//
// Built without sanitizers and without frame pointers, as drivers are. Only for x86-64: the
// allocation is made through a few lines of assembly.
#define _DEFAULT_SOURCE  // MAP_ANONYMOUS
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vulkan/vk_icd.h>
#include <vulkan/vulkan.h>

#define DRIVER_EXPORT __attribute__((visibility("default")))

// --- what the driver keeps for itself --------------------------------------------------------

// The size a driver was seen to keep for the whole process, set up once on its first device
// enumeration.
enum { kKeptBytes = 128 };
// Newest loader-driver interface the driver speaks: from this one on the driver itself accepts
// any API version an application asks for.
enum { kInterfaceVersion = 5 };

static const char kKeptMessage[] = "stand-in driver: kept 128 bytes\n";

// Calls realloc with the frame register cleared, as a driver built without frame pointers may
// leave it: the sanitizer's unwinder stops in the driver, so the recorded stack names neither
// the loader nor the program that called it.
__attribute__((visibility("hidden"))) void* realloc_without_frame_chain(void* block, size_t bytes);
__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl realloc_without_frame_chain\n"
    ".hidden realloc_without_frame_chain\n"
    ".type realloc_without_frame_chain, @function\n"
    "realloc_without_frame_chain:\n"
    "    pushq %rbp\n"
    "    xorl %ebp, %ebp\n"
    "    call realloc@PLT\n"
    "    popq %rbp\n"
    "    ret\n"
    ".size realloc_without_frame_chain, .-realloc_without_frame_chain\n");

static pthread_once_t g_kept_once = PTHREAD_ONCE_INIT;

// The only copy of the pointer goes to a page mapped outside the heap, which the leak checker
// never scans: to it the block is lost, as if the driver holding it had been unloaded.
static void keep_driver_state(void) {
    void** page = mmap(NULL, (size_t)sysconf(_SC_PAGESIZE), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    void* block = realloc_without_frame_chain(NULL, kKeptBytes);
    if (page == MAP_FAILED || block == NULL) return;
    page[0] = block;
    // Tells the check that the leak really happened in this process.
    ssize_t written = write(STDERR_FILENO, kKeptMessage, sizeof kKeptMessage - 1);
    (void)written;
}

// --- instance-level commands -------------------------------------------------------------------

struct StandInInstance {
    VK_LOADER_DATA loader_data;  // the loader's magic word: first in every dispatchable handle
};

static VKAPI_ATTR VkResult VKAPI_CALL stand_in_enumerate_instance_extension_properties(
    const char* layer, uint32_t* count, VkExtensionProperties* properties) {
    (void)properties;
    if (layer != NULL) return VK_ERROR_LAYER_NOT_PRESENT;
    *count = 0;
    return VK_SUCCESS;
}

static VKAPI_ATTR VkResult VKAPI_CALL stand_in_enumerate_instance_version(uint32_t* version) {
    *version = VK_API_VERSION_1_1;
    return VK_SUCCESS;
}

static VKAPI_ATTR VkResult VKAPI_CALL
stand_in_create_instance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                         VkInstance* instance) {
    (void)allocator;
    if (info->enabledExtensionCount > 0) return VK_ERROR_EXTENSION_NOT_PRESENT;
    struct StandInInstance* created = calloc(1, sizeof *created);
    if (created == NULL) return VK_ERROR_OUT_OF_HOST_MEMORY;
    set_loader_magic_value(created);
    *instance = (VkInstance)created;
    return VK_SUCCESS;
}

static VKAPI_ATTR void VKAPI_CALL
stand_in_destroy_instance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    (void)allocator;
    free(instance);
}

static VKAPI_ATTR VkResult VKAPI_CALL stand_in_enumerate_physical_devices(
    VkInstance instance, uint32_t* count, VkPhysicalDevice* devices) {
    (void)instance;
    (void)devices;
    pthread_once(&g_kept_once, keep_driver_state);
    *count = 0;
    return VK_SUCCESS;
}

// The loader takes a driver only if it offers every core command of a physical device as well.
// With no physical device to call them on, nothing ever does.
static void without_physical_devices(void) {
    static const char message[] = "stand-in driver: a command of a physical device was called\n";
    ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
    (void)written;
    abort();
}

// --- the commands the driver offers -----------------------------------------------------------

static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL stand_in_get_instance_proc_addr(VkInstance instance,
                                                                                const char* name);

struct Command {
    const char* name;
    PFN_vkVoidFunction function;
};

static const struct Command kCommands[] = {
    {"vkGetInstanceProcAddr", (PFN_vkVoidFunction)stand_in_get_instance_proc_addr},
    {"vkEnumerateInstanceExtensionProperties",
     (PFN_vkVoidFunction)stand_in_enumerate_instance_extension_properties},
    {"vkEnumerateInstanceVersion", (PFN_vkVoidFunction)stand_in_enumerate_instance_version},
    {"vkCreateInstance", (PFN_vkVoidFunction)stand_in_create_instance},
    {"vkDestroyInstance", (PFN_vkVoidFunction)stand_in_destroy_instance},
    {"vkEnumeratePhysicalDevices", (PFN_vkVoidFunction)stand_in_enumerate_physical_devices},
    {"vkGetPhysicalDeviceFeatures", without_physical_devices},
    {"vkGetPhysicalDeviceFormatProperties", without_physical_devices},
    {"vkGetPhysicalDeviceImageFormatProperties", without_physical_devices},
    {"vkGetPhysicalDeviceProperties", without_physical_devices},
    {"vkGetPhysicalDeviceQueueFamilyProperties", without_physical_devices},
    {"vkGetPhysicalDeviceMemoryProperties", without_physical_devices},
    {"vkGetPhysicalDeviceSparseImageFormatProperties", without_physical_devices},
    {"vkEnumerateDeviceExtensionProperties", without_physical_devices},
    {"vkCreateDevice", without_physical_devices},
    {"vkGetDeviceProcAddr", without_physical_devices},
};

// Commands it does not offer come back null, which the loader takes as not supported.
static VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL stand_in_get_instance_proc_addr(VkInstance instance,
                                                                                const char* name) {
    (void)instance;
    for (size_t i = 0; i < sizeof kCommands / sizeof kCommands[0]; ++i)
        if (strcmp(kCommands[i].name, name) == 0) return kCommands[i].function;
    return NULL;
}

// --- the entry points the loader looks up -----------------------------------------------------

DRIVER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* version) {
    if (*version > kInterfaceVersion) *version = kInterfaceVersion;
    return VK_SUCCESS;
}

DRIVER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
vk_icdGetInstanceProcAddr(VkInstance instance, const char* name) {
    return stand_in_get_instance_proc_addr(instance, name);
}
