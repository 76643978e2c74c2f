// The end of a program whose output could not be written: the cause is taken at once from
// errno, written once straight to the descriptor (the stream itself has failed), and the
// program ends with status 1.
#include "runtime/output_failure.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace quorvel {

namespace {

// A failed stream whose write left no cause in errno.
constexpr int kUnknownCause = EIO;

[[noreturn]] void end_for_failed_output(const char* which, int cause) {
    if (cause == EPIPE) {
        // SIGPIPE was ignored when the program started: a closed pipe still ends it by that signal.
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        const std::string text = std::string("error: cannot write to ") + which + ": " +
                                 std::strerror(cause ? cause : kUnknownCause) + "\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    }
    // What is still buffered cannot go out either; exit must not try again and fail silently.
    std::cout.clear(std::ios::badbit);
    std::exit(1);
}

bool failed(std::ostream& stream) {
    return stream.bad() || (&stream == &std::cout && std::ferror(stdout)) ||
           (&stream == &std::cerr && std::ferror(stderr));
}

}  // namespace

void end_if_output_failed(std::ostream& stream) {
    if (!failed(stream)) return;
    end_for_failed_output(&stream == &std::cerr ? "standard error" : "standard output", errno);
}

void flush_output_or_end() {
    errno = 0;
    std::cout.flush();
    if (!failed(std::cout)) std::fflush(stdout);
    end_if_output_failed(std::cout);
    end_if_output_failed(std::cerr);
}

}  // namespace quorvel
