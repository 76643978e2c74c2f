// The source formatter. A text is cut into units (a line, or several joined by a string or
// block comment that spans line breaks); each unit is re-spaced by format_line_tokens, which
// also sums up what the layout needs to know of it (brackets, the first and last code atoms,
// block keywords), and the layout then picks its indentation from a stack of open frames.
// Ordered: limits and byte classes; the unit summary and the re-spacer; the layout frames and
// their rules; Formatter's members.
#include "tools/formatter.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

namespace {

// One level of indentation.
constexpr int kIndentWidth = 4;
// Deeper levels are written at this one: no program nests this far, and without a bound a
// text of opening brackets alone would grow quadratically in its formatted form.
constexpr int kMaxIndentLevel = 64;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
    return is_ident_start(c) || is_digit(c);
}
bool is_opener(char c) {
    return c == '(' || c == '[' || c == '{';
}
bool is_closer(char c) {
    return c == ')' || c == ']' || c == '}';
}

std::string_view trim_right(std::string_view text) {
    size_t end = text.size();
    while (end > 0 && is_whitespace(text[end - 1])) --end;
    return text.substr(0, end);
}

// ---------------------------------------------------------------------------------------------
// The unit summary and the re-spacer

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
    bool has_comment = false;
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
        has_code = has_comment = seen_non_closer = stray_closer = false;
        first = first_after_closers = last = Atom{};
        leading_closers = 0;
        start_depth = depth_after_closers = end_depth = depth;
        keywords.clear();
    }
};

bool block_word_of(std::string_view word, BlockWord& out) {
    switch (word.size()) {
        case 2:
            if (word == "if") return out = BlockWord::kw_if, true;
            if (word == "fn") return out = BlockWord::kw_fn, true;
            return false;
        case 3:
            return word == "for" && (out = BlockWord::kw_for, true);
        case 4:
            if (word == "elif") return out = BlockWord::kw_elif, true;
            if (word == "else") return out = BlockWord::kw_else, true;
            return false;
        case 5:
            return word == "while" && (out = BlockWord::kw_while, true);
        default:
            return false;
    }
}

// The infix pairs of the spacing table ("==", "!=", "<=", ">=", "+=", "-=", "*=", "/=", "%=",
// "&&", "||", "|>", "->"), then the two operators it does not know that must stay whole
// ("**" and "=>").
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

// Re-spaces one unit of `source` starting at `pos` (leading whitespace already skipped) and
// fills `info`; returns where the next unit begins. A unit ends after its line feed, or right
// after a leading block comment that code follows on the same line, so that code gets a line
// of its own and its column is its own.
class LineRespacer {
  public:
    explicit LineRespacer(std::string_view source) : src_(source) {}

    size_t run(size_t pos, size_t line_start, UnitInfo& info);
    // Start of the input line that the last run ended on.
    size_t line_start() const { return line_start_; }

  private:
    void code_atom(AtomKind kind, size_t begin, size_t end);
    void append_verbatim(size_t begin, size_t end);
    void infix(std::string_view op);
    void remove_trailing_spaces();
    bool output_ends_with(char c) const { return !out_->empty() && out_->back() == c; }
    size_t trimmed_size() const;
    char trimmed_last() const {
        const size_t end = trimmed_size();
        return end == 0 ? '\0' : (*out_)[end - 1];
    }
    size_t scan_string(size_t i, bool raw) const;
    size_t scan_block_comment(size_t i) const;
    size_t scan_number(size_t i) const;
    size_t skip_blanks(size_t i) const {
        while (i < src_.size() && is_blank(src_[i])) ++i;
        return i;
    }

    std::string_view src_;
    size_t line_start_ = 0;
    size_t out_line_start_ = 0;  // offset in the output after its last line break
    bool out_broken_ = false;    // the output holds a line break
    bool fn_pending_ = false;    // "fn" seen; a declaration when a name follows
    std::string* out_ = nullptr;
    UnitInfo* info_ = nullptr;
};

size_t LineRespacer::trimmed_size() const {
    size_t end = out_->size();
    while (end > 0 && is_whitespace((*out_)[end - 1])) --end;
    return end;
}

void LineRespacer::remove_trailing_spaces() {
    while (!out_->empty() && out_->back() == ' ') out_->pop_back();
}

