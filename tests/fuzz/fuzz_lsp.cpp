// Fuzz target of the language server: arbitrary bytes as its standard input (framing, headers,
// lengths) and as one message body (the member readers, the text decoder and every handler)
// must end cleanly with framed output only.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "tools/lsp.h"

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
        // A second look at the same store, as an editor's next request would.
        server.process_message(R"({"id":1,"method":"workspace/symbol","params":{"query":""}})");
    }
    extract_json_int(bytes, "id", -1);
    extract_document_text(bytes);
    return 0;
}
