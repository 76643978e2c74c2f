// The parser's rules, in header order: cursor, errors and recovery, type annotations,
// statements, blocks and colon bodies, functions and lambdas, then the expression grammar
// from assignment down to the primaries and literals.
#include "frontend/parser.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvel {

namespace {

using TT = TokenType;

// Every syntax error has this code but the nesting-limit error.
constexpr const char* kSyntaxErrorCode = "QV1002";
constexpr const char* kNestingErrorCode = "QV110";

// The binding levels of the infix operators, loosest first; 0 is none. All are
// left-associative but the range operators, which take a term as their end and do not chain.
enum InfixLevel : uint8_t {
    // Zero has to stay "no level", because the table below starts out zeroed. The numeric order
    // matters as well: parse_infix compares levels and computes level + 1 and level - 1, so a new
    // level must be inserted at its place in the order of tightness.
    kNoLevel,
    kPipe,
    kOr,
    kAnd,
    kEquality,
    kComparison,
    kRange,
    kTerm,
    kFactor,
    kPower
};

// Built at compile time and indexed by token type. Types not set below keep 0, which is under
// every min_level that parse_infix is given here, so such a token ends an infix expression. A new
// infix operator needs a line here, or parse_infix stops in front of it.
constexpr std::array<uint8_t, kTokenTypeCount> kInfixLevels = [] {
    std::array<uint8_t, kTokenTypeCount> levels{};
    auto set = [&](TT type, InfixLevel level) { levels[static_cast<size_t>(type)] = level; };
    set(TT::PIPE_GREATER, kPipe);
    set(TT::KW_OR, kOr);
    set(TT::PIPE_PIPE, kOr);
    set(TT::KW_AND, kAnd);
    set(TT::AMP_AMP, kAnd);
    set(TT::EQUAL_EQUAL, kEquality);
    set(TT::BANG_EQUAL, kEquality);
    set(TT::LESS, kComparison);
    set(TT::LESS_EQUAL, kComparison);
    set(TT::GREATER, kComparison);
    set(TT::GREATER_EQUAL, kComparison);
    set(TT::DOT_DOT, kRange);
    set(TT::DOT_DOT_EQUAL, kRange);
    set(TT::PLUS, kTerm);
    set(TT::MINUS, kTerm);
    set(TT::STAR, kFactor);
    set(TT::SLASH, kFactor);
    set(TT::PERCENT, kFactor);
    set(TT::STAR_STAR, kPower);
    return levels;
}();

// Returns a plain int so that callers can compute neighbouring levels, for example one above
// kPower, which is not an enumerator.
int infix_level(TT type) { return kInfixLevels[static_cast<size_t>(type)]; }

bool is_assignment_operator(TT type) {
    switch (type) {
        case TT::EQUAL:
        case TT::PLUS_EQUAL:
        case TT::MINUS_EQUAL:
        case TT::STAR_EQUAL:
        case TT::SLASH_EQUAL:
        case TT::PERCENT_EQUAL:
            return true;
        default:
            return false;
    }
}

// These bind tighter than any infix operator, `**` and the comparisons included: `-2 ** 2` is (-2)
// ** 2 and `not a == b` is (not a) == b.
bool is_prefix_operator(TT type) {
    return type == TT::MINUS || type == TT::BANG || type == TT::KW_NOT;
}

// An identifier or any keyword: what may name a member after "." or an imported symbol.
bool is_name(TT type) { return type >= TT::IDENTIFIER && type <= kLastKeyword; }

// The kinds after a range operator that leave the range open.
bool ends_open_range(TT type) {
    // Lets `xs[1..]`, `(1..)` and `f(1.., 2)` have a range without an end. Before a kind not
    // listed here finish_range goes on to read an end expression, and reports an error if none
    // starts there.
    switch (type) {
        case TT::END_OF_FILE:
        case TT::RIGHT_PAREN:
        case TT::RIGHT_BRACKET:
        case TT::RIGHT_BRACE:
        case TT::COMMA:
        case TT::SEMICOLON:
            return true;
        default:
            return false;
    }
}

// The keywords at which recovery resumes.
bool is_recovery_keyword(TT type) {
    // synchronize stops in front of these without consuming them, so the next parse_statement sees
    // the keyword. Other statement keywords, such as import or break, do not stop the skipping.
    switch (type) {
        case TT::KW_LET:
        case TT::KW_FN:
        case TT::KW_RETURN:
        case TT::KW_IF:
        case TT::KW_WHILE:
        case TT::KW_FOR:
        case TT::KW_STRUCT:
            return true;
        default:
            return false;
    }
}

SourceSpan merge(const SourceSpan& first, const SourceSpan& last) {
    return SourceSpan::merge(first, last);
}

}  // namespace

// --- construction, guard, cursor ---

