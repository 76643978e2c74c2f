// Running a loop in a child process under a bound on its address space: how a test shows that
// memory stays bounded by live data without timing anything.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace quorvel::testing {

// The address sanitizer reserves more address space than any such bound allows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Bytes of address space the process holds now, from /proc/self/statm.
inline size_t address_space_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child process. The body calls the `bound` it is given when its setup is
// done, which limits the child's address space to what it then holds plus `headroom`; an
// exception from the body counts as running out. Returns an empty text when the body finished,
// else what stopped it.
inline std::string run_in_bounded_child(
    size_t headroom, const std::function<void(const std::function<void()>&)>& body) {
    const pid_t child = fork();
    if (child < 0) return std::string("fork failed: ") + std::strerror(errno);
    if (child == 0) {
        const auto bound = [headroom] {
            const rlim_t limit = address_space_bytes() + headroom;
            const rlimit both{limit, limit};
            if (setrlimit(RLIMIT_AS, &both) != 0) _exit(3);
        };
        try {
            body(bound);
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return "waitpid failed";
    if (!WIFEXITED(status)) return "the loop died of signal " + std::to_string(WTERMSIG(status));
    switch (WEXITSTATUS(status)) {
        case 0:
            return "";
        case 3:
            return "the bound could not be set";
        default:
            return "the loop ran out of its address space";
    }
}

}  // namespace quorvel::testing
