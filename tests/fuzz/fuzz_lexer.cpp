// Fuzz target of the lexer: arbitrary bytes are lexed with a fresh source manager and engine,
// and the diagnostics are rendered, so the renderer's excerpts and carets are exercised too.
// Every fifth input is lexed after a "#!" first line, so that line meets every kind of text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frontend/diagnostic.h"
#include "frontend/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvel;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (size % 5 == 0) text.insert(0, "#!");
    size = text.size();
    const std::string file = "fuzz.qv";
    SourceManager sources;
    sources.add_file(file, text);
    DiagnosticEngine engine(sources, (size & 1) != 0);
    Lexer lexer(text, file, engine, size % 3 == 0);
    const auto tokens = lexer.tokenize();
    if (tokens.empty() || tokens.back().type != TokenType::END_OF_FILE) __builtin_trap();
    for (const auto& token : tokens) {
        if (token.span.end.offset > size || token.span.start.offset > token.span.end.offset) {
            __builtin_trap();
        }
    }
    const std::string rendered = engine.render_to_string();
    const std::string json = engine.to_json();
    if (!engine.diagnostics.empty() && (rendered.empty() || json.empty())) __builtin_trap();
    return 0;
}
