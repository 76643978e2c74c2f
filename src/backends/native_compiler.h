// The native back end: the search for the system's C compiler and its run over the emitter's
// C text (c_emitter.h), the whole road from a syntax tree to an executable, and the benchmark
// that times one program on the three engines.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "backends/c_emitter.h"
#include "backends/ir.h"
#include "frontend/ast.h"
#include "frontend/diagnostic.h"

namespace quorvel {

struct BenchmarkResult {
    double interpreter_ms = 0.0;
    double vm_ms = 0.0;
    double native_ms = 0.0;
    double speedup_vs_interpreter = 1.0;
    double speedup_vs_vm = 1.0;
    int iterations = 0;
    // Why an engine's runs failed; empty for an engine whose every run succeeded. A failed
    // engine has no time and no speed-up.
    std::string interpreter_failure;
    std::string vm_failure;
    std::string native_failure;
};

class NativeCompiler {
public:
    explicit NativeCompiler(DiagnosticEngine& engine) : engine_(engine) {}

    // gcc, clang, g++ or cc: the first found on the search path, else cc.
    std::string find_c_compiler() const;
    // The complete C text of the module. Run-time failures of the compiled program print the
    // diagnostic that the interpreter would print, rendered here from the engine's sources.
    std::string emit_native_source(const IRModule& module) const;
    // Writes the C text beside the output, compiles it to a fresh file that then replaces
    // `output_path` as every replaced file is (platform/file_replace.h), removes the C file;
    // true when it all succeeded, else false with `why` (when given) saying what failed. Prints
    // nothing of its own.
    bool compile_to_binary(const IRModule& module, const std::string& output_path,
                           std::string* why = nullptr);
    // Syntax tree to executable: false when the IR cannot be built or the compiler fails.
    bool compile_program(const Program& program, const std::string& output_path, bool optimize);
    // Compiles to a temporary executable, runs it and returns its wait status and output;
    // -1 and a message when it could not be built or started.
    std::pair<int, std::string> compile_and_run(const Program& program, bool optimize);
    // Runs the program `iterations` times on each engine; a count below 1 is taken as 1.
    BenchmarkResult benchmark(const Program& program, int iterations);

private:
  // The native part of benchmark: the average time, or 0 with `failure` set.
  double time_native(const Program& program, int iterations, std::string& failure);

  DiagnosticEngine& engine_;
};

}  // namespace quorvel
