// compile, build --native and bench: the common front part (read, lex, parse), then the IR
// generator, the optimizer and the C back end; bench hands the tree to the benchmark.
#include "driver/native_commands.h"

#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "backends/ir_generator.h"
#include "backends/ir_optimizer.h"
#include "backends/native_compiler.h"
#include "frontend/source_file.h"
#include "frontend/terminal.h"
#include "runtime/output_failure.h"
#include "stdlib/spawn.h"

namespace quorvel {

namespace {

// Runs of the benchmark per engine.
constexpr int kBenchIterations = 100;
constexpr const char* kCheckMark = "\xE2\x9C\x93";
constexpr const char* kBullet = "\xE2\x80\xA2";

// The optimised IR of the program, or null after rendering why it cannot be built.
std::unique_ptr<IRModule> build_ir(const Program& program, DiagnosticEngine& engine) {
    // The engine is the caller's, so error_count also covers errors reported to it before this
    // call. A module that came back next to an error is dropped like a null one.
    std::unique_ptr<IRModule> module = IRGenerator(engine).generate(program);
    if (!module || engine.error_count != 0) {
        engine.render(std::cerr);
        return nullptr;
    }
    // Optimises in place, and only a module built without errors gets here.
    IROptimizer().optimize(*module);
    return module;
}

}  // namespace

int run_compiled_program(const std::string& output) {
    // rfind with position 0 can match only at the start, so this is a prefix test. "prog" becomes
    // "./prog" and "out/prog" becomes "./out/prog", while "/tmp/prog" and "./prog" stay as they
    // are.
    bool has_dir = output.rfind("/", 0) == 0 || output.rfind("./", 0) == 0;
    std::string path = has_dir ? output : "./" + output;
    SpawnResult result = spawn_and_wait({path});
    // A status of -1 counts as a failed run even when the spawn says it started, so it never
    // reaches shell_status.
    if (!result.started || result.status == -1) {
        std::cerr << "error: failed to run '" << path << "': " << result.error << "\n";
        return 1;
    }
    return shell_status(result.status);
}

namespace {

// An engine's time, or that it failed and why.
std::string latency(double ms, const std::string& failure) {
    // A non-empty failure text is the only sign that an engine failed; the time is then ignored.
    // Otherwise 0.01234 gives "0.0123 ms / run".
    if (!failure.empty()) return "failed: " + failure;
    std::ostringstream text;
    text << std::fixed << std::setprecision(4) << ms << " ms / run";
    return text.str();
}

// A speed-up only between two engines that both ran.
std::string speedup(double ratio, const std::string& native_failure, const std::string& failure) {
    // The ratio is left unread when either side failed, as it would compare against a time that
    // was not measured.
    if (!native_failure.empty() || !failure.empty()) return "n/a (an engine failed)";
    std::ostringstream text;
    text << std::fixed << std::setprecision(4) << ratio << "x faster";
    return text.str();
}

// The report; true when every engine ran.
bool print_bench_report(const BenchmarkResult& r) {
    const std::string rule(52, '=');
    std::cout << "Execution Latency (average across " << r.iterations << " iterations):\n"
              << "  1. AST Tree-Walk Interpreter: "
              << latency(r.interpreter_ms, r.interpreter_failure) << "\n"
              << "  2. Quorvel Bytecode VM:     " << latency(r.vm_ms, r.vm_failure) << "\n"
              << "  3. Native Machine Code:       " << latency(r.native_ms, r.native_failure)
              << "\n\n"
              << "Speedup Comparison:\n"
              << "  " << kBullet << " Native vs Interpreter: "
              << speedup(r.speedup_vs_interpreter, r.native_failure, r.interpreter_failure) << "\n"
              << "  " << kBullet << " Native vs Bytecode VM: "
              << speedup(r.speedup_vs_vm, r.native_failure, r.vm_failure) << "\n"
              << rule << "\n";
    // Checked after everything is printed, so one failed engine still leaves the other results on
    // screen.
    return r.interpreter_failure.empty() && r.vm_failure.empty() && r.native_failure.empty();
}

}  // namespace

std::string native_output_name(const std::string& file) {
    // The size test comes first, so compare never starts before the beginning of the name. "a.qv"
    // gives "a", while ".qv" has only three characters and gives ".qv.bin". The result is always
    // shorter or longer than the source path, never the same text.
    if (file.size() > 3 && file.compare(file.size() - 3, 3, ".qv") == 0)  // never an empty name
        return file.substr(0, file.size() - 3);
    return file + ".bin";
}

bool output_overwrites_input(const std::string& file, const std::string& output) {
    std::error_code ec;
    // An empty output means the name will be derived from the source path, so there is nothing to
    // compare. A failed comparison, as for an output that does not exist yet, sets ec and returns
    // false, which lets the command go on.
    if (output.empty() || !std::filesystem::equivalent(file, output, ec)) return false;
    std::cerr << "error: output file '" << output << "' is the input file\n";
    return true;
}

int compile_file(const std::string& file, const std::string& output, bool emit_ir, bool run) {
    // Comes before any other work, so a refused output leaves the source untouched; the message
    // has already been printed.
    if (output_overwrites_input(file, output)) return 1;
    const std::unique_ptr<SourceFront> source = parse_source_file(file);
    if (!source) return 1;
    SourceFront& front = *source;
    std::unique_ptr<IRModule> module = build_ir(*front.program, front.diagnostics);
    if (!module) return 1;
    // The dump shows the module after optimisation, and it is printed before the back end starts,
    // so it appears even when native compilation then fails.
    if (emit_ir) std::cout << module->to_string() << "\n";
    std::string out = output.empty() ? native_output_name(file) : output;
    if (std::string why; !NativeCompiler(front.diagnostics).compile_to_binary(*module, out, &why)) {
        std::cerr << "error: native compilation failed: " << why << "\n";
        return 1;
    }
    std::cout << Terminal::kGreen << kCheckMark << " Compiled native binary:" << Terminal::kReset
              << " " << out << "\n";
    // With run set, the program's own exit status becomes the command's.
    return run ? run_compiled_program(out) : 0;
}

int build_native(const Program& program, DiagnosticEngine& engine, const std::string& file,
                 const std::string& output, bool release) {
    std::string out = output.empty() ? native_output_name(file) : output;
    // Takes a tree that is already parsed, so unlike compile_file it reads no source here; program
    // and engine stay the caller's.
    std::unique_ptr<IRModule> module = build_ir(program, engine);
    if (!module) return 1;
    if (std::string why; !NativeCompiler(engine).compile_to_binary(*module, out, &why)) {
        std::cerr << "error: native machine code compilation failed: " << why << "\n";
        return 1;
    }
    std::cout << Terminal::kGreen << kCheckMark << " Built native binary:" << Terminal::kReset
              << " " << out << (release ? " [release -O3]" : "") << "\n";
    return 0;
}

int bench_file(const std::string& file) {
    const std::unique_ptr<SourceFront> source = parse_source_file(file, LexErrors::Parse);
    if (!source) return 1;
    SourceFront& front = *source;
    const std::string rule(52, '=');
    std::cout << rule << "\n  Quorvel High-Performance Benchmark Suite\n  Target: " << file << "\n"
              << rule << "\n\n";
    // Output that cannot be written ends the command before a hundred runs meet it again.
    flush_output_or_end();
    BenchmarkResult result =
        NativeCompiler(front.diagnostics).benchmark(*front.program, kBenchIterations);
    // The report is printed in either case; a single failed engine is enough to make the command
    // return 1.
    return print_bench_report(result) ? 0 : 1;
}

}  // namespace quorvel
