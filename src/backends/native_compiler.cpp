// The native back end's compiler driver: the search for the system's C compiler, the runs of
// the compiler and of the compiled program. The C text comes from the emitter (c_emitter.h).
#include "backends/native_compiler.h"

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
    std::string cause;
    const std::optional<std::filesystem::path> executable =
        reserve_file_beside(output_path, &cause);
    if (!executable) return cannot_write(cause);
    const auto discard = [&](const std::string& reason) {
        ::unlink(executable->c_str());
        return fail(reason);
    };
    std::optional<TempFile> c_file = TempFile::create(output_path, ".tmp.c");
    if (!c_file || !write_all(c_file->fd(), source))
        return discard("cannot write the C file beside '" + output_path +
                       "': " + std::strerror(errno));
    c_file->close_descriptor();
    std::string compiler = find_c_compiler();
    std::vector<std::string> argv = {compiler, "-O3", "-fwrapv", "-w"};
    if (compiler == "g++") {
        argv.push_back("-x");
        argv.push_back("c");
    }
    for (const std::string& arg : {file_operand(c_file->path()), std::string("-o"),
                                   file_operand(executable->string()), std::string("-lm")})
        argv.push_back(arg);
    SpawnResult result = spawn_and_wait(argv, Redirect::inherit(), Redirect::file(STDOUT_FILENO));
    if (!result.started)
        return discard("cannot run the C compiler " + compiler + ": " + result.error);
    if (!result.succeeded()) return discard("the C compiler " + compiler + " failed");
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

std::pair<int, std::string> NativeCompiler::compile_and_run(const Program& program,
                                                            bool optimize) {
    std::optional<TempFile> executable = TempFile::create("/tmp/quorvel_native_exec_");
    // The build replaces the file keeping its permissions: those of a program of its owner.
    if (!executable || ::fchmod(executable->fd(), S_IRWXU) != 0) return {-1, "Compilation failed"};
    executable->close_descriptor();
    if (!compile_program(program, executable->path(), optimize)) return {-1, "Compilation failed"};
    SpawnResult run = spawn_and_wait({executable->path()}, Redirect::capture());
    if (!run.started) return {-1, "Failed to run compiled binary"};
    return {run.status, run.captured};
}

}  // namespace quorvel
