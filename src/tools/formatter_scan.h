// The formatter's scanners: the byte classes of its own, the operator and keyword tables of
// the spacing rules, and the ends of the literals and comments that it copies whole (read as the
// lexer reads them, so that formatting never changes a token).
// Ordered: byte classes and tables; the scanners.
#pragma once

#include <cstddef>
#include <string_view>

#include "tools/formatter_units.h"

namespace quorvel::formatting {

// A space or a tab: the bytes that the spacing rules squeeze into one space.
inline bool is_space_or_tab(char c) {
    return c == ' ' || c == '\t';
}
inline bool is_opener(char c) {
    return c == '(' || c == '[' || c == '{';
}
inline bool is_closer(char c) {
    return c == ')' || c == ']' || c == '}';
}

// The block keyword that `word` is, if any.
bool block_word_of(std::string_view word, BlockWord& out);

// The infix pairs of the spacing table ("==", "!=", "<=", ">=", "+=", "-=", "*=", "/=", "%=",
// "&&", "||", "|>", "->"), then the two operators it does not know that must stay whole
// ("**" and "=>").
bool is_infix_pair(char a, char b);

// End of a string literal opened at `i`, as the lexer reads it: a one-line literal ends at its
// quote or before a line break (a backslash also carries a line break into it); a literal of
// three quotes (never raw) ends at three quotes; both may run to the end of the text.
size_t scan_string(std::string_view src, size_t i, bool raw);
// End of the nested block comment that opens at `i`, or the end of the text.
size_t scan_block_comment(std::string_view src, size_t i);
// End of the number literal at `i` as the lexer reads it, signed exponent included; a
// prefixed literal takes its whole run of letters, digits and underscores.
size_t scan_number(std::string_view src, size_t i);

}  // namespace quorvel::formatting
