// The language server's wire text: the readers that take values out of a message by substring
// search (the server has no JSON parser), the decoder of a document's text member, the response
// envelopes, and the seven protocol records that write themselves as compact JSON.
// Ordered: readers, envelopes, records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// --- readers ---

// The raw bytes of the first string member `key` (written "key":"v" or "key": "v"), up to the
// next double quote; escapes are not decoded. Empty when absent.
std::string extract_json_string(std::string_view message, std::string_view key);
// The first integer member `key`, or `fallback` when absent, not an integer or outside 32 bits.
int extract_json_int(std::string_view message, std::string_view key, int fallback);
// The decoded value of the first "text":" member, or nothing when the message has none. Every
// JSON escape is decoded (\uXXXX to UTF-8, surrogate pairs joined, a lone surrogate U+FFFD); a
// value cut off by the message's end is what was decoded up to there.
std::optional<std::string> extract_document_text(std::string_view message);
// The JSON escapes of a raw value (as extract_json_string gives it) decoded as above.
std::string decode_json_escapes(std::string_view raw);

// A 1-based front-end line or column as a 0-based protocol number, never negative.
int to_protocol_index(uint64_t one_based);

// --- envelopes ---

// {"jsonrpc":"2.0","id":I,"result":R}
std::string response_json(int id, std::string_view result);
std::string null_response(int id);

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
    std::string uri;  // as it stood in the request, written back unescaped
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
