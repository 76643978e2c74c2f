// The lexer's driving loop and everything it scans itself: the keyword table, whitespace and
// comments, identifiers and keywords, operators and punctuation, and unexpected bytes.
// Ordered: keyword table, construction and tokenize, next_token, whitespace and comments,
// identifiers, operators, token building and errors.
#include "frontend/lexer.h"

#include <cstring>
#include <utility>

namespace quorvel {

namespace {

// The code of every lexical error.
constexpr const char* kLexicalErrorCode = "QV1002";

// Typical source averages well over four bytes per token (identifiers, blanks, comments), so this
// reserves once for most texts without tying up much memory for small ones.
constexpr uint64_t kBytesPerTokenEstimate = 5;

}  // namespace

// --- keyword table -----------------------------------------------------------------------------

const KeywordTable Lexer::keywords_;

KeywordTable::KeywordTable() {
    for (auto t = static_cast<size_t>(kFirstKeyword); t <= static_cast<size_t>(kLastKeyword); ++t) {
        const auto type = static_cast<TokenType>(t);
        const std::string_view key = token_type_to_string(type);
        size_t i = slot_of(key);
        while (!slots_[i].key.empty()) i = (i + 1) & (kSlots - 1);
        slots_[i] = {key, type};
        ++count_;
    }
}

size_t KeywordTable::slot_of(std::string_view text) {
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    return (text.size() * 37 + first * 7 + last * 3) & (kSlots - 1);
}

TokenType KeywordTable::find(std::string_view text) const {
    if (text.empty() || text.size() > kMaxKeywordLength) return TokenType::IDENTIFIER;
    // The table is never full, so the probe always reaches the key or an empty slot.
    for (size_t i = slot_of(text);; i = (i + 1) & (kSlots - 1)) {
        const Slot& slot = slots_[i];
        if (slot.key.empty()) return TokenType::IDENTIFIER;
        if (slot.key == text) return slot.type;
    }
}

// --- construction and the driving loop ---------------------------------------------------------

Lexer::Lexer(std::string source, std::string file_name, DiagnosticEngine& diagnostics,
             bool emit_newlines)
    : source(std::move(source)),
      file_name(std::move(file_name)),
      diagnostics(&diagnostics),
      emit_newlines(emit_newlines) {}

std::vector<Token> Lexer::tokenize() {
    std::vector<Token> tokens;
    tokens.reserve(source.size() / kBytesPerTokenEstimate + 1);
    for (;;) {
        tokens.push_back(next_token());
        if (tokens.back().type == TokenType::END_OF_FILE) return tokens;
    }
}

Token Lexer::next_token() {
    skip_whitespace_and_comments();
    start = current;
    start_line = line;
    start_column = column;
    if (is_at_end()) return make_token(TokenType::END_OF_FILE, std::string());

    const char c = advance();
    if (c == '\n') return make_token(TokenType::NEWLINE);
    if (lex_chars::is_ident_start(c)) return scan_identifier_or_keyword();
    if (lex_chars::is_digit(c)) return scan_number();
    if (c == '.' && lex_chars::is_digit(peek())) {
        // Step back onto the '.' so that the number scanner sees ".5" whole.
        --current;
        --column;
        return scan_number();
    }
    if (c == '"' || c == '\'') {
        const bool triple = peek() == c && peek_next() == c;
        if (triple) skip_inline(2);
        return scan_string(c, false, triple);
    }
    return scan_operator(c);
}

// --- whitespace and comments -------------------------------------------------------------------

void Lexer::skip_whitespace_and_comments() {
    for (;;) {
        const char c = peek();
        if (lex_chars::is_blank(c)) {
            skip_inline(1);
        } else if (c == '\n') {
            if (emit_newlines) return;
            advance();
        } else if (c == '/' && peek_next() == '/') {
            const size_t newline = source.find('\n', current);
            skip_inline((newline == std::string::npos ? source.size() : newline) - current);
        } else if (c == '/' && peek_next() == '*') {
            skip_block_comment();
        } else {
            return;
        }
    }
}

void Lexer::skip_block_comment() {
    const SourceLocation opening = current_location();
    skip_inline(2);
    uint64_t depth = 1;
    while (depth > 0) {
        if (is_at_end()) {
            error("unterminated block comment", make_span(opening), "did you forget '*/'?");
            return;
        }
        const char c = source[current];
        const char next = peek_next();
        if (c == '/' && next == '*') {
            skip_inline(2);
            ++depth;
        } else if (c == '*' && next == '/') {
            skip_inline(2);
            --depth;
        } else {
            advance();
        }
    }
}

// --- identifiers and keywords ------------------------------------------------------------------

Token Lexer::scan_identifier_or_keyword() {
    uint64_t end = current;
    while (end < source.size() && lex_chars::is_ident_char(source[end])) ++end;
    skip_inline(end - current);

    const std::string_view text(source.data() + start, current - start);
    if (text == "r" && (peek() == '"' || peek() == '\'')) return scan_string(advance(), true, false);

    const TokenType type = keywords_.find(text);
    Token token = make_token(type);
    if (type == TokenType::KW_TRUE) {
        token.bool_value = true;
        token.int_value = 1;
    }
    return token;
}

// --- operators and punctuation -----------------------------------------------------------------

Token Lexer::scan_operator(char c) {
    using T = TokenType;
    switch (c) {
        case '+': return make_token(match('=') ? T::PLUS_EQUAL : T::PLUS);
        case '-':
            if (match('>')) return make_token(T::ARROW);
            return make_token(match('=') ? T::MINUS_EQUAL : T::MINUS);
        case '*':
            if (match('*')) return make_token(T::STAR_STAR);
            return make_token(match('=') ? T::STAR_EQUAL : T::STAR);
        case '/': return make_token(match('=') ? T::SLASH_EQUAL : T::SLASH);
        case '%': return make_token(match('=') ? T::PERCENT_EQUAL : T::PERCENT);
        case '=':
            if (match('=')) return make_token(T::EQUAL_EQUAL);
            return make_token(match('>') ? T::FAT_ARROW : T::EQUAL);
        case '!': return make_token(match('=') ? T::BANG_EQUAL : T::BANG);
        case '<': return make_token(match('=') ? T::LESS_EQUAL : T::LESS);
        case '>': return make_token(match('=') ? T::GREATER_EQUAL : T::GREATER);
        case '&': return make_token(match('&') ? T::AMP_AMP : T::AMP);
        case '|':
            if (match('>')) return make_token(T::PIPE_GREATER);
            return make_token(match('|') ? T::PIPE_PIPE : T::PIPE);
        case ':': return make_token(match(':') ? T::COLON_COLON : T::COLON);
        case '.':
            if (!match('.')) return make_token(T::DOT);
            return make_token(match('=') ? T::DOT_DOT_EQUAL : T::DOT_DOT);
        case '(': return make_token(T::LEFT_PAREN);
        case ')': return make_token(T::RIGHT_PAREN);
        case '{': return make_token(T::LEFT_BRACE);
        case '}': return make_token(T::RIGHT_BRACE);
        case '[': return make_token(T::LEFT_BRACKET);
        case ']': return make_token(T::RIGHT_BRACKET);
        case ',': return make_token(T::COMMA);
        case ';': return make_token(T::SEMICOLON);
        case '?': return make_token(T::QUESTION);
        case '@': return make_token(T::AT);
        case '~': return make_token(T::TILDE);
        case '^': return make_token(T::CARET);
        default: return unexpected_character(c);
    }
}

// --- token building and errors -----------------------------------------------------------------

Token Lexer::make_token(TokenType type) {
    Token token;
    token.type = type;
    token.lexeme.assign(source, start, current - start);
    token.span = make_span(start_location());
    return token;
}

Token Lexer::make_token(TokenType type, std::string lexeme) {
    Token token;
    token.type = type;
    token.lexeme = std::move(lexeme);
    token.span = make_span(start_location());
    return token;
}

Token Lexer::unexpected_character(char c) {
    error("unexpected character '" + std::string(1, c) + "'", make_span(start_location()));
    return make_token(TokenType::INVALID);
}

void Lexer::error(const std::string& message, SourceSpan span, const std::string& help) {
    diagnostics->error(message, std::move(span), help, kLexicalErrorCode);
}

}  // namespace quorvel