Parser::Parser(std::vector<Token> tokens, DiagnosticEngine& diagnostics)
    : tokens(std::move(tokens)), diagnostics(&diagnostics) {
    // The lexer always ends the vector so; a caller that did not must not make us read past it.
    if (this->tokens.empty() || this->tokens.back().type != TT::END_OF_FILE) {
        // Only the span is filled in; the type stays at Token's default, which has to be
        // END_OF_FILE for this sentinel to end the loops.
        Token end;
        if (!this->tokens.empty()) {
            end.span = this->tokens.back().span;
            // An empty span at the end of the last token, so that an "unexpected end" error points
            // just behind the input.
            end.span.start = end.span.end;
        }
        this->tokens.push_back(std::move(end));
    }
}

Parser::RecursionGuard::RecursionGuard(Parser& parser, uint64_t levels) : parser(parser) {
    // With zero levels nothing is counted yet; the loops that build chains start that way and call
    // deepen() themselves for each node. Counting stops at the first level that fails.
    for (uint64_t i = 0; i < levels && ok; ++i) ok = deepen();
}

// Gives back all levels this guard took, on any return path. The min keeps the subtraction from
// going below zero.
Parser::RecursionGuard::~RecursionGuard() { parser.depth -= std::min(held_, parser.depth); }

// The level is counted before the limit is tested, so a failed attempt is held too and the
// destructor takes it off again. After false the caller must give up its construct rather than go
// deeper.
bool Parser::RecursionGuard::deepen() {
    ++held_;
    if (++parser.depth <= kMaxNestingDepth) return true;
    parser.report_nesting_limit();
    return false;
}

const Token& Parser::advance() {
    // At the end of input the cursor stays on the END_OF_FILE token, so peek() never leaves the
    // vector. Loops therefore cannot rely on advance() alone to make progress; they must also stop
    // at the end.
    if (!is_at_end()) ++current;
    return previous();
}

bool Parser::match(TokenType type) {
    if (!check(type)) return false;
    advance();
    return true;
}

// Consumes one token at most: the first type that fits ends the search.
bool Parser::match(std::initializer_list<TokenType> types) {
    for (TokenType type : types)
        if (match(type)) return true;
    return false;
}

const Token& Parser::consume(TokenType type, const char* message, const char* help) {
    // On a mismatch the error is recorded, nothing is consumed and the unexpected token is
    // returned. Callers that take its lexeme as a name carry on with that text, so after `let 5`
    // the variable is named "5" and the 5 is still to be read.
    if (check(type)) return advance();
    record(message, peek().span, help, kSyntaxErrorCode);
    return peek();
}

// --- errors and recovery ---

// Past the error limit nothing more is recorded and the rest of the input is skipped: one
// statement of hostile input could otherwise give an error per token, each shown with its line.
void Parser::record(const std::string& message, const SourceSpan& span, const char* help,
                    const char* code) {
    if (diagnostics->error_count >= kErrorLimit) {
        // Jumps to the END_OF_FILE token, which the constructor guarantees to be the last element,
        // so that the loops of all active rules run out.
        current = tokens.size() - 1;
        return;
    }
    diagnostics->error(message, span, help, code);
}

void Parser::error(const std::string& message, const SourceSpan& span) {
    record(message, span, "", kSyntaxErrorCode);
}

void Parser::report_nesting_limit() {
    // Goes through record, so this error counts towards the error limit and is dropped once that
    // is reached.
    record("maximum parsing nesting depth exceeded (limit: 500)", peek().span,
           "simplify deeply nested expressions or blocks", kNestingErrorCode);
}

void Parser::synchronize() {
    // One token is skipped unconditionally. A rule may fail without consuming anything, and the
    // loops in parse_program and parse_block_statement would then call it on the same token
    // forever.
    advance();
    while (!is_at_end()) {
        // Stops behind a ";" or before a recovery keyword. For `x = {1: 2}; let y` the object
        // literal fails at the 1; the skipping passes `1: 2}` and the ";", and parsing resumes at
        // `let`.
        if (previous().type == TT::SEMICOLON || is_recovery_keyword(peek().type)) return;
        advance();
    }
}

std::string Parser::parse_type_annotation() {
    // The result is text rebuilt from the tokens, not a tree, so spacing is normalised:
    // `map[string,int]` gives "map[string, int]".
    std::string text = consume(TT::IDENTIFIER, "expected type name").lexeme;
    if (!match(TT::LEFT_BRACKET)) return text;
    RecursionGuard guard(*this);  // type arguments nest without bound in the input
    // Past the limit the outer name alone is returned, and the tokens after "[" stay unread for
    // the caller.
    if (!guard.ok) return text;
    text += '[';
    text += parse_type_annotation();
    while (match(TT::COMMA)) {
        text += ", ";
        text += parse_type_annotation();
    }
    consume(TT::RIGHT_BRACKET, "expected ']' after type arguments");
    text += ']';
    return text;
}

// --- program and statements ---

std::unique_ptr<Program> Parser::parse_program() {
    auto program = std::make_unique<Program>();
    // The count belongs to the diagnostics engine, so errors it already held before parsing use up
    // the limit too.
    while (!is_at_end() && diagnostics->error_count < kErrorLimit) {
        // A null statement means that the rule failed and its error is recorded; it is left out of
        // the program, and the statements around it are kept.
        if (StmtPtr statement = parse_statement())
            program->statements.push_back(std::move(statement));
        else
            synchronize();
    }
    return program;
}

