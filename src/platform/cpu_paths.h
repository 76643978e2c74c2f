// The CPU paths the vector kernels are built for, and the one choice among them: the paths
// from one list, the features each needs (the target attributes of its kernels), the widest
// path this CPU runs, and the path in use, chosen once from that and the QUORVEL_CPU_PATH
// setting, which can only narrow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The paths from narrowest to widest, each with the name the setting uses. Each path's CPU
// also runs every narrower one.
#define QUORVEL_CPU_PATHS(X) \
    X(generic)               \
    X(avx2)                  \
    X(avx512)

// What a kernel of a path is compiled for; detection asks the CPU for the same features.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUORVEL_X86_PATHS 1
#define QUORVEL_AVX2_FEATURES "avx2,fma,bmi,bmi2,popcnt"
#define QUORVEL_AVX512_FEATURES QUORVEL_AVX2_FEATURES ",avx512f,avx512bw,avx512dq,avx512vl"
#define QUORVEL_AVX2_TARGET __attribute__((target(QUORVEL_AVX2_FEATURES)))
#define QUORVEL_AVX512_TARGET __attribute__((target(QUORVEL_AVX512_FEATURES)))
#else
#define QUORVEL_AVX2_TARGET
#define QUORVEL_AVX512_TARGET
#endif

namespace quorvel {

enum class CpuPath : uint8_t {
#define QUORVEL_CPU_PATH_ENUM(name) name,
    QUORVEL_CPU_PATHS(QUORVEL_CPU_PATH_ENUM)
#undef QUORVEL_CPU_PATH_ENUM
};

inline constexpr size_t kCpuPathCount = 0
#define QUORVEL_CPU_PATH_COUNT(name) +1
    QUORVEL_CPU_PATHS(QUORVEL_CPU_PATH_COUNT)
#undef QUORVEL_CPU_PATH_COUNT
    ;

// The environment variable that narrows the path.
inline constexpr const char* kCpuPathVariable = "QUORVEL_CPU_PATH";

const char* cpu_path_name(CpuPath path);
// The path of a setting's value, or nothing for a name not in the list.
std::optional<CpuPath> parse_cpu_path(std::string_view name);

// The widest path this CPU (and its operating system) runs.
CpuPath detected_cpu_path();

// The path for a CPU whose widest is `widest` under the setting's value (null when unset): the
// asked path where the CPU runs it, the widest otherwise. An unknown value keeps the widest
// and says so in `warning`.
struct CpuPathChoice {
    CpuPath path;
    std::string warning;
};
CpuPathChoice choose_cpu_path(CpuPath widest, const char* setting);

// The path in use, chosen on the first call from the detected path and the setting; an
// unknown setting is reported on stderr then, once.
CpuPath cpu_path();

// `asked`, or the widest this CPU runs when it runs no path that wide: a kernel table may be
// indexed by it safely.
CpuPath runnable_cpu_path(CpuPath asked);

// The entry for `path` of a table with one entry per path in the list's order, narrowed to a
// path this CPU runs.
template <typename Entry, size_t kEntries>
const Entry& path_entry(const Entry (&table)[kEntries], CpuPath path) {
    static_assert(kEntries == kCpuPathCount, "a path table has one entry per path");
    return table[static_cast<size_t>(runnable_cpu_path(path))];
}

}  // namespace quorvel
