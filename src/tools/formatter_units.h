// The formatter's stages meet here: what the re-spacer (formatter_spacing) learns of one unit
// of text, which the layout (formatter_layout) reads to pick the unit's indentation.
// Ordered: code atoms, block keywords, the unit summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::formatting {

// What a code atom means to the layout.
enum class AtomKind {
    word,    // identifier or keyword
    number,  // number literal
    text,    // string literal
    open,    // ( [ {
    close,   // ) ] }
    op,      // operator or punctuation
};

struct Atom {
    AtomKind kind = AtomKind::op;
    std::string_view text;
};

// Keywords that begin a body after a colon, as the layout tells them apart.
enum class BlockWord { kw_if, kw_elif, kw_else, kw_while, kw_for, kw_fn };

// A block keyword of a unit: its bracket depth, its column in the input, and its column in
// the re-spaced text (counted from the unit's indentation unless a line break came before it).
struct KeywordAt {
    BlockWord word;
    size_t depth;
    uint64_t in_column;
    uint64_t out_column;
    bool out_after_break;
};

// Everything the layout reads of one unit.
struct UnitInfo {
    std::string text;  // re-spaced, without indentation
    bool has_code = false;
    Atom first;  // first code atom
    Atom first_after_closers;
    bool seen_non_closer = false;
    int leading_closers = 0;
    bool stray_closer = false;  // a leading closer found no open bracket
    size_t start_depth = 0;
    size_t depth_after_closers = 0;
    size_t end_depth = 0;
    Atom last;  // last code atom
    std::vector<KeywordAt> keywords;

    void reset(size_t depth) {
        text.clear();
        has_code = seen_non_closer = stray_closer = false;
        first = first_after_closers = last = Atom{};
        leading_closers = 0;
        start_depth = depth_after_closers = end_depth = depth;
        keywords.clear();
    }
};

}  // namespace quorvel::formatting
