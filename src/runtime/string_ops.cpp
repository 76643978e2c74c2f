// Byte-wise string operations shared by the String methods and the string module.
#include "runtime/string_ops.h"

#include <vector>

namespace quorvel {

namespace {

// Shifts only the 26 bytes from `from` on: with 'a' and 'A', 'c' lies 2 past the start and becomes
// 'C'.
std::string map_range(std::string text, char from, char to) {
    for (char& c : text)
        if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
    return text;
}

}  // namespace

Value split_text(const std::string& text, const std::string& separator) {
    std::vector<Value> parts;
    // Handled apart because find matches an empty separator at `from` itself, so the loop below
    // would never advance.
    if (separator.empty()) {
        parts.reserve(text.size());
        for (char c : text) parts.push_back(Value::make_byte_string(c));
        return Value::make_array(std::move(parts));
    }
    size_t from = 0;
    // Each part ends where the next separator starts, so "a,,b" split at "," gives "a", "", "b",
    // and an empty text gives one empty String.
    for (;;) {
        size_t at = text.find(separator, from);
        if (at == std::string::npos) {
            parts.push_back(Value::make_string(text.substr(from)));
            break;
        }
        parts.push_back(Value::make_string(text.substr(from, at - from)));
        from = at + separator.size();
    }
    return Value::make_array(std::move(parts));
}

std::string ascii_upper(std::string text) {
    return map_range(std::move(text), 'a', 'A');
}
std::string ascii_lower(std::string text) {
    return map_range(std::move(text), 'A', 'a');
}

// The result views the caller's bytes, so it must not outlive them.
std::string_view trim_text(std::string_view text, bool start, bool end) {
    if (start) text = trim_left(text);
    if (end) text = trim_right(text);
    return text;
}

std::optional<std::string> read_text_line(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // getline sets eof when input ends before a line feed; a final "abc\r" then keeps its carriage
    // return.
    const bool ended_by_newline = !in.eof();
    if (ended_by_newline && !line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace quorvel
