// The source formatter's front: format_source cuts a text into units (a line, or several that
// a string or block comment joins), has each re-spaced and summed up (formatter_spacing, with
// the scanners of formatter_scan) and written at the level the layout picks
// (formatter_layout). The files and the fmt command are in fmt_command.cpp.
#include "tools/formatter.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/byte_classes.h"
#include "frontend/utf8_text.h"
#include "tools/formatter_layout.h"
#include "tools/formatter_spacing.h"

namespace quorvel {

namespace {

// The text after any leading byte-order mark: a mark further on is text like any other (the
// lexer reports it), even where formatting brings it to the front.
std::string format_unmarked(std::string_view source) {
    std::string out;
    out.reserve(source.size() + source.size() / 4 + 16);
    formatting::Layout layout(out);
    formatting::LineTokenFormatter line_tokens(source);
    formatting::UnitInfo info;
    const size_t n = source.size();
    size_t pos = 0;
    size_t line_start = 0;
    while (pos < n) {
        size_t first = pos;
        while (first < n && ascii::is_blank(source[first]) && !is_lone_cr(source, first)) ++first;
        if (first == n) break;
        if (source[first] == '\n' || source[first] == '\r') {
            layout.blank_line();
            pos = line_start = first + 1;
            continue;
        }
        info.reset(layout.depth());
        const uint64_t column = first - line_start + 1;
        pos = line_tokens.format_line_tokens(first, line_start, info);
        line_start = line_tokens.line_start();
        layout.unit(info, column);
    }
    layout.finish();
    return out;
}

// A "#!" first line is kept as it is, with its line end; the program after it is formatted. So
// is one after nothing but whitespace, which formatting would bring to the front: formatted
// again, it would be the first line.
std::string format_after_interpreter_line(std::string_view source) {
    const std::string_view text = trim_left(source);
    const size_t length = interpreter_line_length(text);
    if (length == 0) return format_unmarked(source);
    const size_t end = length + line_end_at(text, length);
    std::string out(text.substr(0, end));
    const std::string_view rest = text.substr(end);
    // The text still ends in a line feed when the line ends it with a lone CR or nothing.
    if (trim_left(rest).empty()) return out.back() == '\n' ? out : out + '\n';
    return out + format_unmarked(rest);
}

}  // namespace

std::string Formatter::format_source(std::string_view source) {
    // A leading byte-order mark stays where it is, outside the text that is formatted. So does
    // one after nothing but blank lines, which formatting would bring to the front: formatted
    // again, it would be the leading mark.
    size_t first = 0;
    while (first < source.size() &&
           (ascii::is_blank(source[first]) || source[first] == '\n' || source[first] == '\r'))
        ++first;
    const std::string_view rest = source.substr(first);
    const std::string_view unmarked = without_utf8_bom(rest);
    if (unmarked.size() == rest.size()) return format_after_interpreter_line(source);
    return std::string(rest.substr(0, rest.size() - unmarked.size())) +
           format_after_interpreter_line(unmarked);
}

bool Formatter::is_formatted(std::string_view source) {
    return format_source(source) == source;
}

}  // namespace quorvel
