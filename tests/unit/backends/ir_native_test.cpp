// The C back end: the shape of the emitted text, names that cannot inject C, the compiler
// search, temporary files on success and failure, and running compiled programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "backend_test_support.h"
#include "backends/ir.h"
#include "backends/native_compiler.h"
#include "driver/native_commands.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing_support::Source;

// A dest of -1 marks an instruction that yields no register, as the Ret and Jmp calls below pass
// it. The operand list is moved on, so callers can write it inline as a braced list.
IRInstruction make(IROpcode opcode, int32_t dest, IRTypeKind type, std::vector<IROperand> ops) {
    return IRInstruction::make(opcode, dest, type, std::move(ops));
}

// Sets PATH for one test and restores it.
class ScopedPath {
public:
    // The old value is copied into old_ before setenv runs, because the pointer from getenv need
    // not stay valid once the variable changes.
    explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH")) {
        setenv("PATH", value.c_str(), 1);
    }
    // Runs on every way out of the test body, also after a failed assertion returns early, so
    // later tests in the process see the former PATH.
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

// GoogleTest builds a new fixture for each test, so every test starts with its own scratch
// directory and diagnostic engine. Members are built in declaration order: scratch_ must stay
// ahead of dir_, which refers into it, and sources_ ahead of engine_, which is constructed from
// it.
class NativeTest : public ::testing::Test {
  protected:
    // Every entry of the scratch directory, by name.
    std::vector<std::string> entries() const {
        // Directory iteration has no set order, so callers compare against one name at most or
        // check for emptiness.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        return names;
    }

    testing::ScratchDir scratch_;
    const fs::path& dir_ = scratch_.path();
    SourceManager sources_;
    DiagnosticEngine engine_{sources_, false};
};

TEST_F(NativeTest, TextShape) {
    IRModule module;
    IRFunction* main = module.create_function("main", IRTypeKind::I64);
    IRBasicBlock* entry = main->create_block("entry");
    // The string gathers what C text can misread: a quote, a backslash followed by n, a real
    // newline, a control byte and a trigraph. The literal is split between the question marks so
    // that this test's own source holds no trigraph.
    entry->instructions.push_back(
        make(IROpcode::ConstStr, 0, IRTypeKind::Str, {IROperand::make_string("q\"b\\n\n\x01?" "?=")}));
    // Written out raw, this name would end the C comment it appears in and declare a variable.
    entry->instructions.push_back(make(IROpcode::Alloca, 1, IRTypeKind::I64,
                                       {IROperand::make_symbol("x */ int y; /*")}));
    entry->instructions.push_back(make(IROpcode::Ret, -1, IRTypeKind::Void, {}));
    std::string c = NativeCompiler(engine_).emit_native_source(module);
    // Only main: no prototypes; labels carry a null statement; strings are escaped fully.
    EXPECT_NE(c.find("\nint main(int argc, char** argv) {\n"), std::string::npos);
    EXPECT_EQ(c.find("static int64_t qv_fn_"), std::string::npos);
    EXPECT_NE(c.find(" entry:;\n"), std::string::npos);
    // Octal escapes are three digits long, the most C reads, so a digit that follows in the string
    // cannot join the escape.
    EXPECT_NE(c.find("\"q\\\"b\\\\n\\012\\001\\?\\?=\""), std::string::npos) << c;
    // Each character that an identifier cannot hold becomes _x and its two hex digits: space is
    // _x20, * is _x2a, / is _x2f and ; is _x3b.
    EXPECT_NE(c.find("/* var x_x20_x2a_x2f_x20int_x20y_x3b_x20_x2f_x2a */"), std::string::npos);
    EXPECT_NE(c.find("  return 0;\n}\n\n"), std::string::npos);
}

TEST_F(NativeTest, NamesAreIdentifiers) {
    IRModule module;
    module.create_function("main", IRTypeKind::I64)->create_block("entry");
    IRFunction* f = module.create_function("a(b);", IRTypeKind::I64);
    f->params.emplace_back("r0", IRTypeKind::I64);
    IRBasicBlock* block = f->create_block("entry");
    block->instructions.push_back(
        make(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label("x: goto y")}));
    // A second function named main is an ordinary function, not a second entry.
    module.create_function("main", IRTypeKind::I64)->create_block("entry");
    std::string c = NativeCompiler(engine_).emit_native_source(module);
    // The parentheses and semicolon turn into _x28, _x29 and _x3b, and the parameter r0 comes out
    // as p_r0 behind the leading qv_d.
    EXPECT_NE(c.find("static int64_t qv_fn_a_x28b_x29_x3b(int64_t qv_d, int64_t p_r0);"),
              std::string::npos)
        << c;
    EXPECT_NE(c.find("goto x_x3a_x20goto_x20y;"), std::string::npos);
    EXPECT_NE(c.find("static int64_t qv_fn_main(int64_t qv_d)"), std::string::npos);
}

