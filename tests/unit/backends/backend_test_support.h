// Helpers of the back-end tests: parse a source text, compile it, run it on
// the VM with standard output captured, list a chunk as text, and cap the
// address space for a run that is to exhaust memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backends/compiler.h"
#include "backends/vm.h"
#include "backends/vm_internal_form.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"

namespace quorvel::testing_support {

// One source text with its front-end objects; the program outlives any run.
struct Source {
    // The parser's tree alone: the front end's placement refusals are left out, so that the
    // engines' own guards (a break at the top level, for one) stay within reach of a test.
    explicit Source(const std::string& text) {
        sources.add_file("test.qv", text);
        program = Parser(Lexer(text, "test.qv", engine, false).tokenize(), engine).parse_program();
        EXPECT_EQ(engine.error_count, 0u) << "front end rejected: " << text;
    }

    std::shared_ptr<CompiledFunction> compile() {
        BytecodeCompiler compiler(engine);
        return compiler.compile(*program);
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const Diagnostic& d : engine.diagnostics) out.push_back(d.message);
        return out;
    }

    SourceManager sources;
    DiagnosticEngine engine{sources, false};
    std::unique_ptr<Program> program;
};

inline std::string listing(const Chunk& chunk) {
    std::ostringstream out;
    for (unsigned long offset = 0; offset < chunk.code.size();)
        offset = chunk.disassemble_instruction(offset, out);
    return out.str();
}

struct VMRun {
    int status = -1;
    std::string out;
    std::vector<std::string> errors;
};

// Compiles and runs the text on a fresh VM; a compile error fails the test.
inline VMRun run_vm(const std::string& text) {
    Source source(text);
    auto function = source.compile();
    EXPECT_EQ(source.engine.error_count, 0u) << "compile failed: " << text;
    VMRun result;
    auto vm = std::make_unique<VM>(source.engine);
    ::testing::internal::CaptureStdout();
    result.status = vm->run(function);
    std::cout.flush();
    result.out = ::testing::internal::GetCapturedStdout();
    for (const Diagnostic& d : source.engine.diagnostics) {
        EXPECT_EQ(d.code, "QV1002");
        result.errors.push_back(d.message);
    }
    return result;
}

// The sanitizer's allocator reserves its own address space and ends the
// process when it runs out, so runs that exhaust memory are skipped there.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVEL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVEL_UNDER_ASAN 1
#endif
#endif

// Caps the address space a little above what the process uses while it
// lives, so that a program that runs out of memory does so quickly.
class AddressSpaceCap {
  public:
    AddressSpaceCap() {
        getrlimit(RLIMIT_AS, &saved_);
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        statm >> pages;
        rlimit capped = saved_;
        capped.rlim_cur = std::min<rlim_t>(
            saved_.rlim_max, pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + kHeadroom);
        setrlimit(RLIMIT_AS, &capped);
    }
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

  private:
    // Room for any ordinary run; a doubling string outgrows it in a few passes.
    static constexpr size_t kHeadroom = size_t{512} << 20;
    rlimit saved_{};
};

// Whether the private form of the function, or of a function among its constants, holds `op`.
inline bool holds_fused(const CompiledFunction& function, FusedOp op) {
    for (uint8_t byte : build_internal_form(function.chunk))
        if (byte == static_cast<uint8_t>(op)) return true;
    for (const Value& c : function.chunk.constants)
        if (c.kind == Value::Kind::CompiledFunction && c.compiled_function_value() &&
            holds_fused(*c.compiled_function_value(), op))
            return true;
    return false;
}

}  // namespace quorvel::testing_support
