// The re-spacer: the unit's driving loop and its scanners in the order step() tries them, then
// the output helpers and the unit summary that code_atom keeps.
#include "tools/formatter_spacing.h"

#include <algorithm>

#include "frontend/byte_classes.h"
#include "tools/formatter_scan.h"

namespace quorvel::formatting {

size_t LineTokenFormatter::format_line_tokens(size_t pos, size_t line_start, UnitInfo& info) {
    info_ = &info;
    out_ = &info.text;
    line_start_ = line_start;
    out_line_start_ = 0;
    out_broken_ = false;
    verbatim_end_ = 0;
    fn_pending_ = false;
    comment_ = {};
    next_ = src_.size();
    ended_ = false;
    size_t i = pos;
    while (i < src_.size() && !ended_) i = step(i);
    finish_unit();
    return next_;
}

// Which scanner reads what starts at `i`: the spacing rules, most specific first.
size_t LineTokenFormatter::step(size_t i) {
    const char c = src_[i];
    const bool has_next = i + 1 < src_.size();
    const char next = has_next ? src_[i + 1] : '\0';
    if (c == '\n' || is_lone_cr(src_, i)) return line_feed(i);
    if (c == '/' && has_next && next == '/') return line_comment(i);
    if (c == '/' && has_next && next == '*') return block_comment(i);
    if (c == '"' || c == '\'') return string_literal(i);
    if (ascii::is_ident_start(c)) return word(i);
    const bool dot_dot = c == '.' && has_next && next == '.';
    if (ascii::is_digit(c) || (c == '.' && !dot_dot && has_next && ascii::is_digit(next))) {
        return number(i);
    }
    if (has_next && is_infix_pair(c, next)) return infix_operator(i, 2);
    if (dot_dot) return range_operator(i);
    return single(i);
}

size_t LineTokenFormatter::line_feed(size_t i) {
    line_start_ = i + 1;
    next_ = i + 1;
    ended_ = true;
    return i + 1;
}

// The comment is kept aside and written after the code, two spaces from it.
size_t LineTokenFormatter::line_comment(size_t i) {
    const size_t end = std::min(find_line_end(src_, i), src_.size());
    comment_ = trim_right(src_.substr(i, end - i));
    return end;
}

// Copied whole. A leading block comment that code follows on its line ends the unit, so that
// the code gets a line of its own.
size_t LineTokenFormatter::block_comment(size_t i) {
    const size_t n = src_.size();
    const size_t end = scan_block_comment(src_, i);
    append_verbatim(i, end);
    if (info_->has_code) return end;
    const size_t after = skip_blanks(end);
    const bool more_comment =
        after + 1 < n && src_[after] == '/' && (src_[after + 1] == '/' || src_[after + 1] == '*');
    if (after < n && line_end_at(src_, after) == 0 && !more_comment) {
        next_ = after;
        ended_ = true;
    }
    return end;
}

// Copied whole; an "r" word right before the quote makes it raw, where a backslash escapes
// nothing.
size_t LineTokenFormatter::string_literal(size_t i) {
    const UnitInfo& info = *info_;
    const bool raw = info.has_code && info.last.kind == AtomKind::word && info.last.text == "r" &&
                     i > 0 && src_[i - 1] == 'r';
    const size_t end = scan_string(src_, i, raw);
    append_verbatim(i, end);
    code_atom(AtomKind::text, i, end);
    return end;
}

size_t LineTokenFormatter::word(size_t i) {
    size_t end = i + 1;
    while (end < src_.size() && ascii::is_ident_char(src_[end])) ++end;
    out_->append(src_.data() + i, end - i);
    code_atom(AtomKind::word, i, end);
    return end;
}

// Kept whole, so a signed exponent never gains spaces.
size_t LineTokenFormatter::number(size_t i) {
    const size_t end = scan_number(src_, i);
    out_->append(src_.data() + i, end - i);
    code_atom(AtomKind::number, i, end);
    return end;
}

size_t LineTokenFormatter::infix_operator(size_t i, size_t length) {
    infix(src_.substr(i, length));
    code_atom(AtomKind::op, i, i + length);
    return skip_blanks(i + length);
}

// ".." and "..=" take no spaces on either side.
size_t LineTokenFormatter::range_operator(size_t i) {
    // A space that kept "." apart from ".." in the input stays.
    const bool keep_space = i > 0 && ascii::is_whitespace(src_[i - 1]) && trimmed_last() == '.';
    remove_trailing_spaces();
    if (keep_space) out_->push_back(' ');
    const size_t len = (i + 2 < src_.size() && src_[i + 2] == '=') ? 3 : 2;
    out_->append(src_.data() + i, len);
    code_atom(AtomKind::op, i, i + len);
    return skip_blanks(i + len);
}

// The rows of the spacing table for one character.
size_t LineTokenFormatter::single(size_t i) {
    switch (src_[i]) {
        case '=':
        case '<':
        case '>':
        case '%':
        case '*':
        case '/':
            return infix_operator(i, 1);
        case '+':
        case '-':
            return sign_or_infix(i);
        case ',':
            return comma(i);
        case ':':
            return colon(i);
        case ' ':
        case '\t':
            return blank(i);
        default:
            return other(i);
    }
}

// A sign after an operator that expects an operand; "=>" counts as "=".
size_t LineTokenFormatter::sign_or_infix(size_t i) {
    const size_t end = trimmed_size();
    const char before = end == 0 ? '\0' : (*out_)[end - 1];
    const bool after_arrow = before == '>' && end >= 2 && (*out_)[end - 2] == '=';
    const bool sign = before == '\0' || before == '(' || before == ',' || before == ':' ||
                      before == '=' || before == '[' || after_arrow;
    if (!sign) return infix_operator(i, 1);
    space_unless_open();
    out_->push_back(src_[i]);
    code_atom(AtomKind::op, i, i + 1);
    return i + 1;
}

size_t LineTokenFormatter::comma(size_t i) {
    remove_trailing_spaces();
    out_->append(", ");
    code_atom(AtomKind::op, i, i + 1);
    return skip_blanks(i + 1);
}

size_t LineTokenFormatter::colon(size_t i) {
    // A space that kept two colons apart in the input stays, so they never join.
    const bool keep_space = i > 0 && ascii::is_whitespace(src_[i - 1]) && trimmed_last() == ':';
    remove_trailing_spaces();
    if (keep_space) out_->push_back(' ');
    out_->push_back(':');
    code_atom(AtomKind::op, i, i + 1);
    if (i + 1 < src_.size() && !ascii::is_whitespace(src_[i + 1])) out_->push_back(' ');
    return i + 1;
}

// A run of spaces and tabs becomes one space, or none after an opening bracket.
size_t LineTokenFormatter::blank(size_t i) {
    space_unless_open();
    return i + 1;
}

size_t LineTokenFormatter::other(size_t i) {
    const char c = src_[i];
    out_->push_back(c);
    if (is_opener(c)) {
        code_atom(AtomKind::open, i, i + 1);
    } else if (is_closer(c)) {
        code_atom(AtomKind::close, i, i + 1);
    } else if (c != '\r') {
        code_atom(AtomKind::op, i, i + 1);
    }
    return i + 1;
}

void LineTokenFormatter::finish_unit() {
    if (fn_pending_) info_->keywords.pop_back();
    // Trailing whitespace goes, unless a string or comment holds it.
    out_->resize(std::max(trim_right(*out_).size(), verbatim_end_));
    if (!comment_.empty()) {
        if (!out_->empty()) out_->append("  ");
        out_->append(comment_);
    }
}

// ---------------------------------------------------------------------------------------------
// Output helpers and the unit summary

size_t LineTokenFormatter::skip_blanks(size_t i) const {
    while (i < src_.size() && is_space_or_tab(src_[i])) ++i;
    return i;
}

void LineTokenFormatter::space_unless_open() {
    if (!out_->empty() && out_->back() != ' ' && out_->back() != '(' && out_->back() != '[') {
        out_->push_back(' ');
    }
}

size_t LineTokenFormatter::trimmed_size() const {
    size_t end = out_->size();
    while (end > 0 && ascii::is_whitespace((*out_)[end - 1])) --end;
    return end;
}

void LineTokenFormatter::remove_trailing_spaces() {
    while (!out_->empty() && out_->back() == ' ') out_->pop_back();
}

void LineTokenFormatter::append_verbatim(size_t begin, size_t end) {
    out_->append(src_.data() + begin, end - begin);
    verbatim_end_ = out_->size();
    for (size_t i = begin; i < end; ++i) {
        if (src_[i] == '\n' || is_lone_cr(src_, i)) {
            line_start_ = i + 1;
            out_broken_ = true;
            out_line_start_ = out_->size() - (end - i - 1);
        }
    }
}

void LineTokenFormatter::infix(std::string_view op) {
    if (!out_->empty() && out_->back() != ' ') out_->push_back(' ');
    out_->append(op);
    out_->push_back(' ');
}

// Records a code atom of the source range [begin, end), already appended to the output.
void LineTokenFormatter::code_atom(AtomKind kind, size_t begin, size_t end) {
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

}  // namespace quorvel::formatting
