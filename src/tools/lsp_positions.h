// Positions at the language server's edge. The editor counts a line's characters in the unit
// that initialize agreed on: UTF-16 code units, unless the client offers UTF-8 and bytes are
// taken. The front end and every handler count bytes. This is the one conversion between the
// two, both ways, over a document's lines as the lexer ends them (LF, CR LF or a lone CR).
// Ordered: the unit, then the conversions of one text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/diagnostic.h"
#include "tools/lsp_protocol.h"

namespace quorvel {

enum class PositionEncoding : uint8_t {
    Utf16,  // the protocol's default: a character past U+FFFF counts two
    Utf8,   // bytes
};

// The unit's name as the protocol writes it: "utf-16", "utf-8".
std::string_view encoding_name(PositionEncoding encoding);

// How many units the text counts in `encoding`. A byte that starts no UTF-8 character counts
// one, as the U+FFFD that every reply writes in its place does in UTF-16.
int count_units(std::string_view text, PositionEncoding encoding);

// Where a protocol position falls in a text, in bytes.
struct TextPlace {
    size_t line = 0;
    size_t column = 0;  // bytes into the line
    size_t offset = 0;  // bytes into the text
    // Why the position names no place of the text (a line past the last, a count that ends
    // inside a character, a negative number); empty when it names one. The place is then the
    // nearest one before it.
    std::string problem;
};

// The lines of one text, read in one unit. Holds a view of the text, which must outlive it.
class TextPositions {
  public:
    TextPositions(std::string_view text, PositionEncoding encoding);

    // A text ending in a line end has an empty last line after it, where an editor's cursor
    // can stand.
    size_t line_count() const { return starts_.size(); }
    PositionEncoding encoding() const { return encoding_; }

    // Protocol to bytes. A character past its line's end is taken at that end, as the protocol
    // reads it; that is no problem.
    TextPlace to_bytes(int64_t line, int64_t character) const;

    // Bytes to protocol, for a byte column of a line (0-based). A column inside a character
    // counts that character whole; bytes past the line's end count one each, so a range that
    // runs on past a line stays as long as the bytes say.
    LSPPosition to_protocol(size_t line, size_t column) const;
    // For a front-end location (1-based, the first line's columns counted after a byte-order
    // mark, as the lexer counts them).
    LSPPosition to_protocol(const SourceLocation& location) const;
    // The range of front-end locations, its end exclusive as the protocol's are. A span of no
    // width (or one that ends before it starts) covers the one character at its start, so an
    // editor has something to underline.
    LSPRange to_protocol(const SourceLocation& start, const SourceLocation& end) const;

  private:
    // The units and bytes of the character that starts at `at`.
    int units_at(size_t at) const;
    size_t bytes_at(size_t at) const;

    std::string_view text_;
    PositionEncoding encoding_;
    std::vector<size_t> starts_;  // where each line begins
    std::vector<size_t> ends_;    // where each line's line end begins (the text's end for the last)
};

}  // namespace quorvel