// Picks the rule by the first token. The keyword is consumed here, and the rules called after that
// fetch it with previous() for their spans, so they must run directly after the advance(). A "{"
// is not consumed, since parse_block_statement expects it itself; at this place it opens a block,
// never an object literal, just as `fn` starts a declaration and not a lambda.
StmtPtr Parser::parse_statement() {
    RecursionGuard guard(*this);
    if (!guard.ok) return nullptr;
    switch (peek().type) {
        case TT::KW_LET: advance(); return parse_let_statement();
        case TT::KW_FN:
            advance();
            return separated(parse_fn_declaration());
        case TT::KW_IF:
            advance();
            return separated(parse_if_statement());
        case TT::KW_WHILE:
            advance();
            return separated(parse_while_statement());
        case TT::KW_FOR:
            advance();
            return separated(parse_for_in_statement());
        case TT::KW_RETURN: advance(); return parse_return_statement();
        case TT::KW_BREAK: advance(); return parse_break_statement();
        case TT::KW_CONTINUE: advance(); return parse_continue_statement();
        case TT::KW_IMPORT: advance(); return parse_import_statement();
        case TT::KW_FROM: advance(); return parse_from_import_statement();
        case TT::KW_EXPORT: advance(); return parse_export_statement();
        case TT::LEFT_BRACE:
            return separated(parse_block_statement());
        default: return parse_expression_statement();
    }
}

// A statement that ends in a block's "}" takes a ";" after it, as every other statement does, so
// that `for i in xs { t += i }; return t` is two statements on one line.
StmtPtr Parser::separated(StmtPtr statement) {
    // Tied to the "}" so that a body which has already taken its own ";" does not take a second
    // one: in `if a: b;;` the last ";" is still reported as an unexpected token.
    if (statement && previous().type == TT::RIGHT_BRACE) match(TT::SEMICOLON);
    return statement;
}

StmtPtr Parser::parse_let_statement() {
    // A reference into the token vector, as in the other rules, so the vector must not grow or be
    // replaced while parsing.
    const Token& keyword = previous();
    const bool is_mutable = match(TT::KW_MUT);
    std::string name = consume(TT::IDENTIFIER, "expected variable name after 'let'").lexeme;
    std::string type_annotation;
    if (match(TT::COLON)) type_annotation = parse_type_annotation();
    ExprPtr initializer;
    // The initializer is null when there is no "=" and also when its expression failed; the
    // statement is returned in both cases.
    if (match(TT::EQUAL)) initializer = parse_expression();
    match(TT::SEMICOLON);
    return std::make_unique<LetStmt>(std::move(name), std::move(type_annotation),
                                     std::move(initializer), is_mutable,
                                     merge(keyword.span, previous().span));
}

StmtPtr Parser::parse_return_statement() {
    const Token& keyword = previous();
    ExprPtr value;
    // The value is optional, but line breaks do not count: if neither ";", "}" nor the end
    // follows, the next tokens are read as the value even when they stand on a later line.
    if (!check(TT::SEMICOLON) && !check(TT::RIGHT_BRACE) && !is_at_end())
        value = parse_expression();
    match(TT::SEMICOLON);
    return std::make_unique<ReturnStmt>(std::move(value), merge(keyword.span, previous().span));
}

StmtPtr Parser::parse_break_statement() {
    const Token& keyword = previous();
    match(TT::SEMICOLON);
    // The span covers the keyword alone, while those of let and return also take in the ";".
    return std::make_unique<BreakStmt>(keyword.span);
}

StmtPtr Parser::parse_continue_statement() {
    const Token& keyword = previous();
    match(TT::SEMICOLON);
    return std::make_unique<ContinueStmt>(keyword.span);
}

StmtPtr Parser::parse_expression_statement() {
    const Token& first = peek();
    ExprPtr expression = parse_expression();
    // Returns before looking for the ";", leaving it to synchronize, whose first step passes it
    // and then stops.
    if (!expression) return nullptr;
    match(TT::SEMICOLON);
    return std::make_unique<ExprStmt>(std::move(expression), merge(first.span, previous().span));
}

StmtPtr Parser::parse_if_statement() {
    // Runs with either `if` or `elif` as the previous token; the span and the column that an
    // indented body is measured against both come from that token.
    const Token& keyword = previous();
    const uint64_t header_column = keyword.span.start.column;
    // The condition needs no parentheses, because a "{" after a complete operand is neither a
    // suffix nor an infix operator and so ends the expression.
    ExprPtr condition = parse_expression();
    StmtPtr then_branch = parse_body_statement(header_column);
    StmtPtr else_branch;
    if (match(TT::KW_ELIF)) {
        else_branch = parse_else_if();
    } else if (match(TT::KW_ELSE)) {
        // Both `elif` and `else if` become an IfStmt in the else branch; there is no separate node
        // for a chain.
        else_branch = match(TT::KW_IF) ? parse_else_if() : parse_body_statement(header_column);
    }
    return std::make_unique<IfStmt>(std::move(condition), std::move(then_branch),
                                    std::move(else_branch), merge(keyword.span, previous().span));
}

