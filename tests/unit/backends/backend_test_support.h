// Helpers of the back-end tests: parse a source text, compile it, run it on
// the VM with standard output captured, and list a chunk as text.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "backends/compiler.h"
#include "backends/vm.h"
#include "frontend/source_file.h"

namespace quorvel::testing_support {

// One source text with its front-end objects; the program outlives any run.
struct Source {
    explicit Source(const std::string& text) {
        program = lex_and_parse(text, "test.qv", engine, LexErrors::Parse).program;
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

}  // namespace quorvel::testing_support
