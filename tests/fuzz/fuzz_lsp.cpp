// Fuzz target of the language server: arbitrary bytes as its standard input (framing, headers,
// lengths) and as one message body (the JSON reader and every handler) must end cleanly with
// framed output only; a body that holds a method is also tried under each method the server
// serves, so the bytes reach every handler.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tools/lsp.h"

namespace {

constexpr const char* kMethods[] = {
    "initialize",
    "textDocument/didOpen",
    "textDocument/didChange",
    "textDocument/completion",
    "textDocument/hover",
    "textDocument/definition",
    "textDocument/references",
    "textDocument/documentSymbol",
    "workspace/symbol",
    "textDocument/formatting",
    "textDocument/didClose",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvel;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(bytes);
        std::ostringstream out;
        LanguageServer server(in, out);
        server.run();
        const std::string written = out.str();
        if (!written.empty() && written.rfind("Content-Length: ", 0) != 0) __builtin_trap();
    }
    {
        std::istringstream in;
        std::ostringstream out;
        LanguageServer server(in, out);
        server.process_message(bytes);
        // The bytes as the params of every method, on one store, as an editor's session would.
        for (const char* method : kMethods)
            server.process_message(std::string("{\"id\":1,\"method\":\"") + method +
                                   "\",\"params\":" + bytes + "}");
    }
    return 0;
}