// Each link of an elif chain nests one IfStmt deeper, so the chain counts against the limit.
StmtPtr Parser::parse_else_if() {
    RecursionGuard guard(*this);
    if (!guard.ok) return nullptr;
    return parse_if_statement();
}

StmtPtr Parser::parse_while_statement() {
    const Token& keyword = previous();
    ExprPtr condition = parse_expression();
    // The body may be a block, a single bare statement or null, depending on how
    // parse_body_statement read it.
    StmtPtr body = parse_body_statement(keyword.span.start.column);
    return std::make_unique<WhileStmt>(std::move(condition), std::move(body),
                                       merge(keyword.span, previous().span));
}

StmtPtr Parser::parse_for_in_statement() {
    const Token& keyword = previous();
    std::string variable =
        consume(TT::IDENTIFIER, "expected loop variable name after 'for'").lexeme;
    consume(TT::KW_IN, "expected 'in' after loop variable");
    // In `for i in 0..n + 1 { ... }` the iterable is the range from 0 to n + 1, as a range's end
    // takes in the + and stops at the "{".
    ExprPtr iterable = parse_expression();
    StmtPtr body = parse_body_statement(keyword.span.start.column);
    return std::make_unique<ForInStmt>(std::move(variable), std::move(iterable), std::move(body),
                                       merge(keyword.span, previous().span));
}

std::string Parser::parse_module_path(const char* missing_message) {
    // A quoted path is a single token and is not split at dots; an unquoted one is joined from its
    // identifiers, so `a . b` also gives "a.b".
    if (check(TT::STRING_LITERAL)) {
        const Token& literal = advance();
        return literal.string_value.empty() ? literal.lexeme : literal.string_value;
    }
    std::string path = consume(TT::IDENTIFIER, missing_message).lexeme;
    while (match(TT::DOT)) {
        path += '.';
        path += consume(TT::IDENTIFIER, "expected identifier after '.' in module path").lexeme;
    }
    return path;
}

StmtPtr Parser::parse_import_statement() {
    const Token& keyword = previous();
    std::string module = parse_module_path("expected module name after 'import'");
    std::string alias;
    if (match(TT::KW_AS)) alias = consume(TT::IDENTIFIER, "expected alias name after 'as'").lexeme;
    match(TT::SEMICOLON);
    // The false and the empty item list mark the whole-module form; parse_from_import_statement
    // passes true with its items. The alias is empty when no `as` was given.
    return std::make_unique<ImportStmt>(std::move(module), std::move(alias),
                                        std::vector<ImportStmt::ImportItem>{}, false,
                                        merge(keyword.span, previous().span));
}

StmtPtr Parser::parse_from_import_statement() {
    const Token& keyword = previous();
    std::string module = parse_module_path("expected module name after 'from'");
    consume(TT::KW_IMPORT, "expected 'import' after module name");
    std::vector<ImportStmt::ImportItem> items;
    do {
        // Keywords are accepted as symbol names, but not as aliases, which become names in this
        // source. The consume is reached only when the token is no name at all, and serves to
        // report that.
        const Token& symbol = is_name(peek().type)
                                  ? advance()
                                  : consume(TT::IDENTIFIER, "expected symbol name to import");
        // The alias starts as the symbol's own name, so `import a, b as c` gives the pairs a/a and
        // b/c.
        ImportStmt::ImportItem item{symbol.lexeme, symbol.lexeme};
        if (match(TT::KW_AS))
            item.alias = consume(TT::IDENTIFIER, "expected alias name after 'as'").lexeme;
        items.push_back(std::move(item));
    } while (match(TT::COMMA));
    match(TT::SEMICOLON);
    return std::make_unique<ImportStmt>(std::move(module), "", std::move(items), true,
                                        merge(keyword.span, previous().span));
}

StmtPtr Parser::parse_export_statement() {
    const Token& keyword = previous();
    // Goes back through parse_statement, so any kind of statement is taken and repeated `export
    // export ...` counts against the nesting limit.
    StmtPtr declaration = parse_statement();
    if (!declaration) {
        error("expected declaration after 'export'", merge(keyword.span, previous().span));
        return nullptr;
    }
    SourceSpan span = merge(keyword.span, declaration->span);
    return std::make_unique<ExportStmt>(std::move(declaration), std::move(span));
}

// --- blocks and colon bodies ---

std::unique_ptr<BlockStmt> Parser::parse_block_statement() {
    const Token& first = peek();
    consume(TT::LEFT_BRACE, "expected '{' before block");
    std::vector<StmtPtr> statements;
    // Each round consumes at least one token, by the statement or by synchronize. At the end of
    // input the loop stops as well and the missing "}" is reported below.
    while (!check(TT::RIGHT_BRACE) && !is_at_end()) {
        if (StmtPtr statement = parse_statement())
            statements.push_back(std::move(statement));
        else
            synchronize();
    }
    consume(TT::RIGHT_BRACE, "expected '}' after block");
    return std::make_unique<BlockStmt>(std::move(statements), merge(first.span, previous().span));
}