void LineRespacer::append_verbatim(size_t begin, size_t end) {
    out_->append(src_.data() + begin, end - begin);
    for (size_t i = begin; i < end; ++i) {
        if (src_[i] == '\n') {
            line_start_ = i + 1;
            out_broken_ = true;
            out_line_start_ = out_->size() - (end - i - 1);
        }
    }
}

void LineRespacer::infix(std::string_view op) {
    if (!out_->empty() && out_->back() != ' ') out_->push_back(' ');
    out_->append(op);
    out_->push_back(' ');
}

// Records a code atom of the source range [begin, end), already appended to the output.
void LineRespacer::code_atom(AtomKind kind, size_t begin, size_t end) {
    UnitInfo& info = *info_;
    const Atom atom{kind, src_.substr(begin, end - begin)};
    if (!info.has_code) info.first = atom;
    info.has_code = true;
    info.last = atom;
    if (kind == AtomKind::close && !info.seen_non_closer) {
        ++info.leading_closers;
        if (info.end_depth == 0) info.stray_closer = true;
    }
    if (kind != AtomKind::close && !info.seen_non_closer) {
        info.seen_non_closer = true;
        info.first_after_closers = atom;
        info.depth_after_closers = info.end_depth;
    }
    if (kind == AtomKind::open) ++info.end_depth;
    if (kind == AtomKind::close && info.end_depth > 0) --info.end_depth;
    if (!info.seen_non_closer) info.depth_after_closers = info.end_depth;

    const bool declaration_name = fn_pending_ && kind == AtomKind::word;
    if (fn_pending_) {
        fn_pending_ = false;
        if (!declaration_name) info.keywords.pop_back();
    }
    BlockWord word;
    if (kind == AtomKind::word && !declaration_name && block_word_of(atom.text, word)) {
        const size_t out_begin = out_->size() - atom.text.size();
        info.keywords.push_back(KeywordAt{word, info.end_depth, begin - line_start_ + 1,
                                          out_begin - out_line_start_ + 1, out_broken_});
        fn_pending_ = word == BlockWord::kw_fn;
    }
}

// End of a string literal opened at `i`, as the lexer reads it: a one-line literal ends at its
// quote or before a line break (a backslash also carries a line break into it); a literal of
// three quotes (never raw) ends at three quotes; both may run to the end of the text.
size_t LineRespacer::scan_string(size_t i, bool raw) const {
    const size_t n = src_.size();
    const char quote = src_[i];
    const bool triple = !raw && i + 2 < n && src_[i + 1] == quote && src_[i + 2] == quote;
    size_t j = i + (triple ? 3 : 1);
    while (j < n) {
        const char c = src_[j];
        if (triple) {
            if (c == quote && j + 2 < n && src_[j + 1] == quote && src_[j + 2] == quote) {
                return j + 3;
            }
        } else if (c == quote) {
            return j + 1;
        } else if (c == '\n') {
            return j;
        }
        j += (c == '\\' && !raw) ? 2 : 1;
    }
    return n;
}

// End of the nested block comment that opens at `i`, or the end of the text.
size_t LineRespacer::scan_block_comment(size_t i) const {
    const size_t n = src_.size();
    uint64_t depth = 1;
    size_t j = i + 2;
    while (j < n && depth > 0) {
        if (src_[j] == '/' && j + 1 < n && src_[j + 1] == '*') {
            ++depth;
            j += 2;
        } else if (src_[j] == '*' && j + 1 < n && src_[j + 1] == '/') {
            --depth;
            j += 2;
        } else {
            ++j;
        }
    }
    return j;
}

// End of the number literal at `i` as the lexer reads it, signed exponent included; a
// prefixed literal takes its whole run of letters, digits and underscores.
size_t LineRespacer::scan_number(size_t i) const {
    const size_t n = src_.size();
    size_t j = i;
    auto digits = [&] {
        while (j < n && (is_digit(src_[j]) || src_[j] == '_')) ++j;
    };
    if (src_[j] == '0' && j + 1 < n) {
        const char p = src_[j + 1];
        if (p == 'x' || p == 'X' || p == 'b' || p == 'B' || p == 'o' || p == 'O') {
            j += 2;
            while (j < n && is_ident_char(src_[j])) ++j;
            return j;
        }
    }
    digits();
    if (j + 1 < n && src_[j] == '.' && is_digit(src_[j + 1])) {
        ++j;
        digits();
    }
    if (j < n && (src_[j] == 'e' || src_[j] == 'E')) {
        ++j;
        if (j < n && (src_[j] == '+' || src_[j] == '-')) ++j;
        digits();
    }
    return j;
}

