// Fuzz target of the front end: lexes and parses any bytes, then prints the tree of an error-free
// parse or renders the diagnostics. Nothing may crash, hang or exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frontend/ast_printer.h"
#include "frontend/diagnostic.h"
#include "frontend/source_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvel;
    std::string text(reinterpret_cast<const char*>(data), size);
    SourceManager sources;
    DiagnosticEngine diagnostics(sources, false);
    const std::unique_ptr<Program> program =
        lex_and_parse(text, "fuzz.qv", diagnostics, LexErrors::Parse).program;
    if (diagnostics.error_count == 0)
        ASTPrinter().print(*program);
    else
        diagnostics.render_to_string();
    return 0;
}
