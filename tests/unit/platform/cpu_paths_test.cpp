// The choice of CPU path from the widest the CPU runs and the QUORVEL_CPU_PATH setting: it can
// only narrow, a wider ask keeps what the CPU has, and an unknown value is named in a warning.
#include <gtest/gtest.h>

#include "platform/cpu_paths.h"

namespace quorvel {
namespace {

TEST(CpuPaths, TheSettingOnlyNarrowsThePath) {
    struct Case {
        CpuPath widest;
        const char* setting;
        CpuPath chosen;
    };
    const Case cases[] = {
        {CpuPath::avx512, nullptr, CpuPath::avx512},
        {CpuPath::avx512, "", CpuPath::avx512},
        {CpuPath::avx512, "avx2", CpuPath::avx2},
        {CpuPath::avx512, "generic", CpuPath::generic},
        {CpuPath::avx512, "avx512", CpuPath::avx512},
        {CpuPath::avx2, "avx512", CpuPath::avx2},
        {CpuPath::generic, "avx2", CpuPath::generic},
        {CpuPath::avx2, "generic", CpuPath::generic},
    };
    for (const Case& c : cases) {
        const CpuPathChoice choice = choose_cpu_path(c.widest, c.setting);
        EXPECT_EQ(choice.path, c.chosen) << cpu_path_name(c.widest) << " " << c.setting;
        EXPECT_EQ(choice.warning, "") << c.setting;
    }
}

TEST(CpuPaths, AnUnknownSettingKeepsTheWidestAndSaysSo) {
    for (const char* setting : {"AVX2", "sse", "avx2 ", "x86-64-v3"}) {
        const CpuPathChoice choice = choose_cpu_path(CpuPath::avx2, setting);
        EXPECT_EQ(choice.path, CpuPath::avx2) << setting;
        EXPECT_EQ(choice.warning, std::string("QUORVEL_CPU_PATH=") + setting +
                                      " is not generic, avx2 or avx512; using avx2");
    }
}

TEST(CpuPaths, NamesRoundTripAndTheProcessPathIsRunnable) {
    for (CpuPath path : {CpuPath::generic, CpuPath::avx2, CpuPath::avx512})
        EXPECT_EQ(parse_cpu_path(cpu_path_name(path)), path);
    EXPECT_EQ(parse_cpu_path("avx"), std::nullopt);
    EXPECT_LE(cpu_path(), detected_cpu_path());
    EXPECT_EQ(runnable_cpu_path(CpuPath::avx512), detected_cpu_path());
    EXPECT_EQ(runnable_cpu_path(CpuPath::generic), CpuPath::generic);
}

}  // namespace
}  // namespace quorvel
