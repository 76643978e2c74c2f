// Transport, dispatch and lifecycle of the language server: the read loop with its header and
// length rules, framed writes, the method table over messages read with the JSON reader,
// initialize (which agrees on the unit of positions), shutdown and exit, URIs and paths.
#include "tools/lsp.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>

namespace quorvel {

namespace {

constexpr std::string_view kLengthHeader = "Content-Length: ";
// Discarded bodies are skipped this many bytes at a time.
constexpr uint64_t kDiscardChunkBytes = uint64_t{1} << 20;

// The capabilities after their opening brace; the agreed position unit goes before them when
// it is not the protocol's default.
constexpr std::string_view kCapabilities =
    "\"textDocumentSync\":1,\"completionProvider\":{\"triggerCharacters\":[\".\",\":\"]},"
    "\"hoverProvider\":true,\"definitionProvider\":true,\"referencesProvider\":true,"
    "\"documentSymbolProvider\":true,\"workspaceSymbolProvider\":true,"
    "\"documentFormattingProvider\":true},\"serverInfo\":{\"name\":\"quorvel-lsp\",\"version\":"
    "\"1.0.0\"}}";

// The JSON-RPC error for a request that the server's state does not allow.
constexpr int kInvalidRequest = -32600;

void strip_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// The number after the length header: white space, an optional sign ("-" negates modulo
// 2^64), digits, anything after them ignored. Nothing without digits or past 2^64 - 1.
std::optional<uint64_t> parse_length(std::string_view text) {
    size_t pos = 0;
    auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (pos < text.size() && is_space(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return std::nullopt;
    uint64_t value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        const uint64_t digit = text[pos] - '0';
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? uint64_t{0} - value : value;
}

// Adapters from a message to the handler's arguments, for the dispatch table. A position that
// is missing reads as (0, 0).
template <void (LanguageServer::*Handle)(const LspMessage&)>
std::string notification(LanguageServer& server, const LspMessage& message, int) {
    (server.*Handle)(message);
    return {};
}

template <std::string (LanguageServer::*Handle)(int, const std::string&, int, int)>
std::string at_position(LanguageServer& server, const LspMessage& message, int id) {
    return (server.*Handle)(id, message.document_uri(),
                            message.int_at({"params", "position", "line"}, 0),
                            message.int_at({"params", "position", "character"}, 0));
}

std::string document_symbol(LanguageServer& server, const LspMessage& message, int id) {
    return server.handle_document_symbol(id, message.document_uri());
}

std::string formatting(LanguageServer& server, const LspMessage& message, int id) {
    return server.handle_formatting(id, message.document_uri());
}

std::string workspace_symbol(LanguageServer& server, const LspMessage& message, int id) {
    return server.handle_workspace_symbol(id, message.string_at({"params", "query"}).value_or(""));
}

}  // namespace

LanguageServer::LanguageServer(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

LanguageServer::~LanguageServer() = default;

// --- transport ---

// One line without its line feed, its first kMaxHeaderLineBytes bytes kept. False when the
// input ended before any byte of a line.
bool LanguageServer::read_line(std::string& line) {
    line.clear();
    std::streambuf* buffer = in_.rdbuf();
    if (!in_.good() || buffer == nullptr) {
        in_.setstate(std::ios::failbit);
        return false;
    }
    bool any = false;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in_.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
            return any;
        }
        any = true;
        if (c == '\n') return true;
        if (line.size() < kMaxHeaderLineBytes) line += static_cast<char>(c);
    }
}

void LanguageServer::discard_bytes(uint64_t count) {
    while (count > 0 && in_) {
        const uint64_t step = std::min(count, kDiscardChunkBytes);
        in_.ignore(static_cast<std::streamsize>(step));
        const uint64_t skipped = static_cast<uint64_t>(in_.gcount());
        if (skipped < step) return;
        count -= skipped;
    }
}

int LanguageServer::run() {
    std::string line;
    while (read_line(line)) {
        strip_carriage_return(line);
        if (line.size() < kLengthHeader.size() ||
            line.compare(0, kLengthHeader.size(), kLengthHeader) != 0)
            continue;
        const std::optional<uint64_t> length =
            parse_length(std::string_view(line).substr(kLengthHeader.size()));
        if (!length) continue;
        std::string header;
        while (read_line(header)) {
            strip_carriage_return(header);
            if (header.empty()) break;
        }
        if (*length > kMaxMessageBytes) {
            discard_bytes(*length);
            continue;
        }
        // What does not arrive stays zero bytes, and the loop ends at the next read.
        std::string body(static_cast<size_t>(*length), '\0');
        if (!body.empty()) in_.read(body.data(), static_cast<std::streamsize>(body.size()));
        try {
            process_message(body);
        } catch (const std::exception&) {
            // A message that exhausted memory is dropped; the server goes on with the next.
        }
        if (exited_) return exit_status_;
    }
    return exit_status_;
}

void LanguageServer::send_response(const std::string& body) {
    out_ << kLengthHeader << body.size() << "\r\n\r\n" << body;
    out_.flush();
}

void LanguageServer::send_notification(const std::string& method, const std::string& params) {
    send_response("{\"jsonrpc\":\"2.0\",\"method\":" + json_string(method) +
                  ",\"params\":" + params + "}");
}

// --- dispatch ---

void LanguageServer::process_message(const std::string& body) {
    const LspMessage message(body);
    const std::string method = message.string_at({"method"}).value_or("");
    const int id = message.int_at({"id"}, -1);

    // After shutdown only exit is served: a request is refused, a notification passes.
    if (shutdown_ && method != "exit") {
        if (message.find({"id"}) != nullptr)
            send_response(error_response(id, kInvalidRequest,
                                         "the server is shut down: only exit is served"));
        return;
    }

    // `answers`: a request whose reply is sent, a null result when its handler throws.
    // Notifications return an empty text and write what they write themselves.
    using Handler = std::string (*)(LanguageServer&, const LspMessage& message, int id);
    struct Route {
        std::string_view method;
        bool answers;
        Handler handle;
    };
    static constexpr Route kRoutes[] = {
        {"initialize", true,
         [](LanguageServer& s, const LspMessage& m, int i) { return s.handle_initialize(i, m); }},
        {"initialized", false,
         [](LanguageServer&, const LspMessage&, int) { return std::string(); }},
        {"shutdown", true,
         [](LanguageServer& s, const LspMessage&, int i) { return s.handle_shutdown(i); }},
        {"exit", false,
         [](LanguageServer& s, const LspMessage&, int) {
             s.exited_ = true;
             s.exit_status_ = s.shutdown_ ? 0 : 1;
             return std::string();
         }},
        {"textDocument/didOpen", false,
         notification<&LanguageServer::handle_text_document_did_open>},
        {"textDocument/didChange", false,
         notification<&LanguageServer::handle_text_document_did_change>},
        {"textDocument/didClose", false,
         notification<&LanguageServer::handle_text_document_did_close>},
        {"textDocument/completion", true, at_position<&LanguageServer::handle_completion>},
        {"textDocument/hover", true, at_position<&LanguageServer::handle_hover>},
        {"textDocument/definition", true, at_position<&LanguageServer::handle_definition>},
        {"textDocument/references", true, at_position<&LanguageServer::handle_references>},
        {"textDocument/documentSymbol", true, document_symbol},
        {"workspace/symbol", true, workspace_symbol},
        {"textDocument/formatting", true, formatting},
    };

    for (const Route& route : kRoutes) {
        if (route.method != method) continue;
        std::string reply;
        try {
            reply = route.handle(*this, message, id);
        } catch (const std::exception&) {
            // A bad request never ends the server: it is answered with a null result.
            if (route.answers) reply = null_response(id);
        }
        if (route.answers) send_response(reply);
        // The capabilities are on their way before the server counts as initialised.
        if (route.method == "initialize") initialized_ = true;
        return;
    }
    if (id >= 0) send_response(null_response(id));
}

// --- lifecycle ---

std::string LanguageServer::handle_initialize(int id, const LspMessage& message) {
    const std::string root_uri = message.string_at({"params", "rootUri"}).value_or("");
    const std::string root_path = message.string_at({"params", "rootPath"}).value_or("");
    if (!root_uri.empty())
        workspace_root_ = uri_to_path(root_uri);
    else if (!root_path.empty())
        workspace_root_ = root_path;
    encoding_ = PositionEncoding::Utf16;
    const Value* offered = message.find({"params", "capabilities", "general", "positionEncodings"});
    if (const ValueArray* names = offered != nullptr ? offered->array_value() : nullptr) {
        for (const Value& name : *names)
            if (name.kind == Value::Kind::String &&
                name.string_value() == encoding_name(PositionEncoding::Utf8))
                encoding_ = PositionEncoding::Utf8;
    }
    std::string capabilities = "{\"capabilities\":{";
    if (encoding_ != PositionEncoding::Utf16)
        capabilities += "\"positionEncoding\":" + json_string(encoding_name(encoding_)) + ",";
    capabilities += kCapabilities;
    return response_json(id, capabilities);
}

std::string LanguageServer::handle_shutdown(int id) {
    shutdown_ = true;
    return null_response(id);
}

void LanguageServer::set_workspace_root(const std::string& path) {
    workspace_root_ = path;
}

DocumentState* LanguageServer::get_document(const std::string& uri) {
    const auto found = documents_.find(uri);
    return found == documents_.end() ? nullptr : &found->second;
}

// --- URIs and paths (no percent-coding either way) ---

namespace {
constexpr std::string_view kFileScheme = "file://";
}

std::string LanguageServer::uri_to_path(const std::string& uri) {
    if (uri.size() >= kFileScheme.size() && uri.compare(0, kFileScheme.size(), kFileScheme) == 0)
        return uri.substr(kFileScheme.size());
    return uri;
}

std::string LanguageServer::path_to_uri(const std::string& path) {
    if (path.compare(0, kFileScheme.size(), kFileScheme) == 0) return path;
    if (path.empty() || path[0] == '/') return std::string(kFileScheme) + path;
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) return std::string(kFileScheme) + path;
    return std::string(kFileScheme) + cwd.string() + "/" + path;
}

}  // namespace quorvel