// The body of if, elif, else, while and for-in: braces, one statement on the colon's line, or
// the run of following statements that start right of the header keyword.
StmtPtr Parser::parse_body_statement(uint64_t header_column) {
    if (check(TT::LEFT_BRACE)) return parse_block_statement();
    if (!match(TT::COLON)) {
        // This cannot succeed, since "{" was ruled out above; it records the error, and the block
        // rule then carries on with the statements that follow.
        consume(TT::LEFT_BRACE, "expected '{' or ':' before block");
        return parse_block_statement();
    }
    const Token& colon = previous();
    if (!is_at_end()) {
        // Tested before the line, so `: {` opens a block wherever the brace stands, and a body
        // after ":" cannot start with an object literal.
        if (check(TT::LEFT_BRACE)) return parse_block_statement();
        // Takes exactly one statement: in `if a: b; c` the c is outside the if.
        if (peek().span.start.line == colon.span.start.line) return parse_statement();
    }
    // The body has to start at least one column right of the header: for an `if` in column 5 that
    // is column 6. The max treats a column of 0 as 1.
    const uint64_t min_first_column = std::max<uint64_t>(header_column, 1) + 1;
    std::vector<StmtPtr> run = parse_indented_run(min_first_column, true);
    // A single statement is returned bare, so code that handles bodies must not expect a
    // BlockStmt. An empty run gives an empty block without an error.
    if (run.size() == 1) return std::move(run.front());
    return std::make_unique<BlockStmt>(std::move(run), merge(colon.span, previous().span));
}

// Statements whose first tokens start at or right of the first one's column, which itself must
// be at least `min_first_column`. Ends at the end of input, "}", a null statement and, for the
// bodies of if, while and for-in, at "elif" or "else".
std::vector<StmtPtr> Parser::parse_indented_run(uint64_t min_first_column, bool ends_at_else) {
    std::vector<StmtPtr> statements;
    // Zero means "not set yet". No accepted column can be 0, as both callers pass a minimum of 2
    // or more.
    uint64_t first_column = 0;
    while (!is_at_end() && !check(TT::RIGHT_BRACE)) {
        if (ends_at_else && (check(TT::KW_ELIF) || check(TT::KW_ELSE))) break;
        const uint64_t column = peek().span.start.column;
        // The first statement fixes the column for the rest. Under a header in column 1,
        // statements in columns 5, 5 and 7 belong to the run and one in column 3 ends it. Lines
        // are not compared, so a second statement on the same line belongs too.
        if (column < (first_column == 0 ? min_first_column : first_column)) break;
        if (first_column == 0) first_column = column;
        StmtPtr statement = parse_statement();
        // Ends the run without synchronizing; the tokens that are left are read by whichever rule
        // comes next.
        if (!statement) break;
        statements.push_back(std::move(statement));
    }
    return statements;
}

// --- functions and lambdas ---

StmtPtr Parser::parse_fn_declaration() {
    const Token& keyword = previous();
    std::string name = consume(TT::IDENTIFIER, "expected function name after 'fn'").lexeme;
    consume(TT::LEFT_PAREN, "expected '(' after function name");
    std::vector<FnDeclStmt::Parameter> params;
    // Only an immediate ")" means no parameters; after a comma another name is required.
    if (!check(TT::RIGHT_PAREN)) {
        do {
            FnDeclStmt::Parameter param;
            param.name = consume(TT::IDENTIFIER, "expected parameter name").lexeme;
            if (match(TT::COLON)) param.type_annotation = parse_type_annotation();
            params.push_back(std::move(param));
        } while (match(TT::COMMA));
    }
    consume(TT::RIGHT_PAREN, "expected ')' after parameter list");
    std::string return_type;
    if (match(TT::ARROW)) return_type = parse_type_annotation();

    std::unique_ptr<BlockStmt> body;
    ExprPtr expr_body;
    // Either expr_body or body is filled, never both. After `=>` a "{" starts an object literal,
    // not a block.
    if (match(TT::FAT_ARROW)) {
        expr_body = parse_expression();
        match(TT::SEMICOLON);
    } else if (check(TT::LEFT_BRACE) || !match(TT::COLON)) {
        // Reached with "{" or with neither "{" nor ":"; in the second case the block rule reports
        // the missing brace.
        body = parse_block_statement();
    } else {
        // The ":" has just been consumed by the condition above, and the callee reads it back with
        // previous().
        body = parse_fn_colon_body(keyword);
    }
    return std::make_unique<FnDeclStmt>(std::move(name), std::move(params), std::move(return_type),
                                        std::move(body), std::move(expr_body),
                                        merge(keyword.span, previous().span));
}

// After a function's ":": braces, one statement on the colon's line, or the run of statements
// that start in column 2 or further right; always a block.
std::unique_ptr<BlockStmt> Parser::parse_fn_colon_body(const Token& keyword) {
    // A function body is measured against this column, not against the "fn".
    constexpr uint64_t kFunctionBodyColumn = 2;
    const Token& colon = previous();
    std::vector<StmtPtr> statements;
    if (check(TT::LEFT_BRACE)) return parse_block_statement();
    if (!is_at_end() && peek().span.start.line == colon.span.start.line) {
        // Unlike parse_body_statement, one statement is wrapped as well, and a failed one leaves
        // the block empty, so the declaration gets a block in each case.
        if (StmtPtr statement = parse_statement()) statements.push_back(std::move(statement));
    } else {
        statements = parse_indented_run(kFunctionBodyColumn, false);
    }
    return std::make_unique<BlockStmt>(std::move(statements), merge(keyword.span, previous().span));
}

