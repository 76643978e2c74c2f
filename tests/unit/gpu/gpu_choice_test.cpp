// The pure rules of the GPU backend: device choice, driver version text, memory type choice and
// the workgroup grid of large dispatches.
#include <gtest/gtest.h>

#include "tensor/gpu_backend.h"

namespace quorvel {
namespace {

// Shorthand for the three device types the choice table below mixes; the first two are the
// preferred ones, the third stands for the remaining kinds.
constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;

// The result is a position in the device list, not the optional number stored with each device. In
// the "two discrete" case the numbers 1 and 0 play no part: the earlier discrete entry, at
// position 1, wins. A device whose optional is empty is skipped whatever its type.
TEST(GpuDeviceChoice, PrefersDiscreteThenIntegratedThenFirstEnumerated) {
    struct Case {
        const char* name;
        std::vector<GPUDeviceCandidate> devices;
        std::optional<size_t> chosen;
    };
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"integrated then discrete", {{kIntegrated, 0}, {kDiscrete, 0}}, 1},
        {"discrete then integrated", {{kDiscrete, 0}, {kIntegrated, 0}}, 0},
        {"two discrete: the first", {{kCpu, 0}, {kDiscrete, 1}, {kDiscrete, 0}}, 1},
        {"discrete without compute passed over", {{kDiscrete, std::nullopt}, {kCpu, 2}}, 1},
        {"no compute anywhere", {{kDiscrete, std::nullopt}}, std::nullopt},
        {"cpu device alone", {{kCpu, 0}}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_gpu_device(c.devices), c.chosen) << c.name;
}

TEST(GpuDeviceChoice, DriverVersionShowsMajorAndMinorOnly) {
    // The major number sits in the top ten bits and the minor in the ten below; the low twelve
    // bits, 7 here, are dropped.
    EXPECT_EQ(gpu_driver_version_text((2u << 22) | (5u << 12) | 7u), "2.5");
    EXPECT_EQ(gpu_driver_version_text(0), "0.0");
    // With all bits set both fields reach their ten-bit maximum, 1023, which also shows that
    // neither leaks into the other.
    EXPECT_EQ(gpu_driver_version_text(0xffffffffu), "1023.1023");
}

TEST(GpuDeviceChoice, MemoryTypeMustBeAllowedVisibleAndCoherent) {
    VkPhysicalDeviceMemoryProperties props{};
    props.memoryTypeCount = 4;
    props.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    props.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    props.memoryTypes[2].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    props.memoryTypes[3].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                         VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                         VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    // Bit i of the mask allows type i. Types 2 and 3 both qualify here and the lower index wins,
    // so being device local earns type 3 no preference.
    EXPECT_EQ(find_host_memory_type(props, 0b1111), 2u);
    EXPECT_EQ(find_host_memory_type(props, 0b1000), 3u);
    // Only unmappable or incoherent types allowed: no choice rather than a silent fallback.
    EXPECT_EQ(find_host_memory_type(props, 0b0011), std::nullopt);
    // An empty mask allows no type, so the result is empty even though types 2 and 3 have the
    // right flags.
    EXPECT_EQ(find_host_memory_type(props, 0), std::nullopt);
    // Bits above the type count are ignored.
    EXPECT_EQ(find_host_memory_type(props, 0b110000), std::nullopt);
}

TEST(GpuDeviceChoice, GroupGridSplitsIntoRowsBeyondTheLimit) {
    const std::array<uint32_t, 3> limits{65535, 65535, 65535};
    using Grid = std::array<uint32_t, 3>;
    EXPECT_EQ(gpu_group_grid(0, limits), (Grid{0, 1, 1}));
    EXPECT_EQ(gpu_group_grid(1, limits), (Grid{1, 1, 1}));
    EXPECT_EQ(gpu_group_grid(65535, limits), (Grid{65535, 1, 1}));
    // One group past the limit opens a second row. The row count rounds up: 390625 / 65535 is just
    // under 6, so the next case takes 6 rows and its grid holds 393210 groups, more than were
    // asked for.
    EXPECT_EQ(gpu_group_grid(65536, limits), (Grid{65535, 2, 1}));
    EXPECT_EQ(gpu_group_grid(390625, limits), (Grid{65535, 6, 1}));
    // This count would need 65536 rows, one past the second limit, and it throws instead of
    // spilling into the third dimension. The uint64_t operand keeps the product from overflowing
    // int.
    EXPECT_THROW(gpu_group_grid(uint64_t{65535} * 65535 + 1, limits), std::runtime_error);
}

}  // namespace
}  // namespace quorvel
