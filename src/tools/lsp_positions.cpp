// The conversion between protocol positions and byte positions. Ordered as the header.
#include "tools/lsp_positions.h"

#include <algorithm>
#include <climits>

#include "frontend/byte_classes.h"
#include "frontend/utf8_text.h"

namespace quorvel {

namespace {

// A protocol number from a count, which no text the server holds comes near.
int to_int(size_t count) {
    // The minimum is taken while the count is still a size_t, so one above INT_MAX becomes INT_MAX
    // and not a negative number.
    return static_cast<int>(std::min<size_t>(count, INT_MAX));
}

// The bytes and units of the character at `at`: a stray byte is one of each.
size_t sequence_bytes(std::string_view text, size_t at) {
    // The floor of one keeps the loops that step by this length moving forward.
    return std::max<size_t>(utf8_sequence_length(text, at), 1);
}

int sequence_units(std::string_view text, size_t at, PositionEncoding encoding) {
    const size_t bytes = sequence_bytes(text, at);
    if (encoding == PositionEncoding::Utf8) return static_cast<int>(bytes);
    // In UTF-16 a two-byte "é" counts one, and a four-byte emoji counts two, its surrogate pair.
    return bytes == 4 ? 2 : 1;  // only a character past U+FFFF takes four bytes
}

}  // namespace

std::string_view encoding_name(PositionEncoding encoding) {
    return encoding == PositionEncoding::Utf8 ? "utf-8" : "utf-16";
}

int count_units(std::string_view text, PositionEncoding encoding) {
    size_t units = 0;
    for (size_t at = 0; at < text.size(); at += sequence_bytes(text, at))
        units += static_cast<size_t>(sequence_units(text, at, encoding));
    return to_int(units);
}

// Each turn adds one start and one end, so the two lists stay equally long and hold at least one
// line, even for an empty text. "a\r\nb" gives starts 0 and 3, ends 1 and 4.
TextPositions::TextPositions(std::string_view text, PositionEncoding encoding)
    : text_(text), encoding_(encoding) {
    size_t start = 0;
    for (;;) {
        starts_.push_back(start);
        const size_t end = find_line_end(text, start);
        if (end == std::string_view::npos) {
            ends_.push_back(text.size());
            return;
        }
        ends_.push_back(end);
        start = end + line_end_at(text, end);
    }
}

int TextPositions::units_at(size_t at) const {
    return sequence_units(text_, at, encoding_);
}

size_t TextPositions::bytes_at(size_t at) const {
    return sequence_bytes(text_, at);
}

TextPlace TextPositions::to_bytes(int64_t line, int64_t character) const {
    TextPlace place;
    // Negatives are turned away before the cast to size_t below, which would make them huge; the
    // place stays at the text's start.
    if (line < 0 || character < 0) {
        place.problem = "line " + std::to_string(line) + ", character " +
                        std::to_string(character) + " is not a position";
        return place;
    }
    const auto wanted = static_cast<size_t>(line);
    if (wanted >= line_count()) {
        place.line = line_count() - 1;
        place.column = ends_.back() - starts_.back();
        place.offset = text_.size();
        place.problem = "line " + std::to_string(line) +
                        " lies past the document's end (its last line is " +
                        std::to_string(line_count() - 1) + ")";
        return place;
    }
    place.line = wanted;
    const size_t start = starts_[wanted];
    const size_t end = ends_[wanted];
    size_t at = start;
    int64_t units = 0;
    // Reaching the line's end stops the walk with no problem set, so a character past the end
    // lands on it.
    while (at < end && units < character) {
        const int64_t width = units_at(at);
        // For "a" and then an emoji in UTF-16, character 2 stops at byte 1 with a problem, since 1
        // + 2 passes 2; character 3 reaches byte 5.
        if (units + width > character) {
            place.problem = "character " + std::to_string(character) + " of line " +
                            std::to_string(line) + " falls inside a character";
            break;
        }
        units += width;
        at += bytes_at(at);
    }
    place.column = at - start;
    place.offset = at;
    return place;
}

LSPPosition TextPositions::to_protocol(size_t line, size_t column) const {
    // No text of such a line exists to measure, so the byte column passes through as the
    // character.
    if (line >= line_count()) return {to_int(line), to_int(column)};
    const size_t start = starts_[line];
    const size_t end = ends_[line];
    const size_t limit = start + std::min(column, end - start);
    size_t units = 0;
    size_t at = start;
    // A limit inside a character still takes its full width: byte column 1 of "éx" gives character
    // 1 in UTF-16, the place after the "é".
    for (; at < limit; at += bytes_at(at)) units += static_cast<size_t>(units_at(at));
    if (column > end - start) units += column - (end - start);
    return {to_int(line), to_int(units)};
}

LSPPosition TextPositions::to_protocol(const SourceLocation& location) const {
    const size_t line = location.line > 0 ? static_cast<size_t>(location.line - 1) : 0;
    size_t column = location.column > 0 ? static_cast<size_t>(location.column - 1) : 0;
    // A byte-order mark is part of text_ but not of the location's column, so its three bytes are
    // added back: column 1 becomes byte 3, which is character 1 in UTF-16.
    if (line == 0 && location.column > 0) column += text_.size() - without_utf8_bom(text_).size();
    return to_protocol(line, column);
}

LSPRange TextPositions::to_protocol(const SourceLocation& start, const SourceLocation& end) const {
    LSPRange range{to_protocol(start), to_protocol(end)};
    const bool empty =
        range.end.line < range.start.line ||
        (range.end.line == range.start.line && range.end.character <= range.start.character);
    if (!empty) return range;
    // The character at the start, found again in bytes: a character past U+FFFF counts two
    // UTF-16 units, and past the line's end one byte counts one.
    const auto line = static_cast<size_t>(range.start.line);
    const TextPlace place = to_bytes(range.start.line, range.start.character);
    // The line is checked first because ends_ is indexed last; at or past a line's end there is no
    // character to measure.
    const bool inside = line < line_count() && place.problem.empty() && place.offset < ends_[line];
    // The end is rebuilt on the start's line, whatever line the given end had. An emoji at
    // character 4 ends at 6 in UTF-16 and at 8 in UTF-8.
    range.end = {range.start.line, range.start.character + (inside ? units_at(place.offset) : 1)};
    return range;
}

}  // namespace quorvel
