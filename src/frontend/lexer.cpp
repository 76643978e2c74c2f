// The lexer's driving loop and everything it scans itself: the keyword table, whitespace and
// comments, identifiers and keywords, operators and punctuation, and unexpected bytes.
// Ordered: keyword table, construction and tokenize, next_token, whitespace and comments,
// identifiers, operators, token building and errors.
#include "frontend/lexer.h"

#include <sys/mman.h>

#include <utility>

#include "frontend/byte_classes.h"
#include "frontend/utf8_text.h"

namespace quorvel {

namespace {

// The code of every lexical error.
constexpr const char* kLexicalErrorCode = "QV1002";

// Typical source averages well over four bytes per token (identifiers, blanks, comments), so this
// reserves once for most texts without tying up much memory for small ones.
constexpr uint64_t kBytesPerTokenEstimate = 5;
// How many tokens ahead the vector's memory is prefetched, and the cache line size assumed.
constexpr size_t kPrefetchDistance = 8;
constexpr size_t kCacheLine = 64;

// Big token vectors are written once front to back; backing them with huge pages saves most of
// the page faults, which otherwise cost as much as the lexing itself.
void advise_huge_pages(void* data, size_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePage - 1);
#ifdef MADV_HUGEPAGE
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Tokens are large and written once: asking for the cache lines of a slot a few tokens ahead
// hides most of the wait for memory behind the scanning of the tokens in between.
void prefetch_for_write(const std::vector<Token>& tokens) {
    if (tokens.size() + kPrefetchDistance >= tokens.capacity()) return;
    const char* slot =
        reinterpret_cast<const char*>(tokens.data() + tokens.size() + kPrefetchDistance);
    for (size_t line = 0; line < sizeof(Token); line += kCacheLine)
        __builtin_prefetch(slot + line, 1);
}

}  // namespace

// --- keyword table -----------------------------------------------------------------------------

const KeywordTable Lexer::keywords_;

KeywordTable::KeywordTable() {
    for (auto t = static_cast<size_t>(kFirstKeyword); t <= static_cast<size_t>(kLastKeyword); ++t) {
        const auto type = static_cast<TokenType>(t);
        const uint64_t key = pack(token_type_to_string(type));
        size_t i = slot_of(key);
        while (slots_[i].key != 0) i = (i + 1) & (kSlots - 1);
        slots_[i] = {key, type};
        ++count_;
    }
}

// Texts of at most eight bytes without NUL bytes pack to distinct nonzero integers.
uint64_t KeywordTable::pack(std::string_view text) {
    uint64_t key = 0;
    for (const char c : text) key = (key << 8) | static_cast<unsigned char>(c);
    return key;
}

size_t KeywordTable::slot_of(uint64_t key) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

TokenType KeywordTable::find(std::string_view text) const {
    if (text.empty() || text.size() > kMaxKeywordLength) return TokenType::IDENTIFIER;
    const uint64_t key = pack(text);
    // The table is never full, so the probe always reaches the key or an empty slot.
    for (size_t i = slot_of(key);; i = (i + 1) & (kSlots - 1)) {
        const Slot& slot = slots_[i];
        if (slot.key == key) return slot.type;
        if (slot.key == 0) return TokenType::IDENTIFIER;
    }
}

// --- construction and the driving loop ---------------------------------------------------------

Lexer::Lexer(std::string source, std::string file_name, DiagnosticEngine& diagnostics,
             bool emit_newlines)
    : source(std::move(source)),
      file_name(std::move(file_name)),
      diagnostics(&diagnostics),
      emit_newlines(emit_newlines) {
    // A leading byte-order mark is no character of the program; the first line starts after it.
    current = this->source.size() - without_utf8_bom(this->source).size();
    skip_inline(interpreter_line_length(std::string_view(this->source).substr(current)));
}

std::vector<Token> Lexer::tokenize() {
    std::vector<Token> tokens;
    tokens.reserve(source.size() / kBytesPerTokenEstimate + 1);
    advise_huge_pages(tokens.data(), tokens.capacity() * sizeof(Token));
    // Converting in emplace_back lets each token be built straight in the vector's storage.
    struct NextToken {
        Lexer& lexer;
        operator Token() const { return lexer.next_token(); }
    };
    for (;;) {
        prefetch_for_write(tokens);
        if (tokens.emplace_back(NextToken{*this}).type == TokenType::END_OF_FILE) return tokens;
    }
}

Token Lexer::next_token() {
    // Most tokens follow one blank or none: take that inline and leave the rest to the loop.
    if (ascii::is_blank(peek()) && !is_lone_cr(source, current)) skip_inline(1);
    if (ascii::has(peek(), ascii::kSkipStart)) skip_whitespace_and_comments();
    start = current;
    start_line = line;
    start_column = column;
    if (is_at_end()) return make_token(TokenType::END_OF_FILE, std::string());

    const char c = advance();
    // A CR seen here ends a line by itself: the CR of a CR LF is skipped as a blank.
    if (c == '\n' || c == '\r') return make_token(TokenType::NEWLINE);
    if (ascii::is_ident_start(c)) return scan_identifier_or_keyword();
    if (ascii::is_digit(c)) return scan_number();
    if (c == '.' && ascii::is_digit(peek())) {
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
    const char* const text = source.data();
    const uint64_t size = source.size();
    for (;;) {
        uint64_t end = current;
        while (end < size && ascii::is_blank(text[end]) && !is_lone_cr(source, end)) ++end;
        skip_inline(end - current);
        if (current >= size) return;
        const char c = text[current];
        if (c == '\n' || c == '\r') {
            if (emit_newlines) return;
            advance();
        } else if (c == '/' && peek_next() == '/') {
            const size_t line_end = find_line_end(source, current);
            skip_inline((line_end == std::string::npos ? size : line_end) - current);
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
    while (end < source.size() && ascii::is_ident_char(source[end])) ++end;
    skip_inline(end - current);

    const std::string_view text(source.data() + start, current - start);
    if (text == "r" && (peek() == '"' || peek() == '\''))
        return scan_string(advance(), true, false);

    const TokenType type = keywords_.find(text);
    if (type == TokenType::KW_TRUE) return make_value_token(type, 1, 0.0, std::string());
    return make_token(type);
}

// --- operators and punctuation -----------------------------------------------------------------

Token Lexer::scan_operator(char c) {
    using T = TokenType;
    switch (c) {
        case '+':
            return make_token(match('=') ? T::PLUS_EQUAL : T::PLUS);
        case '-':
            if (match('>')) return make_token(T::ARROW);
            return make_token(match('=') ? T::MINUS_EQUAL : T::MINUS);
        case '*':
            if (match('*')) return make_token(T::STAR_STAR);
            return make_token(match('=') ? T::STAR_EQUAL : T::STAR);
        case '/':
            return make_token(match('=') ? T::SLASH_EQUAL : T::SLASH);
        case '%':
            return make_token(match('=') ? T::PERCENT_EQUAL : T::PERCENT);
        case '=':
            if (match('=')) return make_token(T::EQUAL_EQUAL);
            return make_token(match('>') ? T::FAT_ARROW : T::EQUAL);
        case '!':
            return make_token(match('=') ? T::BANG_EQUAL : T::BANG);
        case '<':
            return make_token(match('=') ? T::LESS_EQUAL : T::LESS);
        case '>':
            return make_token(match('=') ? T::GREATER_EQUAL : T::GREATER);
        case '&':
            return make_token(match('&') ? T::AMP_AMP : T::AMP);
        case '|':
            if (match('>')) return make_token(T::PIPE_GREATER);
            return make_token(match('|') ? T::PIPE_PIPE : T::PIPE);
        case ':':
            return make_token(match(':') ? T::COLON_COLON : T::COLON);
        case '.':
            if (!match('.')) return make_token(T::DOT);
            return make_token(match('=') ? T::DOT_DOT_EQUAL : T::DOT_DOT);
        case '(':
            return make_token(T::LEFT_PAREN);
        case ')':
            return make_token(T::RIGHT_PAREN);
        case '{':
            return make_token(T::LEFT_BRACE);
        case '}':
            return make_token(T::RIGHT_BRACE);
        case '[':
            return make_token(T::LEFT_BRACKET);
        case ']':
            return make_token(T::RIGHT_BRACKET);
        case ',':
            return make_token(T::COMMA);
        case ';':
            return make_token(T::SEMICOLON);
        case '?':
            return make_token(T::QUESTION);
        case '@':
            return make_token(T::AT);
        case '~':
            return make_token(T::TILDE);
        case '^':
            return make_token(T::CARET);
        default:
            return unexpected_character(c);
    }
}

// --- token building and errors -----------------------------------------------------------------

// Tokens are returned as prvalues all the way up to tokenize, so each one is built in place.
Token Lexer::make_token(TokenType type) {
    return Token{type,
                 std::string(source.data() + start, current - start),
                 make_span(start_location()),
                 0,
                 0.0,
                 std::string(),
                 false};
}

Token Lexer::make_token(TokenType type, std::string lexeme) {
    return Token{type, std::move(lexeme), make_span(start_location()), 0, 0.0, std::string(),
                 false};
}

Token Lexer::make_value_token(TokenType type, int64_t int_value, double float_value,
                              std::string string_value) {
    return Token{type,
                 std::string(source.data() + start, current - start),
                 make_span(start_location()),
                 int_value,
                 float_value,
                 std::move(string_value),
                 type == TokenType::KW_TRUE};
}

// A character of several bytes is one error that quotes it whole; a byte that starts no UTF-8
// character is quoted as U+FFFD, so the message stays valid UTF-8.
Token Lexer::unexpected_character(char c) {
    const size_t length = utf8_sequence_length(source, start);
    std::string quoted(1, c);
    if (length == 0) {
        quoted = kReplacementCharacterUtf8;
    } else if (length > 1) {
        skip_inline(length - 1);  // continuation bytes are never line breaks
        quoted = source.substr(start, length);
    }
    error("unexpected character '" + quoted + "'", make_span(start_location()));
    return make_token(TokenType::INVALID);
}

void Lexer::error(const std::string& message, SourceSpan span, const std::string& help) {
    diagnostics->error(message, std::move(span), help, kLexicalErrorCode);
}

}  // namespace quorvel
