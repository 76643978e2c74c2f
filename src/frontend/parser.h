// The recursive-descent parser: one token vector in, one syntax tree out, every syntax error
// recorded in a DiagnosticEngine (the parser never throws and never stops at the first error).
// Ordered: limits, the nesting guard, the token cursor and recovery, statement rules, body and
// function rules, expression rules from the loosest level to the tightest.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/diagnostic.h"
#include "frontend/token.h"

namespace quorvel {

class Parser {
public:
    // Most nesting levels active at once: guarded rules (statements, expressions, else-if
    // links, type arguments, prefix operators, assignments) plus the nodes that an operator or
    // postfix chain has wrapped so far. It bounds both the parser's stack and the depth of every
    // tree, so walkers and destructors that recurse once per level stay within the stack.
    static constexpr uint64_t kMaxNestingDepth = 500;
    // parse_program reads no further statement once this many errors are recorded, and an error
    // past them ends the parse: enough to show, and it bounds the work of hostile input.
    static constexpr uint64_t kErrorLimit = 100;

    Parser(std::vector<Token> tokens, DiagnosticEngine& diagnostics);

    // Called once; never null. Read the engine's error_count before using the tree.
    std::unique_ptr<Program> parse_program();

    // Counts nesting levels for the rule that holds it and gives them back when the rule
    // returns. A refused level (past the limit) has been reported; the rule yields null.
    class RecursionGuard {
    public:
        // Holds `levels` levels at once (0 for a chain that deepens as it goes).
        explicit RecursionGuard(Parser& parser, uint64_t levels = 1);
        ~RecursionGuard();
        RecursionGuard(const RecursionGuard&) = delete;
        RecursionGuard& operator=(const RecursionGuard&) = delete;

        // Holds one more level; false (and reported) past the limit.
        bool deepen();

        Parser& parser;
        bool ok = true;

    private:
        uint64_t held_ = 0;
    };

private:
    // --- token cursor; `advance` and `consume` return references into `tokens`, which never
    // changes, instead of copies ---
    const Token& peek() const { return tokens[current]; }
    const Token& previous() const { return tokens[current == 0 ? 0 : current - 1]; }
    bool is_at_end() const { return peek().type == TokenType::END_OF_FILE; }
    const Token& advance();
    bool check(TokenType type) const { return !is_at_end() && peek().type == type; }
    bool match(TokenType type);
    bool match(std::initializer_list<TokenType> types);
    const Token& consume(TokenType type, const char* message, const char* help = "");

    // --- errors and recovery ---
    void record(const std::string& message, const SourceSpan& span, const char* help,
                const char* code);
    void error(const std::string& message, const SourceSpan& span);
    void report_nesting_limit();
    void synchronize();
    std::string parse_type_annotation();

    // --- statements ---
    StmtPtr parse_statement();
    StmtPtr separated(StmtPtr statement);
    StmtPtr parse_let_statement();
    StmtPtr parse_return_statement();
    StmtPtr parse_break_statement();
    StmtPtr parse_continue_statement();
    StmtPtr parse_expression_statement();
    StmtPtr parse_if_statement();
    StmtPtr parse_else_if();
    StmtPtr parse_while_statement();
    StmtPtr parse_for_in_statement();
    StmtPtr parse_import_statement();
    StmtPtr parse_from_import_statement();
    std::string parse_module_path(const char* missing_message);
    StmtPtr parse_export_statement();

    // --- blocks, bodies, functions, lambdas ---
    std::unique_ptr<BlockStmt> parse_block_statement();
    StmtPtr parse_body_statement(uint64_t header_column);
    std::vector<StmtPtr> parse_indented_run(uint64_t min_first_column, bool ends_at_else);
    StmtPtr parse_fn_declaration();
    std::unique_ptr<BlockStmt> parse_fn_colon_body(const Token& keyword);
    ExprPtr parse_lambda();

    // --- expressions ---
    ExprPtr parse_expression();
    ExprPtr parse_assignment();
    // The infix levels from pipe to power, range included, in one precedence-climbing loop.
    ExprPtr parse_infix(int min_level);
    ExprPtr parse_unary();
    ExprPtr parse_postfix();
    ExprPtr parse_primary();
    ExprPtr finish_range(ExprPtr start);
    ExprPtr finish_call(ExprPtr callee);
    ExprPtr finish_index_or_slice(ExprPtr target);
    ExprPtr finish_member_access(ExprPtr target);
    ExprPtr parse_array_literal();
    ExprPtr parse_object_literal();
    ExprPtr parse_parenthesized();

    uint64_t depth = 0;
    std::vector<Token> tokens;
    DiagnosticEngine* diagnostics;
    uint64_t current = 0;
};

}  // namespace quorvel
