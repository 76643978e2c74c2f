// The layout: the predicates on atoms that tell a statement from a continued expression; the
// output lines; then the frame stack's rules, from placing a statement to opening the frames
// that a line leaves behind.
#include "tools/formatter_layout.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace quorvel::formatting {

namespace {

bool is_word(const Atom& atom, std::string_view word) {
    return atom.kind == AtomKind::word && atom.text == word;
}

bool is_word_atom(const Atom& atom, AtomKind kind, std::string_view text) {
    return atom.kind == kind && atom.text == text;
}

bool is_else_word(const Atom& atom) {
    return is_word(atom, "else") || is_word(atom, "elif");
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

// A line that ends with this atom goes on at the next line.
bool needs_more(const Atom& atom) {
    if (atom.kind == AtomKind::word) {
        return is_one_of(atom.text,
                         {"and", "or", "not", "in", "return", "let", "mut", "if", "elif", "while",
                          "for", "import", "from", "as", "export", "else", "fn"});
    }
    return atom.kind == AtomKind::op &&
           is_one_of(atom.text, {"=",  "+",  "-",   "*",  "/", "%",  "**", "==", "!=", "<",  "<=",
                                 ">",  ">=", "&&",  "||", "!", "&",  "|",  "^",  "~",  "|>", "=>",
                                 "->", "..", "..=", ",",  ".", "+=", "-=", "*=", "/=", "%=", "::"});
}

// The line before ended with an operand, so a sign or a bracket goes on with it.
bool ends_operand(const Atom& atom) {
    switch (atom.kind) {
        case AtomKind::number:
        case AtomKind::text:
            return true;
        case AtomKind::word:
            return !needs_more(atom) && !is_one_of(atom.text, {"break", "continue"});
        case AtomKind::close:
            return atom.text != "}";
        default:
            return false;
    }
}

// A line that starts with `first` goes on with the expression of the line before.
bool continues_expression(const Atom& first, const Atom& before) {
    if (before.text.empty()) return false;
    if (needs_more(before)) return true;
    switch (first.kind) {
        case AtomKind::op:
            if (first.text == "-" || first.text == "+") return ends_operand(before);
            return !is_one_of(first.text, {"!", "~", ";", "@"});
        case AtomKind::open:
            return first.text != "{" && ends_operand(before);
        case AtomKind::word:
            return is_one_of(first.text, {"and", "or", "in", "as"});
        default:
            return false;
    }
}

// What the block keyword of a colon header makes of its frame: an if-like body, a loop body, a
// function body measured against column 2, an else that takes its if's place, or, with no
// keyword to go by, a one-line frame.
void take_header(const Header& header, Frame& frame) {
    switch (header.present ? header.word : BlockWord::kw_else) {
        case BlockWord::kw_if:
        case BlockWord::kw_elif:
            frame.if_like = true;
            [[fallthrough]];
        case BlockWord::kw_while:
        case BlockWord::kw_for:
            frame.place = header.place;
            break;
        case BlockWord::kw_fn:
            frame.fn_rule = true;
            break;
        case BlockWord::kw_else:
            if (header.present && header.matched.present) {
                frame.place = header.matched;
                frame.if_like = false;
            } else {
                frame.kind = FrameKind::one_line;
            }
            break;
    }
}

}  // namespace

void Layout::write(const std::string& text, int level) {
    const int shown = std::clamp(level, 0, kMaxIndentLevel);
    out_.append(static_cast<size_t>(shown * kIndentWidth), ' ');
    out_.append(text);
    out_.push_back('\n');
    wrote_ = true;
    last_blank_ = false;
}

void Layout::blank_line() {
    if (wrote_ && !last_blank_) {
        out_.push_back('\n');
        last_blank_ = true;
    }
}

void Layout::finish() {
    while (out_.size() >= 2 && out_[out_.size() - 1] == '\n' && out_[out_.size() - 2] == '\n') {
        out_.pop_back();
    }
    if (out_.empty()) out_.push_back('\n');
}

// Where a statement line in `column` goes: the block frames it does not belong to end (when
// `commit`), and its level is that of the frame that holds it.
int Layout::place_statement(uint64_t column, size_t depth, bool commit) {
    size_t top = frames_.size();
    // The deepest level the line may take so that each body it leaves stays left behind when
    // the written text is read again: at or left of a header's keyword, left of a body.
    int limit = kMaxIndentLevel;
    while (top > 0) {
        Frame& frame = frames_[top - 1];
        if (frame.kind != FrameKind::block || frame.depth != depth) break;
        bool holds = false;
        if (frame.flat) {
            holds = false;
        } else if (frame.first_in == 0) {
            holds = frame.fn_rule ? column >= 2 : column > frame.header_in;
            if (holds && commit) frame.first_in = column;
            if (!holds) {
                const uint64_t keyword_out = frame.fn_rule ? 1 : frame.place.out_column;
                const uint64_t left_of = (keyword_out - 1) / kIndentWidth;
                limit = std::min(limit, static_cast<int>(std::min<uint64_t>(left_of, limit)));
            }
        } else {
            holds = column >= frame.first_in;
            if (!holds) limit = std::min(limit, frame.level - 1);
        }
        if (holds) break;
        --top;
    }
    // A line held left of the bodies around it leaves them too, as it will when the written
    // text is read again.
    while (top > 0 && frames_[top - 1].kind == FrameKind::block &&
           frames_[top - 1].depth == depth && frames_[top - 1].level > limit) {
        --top;
    }
    const int at = top == 0 ? 0 : frames_[top - 1].level;
    if (commit) frames_.resize(top);
    return std::min(at, limit);
}

// Ends every frame whose lines lie deeper than `depth`; gives the if that the outermost ended
// bracket frame followed, if any.
IfPlace Layout::pop_deeper_than(size_t depth) {
    IfPlace closed;
    while (!frames_.empty() && frames_.back().depth > depth) {
        if (frames_.back().kind == FrameKind::bracket) closed = frames_.back().place;
        frames_.pop_back();
    }
    return closed;
}

// A closing bracket with nothing open ends the bodies it stands in.
void Layout::pop_blocks_at(size_t depth) {
    while (!frames_.empty() && frames_.back().kind != FrameKind::bracket &&
           frames_.back().depth == depth) {
        frames_.pop_back();
    }
}

// The innermost if-like block that an else line at `depth` continues, ending it and the bodies
// inside it; nothing when a bracket stands between.
IfPlace Layout::pop_to_if(size_t depth, uint64_t column, IfPlace& outer, int& limit) {
    int leave = limit;
    for (size_t i = frames_.size(); i > 0; --i) {
        const Frame& frame = frames_[i - 1];
        if (frame.kind == FrameKind::bracket || frame.depth != depth) break;
        // An else does not end a function body: only a column left of it does, and that
        // column stays left of it.
        const bool left_of_body = frame.first_in == 0 ? column < 2 : column < frame.first_in;
        if (frame.fn_rule && left_of_body) {
            leave = std::min(leave, frame.first_in == 0 ? 0 : frame.level - 1);
        }
        if (frame.if_like || frame.outer_if.present) {
            const IfPlace place = frame.if_like ? frame.place : frame.outer_if;
            outer = frame.if_like ? frame.outer_if : IfPlace{};
            limit = leave;
            frames_.resize(i - 1);
            return place;
        }
    }
    return {};
}

IfPlace Layout::resolve(const KeywordAt& keyword, int level) const {
    const uint64_t indent =
        static_cast<uint64_t>(std::clamp(level, 0, kMaxIndentLevel)) * kIndentWidth;
    return IfPlace{true, keyword.in_column,
                   keyword.out_after_break ? keyword.out_column : indent + keyword.out_column,
                   level};
}

// The if or elif at `depth` that is still open at the end of the unit (no else took it).
IfPlace Layout::open_if(const UnitInfo& info, size_t depth, int level) const {
    IfPlace open;
    for (const KeywordAt& keyword : info.keywords) {
        if (keyword.depth != depth) continue;
        if (keyword.word == BlockWord::kw_if || keyword.word == BlockWord::kw_elif) {
            open = resolve(keyword, level);
        } else if (keyword.word == BlockWord::kw_else) {
            open = {};
        }
    }
    return open;
}

// The last block keyword at `depth`, which a colon ending the unit at that depth belongs to; an
// else at the start of the unit takes the if it continues (`attached`).
Header Layout::header_of(const UnitInfo& info, size_t depth, int level,
                         const IfPlace& attached) const {
    Header header;
    IfPlace open;
    bool first = true;
    for (const KeywordAt& keyword : info.keywords) {
        if (keyword.depth != depth) continue;
        header.present = true;
        header.word = keyword.word;
        header.place = resolve(keyword, level);
        header.matched = {};
        // An elif or else continues the if before it rather than standing in its body.
        const bool continues =
            keyword.word == BlockWord::kw_elif || keyword.word == BlockWord::kw_else;
        header.outer = continues ? IfPlace{} : open;
        if (keyword.word == BlockWord::kw_else) {
            header.matched = open.present ? open : (first ? attached : IfPlace{});
            open = {};
        } else if (keyword.word == BlockWord::kw_if || keyword.word == BlockWord::kw_elif) {
            open = header.place;
        }
        first = false;
    }
    return header;
}

// Opens the frame of a line at `level` that ends with a colon at `depth`.
void Layout::open_block(const Header& header, size_t depth, int level) {
    Frame frame;
    frame.kind = FrameKind::block;
    frame.outer_if = header.outer;
    frame.depth = depth;
    // Deeper than the lines around the header too, where the header line sits left of them.
    frame.level = std::max(level, this->level()) + 1;
    frame.header_level = level;
    take_header(header, frame);
    if (frame.kind == FrameKind::block && !frame.fn_rule) {
        frame.header_in = frame.place.in_column;
        const uint64_t header_out = frame.place.out_column;
        // The body must start right of its keyword as written.
        while (static_cast<uint64_t>(frame.level) * kIndentWidth + 1 <= header_out &&
               frame.level <= kMaxIndentLevel) {
            ++frame.level;
        }
    }
    if (frame.kind == FrameKind::block && frame.level > kMaxIndentLevel) frame.flat = true;
    frames_.push_back(frame);
}

// Where a line with code goes, and what it continues.
LinePlace Layout::place_line(const UnitInfo& info, uint64_t column) {
    LinePlace place;
    if (info.leading_closers > 0) {
        place_closing_line(info, column, place);
    } else if (is_else_word(info.first)) {
        const int limit = attach_else(info.start_depth, column, place);
        place.at = place.attached.present ? std::min(place.attached.level, limit) : level();
    } else if (opens_brace_body(info)) {
        place_brace_body(place);
    } else if (!frames_.empty() && frames_.back().kind == FrameKind::one_line &&
               frames_.back().depth == info.start_depth) {
        place.at = frames_.back().level;
        frames_.pop_back();
    } else if (statement_context(info.start_depth) &&
               !continues_expression(info.first, previous_)) {
        place.statement = true;
        place.at = place_statement(column, info.start_depth, true);
    } else {
        place.at = level();
    }
    return place;
}

// A line that opens with closing brackets: the frames they close end, and an else after them
// continues its if.
void Layout::place_closing_line(const UnitInfo& info, uint64_t column, LinePlace& place) {
    pending_ = pop_deeper_than(info.depth_after_closers);
    if (info.stray_closer) pop_blocks_at(info.depth_after_closers);
    place.at = level();
    if (is_else_word(info.first_after_closers)) {
        const int limit = attach_else(info.depth_after_closers, column, place);
        if (place.attached.present) {
            place.at = std::min({place.at, place.attached.level, limit});
        }
    }
}

// An else or elif line continues the pending if, or else the innermost one open at `depth`;
// gives the deepest level the line may take.
int Layout::attach_else(size_t depth, uint64_t column, LinePlace& place) {
    place.else_line = true;
    int limit = kMaxIndentLevel;
    place.attached =
        pending_.present ? pending_ : pop_to_if(depth, column, place.inherited_outer, limit);
    return limit;
}

bool Layout::opens_brace_body(const UnitInfo& info) const {
    return !frames_.empty() && frames_.back().kind == FrameKind::block &&
           frames_.back().first_in == 0 && frames_.back().depth == info.start_depth &&
           is_word_atom(info.first, AtomKind::open, "{");
}

// A brace right after a colon is the body, wherever it stands: the line goes with the header,
// and an else after the closing brace continues the header's if.
void Layout::place_brace_body(LinePlace& place) {
    const Frame header = frames_.back();
    frames_.pop_back();
    place.statement = true;
    place.brace_body = true;
    place.brace_if = header.if_like ? header.place : header.outer_if;
    place.at = header.header_level;
}

// The frames, the pending if and the statement under way after a line placed at `place`.
void Layout::open_after(const UnitInfo& info, const LinePlace& place) {
    const int at = place.at;
    const size_t start_depth = info.depth_after_closers;
    if (place.statement || place.else_line || info.leading_closers > 0) {
        statement_depth_ = start_depth;
        statement_header_ = header_of(info, start_depth, at, place.attached);
    } else {
        const Header more = header_of(info, statement_depth_, at, place.attached);
        if (more.present) statement_header_ = more;
    }
    const IfPlace closed = pop_deeper_than(info.end_depth);
    depth_ = info.end_depth;
    previous_ = info.last;

    if (info.last.kind == AtomKind::open) {
        open_bracket(info, place);
    } else if (info.last.kind == AtomKind::op && info.last.text.back() == ':') {
        open_colon(info, place);
    } else {
        carry_if(info, place, closed);
    }
}

// A line that ends with an opening bracket.
void Layout::open_bracket(const UnitInfo& info, const LinePlace& place) {
    Frame frame;
    frame.kind = FrameKind::bracket;
    frame.depth = info.end_depth;
    frame.level = place.at + 1;
    if (place.brace_body && info.end_depth == info.start_depth + 1) {
        frame.place = place.brace_if;
    } else if (info.end_depth > 0) {
        frame.place = open_if(info, info.end_depth - 1, place.at);
    }
    if (!frame.place.present) frame.place = place.inherited_outer;
    frames_.push_back(frame);
    pending_ = {};
    // A brace is the body of the header before it, which then has no colon to come.
    if (info.last.text == "{") statement_header_ = {};
}

// A line that ends with a colon.
void Layout::open_colon(const UnitInfo& info, const LinePlace& place) {
    // An else with no if to continue keeps the level it found (and the body goes on).
    if (!place.else_line || place.attached.present) {
        Header header = header_of(info, info.end_depth, place.at, place.attached);
        if (!header.present && statement_depth_ == info.end_depth) header = statement_header_;
        if (!header.outer.present) header.outer = place.inherited_outer;
        open_block(header, info.end_depth, place.at);
    }
    pending_ = {};
    statement_header_ = {};
}

// Any other line: the if that an else on the next line would continue.
void Layout::carry_if(const UnitInfo& info, const LinePlace& place, const IfPlace& closed) {
    const IfPlace open = open_if(info, info.end_depth, place.at);
    if (open.present) {
        pending_ = open;
    } else if (closed.present) {
        pending_ = closed;
    } else if (place.brace_body) {
        pending_ = place.brace_if;
    } else if (place.inherited_outer.present) {
        pending_ = place.inherited_outer;
    } else if (place.statement || place.else_line) {
        pending_ = {};
    }
}

void Layout::unit(const UnitInfo& info, uint64_t column) {
    if (!info.has_code) {
        // A comment line sits where a statement in its column would, and changes nothing.
        int at = level();
        if (!frames_.empty() && frames_.back().kind == FrameKind::one_line) {
            at = frames_.back().level;
        } else if (statement_context(info.start_depth) && !needs_more(previous_)) {
            at = place_statement(column, info.start_depth, false);
        }
        write(info.text, at);
        return;
    }
    const LinePlace place = place_line(info, column);
    write(info.text, place.at);
    open_after(info, place);
}

}  // namespace quorvel::formatting
