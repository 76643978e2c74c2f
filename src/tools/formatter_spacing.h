// The formatter's re-spacer: the spacing rules of one unit of text (a line, or several that a
// string or block comment joins), read left to right by small scanners, one per kind of thing
// the unit can hold next. While it re-spaces, it sums the unit up for the layout (UnitInfo).
// Ordered: the class; its scanners in formatter_spacing.cpp follow the order of step().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/formatter_units.h"

namespace quorvel::formatting {

// Re-spaces one unit of `source` starting at `pos` (leading whitespace already skipped) and
// fills `info`; returns where the next unit begins. A unit ends after its line feed, or right
// after a leading block comment that code follows on the same line, so that code gets a line
// of its own and its column is its own.
class LineTokenFormatter {
  public:
    explicit LineTokenFormatter(std::string_view source) : src_(source) {}

    size_t format_line_tokens(size_t pos, size_t line_start, UnitInfo& info);
    // Start of the input line that the last run ended on.
    size_t line_start() const { return line_start_; }

  private:
    // The scanners: each reads what starts at `i`, writes it and returns where reading goes on.
    size_t step(size_t i);
    size_t line_feed(size_t i);
    size_t line_comment(size_t i);
    size_t block_comment(size_t i);
    size_t string_literal(size_t i);
    size_t word(size_t i);
    size_t number(size_t i);
    size_t infix_operator(size_t i, size_t length);
    size_t range_operator(size_t i);
    size_t single(size_t i);
    size_t sign_or_infix(size_t i);
    size_t comma(size_t i);
    size_t colon(size_t i);
    size_t blank(size_t i);
    size_t other(size_t i);
    void finish_unit();

    void code_atom(AtomKind kind, size_t begin, size_t end);
    void append_verbatim(size_t begin, size_t end);
    void infix(std::string_view op);
    void remove_trailing_spaces();
    // One space, unless the output is empty or ends with a space, "(" or "[".
    void space_unless_open();
    size_t trimmed_size() const;
    char trimmed_last() const {
        const size_t end = trimmed_size();
        return end == 0 ? '\0' : (*out_)[end - 1];
    }
    size_t skip_blanks(size_t i) const;

    std::string_view src_;
    size_t line_start_ = 0;
    size_t out_line_start_ = 0;  // offset in the output after its last line break
    bool out_broken_ = false;    // the output holds a line break
    size_t verbatim_end_ = 0;    // end of the last string or comment copied to the output
    bool fn_pending_ = false;    // "fn" seen; a declaration when a name follows
    std::string_view comment_;   // the unit's trailing "//" comment
    size_t next_ = 0;            // where the next unit begins, once this one has ended
    bool ended_ = false;         // the unit ended before the end of the text
    std::string* out_ = nullptr;
    UnitInfo* info_ = nullptr;
};

}  // namespace quorvel::formatting