ExprPtr Parser::parse_lambda() {
    const Token& keyword = previous();
    consume(TT::LEFT_PAREN, "expected '(' after 'fn' for lambda");
    std::vector<std::string> params;
    if (!check(TT::RIGHT_PAREN)) {
        do {
            // Parameters are bare names; a type annotation, which fn declarations allow, is an
            // error here.
            params.push_back(consume(TT::IDENTIFIER, "expected parameter name").lexeme);
        } while (match(TT::COMMA));
    }
    consume(TT::RIGHT_PAREN, "expected ')' after lambda parameter list");
    ExprPtr body_expr;
    std::unique_ptr<BlockStmt> body_block;
    if (match(TT::FAT_ARROW)) {
        // The body reaches as far as an expression can: in `fn(x) => x |> f` the pipe belongs to
        // the body. `fn(x) => {a: 1}` yields an object.
        body_expr = parse_expression();
    } else if (match(TT::COLON) && !check(TT::LEFT_BRACE)) {
        body_expr = parse_expression();
    } else {
        // Covers both `fn(x) { ... }` and `fn(x): { ... }`; in the second form the condition above
        // has already consumed the ":".
        body_block = parse_block_statement();
    }
    return std::make_unique<LambdaExpr>(std::move(params), std::move(body_expr),
                                        std::move(body_block), merge(keyword.span, previous().span));
}

// --- expressions ---

ExprPtr Parser::parse_expression() {
    // Parentheses, arguments, literals' elements and lambda bodies all come back through here, so
    // this one guard bounds their nesting.
    RecursionGuard guard(*this);
    if (!guard.ok) return nullptr;
    return parse_assignment();
}

ExprPtr Parser::parse_assignment() {
    ExprPtr left = parse_infix(kPipe);
    if (!is_assignment_operator(peek().type)) return left;
    const TokenType op = advance().type;
    RecursionGuard guard(*this);  // a = b = c ... recurses here
    if (!guard.ok) return nullptr;
    // Recursing on the right side makes assignment right-associative: `a = b = c` is a = (b = c).
    ExprPtr value = parse_assignment();
    // The failed side has already recorded its error, so no second one is added.
    if (!left || !value) return nullptr;
    SourceSpan span = merge(left->span, value->span);
    if (auto* identifier = dynamic_cast<IdentifierExpr*>(left.get()))
        return std::make_unique<AssignExpr>(std::move(identifier->name), nullptr, op,
                                            std::move(value), std::move(span));
    // Member access also builds an IndexExpr, so `a.b = 1` and `a[0] = 1` both arrive here. A
    // slice is a different node and is refused below.
    if (dynamic_cast<IndexExpr*>(left.get()))
        return std::make_unique<AssignExpr>("", std::move(left), op, std::move(value),
                                            std::move(span));
    error("invalid target for assignment", left->span);
    // The value is dropped and the left side stands for the whole expression, so the statement
    // survives the error.
    return left;
}

// The infix levels, parsed by precedence climbing: one call per operand instead of one per
// level. It keeps the level-by-level outcome after errors: after an operator whose left or
// right operand failed (null), only looser operators are read, as each level's loop would end
// there; the failed side is dropped. Each node built nests the tree one level deeper without
// recursing, so the loop deepens its guard per node.
ExprPtr Parser::parse_infix(int min_level) {
    // For `a + b * c == d`: a is read, then "+" at level 7 asks for a right side at level 8 or
    // tighter, which yields b * c and stops at "==", level 4. The sum becomes left, and "==" is
    // read by the same loop.
    ExprPtr left = parse_unary();
    RecursionGuard chain(*this, 0);
    int ceiling = kPower;  // the tightest level still readable
    for (;;) {
        const int level = infix_level(peek().type);
        if (level < min_level || level > ceiling) return left;
        const TokenType op = advance().type;
        if (!chain.deepen()) return nullptr;
        if (level == kRange) {
            left = finish_range(std::move(left));
            // A range cannot be followed by another range operator at this level: in `1..2..3` the
            // second ".." is left unread. Looser operators still apply, so `a..b < c` compares the
            // range with c.
            ceiling = kRange - 1;
            continue;
        }
        // One level tighter than the operator, so an equal one is left to this loop: `a - b - c`
        // is (a - b) - c. The same holds for powers: `2 ** 3 ** 2` is (2 ** 3) ** 2, where level
        // 10 fits no operator and the right side is a single unary expression.
        ExprPtr right = parse_infix(level + 1);
        if (!left || !right) {
            ceiling = level - 1;
            continue;
        }
        SourceSpan span = merge(left->span, right->span);
        if (op == TT::PIPE_GREATER)
            left = std::make_unique<PipeExpr>(std::move(left), std::move(right), std::move(span));
        else
            left = std::make_unique<BinaryExpr>(std::move(left), op, std::move(right),
                                                std::move(span));
        ceiling = level;
    }
}

