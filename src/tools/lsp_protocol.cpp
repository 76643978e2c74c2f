// Wire text of the language server: member readers, the document-text decoder, envelopes and
// the records' JSON. Ordered as the header.
#include "tools/lsp_protocol.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "frontend/byte_classes.h"
#include "frontend/diagnostic.h"

namespace quorvel {

namespace {

using ascii::is_digit;

// A quote, the key, then `tail`: the text that a member reader searches for.
std::string member_pattern(std::string_view key, std::string_view tail) {
    std::string out;
    out.reserve(key.size() + tail.size() + 1);
    out += '"';
    out += key;
    out += tail;
    return out;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out += escape_json(text);
    out += '"';
    return out;
}

// --- \uXXXX decoding ---

constexpr uint32_t kReplacementCharacter = 0xFFFD;

// The four hex digits at `at` as a code unit, or nothing when they are not all there.
std::optional<uint32_t> read_hex4(std::string_view text, size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    uint32_t value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// `pos` is on the "u" of a \u escape with its four digits present. Appends the code point and
// returns the position after the escape (after the second escape of a joined surrogate pair).
size_t decode_unicode_escape(std::string_view text, size_t pos, uint32_t unit, std::string& out) {
    size_t next = pos + 5;
    uint32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        const bool low_follows =
            next + 1 < text.size() && text[next] == '\\' && text[next + 1] == 'u';
        const std::optional<uint32_t> low = low_follows ? read_hex4(text, next + 2) : std::nullopt;
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((unit - 0xD800) << 10) + (*low - 0xDC00);
            next += 6;
        } else {
            cp = kReplacementCharacter;
        }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        cp = kReplacementCharacter;
    }
    append_utf8(out, cp);
    return next;
}

}  // namespace

// --- readers ---

std::string extract_json_string(std::string_view message, std::string_view key) {
    const std::string tight = member_pattern(key, "\":\"");
    const std::string spaced = member_pattern(key, "\": \"");
    size_t start;
    if (size_t at = message.find(tight); at != std::string_view::npos) {
        start = at + tight.size();
    } else if (size_t at2 = message.find(spaced); at2 != std::string_view::npos) {
        start = at2 + spaced.size();
    } else {
        return "";
    }
    if (start >= message.size()) return "";
    const size_t close = message.find('"', start);
    if (close == std::string_view::npos) return "";
    return std::string(message.substr(start, close - start));
}

int extract_json_int(std::string_view message, std::string_view key, int fallback) {
    const std::string pattern = member_pattern(key, "\":");
    const size_t at = message.find(pattern);
    if (at == std::string_view::npos) return fallback;
    size_t pos = at + pattern.size();
    while (pos < message.size() && (message[pos] == ' ' || message[pos] == '\t')) ++pos;
    size_t run_end = pos;
    while (run_end < message.size() && (message[run_end] == '-' || is_digit(message[run_end])))
        ++run_end;
    const std::string_view run = message.substr(pos, run_end - pos);
    size_t i = 0;
    const bool negative = !run.empty() && run[0] == '-';
    if (negative) ++i;
    if (i >= run.size() || !is_digit(run[i])) return fallback;
    int64_t value = 0;
    for (; i < run.size() && is_digit(run[i]); ++i) {
        value = value * 10 + (run[i] - '0');
        // Past INT_MAX + 1 no 32-bit value can result; stop before int64 could overflow.
        if (value > static_cast<int64_t>(INT_MAX) + 1) return fallback;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return fallback;
    return static_cast<int>(value);
}

namespace {

// Decodes the string value that starts at `pos` into `out`, up to its closing quote or the end
// of the text.
void decode_string_value(std::string_view text, size_t pos, std::string& out) {
    while (pos < text.size()) {
        // Plain bytes go over in one run up to the next quote or backslash.
        size_t run_end = pos;
        while (run_end < text.size() && text[run_end] != '"' && text[run_end] != '\\') ++run_end;
        out.append(text.data() + pos, run_end - pos);
        pos = run_end;
        if (pos >= text.size() || text[pos] == '"') break;
        if (pos + 1 >= text.size()) {  // a backslash as the last byte is taken as it is
            out += '\\';
            break;
        }
        const char escaped = text[pos + 1];
        switch (escaped) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u':
                if (std::optional<uint32_t> unit = read_hex4(text, pos + 2)) {
                    pos = decode_unicode_escape(text, pos + 1, *unit, out);
                    continue;
                }
                out += 'u';  // not four hex digits: the letter alone, as any unknown escape
                break;
            default:
                out += escaped;
                break;  // quote, backslash, slash and anything else
        }
        pos += 2;
    }
}

}  // namespace

std::optional<std::string> extract_document_text(std::string_view message) {
    static constexpr std::string_view kMember = "\"text\":\"";
    const size_t at = message.find(kMember);
    if (at == std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(message.size() - at - kMember.size());
    decode_string_value(message, at + kMember.size(), out);
    return out;
}

std::string decode_json_escapes(std::string_view raw) {
    std::string out;
    decode_string_value(raw, 0, out);
    return out;
}

int to_protocol_index(uint64_t one_based) {
    const uint64_t clamped = std::min<uint64_t>(one_based, INT_MAX);
    return clamped > 0 ? static_cast<int>(clamped) - 1 : 0;
}

// --- envelopes ---

std::string response_json(int id, std::string_view result) {
    std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
    out += std::to_string(id);
    out += ",\"result\":";
    out += result;
    out += '}';
    return out;
}

std::string null_response(int id) {
    return response_json(id, "null");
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
    return "{\"uri\":\"" + uri + "\",\"range\":" + range.to_json() + "}";
}

std::string LSPDiagnostic::to_json() const {
    std::string out = "{\"range\":" + range.to_json() + ",\"severity\":" + std::to_string(severity);
    if (!code.empty()) out += ",\"code\":" + quoted(code);
    out += ",\"source\":" + quoted(source) + ",\"message\":" + quoted(message) + "}";
    return out;
}

std::string LSPCompletionItem::to_json() const {
    std::string out = "{\"label\":" + quoted(label) + ",\"kind\":" + std::to_string(kind);
    if (!detail.empty()) out += ",\"detail\":" + quoted(detail);
    if (!documentation.empty())
        out += ",\"documentation\":{\"kind\":\"markdown\",\"value\":" + quoted(documentation) + "}";
    if (!insertText.empty()) out += ",\"insertText\":" + quoted(insertText);
    out += '}';
    return out;
}

std::string LSPHover::to_json() const {
    std::string out = "{\"contents\":{\"kind\":\"markdown\",\"value\":" + quoted(contents) + "}";
    if (has_range) out += ",\"range\":" + range.to_json();
    out += '}';
    return out;
}

std::string LSPDocumentSymbol::to_json() const {
    std::string out = "{\"name\":" + quoted(name);
    if (!detail.empty()) out += ",\"detail\":" + quoted(detail);
    out += ",\"kind\":" + std::to_string(kind) + ",\"range\":" + range.to_json() +
           ",\"selectionRange\":" + selectionRange.to_json();
    if (!children.empty()) out += ",\"children\":" + json_array(children);
    out += '}';
    return out;
}

}  // namespace quorvel
