// Shared helpers of the GPU tests: which Vulkan environment the run was registered with, and
// float buffers on the process-wide backend filled and read through their mappings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tensor/gpu_backend.h"

namespace quorvel::gpu_test {

// From the driver file that ctest names: "lavapipe" (Mesa's CPU driver), "none" (a file that
// does not exist hides every driver), or "" when run by hand on whatever the machine has.
inline std::string gpu_environment() {
    const char* icd = std::getenv("VK_ICD_FILENAMES");
    if (!icd || !*icd) return "";
    if (!std::ifstream(icd)) return "none";
    return std::string(icd).find("lvp_icd") != std::string::npos ? "lavapipe" : "";
}

inline VulkanGPUTensorBackend& backend() {
    return *static_cast<VulkanGPUTensorBackend*>(GPUTensorBackend::instance());
}

// Device tests need a device: they fail when the lavapipe run has none, and skip only where
// no device is expected.
#define QUORVEL_REQUIRE_GPU()                                            \
    do {                                                                 \
        if (::quorvel::gpu_test::gpu_environment() == "lavapipe") {      \
            ASSERT_TRUE(::quorvel::GPUTensorBackend::is_gpu_available()) \
                << "lavapipe was named but no Vulkan device opened";     \
        }                                                                \
        if (!::quorvel::GPUTensorBackend::is_gpu_available())            \
            GTEST_SKIP() << "no Vulkan device in this run";              \
    } while (0)

// A buffer on the process-wide backend, holding `count` elements of 4 or 8 bytes.
class DeviceArray {
  public:
    template <typename T>
    static DeviceArray of(const std::vector<T>& values) {
        DeviceArray array(values.size(), sizeof(T));
        backend().copy_host_to_device(array.data(), values.data(), values.size() * sizeof(T));
        return array;
    }
    DeviceArray(size_t count, size_t width)
        : count_(count), storage_(backend().allocate(count * width)) {}

    void* data() const { return storage_.get(); }
    template <typename T = float>
    std::vector<T> read() const {
        std::vector<T> out(count_);
        backend().copy_device_to_host(out.data(), data(), count_ * sizeof(T));
        return out;
    }

  private:
    size_t count_;
    std::shared_ptr<void> storage_;
};

// Float32 agreement: relative for large magnitudes, absolute near zero.
inline void expect_close(const std::vector<float>& got, const std::vector<float>& want,
                         const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    size_t failures = 0;
    for (size_t i = 0; i < got.size() && failures < 5; ++i) {
        float tolerance = 1e-5f * std::max(1.0f, std::abs(want[i]));
        if (!(std::abs(got[i] - want[i]) <= tolerance)) {
            ADD_FAILURE() << what << " at " << i << ": got " << got[i] << ", want " << want[i];
            ++failures;
        }
    }
}

// How many floats lie between two results: 0 when they are equal (both NaN counts as equal), and
// the most there is for a NaN against a number or for zeros of two signs.
inline int64_t floats_apart(float x, float y) {
    constexpr int64_t kFar = INT64_MAX;
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y) ? 0 : kFar;
    if (x == 0 && y == 0) return std::signbit(x) == std::signbit(y) ? 0 : kFar;
    auto ordered = [](float f) {
        int32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return bits < 0 ? -int64_t{bits & 0x7fffffff} : int64_t{bits};
    };
    return std::llabs(ordered(x) - ordered(y));
}

}  // namespace quorvel::gpu_test
