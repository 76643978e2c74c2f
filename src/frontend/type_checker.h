// The static type checker: walks a parsed Program without running it, infers a
// Type for every expression and records each type error it can prove.
// Order: scopes (TypeSymbol, TypeEnvironment), then the TypeChecker with its
// entry points, its statement visits and its expression visits.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frontend/ast.h"
#include "frontend/builtins.h"
#include "frontend/diagnostic.h"
#include "frontend/type.h"

namespace quorvel {

struct TypeSymbol {
    std::string name;
    TypePtr type;
    bool is_mutable = false;  // recorded, never tested
};

class TypeEnvironment : public std::enable_shared_from_this<TypeEnvironment> {
  public:
    explicit TypeEnvironment(std::shared_ptr<TypeEnvironment> parent = nullptr);

    void define(const std::string& name, TypePtr type, bool is_mutable);
    // The innermost declaration of the name, or null when no scope holds it.
    TypePtr lookup(const std::string& name) const;

    std::shared_ptr<TypeEnvironment> parent;
    std::unordered_map<std::string, TypeSymbol> symbols;
};

class TypeChecker : public ASTVisitor {
  public:
    explicit TypeChecker(DiagnosticEngine& diagnostics);
    ~TypeChecker() override;

    // Visits every top-level statement; true when the engine holds no error.
    bool check(const Program& program);
    TypePtr infer_expression(const Expr& expr);
    void check_statement(const Stmt& stmt);

  private:
    class ScopeGuard;

    void init_builtins();
    TypePtr infer(const std::unique_ptr<Expr>& expr);
    void check_child(const std::unique_ptr<Stmt>& stmt);
    void check_statements(const std::vector<std::unique_ptr<Stmt>>& statements);
    void declare_functions(const std::vector<std::unique_ptr<Stmt>>& statements);
    TypePtr signature_of(const FnDeclStmt& decl);
    void check_return(const TypePtr& expected, const TypePtr& returned, const SourceSpan& span);
    void check_call_arguments(const CallExpr& call, const Type& callee,
                              const std::vector<TypePtr>& arguments);
    TypePtr infer_elements(const std::vector<const Expr*>& elements, TypePtr start);
    TypePtr binary_result(TokenType op, const TypePtr& left, const TypePtr& right,
                          const SourceSpan& span);
    void error(const std::string& message, const SourceSpan& span, const std::string& help,
               const std::string& code);

    void visit_literal(const LiteralExpr& expr) override;
    void visit_identifier(const IdentifierExpr& expr) override;
    void visit_unary(const UnaryExpr& expr) override;
    void visit_binary(const BinaryExpr& expr) override;
    void visit_call(const CallExpr& expr) override;
    void visit_index(const IndexExpr& expr) override;
    void visit_slice(const SliceExpr& expr) override;
    void visit_array(const ArrayExpr& expr) override;
    void visit_object(const ObjectExpr& expr) override;
    void visit_pipe(const PipeExpr& expr) override;
    void visit_assign(const AssignExpr& expr) override;
    void visit_range(const RangeExpr& expr) override;
    void visit_lambda(const LambdaExpr& expr) override;
    void visit_expr_stmt(const ExprStmt& stmt) override;
    void visit_let_stmt(const LetStmt& stmt) override;
    void visit_block_stmt(const BlockStmt& stmt) override;
    void visit_if_stmt(const IfStmt& stmt) override;
    void visit_while_stmt(const WhileStmt& stmt) override;
    void visit_for_in_stmt(const ForInStmt& stmt) override;
    void visit_return_stmt(const ReturnStmt& stmt) override;
    void visit_break_stmt(const BreakStmt& stmt) override;
    void visit_continue_stmt(const ContinueStmt& stmt) override;
    void visit_fn_decl_stmt(const FnDeclStmt& stmt) override;
    void visit_import_stmt(const ImportStmt& stmt) override;
    void visit_export_stmt(const ExportStmt& stmt) override;

    DiagnosticEngine& diagnostics;
    std::shared_ptr<TypeEnvironment> globals;
    std::shared_ptr<TypeEnvironment> current;
    TypePtr expected_return;
    TypePtr current_type;
    // The row of each built-in's signature, keyed by the signature object so that an alias of
    // a built-in keeps its counts: a call is counted by the row, as a run counts it. The
    // signature is held, so that a name that replaces a built-in's cannot take its address.
    struct BuiltinRow {
        TypePtr signature;
        const BuiltinSpec* row;
    };
    std::unordered_map<const Type*, BuiltinRow> builtin_rows;
    // The call on the right of the pipe being visited: a run passes it the piped value first,
    // so its count has one more argument than it writes.
    const CallExpr* piped_call = nullptr;
    // Signatures made when a block's functions were declared ahead of its statements.
    std::unordered_map<const FnDeclStmt*, TypePtr> hoisted_signatures;
    // Signatures of functions declared without a result annotation: their result shows as void,
    // but their returns are unexamined, so a call of one is Any. Held so no address is reused.
    std::unordered_set<TypePtr> unannotated_results;
};

}  // namespace quorvel
