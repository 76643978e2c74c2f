// Fuzz target of the language server: arbitrary bytes as its standard input (framing, headers,
// lengths) and as one message body (the JSON reader and every handler; most such bodies are not
// JSON) must end cleanly with framed output only; the bytes are also tried as the params of each
// method the server serves and of one it does not, under a number id and under a string id
// drawn from the bytes, so they reach every handler and every error reply. The same bytes also draw
// an editing session in one of the two position units: a document of characters of one to four
// bytes and every line end, changed by ranges and asked about at drawn positions (inside characters
// and past the ends among them). The text the server holds must stay valid UTF-8: no change ever
// splits a character.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "frontend/utf8_text.h"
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
    "quorvel/unknownRequest",
};
// The longest string id drawn from the input's first bytes.
constexpr size_t kMaxDrawnIdBytes = 8;

// What the drawn texts are made of: characters of one to four bytes, the three line ends, and
// a few bytes that the lexer and the formatter care about.
constexpr std::string_view kPieces[] = {
    "a",
    "x1",
    " ",
    "\xc3\xa9",
    "\xe2\x82\xac",
    "\xf0\x9f\x98\x80",
    "\n",
    "\r\n",
    "\r",
    "let ",
    "(",
    "\"",
    "$",
    "\xef\xbb\xbf",
    "\t",
    "fn f(a):\n    return a\n",
};
constexpr const char* kPositionRequests[] = {
    "textDocument/completion",
    "textDocument/hover",
    "textDocument/definition",
    "textDocument/references",
};
// Bounds one input's session, so that each run stays short.
constexpr int kMaxSessionSteps = 48;
constexpr int kMaxDrawnPieces = 24;

// The input's bytes, drawn one at a time; zeros once they run out.
class Draw {
  public:
    Draw(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    unsigned next() { return at_ < size_ ? data_[at_++] : 0u; }
    // A line or character number: mostly small, sometimes past any end, now and then negative.
    int number() {
        const unsigned byte = next();
        if (byte == 255) return -1;
        if (byte >= 240) return static_cast<int>(byte) * 1000;
        return static_cast<int>(byte % 24);
    }
    std::string text() {
        std::string out;
        const unsigned pieces = next() % kMaxDrawnPieces;
        for (unsigned i = 0; i < pieces; ++i)
            out += kPieces[next() % (sizeof kPieces / sizeof kPieces[0])];
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

std::string position_json(Draw& draw) {
    return "{\"line\":" + std::to_string(draw.number()) +
           ",\"character\":" + std::to_string(draw.number()) + "}";
}

void edit_session(const uint8_t* data, size_t size) {
    using namespace quorvel;
    Draw draw(data, size);
    std::istringstream in;
    std::ostringstream out;
    LanguageServer server(in, out);
    const bool utf8 = draw.next() % 2 == 1;
    server.process_message(
        std::string(R"({"id":0,"method":"initialize","params":{"capabilities":)") +
        (utf8 ? R"({"general":{"positionEncodings":["utf-8"]}})" : "{}") + "}}");
    const std::string document = R"("textDocument":{"uri":"file:///f.qv","version":1})";
    server.process_message(
        R"({"method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///f.qv","text":)" +
        json_string(draw.text()) + "}}}");
    for (int step = 0; step < kMaxSessionSteps && draw.more(); ++step) {
        const unsigned kind = draw.next() % 4;
        if (kind <= 1) {
            const std::string range =
                "{\"start\":" + position_json(draw) + ",\"end\":" + position_json(draw) + "}";
            server.process_message(R"({"method":"textDocument/didChange","params":{)" + document +
                                   R"(,"contentChanges":[{"range":)" + range +
                                   ",\"text\":" + json_string(draw.text()) + "}]}}");
        } else if (kind == 2) {
            const char* method = kPositionRequests[draw.next() % (sizeof kPositionRequests /
                                                                  sizeof kPositionRequests[0])];
            const std::string id = draw.next() % 2 == 0 ? "1" : "\"q-1\"";
            server.process_message("{\"id\":" + id + ",\"method\":\"" + method + "\",\"params\":{" +
                                   document + ",\"position\":" + position_json(draw) + "}}");
        } else {
            server.process_message(R"({"id":2,"method":"textDocument/formatting","params":{)" +
                                   document + "}}");
            server.process_message(R"({"id":3,"method":"textDocument/documentSymbol","params":{)" +
                                   document + "}}");
        }
        const DocumentState* doc = server.get_document("file:///f.qv");
        if (doc == nullptr || to_valid_utf8(doc->text) != doc->text) __builtin_trap();
    }
}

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
        const std::string ids[] = {"1", json_string(bytes.substr(0, kMaxDrawnIdBytes))};
        for (const std::string& id : ids)
            for (const char* method : kMethods)
                server.process_message("{\"id\":" + id + ",\"method\":\"" + method +
                                       "\",\"params\":" + bytes + "}");
    }
    edit_session(data, size);
    return 0;
}
