// The end of a program whose output could not be written. Ordered: the cause a failed write
// leaves (std::cout writes through a buffer of its own kind over stdout that keeps it), the
// one report shared with forked processes, then the checks.
#include "runtime/output_failure.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <streambuf>
#include <string>

namespace quorvel {

namespace {

// A failed stream whose write left no cause to find.
constexpr int kUnknownCause = EIO;

// The cause of the last failed write to standard output; 0 while none failed. The last, as
// the shell clears a write that Ctrl-C cut short and goes on writing.
std::atomic<int> standard_output_cause{0};

void keep_cause() {
    standard_output_cause.store(errno ? errno : kUnknownCause);
}

// std::cout's buffer: each write goes to stdout as the default one sends it (so C stdio
// writes keep their order with it), and a failure keeps errno as the write left it, before any
// later call can change it.
class CauseKeepingBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (std::fputc(c, stdout) != EOF) return c;
        keep_cause();
        return traits_type::eof();
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const size_t written = std::fwrite(text, 1, static_cast<size_t>(count), stdout);
        if (written < static_cast<size_t>(count)) keep_cause();
        return static_cast<std::streamsize>(written);
    }
    int sync() override {
        if (std::fflush(stdout) == 0) return 0;
        keep_cause();
        return -1;
    }
};

// Whether the failure was reported, in memory shared with the processes forked after
// watch_standard_output: their standard output is this one's.
std::atomic<bool>* reported_flag() {
    static std::atomic<bool>* flag = [] {
        void* shared = ::mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return new std::atomic<bool>(false);
        return new (shared) std::atomic<bool>(false);
    }();
    return flag;
}

[[noreturn]] void end_for_failed_output(const char* which, int cause) {
    if (cause == EPIPE) {
        // A closed pipe ends the program by that signal, also when it was ignored.
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    if (!reported_flag()->exchange(true)) {
        const std::string text =
            std::string("error: cannot write to ") + which + ": " + std::strerror(cause) + "\n";
        // Straight to the descriptor: the stream itself may be the one that failed.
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

void watch_standard_output() {
    // Never destroyed: the streams are flushed once more after every static object is gone.
    static CauseKeepingBuffer* const buffer = new CauseKeepingBuffer();
    std::cout.flush();
    std::cout.rdbuf(buffer);
    reported_flag();
}

void end_if_output_failed(std::ostream& stream) {
    if (!failed(stream)) return;
    const int now = errno ? errno : kUnknownCause;
    if (&stream == &std::cerr) end_for_failed_output("standard error", now);
    const int kept = standard_output_cause.load();
    end_for_failed_output("standard output", kept ? kept : now);
}

void flush_output_or_end() {
    errno = 0;
    std::cout.flush();
    if (!failed(std::cout)) std::fflush(stdout);
    end_if_output_failed(std::cout);
    end_if_output_failed(std::cerr);
}

}  // namespace quorvel