// After ".." or "..=": the end is a term, absent before a closing token; null without a start.
ExprPtr Parser::finish_range(ExprPtr start) {
    // Must be read before the end is parsed, while the operator is still the previous token.
    const bool inclusive = previous().type == TT::DOT_DOT_EQUAL;
    ExprPtr end;
    if (!ends_open_range(peek().type)) end = parse_infix(kTerm);
    // The end has been read even without a start, so its tokens are not met again as a new
    // expression.
    if (!start) return nullptr;
    // Without an end the span covers the start alone and leaves out the operator.
    SourceSpan span = end ? merge(start->span, end->span) : start->span;
    return std::make_unique<RangeExpr>(std::move(start), std::move(end), inclusive,
                                       std::move(span));
}

ExprPtr Parser::parse_unary() {
    if (!is_prefix_operator(peek().type)) return parse_postfix();
    const Token& op = advance();
    RecursionGuard guard(*this);  // - - - x ... recurses here
    if (!guard.ok) return nullptr;
    // Suffixes bind tighter than the prefix: `-a.b(1)` negates the result of the call. A negative
    // number is a UnaryExpr over a positive literal.
    ExprPtr operand = parse_unary();
    if (!operand) return nullptr;
    SourceSpan span = merge(op.span, operand->span);
    return std::make_unique<UnaryExpr>(op.type, std::move(operand), std::move(span));
}

// Calls, indexes, slices and member accesses wrap the expression left to right, one tree
// level each, so the chain deepens its guard per suffix.
ExprPtr Parser::parse_postfix() {
    // `a.b(1)[2]` is built from the inside out: the member index on a, then the call, then the
    // index, which takes three levels. Line breaks are not looked at, so a "(" or "[" on the next
    // line still continues the expression.
    ExprPtr expr = parse_primary();
    if (!expr) return nullptr;
    RecursionGuard chain(*this, 0);
    for (;;) {
        if (match(TT::LEFT_PAREN)) {
            if (!chain.deepen()) return nullptr;
            expr = finish_call(std::move(expr));
        } else if (match(TT::LEFT_BRACKET)) {
            if (!chain.deepen()) return nullptr;
            expr = finish_index_or_slice(std::move(expr));
        } else if (match(TT::DOT)) {
            if (!chain.deepen()) return nullptr;
            expr = finish_member_access(std::move(expr));
        } else {
            return expr;
        }
    }
}

ExprPtr Parser::finish_call(ExprPtr callee) {
    if (!callee) return nullptr;
    std::vector<ExprPtr> arguments;
    if (!check(TT::RIGHT_PAREN)) {
        do {
            // A failed argument is left out, so after an error the call can hold fewer arguments
            // than were written. A trailing comma is an error here, unlike in array and object
            // literals.
            if (ExprPtr argument = parse_expression()) arguments.push_back(std::move(argument));
        } while (match(TT::COMMA));
    }
    const Token& close = consume(TT::RIGHT_PAREN, "expected ')' after arguments");
    SourceSpan span = merge(callee->span, close.span);
    return std::make_unique<CallExpr>(std::move(callee), std::move(arguments), std::move(span));
}

// After "[": an index, or a slice with any of start, end and step left out.
ExprPtr Parser::finish_index_or_slice(ExprPtr target) {
    // Null stands for a bound left out, as in `a[1:]` or `a[:]`. The "::" is tested too because it
    // is a token of its own, not two colons.
    auto slice_end = [this]() -> ExprPtr {
        if (check(TT::RIGHT_BRACKET) || check(TT::COLON) || check(TT::COLON_COLON)) return nullptr;
        return parse_expression();
    };
    auto slice_step = [this]() -> ExprPtr {
        return check(TT::RIGHT_BRACKET) ? nullptr : parse_expression();
    };
    ExprPtr start, end, step;
    // `a[::2]` has only a step. The same token after an index, `a[1::2]`, gives a start and a step
    // with no end.
    if (match(TT::COLON_COLON)) {
        step = slice_step();
    } else if (match(TT::COLON)) {
        end = slice_end();
        if (match(TT::COLON)) step = slice_step();
    } else {
        // Whether this is an index or a slice's start is known only from the token after it:
        // `a[1]` makes an IndexExpr, `a[1:3:2]` a SliceExpr with 1, 3 and 2.
        ExprPtr index = parse_expression();
        if (match(TT::COLON_COLON)) {
            start = std::move(index);
            step = slice_step();
        } else if (match(TT::COLON)) {
            start = std::move(index);
            end = slice_end();
            if (match(TT::COLON)) step = slice_step();
        } else {
            consume(TT::RIGHT_BRACKET, "expected ']' after index expression");
            SourceSpan span = merge(target->span, previous().span);
            return std::make_unique<IndexExpr>(std::move(target), std::move(index),
                                               std::move(span));
        }
    }
    consume(TT::RIGHT_BRACKET, "expected ']' after slice");
    SourceSpan span = merge(target->span, previous().span);
    return std::make_unique<SliceExpr>(std::move(target), std::move(start), std::move(end),
                                       std::move(step), std::move(span));
}

