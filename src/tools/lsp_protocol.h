// The language server's wire text: a message read with the project's JSON reader, the string
// writer every reply goes through, the response envelopes, and the seven protocol records that
// write themselves as compact JSON. Ordered: readers, envelopes, records.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stdlib/json.h"

namespace quorvel {

// --- readers ---

// One message body as the JSON reader reads it, with the members the handlers take out of it
// by their path of object keys. A body that is not JSON, or not an object, reads as an empty
// object: no method, no id, no members; `shape` tells the two apart. Bytes after the first
// value (the zero bytes of a body cut short) are not looked at.
class LspMessage {
  public:
    enum class Shape : uint8_t { Object, NotJson, NotObject };

    explicit LspMessage(const std::string& body);

    Shape shape() const { return shape_; }
    // The member at `path`; null when a step is missing or is not an object.
    const Value* find(std::initializer_list<std::string_view> path) const;
    // The string at `path`, decoded; nothing when absent or not a string.
    std::optional<std::string> string_at(std::initializer_list<std::string_view> path) const;
    // The integer at `path`, or `fallback` when absent, not an integer or outside 32 bits.
    int int_at(std::initializer_list<std::string_view> path, int fallback) const;
    // params.textDocument.uri, the document that the message is about; empty when absent.
    std::string document_uri() const;

  private:
    Value root_;
    Shape shape_ = Shape::NotJson;
};

// A request's id as the JSON text it is echoed back in: a number, a string or null, as sent.
class RequestId {
  public:
    RequestId(int64_t number);  // NOLINT: a plain number is an id, as the handlers' callers pass
    static RequestId null();
    // The id a message's "id" member gives; nothing for a kind that JSON-RPC allows no id to be.
    static std::optional<RequestId> of(const Value& id);
    const std::string& json() const { return json_; }
    bool operator==(const RequestId& other) const { return json_ == other.json_; }

  private:
    explicit RequestId(std::string json) : json_(std::move(json)) {}
    std::string json_;
};

// The text as a JSON string in double quotes: escaped, and any byte that starts no UTF-8
// character replaced by U+FFFD, so that every message the server writes is valid UTF-8.
std::string json_string(std::string_view text);

// A 1-based front-end line or column as a 0-based protocol number, never negative.
int to_protocol_index(uint64_t one_based);

// --- envelopes ---

// {"jsonrpc":"2.0","id":I,"result":R}
std::string response_json(const RequestId& id, std::string_view result);
std::string null_response(const RequestId& id);
// {"jsonrpc":"2.0","id":I,"error":{"code":C,"message":M}}
std::string error_response(const RequestId& id, int code, std::string_view message);

// --- records ---

struct LSPPosition {
    int line = 0;
    int character = 0;
    std::string to_json() const;
};

struct LSPRange {
    LSPPosition start;
    LSPPosition end;
    std::string to_json() const;
};

struct LSPLocation {
    std::string uri;  // decoded; escaped again when written
    LSPRange range;
    std::string to_json() const;
};

struct LSPDiagnostic {
    LSPRange range;
    int severity = 1;  // 1 error, 2 warning, 3 information
    std::string code;  // left out of the JSON when empty
    std::string source;
    std::string message;
    std::string to_json() const;
};

struct LSPCompletionItem {
    std::string label;
    int kind = 0;
    std::string detail;         // the three texts below are left out when empty
    std::string documentation;  // markdown
    std::string insertText;
    std::string to_json() const;
};

struct LSPHover {
    std::string contents;  // markdown
    LSPRange range;
    bool has_range = false;
    std::string to_json() const;
};

struct LSPDocumentSymbol {
    std::string name;
    std::string detail;  // left out when empty
    int kind = 0;
    LSPRange range;
    LSPRange selectionRange;
    std::vector<LSPDocumentSymbol> children;  // left out when empty
    std::string to_json() const;
};

// The JSON texts of `items`, comma-separated in brackets.
template <typename Record>
std::string json_array(const std::vector<Record>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += items[i].to_json();
    }
    out += ']';
    return out;
}

}  // namespace quorvel
