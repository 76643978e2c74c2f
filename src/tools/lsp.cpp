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

// The JSON-RPC errors the server answers with.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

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

// What a request must carry in its params for its handler to serve it.
enum class Needs : uint8_t {
    Nothing,
    Params,            // an object
    Document,          // params.textDocument.uri
    DocumentPosition,  // and params.position.line and .character
    Query,             // params.query
};

// The first member that `needs` asks for and the message lacks, as a reply names it; empty
// when none is missing.
std::string missing_param(const LspMessage& message, Needs needs) {
    if (needs == Needs::Nothing) return {};
    const Value* params = message.find({"params"});
    if (params == nullptr || params->kind != Value::Kind::Object) return "params (an object)";
    auto is = [&](std::initializer_list<std::string_view> path, Value::Kind kind) {
        const Value* value = message.find(path);
        return value != nullptr && value->kind == kind;
    };
    switch (needs) {
        case Needs::Document:
        case Needs::DocumentPosition:
            if (!is({"params", "textDocument", "uri"}, Value::Kind::String))
                return "params.textDocument.uri (a string)";
            if (needs == Needs::Document) return {};
            if (!is({"params", "position", "line"}, Value::Kind::Int))
                return "params.position.line (an integer)";
            if (!is({"params", "position", "character"}, Value::Kind::Int))
                return "params.position.character (an integer)";
            return {};
        case Needs::Query:
            return is({"params", "query"}, Value::Kind::String) ? "" : "params.query (a string)";
        default:
            return {};
    }
}

// Adapters from a message to the handler's arguments, for the dispatch table. A request's
// members were checked against its route's needs before; in a notification, which is never
// refused, a missing uri reads as empty and a missing position as (0, 0).
template <void (LanguageServer::*Handle)(const LspMessage&)>
std::string notification(LanguageServer& server, const LspMessage& message, const RequestId&) {
    (server.*Handle)(message);
    return {};
}

template <std::string (LanguageServer::*Handle)(const RequestId&, const std::string&, int, int)>
std::string at_position(LanguageServer& server, const LspMessage& message, const RequestId& id) {
    return (server.*Handle)(id, message.document_uri(),
                            message.int_at({"params", "position", "line"}, 0),
                            message.int_at({"params", "position", "character"}, 0));
}

std::string document_symbol(LanguageServer& server, const LspMessage& message,
                            const RequestId& id) {
    return server.handle_document_symbol(id, message.document_uri());
}

std::string formatting(LanguageServer& server, const LspMessage& message, const RequestId& id) {
    return server.handle_formatting(id, message.document_uri());
}

std::string workspace_symbol(LanguageServer& server, const LspMessage& message,
                             const RequestId& id) {
    return server.handle_workspace_symbol(id, message.string_at({"params", "query"}).value_or(""));
}

std::string initialize_server(LanguageServer& server, const LspMessage& message,
                              const RequestId& id) {
    return server.handle_initialize(id, message);
}

std::string initialized(LanguageServer&, const LspMessage&, const RequestId&) {
    return {};
}

std::string shutdown_server(LanguageServer& server, const LspMessage&, const RequestId& id) {
    return server.handle_shutdown(id);
}

std::string exit_server(LanguageServer& server, const LspMessage&, const RequestId&) {
    server.handle_exit();
    return {};
}

// A request is answered by the handler's text, a null result when its handler throws.
// Notifications return an empty text and write what they write themselves.
using Handler = std::string (*)(LanguageServer&, const LspMessage& message, const RequestId& id);

struct Route {
    std::string_view method;
    Needs needs;
    Handler handle;
};

// One row per method the server serves.
constexpr Route kRoutes[] = {
    {"initialize", Needs::Params, initialize_server},
    {"initialized", Needs::Nothing, initialized},
    {"shutdown", Needs::Nothing, shutdown_server},
    {"exit", Needs::Nothing, exit_server},
    {"textDocument/didOpen", Needs::Nothing,
     notification<&LanguageServer::handle_text_document_did_open>},
    {"textDocument/didChange", Needs::Nothing,
     notification<&LanguageServer::handle_text_document_did_change>},
    {"textDocument/didClose", Needs::Nothing,
     notification<&LanguageServer::handle_text_document_did_close>},
    {"textDocument/completion", Needs::DocumentPosition,
     at_position<&LanguageServer::handle_completion>},
    {"textDocument/hover", Needs::DocumentPosition, at_position<&LanguageServer::handle_hover>},
    {"textDocument/definition", Needs::DocumentPosition,
     at_position<&LanguageServer::handle_definition>},
    {"textDocument/references", Needs::DocumentPosition,
     at_position<&LanguageServer::handle_references>},
    {"textDocument/documentSymbol", Needs::Document, document_symbol},
    {"workspace/symbol", Needs::Query, workspace_symbol},
    {"textDocument/formatting", Needs::Document, formatting},
};