// After ".": any identifier or keyword names the member; it becomes a String literal index.
ExprPtr Parser::finish_member_access(ExprPtr target) {
    const Token& name = is_name(peek().type)
                            ? advance()
                            : consume(TT::IDENTIFIER, "expected member name after '.'");
    SourceSpan span = merge(target->span, name.span);
    auto key = std::make_unique<LiteralExpr>(name.lexeme, name.span);
    // `a.b` becomes a["b"]; the final true is what tells it apart from the bracket form built in
    // finish_index_or_slice.
    return std::make_unique<IndexExpr>(std::move(target), std::move(key), std::move(span), true);
}

ExprPtr Parser::parse_primary() {
    // Stays bound to this token after advance(), so its value and span can be read once the cursor
    // has moved on.
    const Token& token = peek();
    switch (token.type) {
        case TT::KW_NULL:
        case TT::KW_NIL:
            advance();
            return std::make_unique<LiteralExpr>(token.span);
        case TT::KW_TRUE:
        case TT::KW_FALSE:
            advance();
            return std::make_unique<LiteralExpr>(token.type == TT::KW_TRUE, token.span);
        case TT::INT_LITERAL:
            advance();
            return std::make_unique<LiteralExpr>(token.int_value, token.span);
        case TT::FLOAT_LITERAL:
            advance();
            return std::make_unique<LiteralExpr>(token.float_value, token.span);
        case TT::STRING_LITERAL:
            advance();
            return std::make_unique<LiteralExpr>(token.string_value, token.span);
        case TT::IDENTIFIER:
            advance();
            return std::make_unique<IdentifierExpr>(token.lexeme, token.span);
        case TT::LEFT_BRACKET: advance(); return parse_array_literal();
        // An object literal, because a "{" that opens a statement or a body has been taken as a
        // block before it gets here.
        case TT::LEFT_BRACE: advance(); return parse_object_literal();
        case TT::KW_FN: advance(); return parse_lambda();
        case TT::LEFT_PAREN: advance(); return parse_parenthesized();
        default:
            error("expected expression, found '" + token.lexeme + "'", token.span);
            advance();
            // A null literal stands in for the bad token, so the rules above go on with a usable
            // node. The token is consumed: in `x = ;` the ";" is reported and skipped, and x is
            // assigned the null literal.
            return std::make_unique<LiteralExpr>(previous().span);
    }
}

// After "(": the inner expression itself, its span widened over the parentheses.
ExprPtr Parser::parse_parenthesized() {
    const Token& open = previous();
    ExprPtr inner = parse_expression();
    const Token& close = consume(TT::RIGHT_PAREN, "expected ')' after expression");
    // No node records the parentheses, so `(a) = 1` assigns to a just as `a = 1` does.
    if (inner) inner->span = SourceSpan{open.span.start, close.span.end, close.span.file};
    return inner;
}

ExprPtr Parser::parse_array_literal() {
    const Token& open = previous();
    std::vector<ExprPtr> elements;
    // Testing for "]" after each comma allows `[]` and a trailing comma, `[1, 2,]`. At the end of
    // input the missing comma ends the loop, so it needs no test of its own.
    while (!check(TT::RIGHT_BRACKET)) {
        if (ExprPtr element = parse_expression()) elements.push_back(std::move(element));
        if (!match(TT::COMMA)) break;
    }
    const Token& close = consume(TT::RIGHT_BRACKET, "expected ']' after array elements");
    return std::make_unique<ArrayExpr>(std::move(elements),
                                       SourceSpan{open.span.start, close.span.end, close.span.file});
}

ExprPtr Parser::parse_object_literal() {
    const Token& open = previous();
    std::vector<ObjectExpr::Entry> entries;
    while (!check(TT::RIGHT_BRACE)) {
        std::string key;
        if (match(TT::STRING_LITERAL)) {
            // The decoded string, where an identifier gives its lexeme: `{"a": 1}` and `{a: 1}`
            // have the same key. Keywords are not accepted as bare keys, although they are after
            // ".".
            key = previous().string_value;
        } else if (match(TT::IDENTIFIER)) {
            key = previous().lexeme;
        } else {
            error("expected string or identifier key in object literal", peek().span);
            // Unlike most errors in the expression rules this gives up the whole literal; the null
            // travels up to the rule that holds it.
            return nullptr;
        }
        consume(TT::COLON, "expected ':' after object key");
        // Entries keep their source order, and repeated keys are not merged or reported here. An
        // entry whose value failed is left out.
        if (ExprPtr value = parse_expression()) entries.emplace_back(std::move(key), std::move(value));
        if (!match(TT::COMMA)) break;
    }
    const Token& close = consume(TT::RIGHT_BRACE, "expected '}' after object literal");
    return std::make_unique<ObjectExpr>(std::move(entries),
                                        SourceSpan{open.span.start, close.span.end, close.span.file});
}

}  // namespace quorvel
