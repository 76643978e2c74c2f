// NativeCompiler::benchmark: one program timed on the tree-walking interpreter, the bytecode VM
// and as a native executable, each run `iterations` times by the wall clock. An engine whose run
// fails stops there and is reported with the reason instead of a time.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

// Each run builds and tears down its own interpreter; the first failing run ends the timing.
Timing time_interpreter(const Program& program, int iterations) {
    Timing timing;
    run_with_interpreter_stack([&] {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < iterations; ++i) {
            SourceManager sources;
            DiagnosticEngine engine(sources, false);
            Interpreter interpreter(engine);
            if (!interpreter.execute(program)) {
                timing.failure = last_error(engine, "the run failed");
                return;
            }
        }
        timing.ms = average_ms(start, Clock::now(), iterations);
    });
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
        if (std::make_unique<VM>(engine)->run(function) != VM::kOk)
            return {0.0, last_error(engine, "the run failed")};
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
    // The process id in the name tells this run's executable from a concurrent run's.
    std::optional<TempFile> executable =
        TempFile::create("/tmp/quorvel_bench_bin" + std::to_string(getpid()) + "_");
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
        const SpawnResult run =
            spawn_and_wait({executable->path()}, Redirect::null(), Redirect::null());
        if (!run.succeeded()) {
            failure = exit_text(run);
            return 0.0;
        }
    }
    return average_ms(start, Clock::now(), iterations);
}

}  // namespace quorvel
