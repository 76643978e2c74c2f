// The tensor core's tests describe a machine without a GPU, whatever this one has: every
// Vulkan driver is hidden before the first test runs, so the program gives the same results
// when run by hand as under CTest, which hides the drivers the same way.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A driver file that does not exist: the Vulkan loader then finds no device. Both the older
// and the newer name of the loader's variable are set.
constexpr const char* kNoDriver = "/nonexistent/quorvel-hidden-vulkan-driver.json";

class HiddenGpuDriver : public testing::Environment {
  public:
    void SetUp() override {
        setenv("VK_ICD_FILENAMES", kNoDriver, 1);
        setenv("VK_DRIVER_FILES", kNoDriver, 1);
    }
};

[[maybe_unused]] testing::Environment* const kHiddenGpuDriver =
    testing::AddGlobalTestEnvironment(new HiddenGpuDriver);

}  // namespace
