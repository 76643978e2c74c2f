// The native back end's compiler driver: the search for the system's C compiler, the runs of
// the compiler and of the compiled program. The C text comes from the emitter (c_emitter.h).
#include "backends/native_compiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "backends/c_emitter.h"
#include "backends/ir_generator.h"
#include "backends/ir_optimizer.h"
#include "platform/file_replace.h"
#include "stdlib/spawn.h"

namespace quorvel {

// --- the compiler ------------------------------------------------------------------------------

std::string NativeCompiler::find_c_compiler() const {
    for (const char* candidate : {"gcc", "clang", "g++"})
        if (!find_on_path(candidate).empty()) return candidate;
    return "cc";
}

std::string NativeCompiler::emit_native_source(const IRModule& module) const {
    return emit_c_source(module, engine_);
}

namespace {

// Starts a program of the compile (the C compiler, a compiled executable) bound to end with
// this process, so that a signal which stops the command leaves nothing running.
SpawnResult run_bound(const std::vector<std::string>& argv, Redirect out, Redirect err) {
    SpawnOptions options;
    options.end_with_parent = true;
    return spawn_and_wait(argv, out, err, options);
}

// A file name as the C compiler reads it: a relative one gets "./" in front, so that a name
// beginning with "-" can never be taken for an option.
std::string file_operand(const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : "./" + path;
}

}  // namespace

bool NativeCompiler::compile_to_binary(const IRModule& module, const std::string& output_path,
                                       std::string* why) {
    const auto fail = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    std::string source = emit_native_source(module);
    // The compiler writes a fresh file beside the output, which the shared replace then puts in
    // its place: an earlier file keeps its links, owner and permissions, and stays whole when
    // the build fails.
    const auto cannot_write = [&](const std::string& cause) {
        return fail("cannot write '" + output_path + "': " + cause);
    };
    // Both are removed by their holders unless moved into place, also when a signal stops the
    // command (the compiler, bound to end with this process, is given the signal first).
    std::string cause;
    std::optional<Temporary> executable = reserve_file_beside(output_path, &cause);
    if (!executable) return cannot_write(cause);
    // Its name ends in ".c", so that the compiler reads it as C; like the executable's, it is
    // bounded to what a folder takes, whatever the output's name.
    const std::optional<Temporary> c_file = reserve_file_beside(output_path, &cause, ".tmp.c");
    if (!c_file) return fail("cannot write the C file beside '" + output_path + "': " + cause);
    const int c_fd = ::open(c_file->path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    const bool written = c_fd >= 0 && write_all(c_fd, source);
    const int write_error = errno;
    if (c_fd >= 0 && ::close(c_fd) != 0 && written)
        return fail("cannot write the C file beside '" + output_path +
                    "': " + std::strerror(errno));
    if (!written)
        return fail("cannot write the C file beside '" + output_path +
                    "': " + std::strerror(write_error));
    std::string compiler = find_c_compiler();
    // Through pipes, the compiler's stages make no files of their own in the temporary folder,
    // which a stopped compile would otherwise leave behind.
    std::vector<std::string> argv = {compiler, "-O3", "-fwrapv", "-w", "-pipe"};
    if (compiler == "g++") {
        argv.push_back("-x");
        argv.push_back("c");
    }
    for (const std::string& arg : {file_operand(c_file->path()), std::string("-o"),
                                   file_operand(executable->path()), std::string("-lm")})
        argv.push_back(arg);
    SpawnResult result = run_bound(argv, Redirect::inherit(), Redirect::file(STDOUT_FILENO));
    if (!result.started) return fail("cannot run the C compiler " + compiler + ": " + result.error);
    if (!result.succeeded()) return fail("the C compiler " + compiler + " failed");
    return move_into_place(*executable, output_path, &cause) || cannot_write(cause);
}

bool NativeCompiler::compile_program(const Program& program, const std::string& output_path,
                                     bool optimize) {
    IRGenerator generator(engine_);
    std::unique_ptr<IRModule> module = generator.generate(program);
    if (!module || engine_.error_count != 0) return false;
    if (optimize) IROptimizer().optimize(*module);
    return compile_to_binary(*module, output_path);
}

std::pair<int, std::string> NativeCompiler::compile_and_run(const Program& program, bool optimize) {
    std::optional<TempFile> executable = TempFile::create("/tmp/quorvel_native_exec_");
    // The build replaces the file keeping its permissions: those of a program of its owner.
    if (!executable || ::fchmod(executable->fd(), S_IRWXU) != 0) return {-1, "Compilation failed"};
    executable->close_descriptor();
    if (!compile_program(program, executable->path(), optimize)) return {-1, "Compilation failed"};
    SpawnResult run = run_bound({executable->path()}, Redirect::capture(), Redirect::inherit());
    if (!run.started) return {-1, "Failed to run compiled binary"};
    return {run.status, run.captured};
}

}  // namespace quorvel