// With PATH narrowed to the scratch directory, no compiler is found at first and the answer falls
// back to cc. The tools are then added from least to most preferred and none is removed, so each
// new one has to win over those already there.
TEST_F(NativeTest, FindsCompilerInOrder) {
    ScopedPath path(dir_.string());
    NativeCompiler compiler(engine_);
    EXPECT_EQ(compiler.find_c_compiler(), "cc");
    for (const char* name : {"g++", "clang", "gcc"}) {
        fs::path tool = dir_ / name;
        std::ofstream(tool) << "#!/bin/sh\n";
        fs::permissions(tool, fs::perms::owner_all);
        EXPECT_EQ(compiler.find_c_compiler(), name);
    }
}

TEST_F(NativeTest, NoCFileLeftBehind) {
    IRModule module;
    module.create_function("main", IRTypeKind::I64)->create_block("entry");
    NativeCompiler compiler(engine_);
    std::string output = (dir_ / "prog").string();
    EXPECT_TRUE(compiler.compile_to_binary(module, output));
    EXPECT_EQ(entries(), std::vector<std::string>{"prog"});
    // Removed so that the emptiness check below sees only what the failing compile leaves.
    fs::remove(output);
    // A call of a function that exists nowhere: the C compiler rejects the text.
    module.functions[0]->blocks[0]->instructions.push_back(make(
        IROpcode::Call, 0, IRTypeKind::I64, {IROperand::make_symbol("nowhere")}));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(compiler.compile_to_binary(module, output));
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(entries().empty());
    // An output directory that does not exist: no C file can be made.
    EXPECT_FALSE(compiler.compile_to_binary(module, (dir_ / "missing" / "prog").string()));
}

TEST_F(NativeTest, CompileAndRunGivesStatusAndOutput) {
    Source source("print(\"a\\\"b\\\\c\")\nprint(1 % 0)\n");
    NativeCompiler compiler(source.engine);
    ::testing::internal::CaptureStderr();
    // The first element is a raw wait status, not an exit code, hence the WIFEXITED and
    // WEXITSTATUS macros below. The remainder by zero ends the program with code 1, after the
    // first line has already reached the output.
    auto [status, output] = compiler.compile_and_run(*source.program, true);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(output, "a\"b\\c\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);

    // Arrays are refused before anything can run, so -1 stands where a wait status would be.
    Source unsupported("print([1])\n");
    auto refused = NativeCompiler(unsupported.engine).compile_and_run(*unsupported.program, true);
    EXPECT_EQ(refused, (std::pair<int, std::string>{-1, "Compilation failed"}));
}

TEST_F(NativeTest, RunCompiledProgramStatus) {
    auto script = [&](const std::string& name, const std::string& body) {
        fs::path path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    };
    // Unlike compile_and_run, this gives a decoded status: the exit code itself, or 128 plus the
    // signal number. The second script signals its own shell through $$, so SIGTERM, 15 on Linux,
    // gives 143.
    EXPECT_EQ(run_compiled_program(script("three", "exit 3")), 3);
    EXPECT_EQ(run_compiled_program(script("killed", "kill -TERM $$")), 128 + SIGTERM);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_compiled_program((dir_ / "absent").string()), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("error: failed to run"),
              std::string::npos);
}

TEST_F(NativeTest, BenchmarkWithFewerThanOneIteration) {
    ScopedPath path(dir_.string());  // no C compiler: the native engine is skipped
    Source source("let x = 1\n");
    ::testing::internal::CaptureStdout();
    BenchmarkResult result = NativeCompiler(source.engine).benchmark(*source.program, 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.iterations, 0);
    EXPECT_GE(result.interpreter_ms, 0.0);
    EXPECT_EQ(result.native_ms, 0.0);
    // With no native time measured, the speedup is the neutral 1.0 and not a quotient with a zero
    // divisor.
    EXPECT_EQ(result.speedup_vs_interpreter, 1.0);
}

TEST(NativeOutputName, FromSourcePath) {
    EXPECT_EQ(native_output_name("prog.qv"), "prog");
    EXPECT_EQ(native_output_name("dir/prog.qv"), "dir/prog");
    EXPECT_EQ(native_output_name("prog.txt"), "prog.txt.bin");
    // Taking the suffix off here would leave an empty name, so the file counts as having no .qv
    // ending and gets .bin.
    EXPECT_EQ(native_output_name(".qv"), ".qv.bin");
}

}  // namespace
}  // namespace quorvel
