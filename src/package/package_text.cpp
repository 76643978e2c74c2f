// Text helpers of the package manager, in header order.
#include "package/package_text.h"

#include "frontend/utf8_text.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace quorvel {

namespace {

bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A C0 control byte or DEL.
bool is_control(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
}

// Longest package name accepted; far below a file name's limit, and a name is
// also a URL segment and a manifest key.
constexpr size_t kMaxPackageNameBytes = 128;

constexpr char kHexDigits[] = "0123456789abcdef";

// The escape of one byte, or nothing for a byte written as it is.
std::optional<std::string> escape_of(unsigned char c) {
    switch (c) {
        case '"':
            return std::string("\\\"");
        case '\\':
            return std::string("\\\\");
        case '\n':
            return std::string("\\n");
        case '\t':
            return std::string("\\t");
        case '\r':
            return std::string("\\r");
        default:
            break;
    }
    if (!is_control(static_cast<char>(c))) return std::nullopt;
    return std::string("\\u00") + kHexDigits[c >> 4] + kHexDigits[c & 15];
}

int hex_value(char c) {
    if (!ascii::is_hex_digit(c)) return -1;
    if (ascii::is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Decodes the escapes in_quotes writes; \u00XX stands for one byte below 0x80.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (text[i] != '\\') {
            out.push_back(text[i]);
        } else if (next == '"' || next == '\\') {
            out.push_back(next);
            ++i;
        } else if (next == 'n' || next == 't' || next == 'r') {
            out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\r');
            ++i;
        } else if (text.substr(i + 1, 3) == "u00" && i + 5 < text.size() &&
                   hex_value(text[i + 4]) >= 0 && hex_value(text[i + 4]) < 8 &&
                   hex_value(text[i + 5]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 4]) * 16 + hex_value(text[i + 5])));
            i += 5;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Whether a quote at `i` opens a string: only where a value or an item begins,
// so an apostrophe inside a bare word (It's) hides no comment.
bool opens_string(std::string_view t, size_t i) {
    const std::string_view before = trim_right(t.substr(0, i));
    return before.empty() || std::string_view("=,[{").find(before.back()) != std::string_view::npos;
}

// The offset just past the string that opens at `i` (a double-quoted one takes the escapes
// in_quotes writes), or npos when it is left open.
size_t past_string(std::string_view t, size_t i) {
    const char quote = t[i];
    for (++i; i < t.size(); ++i) {
        if (t[i] == quote) return i + 1;
        if (quote == '"' && t[i] == '\\') ++i;
    }
    return std::string_view::npos;
}

// The '=' that ends a line's key: the first one, or for a key in quotes the first after it.
size_t key_end(std::string_view t) {
    if (!t.empty() && (t.front() == '"' || t.front() == '\'')) {
        const size_t after = past_string(t, 0);
        return after == std::string_view::npos ? after : t.find('=', after);
    }
    return t.find('=');
}

// `t` up to a '#' outside quotes. Strings live only in values and in a quoted key: elsewhere
// before the key's '=' (a bare key, a header) every '#' starts a comment. A string left open
// hides the rest.
std::string_view without_comment(std::string_view t) {
    const size_t eq = key_end(t);
    const size_t key_from =
        eq != std::string_view::npos && (t[0] == '"' || t[0] == '\'') ? past_string(t, 0) : 0;
    const size_t hash = t.substr(0, eq).find('#', key_from);
    if (hash != std::string_view::npos || eq == std::string_view::npos) return t.substr(0, hash);
    for (size_t i = eq + 1; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '#') return t.substr(0, i);
        if ((c != '"' && c != '\'') || !opens_string(t, i)) continue;
        const size_t after = past_string(t, i);
        if (after == std::string_view::npos) return t;
        i = after - 1;
    }
    return t;
}