const Route* find_route(std::string_view method) {
    const auto route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                    [&](const Route& r) { return r.method == method; });
    return route == std::end(kRoutes) ? nullptr : route;
}

// What a message asks for: its method and id when it is to be dispatched; otherwise the
// reply that refuses it, empty when it passes unanswered.
struct Envelope {
    std::optional<std::string> method;
    std::optional<RequestId> id;
    std::string refusal;
};

Envelope refused(int code, std::string_view why) {
    return {{}, {}, error_response(RequestId::null(), code, why)};
}

Envelope read_envelope(const LspMessage& message) {
    // Without an object there is no id to answer to.
    if (message.shape() == LspMessage::Shape::NotJson)
        return refused(kParseError, "the message is not JSON");
    if (message.shape() != LspMessage::Shape::Object)
        return refused(kInvalidRequest, "the message is not a JSON object");
    const Value* method_member = message.find({"method"});
    const Value* id_member = message.find({"id"});
    // A reply to the server carries no method; the server asks nothing, so there is none due.
    if (method_member == nullptr && (message.find({"result"}) || message.find({"error"})))
        return {};
    Envelope envelope;
    if (id_member != nullptr) {
        envelope.id = RequestId::of(*id_member);
        if (!envelope.id)
            return refused(kInvalidRequest, "the id is neither a number nor a string");
    }
    if (method_member == nullptr || method_member->kind != Value::Kind::String) {
        envelope.refusal = error_response(envelope.id.value_or(RequestId::null()), kInvalidRequest,
                                          "the message has no method (a string)");
        return envelope;
    }
    envelope.method = method_member->string_value();
    return envelope;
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
        // An empty body is no message: there is nothing to answer or to refuse.
        if (*length == 0) continue;
        // What does not arrive stays zero bytes, and the loop ends at the next read.
        std::string body(static_cast<size_t>(*length), '\0');
        in_.read(body.data(), static_cast<std::streamsize>(body.size()));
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
    const Envelope envelope = read_envelope(message);
    if (!envelope.method) {
        if (!envelope.refusal.empty()) send_response(envelope.refusal);
        return;
    }
    const std::string& method = *envelope.method;
    const std::optional<RequestId>& id = envelope.id;

    // After shutdown only exit is served: a request is refused, a notification passes.
    if (shutdown_ && method != "exit") {
        if (id)
            send_response(error_response(*id, kInvalidRequest,
                                         "the server is shut down: only exit is served"));
        return;
    }
    const Route* route = find_route(method);
    if (route == nullptr) {
        // An unknown notification passes unanswered, as the protocol asks.
        if (id)
            send_response(error_response(*id, kMethodNotFound, "unknown method '" + method + "'"));
        return;
    }
    if (id) {
        if (const std::string missing = missing_param(message, route->needs); !missing.empty()) {
            send_response(error_response(*id, kInvalidParams, method + " needs " + missing));
            return;
        }
    }
    std::string reply;
    try {
        reply = route->handle(*this, message, id.value_or(RequestId::null()));
    } catch (const std::exception&) {
        // A bad request never ends the server: it is answered with a null result.
        if (id) reply = null_response(*id);
    }
    // A request sent as a notification gets no reply; a notification sent with an id gets one.
    if (id) send_response(reply.empty() ? null_response(*id) : reply);
    // The capabilities are on their way before the server counts as initialised.
    if (route->method == "initialize") initialized_ = true;
}

// --- lifecycle ---

std::string LanguageServer::handle_initialize(const RequestId& id, const LspMessage& message) {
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

std::string LanguageServer::handle_shutdown(const RequestId& id) {
    shutdown_ = true;
    return null_response(id);
}

void LanguageServer::handle_exit() {
    exited_ = true;
    exit_status_ = shutdown_ ? 0 : 1;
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
