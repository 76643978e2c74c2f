// Text helpers of the package manager, in header order.
#include "package/package_text.h"

#include <limits>

namespace quorvel {

namespace {

bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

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
        std::string item = strip_quotes(inner.substr(0, comma));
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
    out.append(text);
    out.push_back('"');
    return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += in_quotes(items[i]);
    }
    return out + "]";
}

bool is_plain_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace quorvel
