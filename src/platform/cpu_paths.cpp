// The choice of CPU path: names from the list, detection by the CPU's features, then the
// setting read once and the chosen path kept for the process.
#include "platform/cpu_paths.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel {

namespace {
// The enum CpuPath expands the same list, so a path's value is the index of its name here.
constexpr const char* kPathNames[kCpuPathCount] = {
#define QUORVEL_CPU_PATH_NAME(name) #name,
    QUORVEL_CPU_PATHS(QUORVEL_CPU_PATH_NAME)
#undef QUORVEL_CPU_PATH_NAME
};

bool runs_avx2() {
#ifdef QUORVEL_X86_PATHS
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

bool runs_avx512() {
#ifdef QUORVEL_X86_PATHS
    // The AVX-512 kernels are compiled with the AVX2 features as well, so both sets must be
    // present; a feature added to the target strings but not tested here could end in an illegal
    // instruction.
    return runs_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

std::string path_list() {
    std::string list;
    for (size_t i = 0; i < kCpuPathCount; ++i) {
        // Three names read "generic, avx2 or avx512".
        if (i > 0) list += i + 1 == kCpuPathCount ? " or " : ", ";
        list += kPathNames[i];
    }
    return list;
}
}  // namespace

const char* cpu_path_name(CpuPath path) {
    return kPathNames[static_cast<size_t>(path)];
}

std::optional<CpuPath> parse_cpu_path(std::string_view name) {
    for (size_t i = 0; i < kCpuPathCount; ++i) {
        // The match is exact, so "AVX2" finds nothing.
        if (name == kPathNames[i]) return static_cast<CpuPath>(i);
    }
    return std::nullopt;
}

CpuPath detected_cpu_path() {
    // The widest is tested first, since a CPU that passes the AVX-512 test passes the AVX2 one
    // too.
    static const CpuPath widest = runs_avx512() ? CpuPath::avx512
                                  : runs_avx2() ? CpuPath::avx2
                                                : CpuPath::generic;
    return widest;
}

CpuPathChoice choose_cpu_path(CpuPath widest, const char* setting) {
    // An empty setting counts as unset and gives no warning.
    if (!setting || !*setting) return {widest, {}};
    const std::optional<CpuPath> asked = parse_cpu_path(setting);
    if (!asked) {
        return {widest, std::string(kCpuPathVariable) + "=" + setting + " is not " + path_list() +
                            "; using " + cpu_path_name(widest)};
    }
    // Enum order is width order: avx512 asked where avx2 is widest gives avx2, silently, while
    // generic stays generic.
    return {*asked < widest ? *asked : widest, {}};
}

CpuPath cpu_path() {
    // The static's initializer runs once, even with racing threads, so later changes to the
    // environment have no effect.
    static const CpuPath chosen = [] {
        const CpuPathChoice choice =
            choose_cpu_path(detected_cpu_path(), std::getenv(kCpuPathVariable));
        if (!choice.warning.empty()) std::fprintf(stderr, "quorvel: %s\n", choice.warning.c_str());
        return choice.path;
    }();
    return chosen;
}

CpuPath runnable_cpu_path(CpuPath asked) {
    // The bound is the CPU's, not the setting's, so a caller may ask for a wider path than
    // cpu_path() returns.
    const CpuPath widest = detected_cpu_path();
    return asked < widest ? asked : widest;
}

}  // namespace quorvel
