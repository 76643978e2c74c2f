// The formatter's layout: which level each unit is written at, picked from a stack of open
// frames that mirror how the parser reads brackets and the bodies after a colon.
// Ordered: limits; if places, headers and frames; the Layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/formatter_units.h"

namespace quorvel::formatting {

// One level of indentation.
constexpr int kIndentWidth = 4;
// Deeper levels are written at this one: no program nests this far, and without a bound a
// text of opening brackets alone would grow quadratically in its formatted form.
constexpr int kMaxIndentLevel = 64;

// An `if` or `elif` that an else line may continue: its keyword's column in the input and in
// the output, and the level of its line.
struct IfPlace {
    bool present = false;
    uint64_t in_column = 0;
    uint64_t out_column = 0;
    int level = 0;
};

// The block keyword that a colon at the end of a line belongs to.
struct Header {
    bool present = false;
    BlockWord word = BlockWord::kw_if;
    IfPlace place;    // the keyword itself
    IfPlace matched;  // for else: the if whose body column it takes
    IfPlace outer;    // an if earlier on the line whose one-line body this header is
};

enum class FrameKind {
    bracket,   // lines inside an opening bracket at a line's end
    block,     // a body after a colon, measured by columns
    one_line,  // the next line only: a colon that begins no body (a lambda, a key)
};

struct Frame {
    FrameKind kind = FrameKind::bracket;
    size_t depth = 0;  // bracket depth of the lines inside
    int level = 0;     // level of the lines inside
    // Block frames.
    bool if_like = false;  // an else line may continue it
    bool fn_rule = false;  // a function body: measured against column 2
    bool flat = false;     // its body would lie beyond the deepest level: it holds no line
    int header_level = 0;  // level of the header's line
    uint64_t header_in = 0;
    uint64_t first_in = 0;  // column of its first line, 0 until there is one
    // For if-like block frames their header; for bracket frames an if the bracket follows.
    IfPlace place;
    // An if whose one-line body holds the header: an else after the body continues it.
    IfPlace outer_if;
};

// Where place_line put a line with code, and what it found there.
struct LinePlace {
    int at = 0;               // its level
    bool statement = false;   // it starts a statement
    bool else_line = false;   // it starts with else or elif
    bool brace_body = false;  // it opens with the brace body of a colon header
    IfPlace attached;         // the if its else continues
    IfPlace inherited_outer;  // the if around that one
    IfPlace brace_if;         // the if whose brace body it opens
};

// The level follows open frames. A line that ends with an opening bracket opens a bracket
// frame, which ends where that bracket is closed (at the start of a line or within one). A line
// that ends with a colon opens a block frame that mirrors how the parser reads a body after a
// colon: the first line belongs to it when it starts right of the header's keyword (for a
// function, in column 2 or further right), and later lines while they start at or right of the
// first one. Only lines that start a statement are measured: lines inside brackets opened
// since, and lines that go on with the expression of the line before, are not. An else or elif
// line continues the if it belongs to and is written at that if's level. Because every measure
// is reproduced by the written columns, formatting keeps each statement in its block and
// formatting the result again changes nothing.
class Layout {
  public:
    explicit Layout(std::string& out) : out_(out) {}

    size_t depth() const { return depth_; }
    void blank_line();
    void unit(const UnitInfo& info, uint64_t column);
    void finish();

  private:
    int level() const { return frames_.empty() ? 0 : frames_.back().level; }
    bool statement_context(size_t depth) const {
        return frames_.empty() ? depth == 0 : frames_.back().depth == depth;
    }
    int place_statement(uint64_t column, size_t depth, bool commit);
    IfPlace pop_deeper_than(size_t depth);
    void pop_blocks_at(size_t depth);
    IfPlace pop_to_if(size_t depth, uint64_t column, IfPlace& outer, int& limit);
    IfPlace resolve(const KeywordAt& keyword, int level) const;
    IfPlace open_if(const UnitInfo& info, size_t depth, int level) const;
    Header header_of(const UnitInfo& info, size_t depth, int level, const IfPlace& attached) const;
    void open_block(const Header& header, size_t depth, int level);
    LinePlace place_line(const UnitInfo& info, uint64_t column);
    void place_closing_line(const UnitInfo& info, uint64_t column, LinePlace& place);
    int attach_else(size_t depth, uint64_t column, LinePlace& place);
    bool opens_brace_body(const UnitInfo& info) const;
    void place_brace_body(LinePlace& place);
    void open_after(const UnitInfo& info, const LinePlace& place);
    void open_bracket(const UnitInfo& info, const LinePlace& place);
    void open_colon(const UnitInfo& info, const LinePlace& place);
    void carry_if(const UnitInfo& info, const LinePlace& place, const IfPlace& closed);
    void write(const std::string& text, int level);

    std::string& out_;
    // The open frames, innermost last. A bracket frame ends when its bracket closes; a block
    // frame when a statement line at its depth starts left of its first line (or, before it
    // has one, at or left of its header's keyword); a one-line frame after one line. Frames
    // deeper in brackets than a line always end before the line is placed.
    std::vector<Frame> frames_;
    size_t depth_ = 0;
    IfPlace pending_;  // the if an else line on the next line would continue
    Atom previous_;    // last code atom of the last code unit
    // The statement under way: its bracket depth and the block keyword of its first line, for
    // a header whose colon comes on a later line.
    size_t statement_depth_ = 0;
    Header statement_header_;
    bool wrote_ = false;
    bool last_blank_ = false;
};

}  // namespace quorvel::formatting
