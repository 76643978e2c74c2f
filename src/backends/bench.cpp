// NativeCompiler::benchmark: one program timed on the tree-walking interpreter, the bytecode VM
// and as a native executable, each run `iterations` times by the wall clock. Every run has a
// process of its own, so a program's own exit ends that run only. An engine whose run fails
// stops there and is reported with the reason instead of a time.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

#include "backends/compiler.h"
#include "backends/native_compiler.h"
#include "backends/vm.h"
#include "runtime/interpreter.h"
#include "stdlib/spawn.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

double average_ms(Clock::time_point start, Clock::time_point end, int iterations) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    return static_cast<double>(ns) / 1'000'000.0 / iterations;
}

// The message of the last error an engine recorded, or `otherwise`.
std::string last_error(const DiagnosticEngine& engine, const std::string& otherwise) {
    for (auto it = engine.diagnostics.rbegin(); it != engine.diagnostics.rend(); ++it)
        if (it->level == DiagnosticLevel::Error) return it->message;
    return otherwise;
}

// An engine's average time, or why its runs failed.
struct Timing {
    double ms = 0.0;
    std::string failure;
};

// The most of a failure message a run's process hands back: less than a pipe holds, so the
// child never waits for a reader while the parent waits for the child.
constexpr size_t kFailureTextLimit = 4096;
// The status of a run's process whose run failed and said why.
constexpr int kFailedRunStatus = 1;

// Runs `run` (which gives its failure message, empty on success) in a process of its own, as
// the native runs are: the message of a failed run, the status of an exit the program made
// itself, or empty. Output streams are flushed first, so the program's output keeps its order.
std::string run_isolated(const std::function<std::string()>& run) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "no pipe for a run: " + std::string(std::strerror(errno));
    const int status = run_in_child([&] {
        close(pipe_fds[0]);
        const std::string failure = run().substr(0, kFailureTextLimit);
        write_all(pipe_fds[1], failure);
        return failure.empty() ? 0 : kFailedRunStatus;
    });
    close(pipe_fds[1]);
    std::string failure;
    char buffer[kFailureTextLimit];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) failure.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    if (!failure.empty() || status == 0) return failure;
    return "the program ended with status " + std::to_string(status);
}

// Each run builds and tears down its own interpreter, on the interpreter's stack inside the run's
// process (forked from this thread, so the child's threads are all its own); the first failing
// run ends the timing.
Timing time_interpreter(const Program& program, int iterations) {
    Timing timing;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        timing.failure = run_isolated([&] {
            std::string failure;
            run_with_interpreter_stack([&] {
                SourceManager sources;
                DiagnosticEngine engine(sources, false);
                Interpreter interpreter(engine);
                if (!interpreter.execute(program)) failure = last_error(engine, "the run failed");
            });
            return failure;
        });
        if (!timing.failure.empty()) return timing;
    }
    timing.ms = average_ms(start, Clock::now(), iterations);
    return timing;
}

Timing time_vm(const Program& program, int iterations) {
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    std::shared_ptr<CompiledFunction> function = BytecodeCompiler(engine).compile(program);
    if (engine.error_count != 0 || !function)
        return {0.0, last_error(engine, "the program does not compile to bytecode")};
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        std::string failure = run_isolated([&] {
            return std::make_unique<VM>(engine)->run(function) == VM::kOk
                       ? std::string()
                       : last_error(engine, "the run failed");
        });
        if (!failure.empty()) return {0.0, std::move(failure)};
    }
    return {average_ms(start, Clock::now(), iterations), ""};
}

std::string exit_text(const SpawnResult& run) {
    if (!run.started) return "the executable did not start: " + run.error;
    if (WIFEXITED(run.status))
        return "the executable exited with status " + std::to_string(WEXITSTATUS(run.status));
    return "the executable ended abnormally";
}

}  // namespace

BenchmarkResult NativeCompiler::benchmark(const Program& program, int iterations) {
    BenchmarkResult result;
    result.iterations = iterations;
    iterations = std::max(iterations, 1);  // an average needs at least one run
    const Timing interpreter = time_interpreter(program, iterations);
    result.interpreter_ms = interpreter.ms;
    result.interpreter_failure = interpreter.failure;
    const Timing vm = time_vm(program, iterations);
    result.vm_ms = vm.ms;
    result.vm_failure = vm.failure;
    result.native_ms = time_native(program, iterations, result.native_failure);
    if (result.native_failure.empty() && result.native_ms > 0) {
        if (result.interpreter_failure.empty())
            result.speedup_vs_interpreter = result.interpreter_ms / result.native_ms;
        if (result.vm_failure.empty()) result.speedup_vs_vm = result.vm_ms / result.native_ms;
    }
    return result;
}

double NativeCompiler::time_native(const Program& program, int iterations, std::string& failure) {
    std::optional<TempFile> executable = TempFile::create("/tmp/quorvel_bench_bin");
    if (!executable) {
        failure = "no temporary file for the executable";
        return 0.0;
    }
    // The build replaces the file keeping its permissions: those of a program of its owner.
    if (::fchmod(executable->fd(), S_IRWXU) != 0) {
        failure = "no temporary file for the executable";
        return 0.0;
    }
    executable->close_descriptor();
    const uint64_t errors_before = engine_.error_count;
    if (!compile_program(program, executable->path(), true)) {
        failure = engine_.error_count != errors_before ? last_error(engine_, "")
                                                       : "the C compiler failed or was not found";
        return 0.0;
    }
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        SpawnOptions bound;
        bound.end_with_parent = true;
        const SpawnResult run =
            spawn_and_wait({executable->path()}, Redirect::null(), Redirect::null(), bound);
        if (!run.succeeded()) {
            failure = exit_text(run);
            return 0.0;
        }
    }
    return average_ms(start, Clock::now(), iterations);
}

}  // namespace quorvel
