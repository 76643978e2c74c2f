// Constructors of the syntax-tree nodes and their `accept` operations, in header order,
// after the helpers that intern parameter names and tell whether a block binds names.
#include "frontend/ast.h"

namespace quorvel {

namespace {

// The result runs parallel to `names`: entry i is the symbol of name i. Nothing is sorted or
// merged, so a name written twice gets an entry each time, and an empty list gives an empty
// vector.
std::vector<Symbol> intern_all(const std::vector<std::string>& names) {
    std::vector<Symbol> symbols;
    symbols.reserve(names.size());
    for (const std::string& name : names) symbols.push_back(intern_symbol(name));
    return symbols;
}

// The same for the parameters of a declared function. Of each parameter just the name is read, and
// the order is kept, so that a position in the list finds both the parameter and its symbol.
std::vector<Symbol> intern_all(const std::vector<FnDeclStmt::Parameter>& params) {
    std::vector<Symbol> symbols;
    symbols.reserve(params.size());
    for (const FnDeclStmt::Parameter& param : params) symbols.push_back(intern_symbol(param.name));
    return symbols;
}

// Whether running `stmt` in a scope may bind a name there (see BlockStmt::binds_names).
bool may_bind(const Stmt* stmt) {
    // An `if` without an `else` hands its null branch to this function, which must answer false
    // before the casts and member reads below.
    if (!stmt) return false;
    // These four bind by their kind alone: what an import lists or an export wraps is not looked
    // at. A new kind of statement that binds a name in the running scope has to be added here, or
    // a block holding it would report that it binds nothing.
    if (dynamic_cast<const LetStmt*>(stmt) || dynamic_cast<const FnDeclStmt*>(stmt) ||
        dynamic_cast<const ImportStmt*>(stmt) || dynamic_cast<const ExportStmt*>(stmt))
        return true;
    // A branch that is a bare statement counts as part of the surrounding scope. `if (c) let x =
    // 1` gives true through the LetStmt, while `if (c) { let x = 1 }` gives false, since the
    // branch is then a BlockStmt and falls through to the end. An `else if` chain is followed by
    // recursion, one call for each link.
    if (const auto* node = dynamic_cast<const IfStmt*>(stmt))
        return may_bind(node->then_branch.get()) || may_bind(node->else_branch.get());
    if (const auto* node = dynamic_cast<const WhileStmt*>(stmt)) return may_bind(node->body.get());
    // A nested block ends up here whatever it holds, because its own constructor works out
    // `binds_names` for it. So do for-in loops, whose variable and body are not examined, and
    // expression statements.
    return false;
}

// Stops at the first statement that may bind; an empty list gives false.
bool any_binds(const std::vector<StmtPtr>& statements) {
    for (const StmtPtr& stmt : statements)
        if (may_bind(stmt.get())) return true;
    return false;
}

}  // namespace

// --- expressions ---

LiteralExpr::LiteralExpr(int64_t value, SourceSpan span)
    : Expr(NodeClass::LiteralExpr, std::move(span)), kind(Kind::Int), int_value(value) {}
// No overload takes a plain `int`: it converts equally well to int64_t, double and bool, and the
// call is ambiguous. Callers pass the exact type they mean, which also settles `kind`.
LiteralExpr::LiteralExpr(double value, SourceSpan span)
    : Expr(NodeClass::LiteralExpr, std::move(span)), kind(Kind::Float), float_value(value) {}
LiteralExpr::LiteralExpr(std::string value, SourceSpan span)
    : Expr(NodeClass::LiteralExpr, std::move(span)),
      kind(Kind::String),
      string_value(std::move(value)) {}
// Without this overload a quoted C++ string would pick the bool constructor, as pointer to bool is
// a built-in conversion and ranks above the one to std::string. The pointer must not be null,
// since std::string is built from it.
LiteralExpr::LiteralExpr(const char* value, SourceSpan span)
    : LiteralExpr(std::string(value), std::move(span)) {}
LiteralExpr::LiteralExpr(bool value, SourceSpan span)
    : Expr(NodeClass::LiteralExpr, std::move(span)), kind(Kind::Bool), bool_value(value) {}
// Nil carries no value, so this sets `kind` alone. Readers have to look at `kind` before they
// touch a value field.
LiteralExpr::LiteralExpr(SourceSpan span)
    : Expr(NodeClass::LiteralExpr, std::move(span)), kind(Kind::Nil) {}
// Inside this override `*this` has the concrete node type, so a caller holding a plain Expr
// reaches the visitor method for the real class. The other `accept` bodies work the same way, and
// none of them walks into children: that is left to the visitor.
void LiteralExpr::accept(ASTVisitor& visitor) const { visitor.visit_literal(*this); }

// The parameter `name` is moved from by the time the symbol is made, hence `this->name`, which
// reads the member. Members are initialised in the order the class declares them, not in the order
// listed here, so `name` has to stay declared before `symbol`.
IdentifierExpr::IdentifierExpr(std::string name, SourceSpan span)
    : Expr(NodeClass::IdentifierExpr, std::move(span)),
      name(std::move(name)),
      symbol(intern_symbol(this->name)) {}
void IdentifierExpr::accept(ASTVisitor& visitor) const { visitor.visit_identifier(*this); }

UnaryExpr::UnaryExpr(TokenType op, ExprPtr operand, SourceSpan span)
    : Expr(NodeClass::UnaryExpr, std::move(span)), op(op), operand(std::move(operand)) {}
void UnaryExpr::accept(ASTVisitor& visitor) const { visitor.visit_unary(*this); }

BinaryExpr::BinaryExpr(ExprPtr left, TokenType op, ExprPtr right, SourceSpan span)
    : Expr(NodeClass::BinaryExpr, std::move(span)),
      left(std::move(left)),
      op(op),
      right(std::move(right)) {}
void BinaryExpr::accept(ASTVisitor& visitor) const { visitor.visit_binary(*this); }

CallExpr::CallExpr(ExprPtr callee, std::vector<ExprPtr> arguments, SourceSpan span)
    : Expr(NodeClass::CallExpr, std::move(span)),
      callee(std::move(callee)),
      arguments(std::move(arguments)) {}
void CallExpr::accept(ASTVisitor& visitor) const { visitor.visit_call(*this); }

IndexExpr::IndexExpr(ExprPtr target, ExprPtr index, SourceSpan span, bool member)
    : Expr(NodeClass::IndexExpr, std::move(span)),
      target(std::move(target)),
      index(std::move(index)),
      member(member) {}
void IndexExpr::accept(ASTVisitor& visitor) const { visitor.visit_index(*this); }

// No default is filled in for a bound: start, end and step are kept just as the caller passes
// them.
SliceExpr::SliceExpr(ExprPtr target, ExprPtr start, ExprPtr end, ExprPtr step, SourceSpan span)
    : Expr(NodeClass::SliceExpr, std::move(span)),
      target(std::move(target)),
      start(std::move(start)),
      end(std::move(end)),
      step(std::move(step)) {}
void SliceExpr::accept(ASTVisitor& visitor) const { visitor.visit_slice(*this); }

ArrayExpr::ArrayExpr(std::vector<ExprPtr> elements, SourceSpan span)
    : Expr(NodeClass::ArrayExpr, std::move(span)), elements(std::move(elements)) {}
void ArrayExpr::accept(ASTVisitor& visitor) const { visitor.visit_array(*this); }

// Entries keep their given order, and repeated keys are not merged at this point.
ObjectExpr::ObjectExpr(std::vector<Entry> entries, SourceSpan span)
    : Expr(NodeClass::ObjectExpr, std::move(span)), entries(std::move(entries)) {}
void ObjectExpr::accept(ASTVisitor& visitor) const { visitor.visit_object(*this); }

PipeExpr::PipeExpr(ExprPtr input, ExprPtr transform, SourceSpan span)
    : Expr(NodeClass::PipeExpr, std::move(span)),
      input(std::move(input)),
      transform(std::move(transform)) {}
void PipeExpr::accept(ASTVisitor& visitor) const { visitor.visit_pipe(*this); }

// The name is interned whatever `target` holds, even when the name is empty.
AssignExpr::AssignExpr(std::string name, ExprPtr target, TokenType op, ExprPtr value,
                       SourceSpan span)
    : Expr(NodeClass::AssignExpr, std::move(span)),
      name(std::move(name)),
      symbol(intern_symbol(this->name)),
      target(std::move(target)),
      op(op),
      value(std::move(value)) {}
void AssignExpr::accept(ASTVisitor& visitor) const { visitor.visit_assign(*this); }

RangeExpr::RangeExpr(ExprPtr start, ExprPtr end, bool inclusive, SourceSpan span)
    : Expr(NodeClass::RangeExpr, std::move(span)),
      start(std::move(start)),
      end(std::move(end)),
      inclusive(inclusive) {}
void RangeExpr::accept(ASTVisitor& visitor) const { visitor.visit_range(*this); }

// `param_symbols` is built from the member `params`, so it relies on that member being declared
// first; the moved-from parameter would typically give an empty list. Both body forms are stored
// as given, without a check that one of them is set.
LambdaExpr::LambdaExpr(std::vector<std::string> params, ExprPtr body_expr,
                       std::unique_ptr<BlockStmt> body_block, SourceSpan span)
    : Expr(NodeClass::LambdaExpr, std::move(span)),
      params(std::move(params)),
      param_symbols(intern_all(this->params)),
      body_expr(std::move(body_expr)),
      body_block(std::move(body_block)) {}
// Destroying `body_block` needs the full definition of BlockStmt, which is known at this point.
LambdaExpr::~LambdaExpr() = default;
void LambdaExpr::accept(ASTVisitor& visitor) const { visitor.visit_lambda(*this); }

// --- statements ---

ExprStmt::ExprStmt(ExprPtr expression, SourceSpan span)
    : Stmt(NodeClass::ExprStmt, std::move(span)), expression(std::move(expression)) {}
void ExprStmt::accept(ASTVisitor& visitor) const { visitor.visit_expr_stmt(*this); }

LetStmt::LetStmt(std::string name, std::string type_annotation, ExprPtr initializer,
                 bool is_mutable, SourceSpan span)
    : Stmt(NodeClass::LetStmt, std::move(span)),
      name(std::move(name)),
      symbol(intern_symbol(this->name)),
      type_annotation(std::move(type_annotation)),
      initializer(std::move(initializer)),
      is_mutable(is_mutable) {}
void LetStmt::accept(ASTVisitor& visitor) const { visitor.visit_let_stmt(*this); }

// The answer is worked out once, from the member list after the move, so `statements` must be
// declared before `binds_names`. Statements added to a finished node would not update it. For `{
// f(1); { let b = 2 } }` the outer block gets false and the inner one true.
BlockStmt::BlockStmt(std::vector<StmtPtr> statements, SourceSpan span)
    : Stmt(NodeClass::BlockStmt, std::move(span)),
      statements(std::move(statements)),
      binds_names(any_binds(this->statements)) {}
void BlockStmt::accept(ASTVisitor& visitor) const { visitor.visit_block_stmt(*this); }

IfStmt::IfStmt(ExprPtr condition, StmtPtr then_branch, StmtPtr else_branch, SourceSpan span)
    : Stmt(NodeClass::IfStmt, std::move(span)),
      condition(std::move(condition)),
      then_branch(std::move(then_branch)),
      else_branch(std::move(else_branch)) {}
void IfStmt::accept(ASTVisitor& visitor) const { visitor.visit_if_stmt(*this); }

WhileStmt::WhileStmt(ExprPtr condition, StmtPtr body, SourceSpan span)
    : Stmt(NodeClass::WhileStmt, std::move(span)),
      condition(std::move(condition)),
      body(std::move(body)) {}
void WhileStmt::accept(ASTVisitor& visitor) const { visitor.visit_while_stmt(*this); }

ForInStmt::ForInStmt(std::string variable, ExprPtr iterable, StmtPtr body, SourceSpan span)
    : Stmt(NodeClass::ForInStmt, std::move(span)),
      variable(std::move(variable)),
      variable_symbol(intern_symbol(this->variable)),
      iterable(std::move(iterable)),
      body(std::move(body)) {}
void ForInStmt::accept(ASTVisitor& visitor) const { visitor.visit_for_in_stmt(*this); }

ReturnStmt::ReturnStmt(ExprPtr value, SourceSpan span)
    : Stmt(NodeClass::ReturnStmt, std::move(span)), value(std::move(value)) {}
void ReturnStmt::accept(ASTVisitor& visitor) const { visitor.visit_return_stmt(*this); }

BreakStmt::BreakStmt(SourceSpan span) : Stmt(NodeClass::BreakStmt, std::move(span)) {}
void BreakStmt::accept(ASTVisitor& visitor) const { visitor.visit_break_stmt(*this); }

ContinueStmt::ContinueStmt(SourceSpan span) : Stmt(NodeClass::ContinueStmt, std::move(span)) {}
void ContinueStmt::accept(ASTVisitor& visitor) const { visitor.visit_continue_stmt(*this); }

// Three members depend on declaration order here: `symbol` reads `name`, and `param_symbols` reads
// `params`, each through `this->` because the parameters have already been moved from.
FnDeclStmt::FnDeclStmt(std::string name, std::vector<Parameter> params, std::string return_type,
                       std::unique_ptr<BlockStmt> body, ExprPtr expr_body, SourceSpan span)
    : Stmt(NodeClass::FnDeclStmt, std::move(span)),
      name(std::move(name)),
      symbol(intern_symbol(this->name)),
      params(std::move(params)),
      param_symbols(intern_all(this->params)),
      return_type(std::move(return_type)),
      body(std::move(body)),
      expr_body(std::move(expr_body)) {}
void FnDeclStmt::accept(ASTVisitor& visitor) const { visitor.visit_fn_decl_stmt(*this); }

ImportStmt::ImportStmt(std::string module, std::string alias, std::vector<ImportItem> items,
                       bool is_from, SourceSpan span)
    : Stmt(NodeClass::ImportStmt, std::move(span)),
      module(std::move(module)),
      alias(std::move(alias)),
      items(std::move(items)),
      is_from(is_from) {}
void ImportStmt::accept(ASTVisitor& visitor) const { visitor.visit_import_stmt(*this); }

ExportStmt::ExportStmt(StmtPtr declaration, SourceSpan span)
    : Stmt(NodeClass::ExportStmt, std::move(span)), declaration(std::move(declaration)) {}
void ExportStmt::accept(ASTVisitor& visitor) const { visitor.visit_export_stmt(*this); }

}  // namespace quorvel
