// The Vulkan device and buffers: availability in each registered environment, the device
// information, the default device, allocation and release, fill and the copies, and teardown.
#include <gtest/gtest.h>

#include "gpu_test_support.h"
#include "tensor/gpu_kernels.h"

namespace quorvel {
namespace {

using gpu_test::backend;
using gpu_test::DeviceArray;
using gpu_test::gpu_environment;

// Turns an expected failure into a string that can be compared. If nothing is thrown the
// placeholder comes back, which matches no expected message, so a missing exception fails the
// comparison. Exceptions not derived from std::exception pass through to GoogleTest.
template <typename F>
std::string error_text(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no exception)";
}

// What counts as correct depends on how the test was started, so the environment's name selects
// the expectation. Under an unnamed environment neither answer can be called wrong, hence the
// skip.
TEST(GpuAvailability, MatchesTheRegisteredEnvironment) {
    if (gpu_environment() == "lavapipe") {
        EXPECT_TRUE(GPUTensorBackend::is_gpu_available());
    } else if (gpu_environment() == "none") {
        EXPECT_FALSE(GPUTensorBackend::is_gpu_available());
    } else {
        GTEST_SKIP() << "no driver named by VK_ICD_FILENAMES: run through ctest";
    }
}

// The counterpart of the tests that require a device: it runs just where there is none. The
// queries must answer with fixed defaults, while the operations must throw.
TEST(GpuAvailability, HiddenDriverLeavesTheDefaultsAndRefusesEveryRequest) {
    if (GPUTensorBackend::is_gpu_available()) GTEST_SKIP() << "a device is present";
    VulkanGPUTensorBackend& gpu = backend();
    EXPECT_EQ(GPUTensorBackend::get_gpu_name(), "Unknown GPU");
    EXPECT_EQ(gpu.device_count(), 0);
    EXPECT_EQ(gpu.vendor_name(), "Unknown Vendor");
    EXPECT_EQ(gpu.driver_version(), "1.0.0");
    EXPECT_EQ(gpu.total_memory(), 0u);
    EXPECT_EQ(gpu.name(), "gpu");
    EXPECT_EQ(gpu.device(), Device::GPU);

    EXPECT_EQ(error_text([&] { gpu.allocate(16); }),
              "GPU unavailable: No compatible GPU/Vulkan compute device initialized");
    // Null operands show the order of the checks: availability is tested first, so the message is
    // about the device and the pointers are not touched.
    EXPECT_EQ(error_text([&] { gpu.add(nullptr, nullptr, nullptr, 4, DType::Float32); }),
              "GPU unavailable");
    EXPECT_EQ(error_text([&] { gpu.relu(nullptr, nullptr, 4, DType::Float32); }),
              "GPU unavailable");
    EXPECT_EQ(error_text([&] { gpu.matmul(nullptr, nullptr, nullptr, 2, 2, 2, DType::Float32); }),
              "GPU unavailable");
    EXPECT_EQ(error_text([&] { gpu.sum(nullptr, nullptr, 3, DType::Float32); }), "GPU unavailable");
    EXPECT_EQ(error_text([&] { gpu.sgd_step(nullptr, nullptr, 3, 0.1f, 0.0f); }),
              "GPU unavailable");
    gpu.synchronize();  // nothing to wait for, and no failure
}

// The default device is state shared by the whole process. The test sets it to CPU at the start
// for a known base, and again at the end so that later tests do not inherit its choice.
TEST(GpuDefaultDevice, GpuOnlyWithADeviceAndAutoResolvedOnEveryRead) {
    GPUTensorBackend::set_default_device(Device::CPU);
    if (GPUTensorBackend::is_gpu_available()) {
        GPUTensorBackend::set_default_device(Device::GPU);
        EXPECT_EQ(GPUTensorBackend::get_default_device(), Device::GPU);
    } else {
        // CUDA serves as a marker here. It differs from the CPU set above, so reading it back
        // after the refused request proves that the failed call left the previous value in place.
        GPUTensorBackend::set_default_device(Device::CUDA);
        EXPECT_EQ(error_text([] { GPUTensorBackend::set_default_device(Device::GPU); }),
                  "GPU unavailable: Cannot set default device to 'gpu' because no supported "
                  "Vulkan/GPU compute device was found");
        EXPECT_EQ(GPUTensorBackend::get_default_device(), Device::CUDA);
    }
    // Auto itself is not returned by the getter; a read yields GPU or CPU depending on
    // availability.
    GPUTensorBackend::set_default_device(Device::Auto);
    EXPECT_EQ(GPUTensorBackend::get_default_device(),
              GPUTensorBackend::is_gpu_available() ? Device::GPU : Device::CPU);
    GPUTensorBackend::set_default_device(Device::CPU);
    EXPECT_EQ(GPUTensorBackend::get_default_device(), Device::CPU);
}

TEST(GpuDevice, ReportsTheDeviceChosen) {
    QUORVEL_REQUIRE_GPU();
    VulkanGPUTensorBackend& gpu = backend();
    EXPECT_NE(gpu.device_name(), "Unknown GPU");
    EXPECT_FALSE(gpu.device_name().empty());
    EXPECT_EQ(GPUTensorBackend::get_gpu_name(), gpu.device_name());
    EXPECT_GE(gpu.device_count(), 1);
    EXPECT_GT(gpu.total_memory(), 0u);
    EXPECT_NE(gpu.vendor_name(), "Unknown Vendor");
    EXPECT_NE(gpu.driver_version().find('.'), std::string::npos);
    // The lavapipe driver names its device after llvmpipe, so this confirms that the software
    // device was picked and not some other one on the machine.
    if (gpu_environment() == "lavapipe") {
        EXPECT_NE(gpu.device_name().find("llvmpipe"), std::string::npos) << gpu.device_name();
    }
    std::cout << "device: " << gpu.device_name() << ", vendor " << gpu.vendor_name() << ", driver "
              << gpu.driver_version() << "\n";
}

TEST(GpuBuffers, AllocationIsCountedAndReleased) {
    QUORVEL_REQUIRE_GPU();
    VulkanGPUTensorBackend& gpu = backend();
    // Free memory is compared with this starting value, not with a fixed number, because the
    // shared backend may hold buffers from elsewhere.
    size_t before = gpu.free_memory();
    {
        std::shared_ptr<void> empty = gpu.allocate(0);
        // The handle points to a GPUBuffer record, not to the elements. A request for zero bytes
        // still gives a valid, mapped buffer of 4 bytes.
        auto* record = static_cast<GPUBuffer*>(empty.get());
        EXPECT_EQ(record->size, 4u);
        EXPECT_TRUE(record->valid);
        EXPECT_NE(record->mapped, nullptr);
        std::shared_ptr<void> big = gpu.allocate(1 << 20);
        // The drop must be at least 1,048,576 + 4 = 1,048,580 bytes. The comparison is not exact,
        // so an allocation may be counted at a larger, rounded size.
        EXPECT_LE(gpu.free_memory(), before - (1 << 20) - 4);
    }
    // Both handles ended with the inner block, so their bytes must be back in full.
    EXPECT_EQ(gpu.free_memory(), before);
}

TEST(GpuBuffers, FillConvertsToTheElementType) {
    QUORVEL_REQUIRE_GPU();
    // The arguments are the element count and the element size in bytes, which has to match the
    // type passed to `fill`: 4 for the 32-bit types, 8 for the 64-bit ones.
    DeviceArray f(3, 4), i32(3, 4), f64(2, 8), i64(2, 8);
    backend().fill(f.data(), 3, 2.7, DType::Float32);
    backend().fill(i32.data(), 3, -2.7, DType::Int32);
    backend().fill(f64.data(), 2, 2.7, DType::Float64);
    backend().fill(i64.data(), 2, -9.9, DType::Int64);
    EXPECT_EQ(f.read<float>(), std::vector<float>(3, 2.7f));
    // Conversion to an integer cuts toward zero, so -2.7 becomes -2 and not -3, and -9.9 below
    // becomes -9.
    EXPECT_EQ(i32.read<int32_t>(), std::vector<int32_t>(3, -2));
    EXPECT_EQ(f64.read<double>(), std::vector<double>(2, 2.7));
    EXPECT_EQ(i64.read<int64_t>(), std::vector<int64_t>(2, -9));
    backend().fill(nullptr, 3, 1.0, DType::Float32);  // no buffer: nothing
}

TEST(GpuBuffers, CopiesGoThroughTheMappings) {
    QUORVEL_REQUIRE_GPU();
    VulkanGPUTensorBackend& gpu = backend();
    std::vector<float> values{1, 2, 3, 4};
    DeviceArray a = DeviceArray::of(values);
    DeviceArray b(4, 4);
    // The destination comes first and the size is in bytes: four floats make 16. `read_buffer`
    // below has the device side first instead, followed by the host target.
    gpu.copy(b.data(), a.data(), 16);
    EXPECT_EQ(b.read(), values);
    std::vector<float> back(4, 0);
    gpu.read_buffer(b.data(), back.data(), 16);
    EXPECT_EQ(back, values);
    std::vector<float> other{9, 8, 7, 6};
    // Waits for device work before the host overwrites `b`, so the write cannot race with a
    // pending operation.
    gpu.synchronize();
    gpu.write_buffer(b.data(), other.data(), 16);
    EXPECT_EQ(b.read(), other);
    // Missing pointers make every copy a no-op.
    gpu.copy_host_to_device(nullptr, values.data(), 16);
    gpu.copy_device_to_host(nullptr, a.data(), 16);
    gpu.copy_device_to_device(a.data(), nullptr, 16);
    EXPECT_EQ(a.read(), values);
}

// Uses a backend of its own, since the shared one must survive for the other tests. One buffer
// stays idle and the other takes part in device work, so both kinds are outlived by their handles.
TEST(GpuTeardown, BuffersOutlivingTheirBackendReleaseNothing) {
    QUORVEL_REQUIRE_GPU();
    auto own = std::make_unique<VulkanGPUTensorBackend>();
    ASSERT_TRUE(own->is_available());
    std::shared_ptr<void> kept = own->allocate(64);
    std::shared_ptr<void> used = own->allocate(64);
    own->fill(used.get(), 16, 1.0, DType::Float32);
    own->add(used.get(), used.get(), used.get(), 16, DType::Float32);
    own.reset();  // the device goes; its buffers' Vulkan objects go with it
    auto* record = static_cast<GPUBuffer*>(kept.get());
    // Teardown clears the handles in records that are still held. The record itself stays readable
    // because the shared pointer, not the backend, keeps it alive.
    EXPECT_EQ(record->mapped, nullptr);
    EXPECT_EQ(record->buffer, VK_NULL_HANDLE);
    kept.reset();  // touches nothing of the destroyed backend
    used.reset();
}

// A private backend gives a cache that starts empty; the shared one would already count kernels
// made by other tests.
TEST(GpuPipelineCache, AKernelIsMadeOnceAndTakenFromTheCache) {
    QUORVEL_REQUIRE_GPU();
    auto own = std::make_unique<VulkanGPUTensorBackend>();
    ASSERT_TRUE(own->is_available());
    VulkanKernelManager* cache = own->kernel_manager();
    EXPECT_EQ(cache->cached_count(), 0u);  // nothing made at initialisation
    std::shared_ptr<void> out = own->allocate(8);
    std::shared_ptr<void> x = own->allocate(8);
    // The temporary vector lives until the end of this statement, so the copy has to finish
    // reading it before the call returns.
    own->copy_host_to_device(x.get(), std::vector<float>{1, 2}.data(), 8);
    own->add(out.get(), x.get(), x.get(), 2, DType::Float32);
    EXPECT_EQ(cache->cached_count(), 1u);
    const GPUKernelInfo& info = gpu_kernel_info(GPUKernel::eltwise_binary);
    auto first = cache->get_or_create_pipeline(info.name, info.code, info.code_size, info.bindings,
                                               info.push_bytes);
    // `add` and `sub` share the kernel `eltwise_binary`, so the count stays at one; `relu` below
    // uses a different one and raises it to two.
    own->sub(out.get(), x.get(), x.get(), 2, DType::Float32);
    // Same name, same record, whatever else is passed.
    auto second = cache->get_or_create_pipeline(info.name, nullptr, 0, 0, 0);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(cache->cached_count(), 1u);
    own->relu(out.get(), x.get(), 2, DType::Float32);
    EXPECT_EQ(cache->cached_count(), 2u);
    own.reset();
    // A record held past the cache's cleanup keeps null handles.
    EXPECT_EQ(first->pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(first->shader_module, VK_NULL_HANDLE);
}

}  // namespace
}  // namespace quorvel
