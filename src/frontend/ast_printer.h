// ASTPrinter: the indented outline of a syntax tree that the parse command prints, one line
// per node or labelled part, two blanks per nesting level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frontend/ast.h"

namespace quorvel {

class ASTPrinter : public ASTVisitor {
public:
    // "Program:" and the top-level statements one level in.
    std::string print(const Program& program);
    // One node at level 0, without the "Program:" line.
    std::string print(const Stmt& statement);
    std::string print(const Expr& expression);

    void visit_literal(const LiteralExpr& node) override;
    void visit_identifier(const IdentifierExpr& node) override;
    void visit_unary(const UnaryExpr& node) override;
    void visit_binary(const BinaryExpr& node) override;
    void visit_call(const CallExpr& node) override;
    void visit_index(const IndexExpr& node) override;
    void visit_slice(const SliceExpr& node) override;
    void visit_array(const ArrayExpr& node) override;
    void visit_object(const ObjectExpr& node) override;
    void visit_pipe(const PipeExpr& node) override;
    void visit_assign(const AssignExpr& node) override;
    void visit_range(const RangeExpr& node) override;
    void visit_lambda(const LambdaExpr& node) override;
    void visit_expr_stmt(const ExprStmt& node) override;
    void visit_let_stmt(const LetStmt& node) override;
    void visit_block_stmt(const BlockStmt& node) override;
    void visit_if_stmt(const IfStmt& node) override;
    void visit_while_stmt(const WhileStmt& node) override;
    void visit_for_in_stmt(const ForInStmt& node) override;
    void visit_return_stmt(const ReturnStmt& node) override;
    void visit_break_stmt(const BreakStmt& node) override;
    void visit_continue_stmt(const ContinueStmt& node) override;
    void visit_fn_decl_stmt(const FnDeclStmt& node) override;
    void visit_import_stmt(const ImportStmt& node) override;
    void visit_export_stmt(const ExportStmt& node) override;

private:
    void indent();
    // Starts a line at the current level with `text`; the caller ends it with `end_line`.
    void begin_line(std::string_view text);
    void end_line(std::string_view text = {});
    void append_count(uint64_t count);
    // A child one level in; nothing for a null child.
    template <typename Node>
    void child(const Node* node);
    // A label line one level in and its part two levels in; `child` of the part alone.
    template <typename Node>
    void labelled(std::string_view label, const Node* node);

    std::string output_;
    int32_t indent_level_ = 0;
};

}  // namespace quorvel
