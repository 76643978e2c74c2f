// The formatter's scanners: the tables of the spacing rules, then the literal and comment
// scanners, each reading the text as the lexer does.
#include "tools/formatter_scan.h"

#include <cstdint>
#include <utility>

#include "frontend/byte_classes.h"

namespace quorvel::formatting {

// On false `out` is left untouched, so a caller may read it only after true, as code_atom does
// with its uninitialised BlockWord.
bool block_word_of(std::string_view word, BlockWord& out) {
    static constexpr std::pair<std::string_view, BlockWord> kWords[] = {
        {"if", BlockWord::kw_if},       {"elif", BlockWord::kw_elif}, {"else", BlockWord::kw_else},
        {"while", BlockWord::kw_while}, {"for", BlockWord::kw_for},   {"fn", BlockWord::kw_fn}};
    // These bounds are the shortest and longest words in the table ("if", "while"); a longer
    // keyword needs the upper one raised.
    if (word.size() < 2 || word.size() > 5) return false;
    for (const auto& [text, kind] : kWords) {
        if (word == text) {
            out = kind;
            return true;
        }
    }
    return false;
}

// step() asks this before it falls back to single characters; without the "=>" row, the two halves
// would be spaced apart as "= >".
bool is_infix_pair(char a, char b) {
    switch (a) {
        case '=':
            return b == '=' || b == '>';
        case '!':
        case '<':
        case '>':
        case '+':
        case '/':
        case '%':
            return b == '=';
        case '-':
            return b == '=' || b == '>';
        case '*':
            return b == '=' || b == '*';
        case '&':
            return b == '&';
        case '|':
            return b == '|' || b == '>';
        default:
            return false;
    }
}

size_t scan_string(std::string_view src, size_t i, bool raw) {
    const size_t n = src.size();
    const char quote = src[i];
    // Two quotes with no third are an empty one-line literal, closed by the second quote.
    const bool triple = !raw && i + 2 < n && src[i + 1] == quote && src[i + 2] == quote;
    size_t j = i + (triple ? 3 : 1);
    while (j < n) {
        const char c = src[j];
        if (triple) {
            if (c == quote && j + 2 < n && src[j + 1] == quote && src[j + 2] == quote) {
                return j + 3;
            }
        } else if (c == quote) {
            return j + 1;
        } else if (c == '\n' || is_lone_cr(src, j)) {
            // The break itself is not consumed, so step() still sees it and ends the unit there.
            return j;
        }
        j += (c == '\\' && !raw) ? 2 : 1;
    }
    // Not `j`: a backslash as the last byte moves `j` to n + 1.
    return n;
}

size_t scan_block_comment(std::string_view src, size_t i) {
    const size_t n = src.size();
    uint64_t depth = 1;
    size_t j = i + 2;
    while (j < n && depth > 0) {
        if (src[j] == '/' && j + 1 < n && src[j + 1] == '*') {
            ++depth;
            j += 2;
        } else if (src[j] == '*' && j + 1 < n && src[j + 1] == '/') {
            --depth;
            j += 2;
        } else {
            ++j;
        }
    }
    return j;
}

size_t scan_number(std::string_view src, size_t i) {
    const size_t n = src.size();
    size_t j = i;
    auto digits = [&] {
        while (j < n && (ascii::is_digit(src[j]) || src[j] == '_')) ++j;
    };
    if (src[j] == '0' && j + 1 < n) {
        const char p = src[j + 1];
        if (p == 'x' || p == 'X' || p == 'b' || p == 'B' || p == 'o' || p == 'O') {
            j += 2;
            while (j < n && ascii::is_ident_char(src[j])) ++j;
            // No exponent is looked for here: in "0x1e+2" the literal is "0x1e" and the plus stays
            // an operator.
            return j;
        }
    }
    digits();
    // The digit after the dot is required so that "1..5" stops after "1" and leaves ".." to
    // range_operator.
    if (j + 1 < n && src[j] == '.' && ascii::is_digit(src[j + 1])) {
        ++j;
        digits();
    }
    if (j < n && (src[j] == 'e' || src[j] == 'E')) {
        ++j;
        if (j < n && (src[j] == '+' || src[j] == '-')) ++j;
        digits();
    }
    return j;
}

}  // namespace quorvel::formatting
