// NativeCompiler::benchmark: one program timed on the tree-walking interpreter, the bytecode VM
// and as a native executable, each run `iterations` times by the wall clock.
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

// Each run builds and tears down its own interpreter; errors stay in that run's engine.
double time_interpreter(const Program& program, int iterations) {
    Clock::time_point start, end;
    run_with_interpreter_stack([&] {
        start = Clock::now();
        for (int i = 0; i < iterations; ++i) {
            SourceManager sources;
            DiagnosticEngine engine(sources, false);
            Interpreter interpreter(engine);
            interpreter.execute(program);
        }
        end = Clock::now();
    });
    return average_ms(start, end, iterations);
}

// 0 when the program does not compile to bytecode.
double time_vm(const Program& program, int iterations) {
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    std::shared_ptr<CompiledFunction> function = BytecodeCompiler(engine).compile(program);
    if (engine.error_count != 0 || !function) return 0.0;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < iterations; ++i) std::make_unique<VM>(engine)->run(function);
    return average_ms(start, Clock::now(), iterations);
}

}  // namespace

BenchmarkResult NativeCompiler::benchmark(const Program& program, int iterations) {
    BenchmarkResult result;
    result.iterations = iterations;
    iterations = std::max(iterations, 1);  // an average needs at least one run
    result.interpreter_ms = time_interpreter(program, iterations);
    result.vm_ms = time_vm(program, iterations);
    if (std::optional<TempFile> executable = TempFile::create("/tmp/quorvel_bench_bin")) {
        executable->close_descriptor();  // the linker replaces the file, then it runs
        if (compile_program(program, executable->path(), true)) {
            Clock::time_point start = Clock::now();
            for (int i = 0; i < iterations; ++i)
                spawn_and_wait({executable->path()}, Redirect::null(), Redirect::null());
            result.native_ms = average_ms(start, Clock::now(), iterations);
        }
    }
    if (result.native_ms > 0) {
        result.speedup_vs_interpreter = result.interpreter_ms / result.native_ms;
        result.speedup_vs_vm = result.vm_ms / result.native_ms;
    }
    return result;
}

}  // namespace quorvel