ConfigLine classify(std::string_view text, size_t begin, size_t end, size_t next) {
    ConfigLine line;
    line.begin = begin;
    line.end = end;
    line.next = next;
    const std::string_view raw = text.substr(begin, end - begin);
    line.text = trim(raw);
    if (line.text.empty() || line.text.front() == '#') {
        line.text = {};
        return line;
    }
    line.text = trim(without_comment(line.text));
    const std::string_view t = line.text;
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        line.kind = ConfigLine::Kind::Header;
        // Blanks inside the brackets do not belong to the name: `[ project ]` is [project].
        line.name = trim(t.substr(1, t.size() - 2));
        return line;
    }
    const size_t eq = key_end(t);
    if (eq == std::string_view::npos) {
        line.kind = ConfigLine::Kind::Other;
        return line;
    }
    line.kind = ConfigLine::Kind::Entry;
    line.key = trim(t.substr(0, eq));
    line.value = trim(t.substr(eq + 1));
    line.value_end = static_cast<size_t>(t.data() + t.size() - text.data());
    return line;
}

}  // namespace

std::vector<ConfigLine> config_lines(std::string_view text) {
    std::vector<ConfigLine> lines;
    size_t begin = text.size() - without_utf8_bom(text).size();
    for (size_t number = 1;; ++number) {
        const size_t newline = text.find('\n', begin);
        const size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        const size_t end = newline == std::string_view::npos ? text.size() : newline;
        lines.push_back(classify(text, begin, end, next));
        lines.back().number = number;
        if (newline == std::string_view::npos) break;
        begin = next;
    }
    return lines;
}

std::string key_name(std::string_view key) {
    if (!key.empty() && (key.front() == '"' || key.front() == '\'')) return string_value(key);
    return std::string(key);
}

std::string written_key(std::string_view name) {
    const bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return ascii::is_ident_char(c) || c == '-' || c == '.';
    });
    return bare ? std::string(name) : in_quotes(name);
}

std::optional<std::string> unclosed_in(std::string_view value) {
    for (size_t i = 0; i < value.size(); ++i) {
        if ((value[i] != '"' && value[i] != '\'') || !opens_string(value, i)) continue;
        const size_t after = past_string(value, i);
        if (after == std::string_view::npos) return "Unterminated string";
        i = after - 1;
    }
    if (value.starts_with('{') && !value.ends_with('}')) return "Unclosed inline table";
    return std::nullopt;
}

std::string strip_quotes(std::string_view text) {
    std::string t(trim(text));
    if (t.size() >= 2 &&
        ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\''))) {
        return t.substr(1, t.size() - 2);
    }
    return t;
}

std::vector<std::string> parse_string_array(std::string_view text) {
    const std::string t(trim(text));
    std::vector<std::string> items;
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return items;
    std::string_view inner(t.data() + 1, t.size() - 2);
    for (;;) {
        const size_t comma = inner.find(',');
        std::string item = string_value(inner.substr(0, comma));
        if (!item.empty()) items.push_back(std::move(item));
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 1);
    }
    return items;
}

std::optional<int32_t> read_leading_int32(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) ++i;
    const size_t first_digit = i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
    }
    if (i == first_digit) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::string in_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        if (const auto escaped = escape_of(static_cast<unsigned char>(c)))
            out += *escaped;
        else
            out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string string_value(std::string_view text) {
    const std::string t(trim(text));
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        return unescape(std::string_view(t).substr(1, t.size() - 2));
    return strip_quotes(t);
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += in_quotes(items[i]);
    }
    return out + "]";
}

bool is_line_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return !is_control(c) || c == '\t' || c == '\n' || c == '\r';
    });
}

bool is_plain_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return !is_control(c) && c != '"' && c != '\\'; });
}

bool is_plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_package_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxPackageNameBytes) return false;
    if (!ascii::is_ident_char(name.front())) return false;
    for (const char c : name)
        if (!ascii::is_ident_char(c) && c != '-' && c != '.') return false;
    return true;
}

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto escaped = escape_of(static_cast<unsigned char>(c));
        if (escaped && c != '"')
            out += *escaped;
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace quorvel
