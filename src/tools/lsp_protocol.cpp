// Wire text of the language server: the message reader, the string writer, envelopes and the
// records' JSON. Ordered as the header.
#include "tools/lsp_protocol.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>

#include "frontend/diagnostic.h"
#include "frontend/utf8_text.h"

namespace quorvel {

// --- readers ---

LspMessage::LspMessage(const std::string& body) {
    try {
        JsonParser parser(body);
        Value value = parser.parse_value();
        // The kind is read before the value is moved away. Any other kind of value is dropped and
        // root_ keeps its default, so later lookups of members find nothing.
        shape_ = value.kind == Value::Kind::Object ? Shape::Object : Shape::NotObject;
        if (shape_ == Shape::Object) root_ = std::move(value);
    } catch (const std::exception&) {
        // Not JSON: read as an empty object, like a message without members.
        shape_ = Shape::NotJson;
    }
}

// Each key steps one object deeper, and an empty path gives the root itself. The pointer leads
// into root_, so it must not outlive the message.
const Value* LspMessage::find(std::initializer_list<std::string_view> path) const {
    const Value* at = &root_;
    for (const std::string_view key : path) {
        const ValueMap* members = at->object_value();
        if (members == nullptr) return nullptr;
        const auto found = members->find(key);
        if (found == members->end()) return nullptr;
        at = &found->second;
    }
    return at;
}

std::optional<std::string> LspMessage::string_at(
    std::initializer_list<std::string_view> path) const {
    const Value* value = find(path);
    if (value == nullptr || value->kind != Value::Kind::String) return std::nullopt;
    return value->string_value();
}

int LspMessage::int_at(std::initializer_list<std::string_view> path, int fallback) const {
    const Value* value = find(path);
    if (value == nullptr || value->kind != Value::Kind::Int) return fallback;
    // The range is checked on the wider stored integer, before the cast could change its value.
    if (value->int_value < INT_MIN || value->int_value > INT_MAX) return fallback;
    return static_cast<int>(value->int_value);
}

std::string LspMessage::document_uri() const {
    // A missing uri and an empty one look the same to the caller.
    return string_at({"params", "textDocument", "uri"}).value_or("");
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    // Stray bytes are replaced first, so the escaping works on valid UTF-8.
    out += escape_json(to_valid_utf8(text));
    out += '"';
    return out;
}

int to_protocol_index(uint64_t one_based) {
    // Clamping comes before the cast, so 5000000000 gives 2147483646; both 0 and 1 give 0.
    const uint64_t clamped = std::min<uint64_t>(one_based, INT_MAX);
    return clamped > 0 ? static_cast<int>(clamped) - 1 : 0;
}

// The id is kept as JSON text and compared as such, so the number 7 and the string "7" are
// different ids.
RequestId::RequestId(int64_t number) : json_(std::to_string(number)) {}

RequestId RequestId::null() {
    // This picks the private constructor, which takes finished JSON text; going through
    // json_string would give a quoted string instead of null.
    return RequestId(std::string("null"));
}

std::optional<RequestId> RequestId::of(const Value& id) {
    switch (id.kind) {
        case Value::Kind::Int:
            return RequestId(static_cast<int64_t>(id.int_value));
        case Value::Kind::String:
            // The decoded string is escaped anew, so its escapes may be spelled differently from
            // the request's while the value stays the same.
            return RequestId(json_string(id.string_value()));
        case Value::Kind::Nil:
            return null();
        // Infinity and NaN have no JSON form, so a Float holding one gives no id.
        case Value::Kind::Float: {
            // A number too long for an Int, or written with a fraction, goes back as a number.
            if (!std::isfinite(static_cast<double>(id.float_value))) return std::nullopt;
            std::string text;
            append_json_float(text, static_cast<double>(id.float_value));
            return RequestId(std::move(text));
        }
        default:
            return std::nullopt;
    }
}

// --- envelopes ---

std::string response_json(const RequestId& id, std::string_view result) {
    // The result goes in as it stands, so the caller must pass complete JSON; plain text has to go
    // through json_string first.
    std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
    out += id.json();
    out += ",\"result\":";
    out += result;
    out += '}';
    return out;
}

std::string null_response(const RequestId& id) {
    // JSON-RPC requires a result member on success, so a reply with nothing to say carries an
    // explicit null.
    return response_json(id, "null");
}

std::string error_response(const RequestId& id, int code, std::string_view message) {
    // Unlike the result above, the message is plain text and is quoted and escaped here.
    return "{\"jsonrpc\":\"2.0\",\"id\":" + id.json() +
           ",\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + json_string(message) +
           "}}";
}

// --- records ---

std::string LSPPosition::to_json() const {
    return "{\"line\":" + std::to_string(line) + ",\"character\":" + std::to_string(character) +
           "}";
}

std::string LSPRange::to_json() const {
    return "{\"start\":" + start.to_json() + ",\"end\":" + end.to_json() + "}";
}

std::string LSPLocation::to_json() const {
    return "{\"uri\":" + json_string(uri) + ",\"range\":" + range.to_json() + "}";
}

std::string LSPDiagnostic::to_json() const {
    std::string out = "{\"range\":" + range.to_json() + ",\"severity\":" + std::to_string(severity);
    // Only the code is optional here: an empty source or message is still written, as "".
    if (!code.empty()) out += ",\"code\":" + json_string(code);
    out += ",\"source\":" + json_string(source) + ",\"message\":" + json_string(message) + "}";
    return out;
}

std::string LSPCompletionItem::to_json() const {
    std::string out = "{\"label\":" + json_string(label) + ",\"kind\":" + std::to_string(kind);
    if (!detail.empty()) out += ",\"detail\":" + json_string(detail);
    // Documentation is wrapped in an object that names its format, so the editor renders it as
    // markdown; detail stays a plain string.
    if (!documentation.empty())
        out += ",\"documentation\":{\"kind\":\"markdown\",\"value\":" + json_string(documentation) +
               "}";
    // Without this member an editor inserts the label.
    if (!insertText.empty()) out += ",\"insertText\":" + json_string(insertText);
    out += '}';
    return out;
}

std::string LSPHover::to_json() const {
    std::string out =
        "{\"contents\":{\"kind\":\"markdown\",\"value\":" + json_string(contents) + "}";
    // The flag decides, not the range's value: a default range would read as a real, empty one at
    // the document's start.
    if (has_range) out += ",\"range\":" + range.to_json();
    out += '}';
    return out;
}

std::string LSPDocumentSymbol::to_json() const {
    std::string out = "{\"name\":" + json_string(name);
    if (!detail.empty()) out += ",\"detail\":" + json_string(detail);
    // The protocol wants selectionRange to lie inside range; both are written as given, so whoever
    // fills the record must see to it.
    out += ",\"kind\":" + std::to_string(kind) + ",\"range\":" + range.to_json() +
           ",\"selectionRange\":" + selectionRange.to_json();
    // json_array calls to_json on each child, so the recursion goes as deep as the symbols nest
    // and ends at those without children.
    if (!children.empty()) out += ",\"children\":" + json_array(children);
    out += '}';
    return out;
}

}  // namespace quorvel