// The spacing rules of one unit, read left to right; see the header of this file.
size_t LineRespacer::run(size_t pos, size_t line_start, UnitInfo& info) {
    const size_t n = src_.size();
    info_ = &info;
    out_ = &info.text;
    line_start_ = line_start;
    out_line_start_ = 0;
    out_broken_ = false;
    fn_pending_ = false;
    std::string_view comment;
    size_t i = pos;
    size_t next = n;
    while (i < n) {
        const char c = src_[i];
        if (c == '\n') {
            line_start_ = i + 1;
            next = i + 1;
            break;
        }
        if (c == '/' && i + 1 < n && src_[i + 1] == '/') {
            size_t end = i;
            while (end < n && src_[end] != '\n') ++end;
            comment = trim_right(src_.substr(i, end - i));
            info.has_comment = true;
            i = end;
            continue;
        }
        if (c == '/' && i + 1 < n && src_[i + 1] == '*') {
            const size_t end = scan_block_comment(i);
            append_verbatim(i, end);
            info.has_comment = true;
            i = end;
            if (!info.has_code) {
                const size_t after = skip_blanks(i);
                const bool more_comment = after + 1 < n && src_[after] == '/' &&
                                          (src_[after + 1] == '/' || src_[after + 1] == '*');
                size_t eol = after;
                while (eol < n && src_[eol] == '\r') ++eol;
                if (eol < n && src_[eol] != '\n' && !more_comment) {
                    next = after;
                    break;
                }
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            const bool raw = info.has_code && info.last.kind == AtomKind::word &&
                             info.last.text == "r" && i > 0 && src_[i - 1] == 'r';
            const size_t end = scan_string(i, raw);
            append_verbatim(i, end);
            code_atom(AtomKind::text, i, end);
            i = end;
            continue;
        }
        if (is_ident_start(c)) {
            size_t end = i + 1;
            while (end < n && is_ident_char(src_[end])) ++end;
            out_->append(src_.data() + i, end - i);
            code_atom(AtomKind::word, i, end);
            i = end;
            continue;
        }
        const bool dot_dot = c == '.' && i + 1 < n && src_[i + 1] == '.';
        if (is_digit(c) || (c == '.' && !dot_dot && i + 1 < n && is_digit(src_[i + 1]))) {
            const size_t end = scan_number(i);
            out_->append(src_.data() + i, end - i);
            code_atom(AtomKind::number, i, end);
            i = end;
            continue;
        }
        if (i + 1 < n) {
            if (is_infix_pair(c, src_[i + 1])) {
                infix(src_.substr(i, 2));
                code_atom(AtomKind::op, i, i + 2);
                i = skip_blanks(i + 2);
                continue;
            }
            if (dot_dot) {
                // A space that kept "." apart from ".." in the input stays.
                const bool keep_space =
                    i > 0 && is_whitespace(src_[i - 1]) && trimmed_last() == '.';
                remove_trailing_spaces();
                if (keep_space) out_->push_back(' ');
                const size_t len = (i + 2 < n && src_[i + 2] == '=') ? 3 : 2;
                out_->append(src_.data() + i, len);
                code_atom(AtomKind::op, i, i + len);
                i = skip_blanks(i + len);
                continue;
            }
        }
        switch (c) {
            case '=':
            case '<':
            case '>':
            case '%':
            case '*':
            case '/':
                infix(src_.substr(i, 1));
                code_atom(AtomKind::op, i, i + 1);
                i = skip_blanks(i + 1);
                continue;
            case '+':
            case '-': {
                // A sign after an operator that expects an operand; "=>" counts as "=".
                const size_t end = trimmed_size();
                const char before = end == 0 ? '\0' : (*out_)[end - 1];
                const bool after_arrow = before == '>' && end >= 2 && (*out_)[end - 2] == '=';
                const bool sign = before == '\0' || before == '(' || before == ',' ||
                                  before == ':' || before == '=' || before == '[' || after_arrow;
                if (sign) {
                    if (!out_->empty() && out_->back() != ' ' && out_->back() != '(' &&
                        out_->back() != '[') {
                        out_->push_back(' ');
                    }
                    out_->push_back(c);
                    code_atom(AtomKind::op, i, i + 1);
                    ++i;
                } else {
                    infix(src_.substr(i, 1));
                    code_atom(AtomKind::op, i, i + 1);
                    i = skip_blanks(i + 1);
                }
                continue;
            }
            case ',':
                remove_trailing_spaces();
                out_->append(", ");
                code_atom(AtomKind::op, i, i + 1);
                i = skip_blanks(i + 1);
                continue;
            case ':': {
                // A space that kept two colons apart in the input stays, so they never join.
                const bool keep_space =
                    i > 0 && is_whitespace(src_[i - 1]) && trimmed_last() == ':';
                remove_trailing_spaces();
                if (keep_space) out_->push_back(' ');
                out_->push_back(':');
                code_atom(AtomKind::op, i, i + 1);
                if (i + 1 < n && !is_whitespace(src_[i + 1])) out_->push_back(' ');
                ++i;
                continue;
            }
            case ' ':
            case '\t':
                if (!out_->empty() && out_->back() != ' ' && out_->back() != '(' &&
                    out_->back() != '[') {
                    out_->push_back(' ');
                }
                ++i;
                continue;
            default:
                out_->push_back(c);
                if (is_opener(c)) {
                    code_atom(AtomKind::open, i, i + 1);
                } else if (is_closer(c)) {
                    code_atom(AtomKind::close, i, i + 1);
                } else if (c != '\r') {
                    code_atom(AtomKind::op, i, i + 1);
                }
                ++i;
                continue;
        }
    }
    if (fn_pending_) info.keywords.pop_back();
    out_->resize(trim_right(*out_).size());
    if (!comment.empty()) {
        if (!out_->empty()) out_->append("  ");
        out_->append(comment);
    }
    return next;
}

// ---------------------------------------------------------------------------------------------
// The layout: which level each unit is written at
//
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
    IfPlace pop_to_if(size_t depth, IfPlace& outer);
    IfPlace resolve(const KeywordAt& keyword, int level) const;
    IfPlace open_if(const UnitInfo& info, size_t depth, int level) const;
    Header header_of(const UnitInfo& info, size_t depth, int level, const IfPlace& attached) const;
    void open_block(const Header& header, size_t depth, int level);
    void write(const std::string& text, int level);

    std::string& out_;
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
IfPlace Layout::pop_to_if(size_t depth, IfPlace& outer) {
    for (size_t i = frames_.size(); i > 0; --i) {
        const Frame& frame = frames_[i - 1];
        if (frame.kind == FrameKind::bracket || frame.depth != depth) break;
        if (frame.if_like || frame.outer_if.present) {
            const IfPlace place = frame.if_like ? frame.place : frame.outer_if;
            outer = frame.if_like ? frame.outer_if : IfPlace{};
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
    frame.level = level + 1;
    frame.header_level = level;
    uint64_t header_out = 0;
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
    if (frame.kind == FrameKind::block && !frame.fn_rule) {
        frame.header_in = frame.place.in_column;
        header_out = frame.place.out_column;
        // The body must start right of its keyword as written.
        while (static_cast<uint64_t>(frame.level) * kIndentWidth + 1 <= header_out &&
               frame.level <= kMaxIndentLevel) {
            ++frame.level;
        }
    }
    if (frame.kind == FrameKind::block && frame.level > kMaxIndentLevel) frame.flat = true;
    frames_.push_back(frame);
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

    int at = 0;
    bool statement = false;
    bool else_line = false;
    bool brace_body = false;
    IfPlace inherited_outer;  // the if around the one an else line continues
    IfPlace brace_if;
    IfPlace attached;
    if (info.leading_closers > 0) {
        pending_ = pop_deeper_than(info.depth_after_closers);
        if (info.stray_closer) pop_blocks_at(info.depth_after_closers);
        at = level();
        if (is_else_word(info.first_after_closers)) {
            else_line = true;
            attached =
                pending_.present ? pending_ : pop_to_if(info.depth_after_closers, inherited_outer);
            if (attached.present) at = std::min(at, attached.level);
        }
    } else if (is_else_word(info.first)) {
        else_line = true;
        attached = pending_.present ? pending_ : pop_to_if(info.start_depth, inherited_outer);
        at = attached.present ? attached.level : level();
    } else if (!frames_.empty() && frames_.back().kind == FrameKind::block &&
               frames_.back().first_in == 0 && frames_.back().depth == info.start_depth &&
               is_word_atom(info.first, AtomKind::open, "{")) {
        // A brace right after a colon is the body, wherever it stands: the line goes with
        // the header, and an else after the closing brace continues the header's if.
        const Frame header = frames_.back();
        frames_.pop_back();
        statement = true;
        brace_body = true;
        brace_if = header.if_like ? header.place : header.outer_if;
        at = header.header_level;
    } else if (!frames_.empty() && frames_.back().kind == FrameKind::one_line &&
               frames_.back().depth == info.start_depth) {
        at = frames_.back().level;
        frames_.pop_back();
    } else if (statement_context(info.start_depth) &&
               !continues_expression(info.first, previous_)) {
        statement = true;
        at = place_statement(column, info.start_depth, true);
    } else {
        at = level();
    }
    write(info.text, at);

    // What the line leaves open for the lines after it.
    const size_t start_depth = info.depth_after_closers;
    if (statement || else_line || info.leading_closers > 0) {
        statement_depth_ = start_depth;
        statement_header_ = header_of(info, start_depth, at, attached);
    } else {
        const Header more = header_of(info, statement_depth_, at, attached);
        if (more.present) statement_header_ = more;
    }
    const IfPlace closed = pop_deeper_than(info.end_depth);
    depth_ = info.end_depth;
    previous_ = info.last;

    if (info.last.kind == AtomKind::open) {
        Frame frame;
        frame.kind = FrameKind::bracket;
        frame.depth = info.end_depth;
        frame.level = at + 1;
        if (brace_body && info.end_depth == info.start_depth + 1) {
            frame.place = brace_if;
        } else if (info.end_depth > 0) {
            frame.place = open_if(info, info.end_depth - 1, at);
        }
        if (!frame.place.present) frame.place = inherited_outer;
        frames_.push_back(frame);
        pending_ = {};
    } else if (info.last.kind == AtomKind::op && info.last.text.back() == ':') {
        if (else_line && !attached.present) {
            // An else with no if to continue keeps the level it found (and the body goes on).
        } else {
            Header header = header_of(info, info.end_depth, at, attached);
            if (!header.present && statement_depth_ == info.end_depth) header = statement_header_;
            if (!header.outer.present) header.outer = inherited_outer;
            open_block(header, info.end_depth, at);
        }
        pending_ = {};
    } else {
        const IfPlace open = open_if(info, info.end_depth, at);
        if (open.present) {
            pending_ = open;
        } else if (closed.present) {
            pending_ = closed;
        } else if (brace_body) {
            pending_ = brace_if;
        } else if (inherited_outer.present) {
            pending_ = inherited_outer;
        } else if (statement || else_line) {
            pending_ = {};
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Formatter

std::string Formatter::format_source(std::string_view source) {
    std::string out;
    out.reserve(source.size() + source.size() / 4 + 16);
    Layout layout(out);
    LineRespacer respacer(source);
    UnitInfo info;
    const size_t n = source.size();
    size_t pos = 0;
    size_t line_start = 0;
    while (pos < n) {
        size_t first = pos;
        while (first < n && (is_blank(source[first]) || source[first] == '\r')) ++first;
        if (first == n) break;
        if (source[first] == '\n') {
            layout.blank_line();
            pos = line_start = first + 1;
            continue;
        }
        info.reset(layout.depth());
        const uint64_t column = first - line_start + 1;
        pos = respacer.run(first, line_start, info);
        line_start = respacer.line_start();
        layout.unit(info, column);
    }
    layout.finish();
    return out;
}

bool Formatter::is_formatted(std::string_view source) {
    return format_source(source) == source;
}

}  // namespace quorvel
