// Prints the CPU path the kernels run on, the widest this CPU has and the setting, so that the
// figures after it say which kernels they measured.
#include <cstdio>
#include <cstdlib>

#include "platform/cpu_paths.h"

int main() {
    const char* setting = std::getenv(quorvel::kCpuPathVariable);
    std::printf("CPU path: %s (this CPU runs up to %s; %s=%s)\n",
                quorvel::cpu_path_name(quorvel::cpu_path()),
                quorvel::cpu_path_name(quorvel::detected_cpu_path()), quorvel::kCpuPathVariable,
                setting ? setting : "");
    return 0;
}
