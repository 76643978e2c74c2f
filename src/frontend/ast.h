// The syntax tree that the parser builds and every later stage walks, and the visitor
// interface that the walkers implement.
// Ordered: ASTVisitor, the base classes, the 13 expression nodes, the 12 statement nodes,
// Program. Each node owns its children; nodes are built by the parser only and never change
// afterwards. Constructors take the members in order, then the span; a node that names a
// variable also holds the name's interned number (frontend/symbols.h), set by its constructor.
// A tree from a parse that recorded errors may hold nulls where a nested rule built nothing;
// walkers that may see such trees check for them. The parser bounds the nesting depth of
// every tree, so walkers (and the destructors) may recurse once per level.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/access_sites.h"
#include "frontend/diagnostic.h"
#include "frontend/symbols.h"
#include "frontend/token.h"

namespace quorvel {

struct LiteralExpr;
struct IdentifierExpr;
struct UnaryExpr;
struct BinaryExpr;
struct CallExpr;
struct IndexExpr;
struct SliceExpr;
struct ArrayExpr;
struct ObjectExpr;
struct PipeExpr;
struct AssignExpr;
struct RangeExpr;
struct LambdaExpr;
struct ExprStmt;
struct LetStmt;
struct BlockStmt;
struct IfStmt;
struct WhileStmt;
struct ForInStmt;
struct ReturnStmt;
struct BreakStmt;
struct ContinueStmt;
struct FnDeclStmt;
struct ImportStmt;
struct ExportStmt;

// The forms a node takes at its first run in the tree-walker, each a byte that starts as 0
// (not run yet): declared here without their rows, which the tree-walker defines
// (runtime/tree_forms.h), so that a node keeps its form typed.
enum class AssignForm : uint8_t;
enum class LetForm : uint8_t;
enum class TestForm : uint8_t;
enum class ReadForm : uint8_t;
enum class CallForm : uint8_t;
enum class OperationForm : uint8_t;
enum class SliceForm : uint8_t;

// The 25 visit operations with their nodes, in the fixed order.
#define QUORVEL_AST_VISITS(X) \
    X(visit_literal, LiteralExpr) \
    X(visit_identifier, IdentifierExpr) \
    X(visit_unary, UnaryExpr) \
    X(visit_binary, BinaryExpr) \
    X(visit_call, CallExpr) \
    X(visit_index, IndexExpr) \
    X(visit_slice, SliceExpr) \
    X(visit_array, ArrayExpr) \
    X(visit_object, ObjectExpr) \
    X(visit_pipe, PipeExpr) \
    X(visit_assign, AssignExpr) \
    X(visit_range, RangeExpr) \
    X(visit_lambda, LambdaExpr) \
    X(visit_expr_stmt, ExprStmt) \
    X(visit_let_stmt, LetStmt) \
    X(visit_block_stmt, BlockStmt) \
    X(visit_if_stmt, IfStmt) \
    X(visit_while_stmt, WhileStmt) \
    X(visit_for_in_stmt, ForInStmt) \
    X(visit_return_stmt, ReturnStmt) \
    X(visit_break_stmt, BreakStmt) \
    X(visit_continue_stmt, ContinueStmt) \
    X(visit_fn_decl_stmt, FnDeclStmt) \
    X(visit_import_stmt, ImportStmt) \
    X(visit_export_stmt, ExportStmt)

// Declares all 25 operations in a walker class, for the walkers that implement them.
#define QUORVEL_AST_VISIT_OVERRIDES \
    QUORVEL_AST_VISITS(QUORVEL_AST_VISIT_OVERRIDE)
#define QUORVEL_AST_VISIT_OVERRIDE(operation, Node) void operation(const Node& node) override;

// Every tree walker implements all 25 operations, in this order. `accept` calls the one
// operation of its node and nothing else; a walker descends by calling `accept` on children.
class ASTVisitor {
public:
    virtual ~ASTVisitor() = default;

#define QUORVEL_DECLARE_VISIT(operation, Node) virtual void operation(const Node& node) = 0;
    QUORVEL_AST_VISITS(QUORVEL_DECLARE_VISIT)
#undef QUORVEL_DECLARE_VISIT
};

// --- base classes ---

// The class of a node, in the order of QUORVEL_AST_VISITS: set by its
// constructor, so a walker tells it with one load instead of a virtual call.
#define QUORVEL_NODE_CLASS_ENUMERATOR(operation, Node) Node,
enum class NodeClass : uint8_t { QUORVEL_AST_VISITS(QUORVEL_NODE_CLASS_ENUMERATOR) };
#undef QUORVEL_NODE_CLASS_ENUMERATOR

struct ASTNode {
    ASTNode(NodeClass node_class, SourceSpan span)
        : span(std::move(span)), node_class(node_class) {}
    ASTNode(const ASTNode&) = delete;
    ASTNode& operator=(const ASTNode&) = delete;
    virtual ~ASTNode() = default;

    SourceSpan span;
    const NodeClass node_class;
    // The tree-walker's answer to whether running this node can bind or store
    // (0 not asked yet, 1 it can, 2 it cannot), filled when it first asks.
    mutable uint8_t effect_cache = 0;
};

struct Expr : ASTNode {
    using ASTNode::ASTNode;
    virtual void accept(ASTVisitor& visitor) const = 0;
};

struct Stmt : ASTNode {
    using ASTNode::ASTNode;
    virtual void accept(ASTVisitor& visitor) const = 0;
};

using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

// --- expressions ---

// One literal of one kind; the value members of the other kinds stay 0, 0.0, empty, false.
struct LiteralExpr final : Expr {
    enum class Kind { Int = 0, Float = 1, String = 2, Bool = 3, Nil = 4 };

    LiteralExpr(int64_t value, SourceSpan span);
    LiteralExpr(double value, SourceSpan span);
    LiteralExpr(std::string value, SourceSpan span);
    // Without it a string constant would convert to bool and make a Bool literal.
    LiteralExpr(const char* value, SourceSpan span);
    LiteralExpr(bool value, SourceSpan span);
    explicit LiteralExpr(SourceSpan span);  // Nil
    void accept(ASTVisitor& visitor) const override;

    Kind kind;
    int64_t int_value = 0;
    double float_value = 0.0;
    std::string string_value;
    bool bool_value = false;
};

struct IdentifierExpr final : Expr {
    IdentifierExpr(std::string name, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    std::string name;
    Symbol symbol;
    // Filled by the tree-walker's lookups.
    mutable NameSite site;
};

struct UnaryExpr final : Expr {
    UnaryExpr(TokenType op, ExprPtr operand, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    TokenType op;
    ExprPtr operand;
};

// `op` is the operator as written: `and` and `&&` stay distinct.
struct BinaryExpr final : Expr {
    BinaryExpr(ExprPtr left, TokenType op, ExprPtr right, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    ExprPtr left;
    TokenType op;
    // Filled by the tree-walker at the first run: the form of its visit, and of the test when
    // it is a condition.
    mutable OperationForm form{};
    mutable TestForm test_form{};
    ExprPtr right;
};

struct CallExpr final : Expr {
    CallExpr(ExprPtr callee, std::vector<ExprPtr> arguments, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    // Filled by the tree-walker at the first run. First, where it takes no room of its own.
    mutable CallForm form{};
    ExprPtr callee;
    std::vector<ExprPtr> arguments;
};

// Also member access: `a.b` has a String literal "b" as its index and `member` set, since
// `o.keys` may find a method where `o["keys"]` reads a key alone. `index` is null only in
// trees from a parse with errors.
struct IndexExpr final : Expr {
    IndexExpr(ExprPtr target, ExprPtr index, SourceSpan span, bool member = false);
    void accept(ASTVisitor& visitor) const override;

    ExprPtr target;
    ExprPtr index;
    bool member;
    // Filled by the tree-walker at the first read: the form of the read.
    mutable ReadForm form{};
    // Filled by the tree-walker when the index is a literal key.
    mutable FieldSite site;
};

// `start`, `end` and `step` are null when omitted.
struct SliceExpr final : Expr {
    SliceExpr(ExprPtr target, ExprPtr start, ExprPtr end, ExprPtr step, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    // Filled by the tree-walker at the first run. First, where it takes no room of its own.
    mutable SliceForm form{};
    ExprPtr target;
    ExprPtr start;
    ExprPtr end;
    ExprPtr step;
};

struct ArrayExpr final : Expr {
    ArrayExpr(std::vector<ExprPtr> elements, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    std::vector<ExprPtr> elements;
};

// Entries in source order; a repeated key gives a second entry; values are never null.
struct ObjectExpr final : Expr {
    using Entry = std::pair<std::string, ExprPtr>;

    ObjectExpr(std::vector<Entry> entries, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    std::vector<Entry> entries;
    mutable RecordSite site;
};

struct PipeExpr final : Expr {
    PipeExpr(ExprPtr input, ExprPtr transform, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    ExprPtr input;      // left of |>
    ExprPtr transform;  // right of |>
};

// A variable target sets `name` and leaves `target` null; an element or member target sets
// `target` (an IndexExpr) and leaves `name` empty. `op` is one of = += -= *= /= %=.
struct AssignExpr final : Expr {
    AssignExpr(std::string name, ExprPtr target, TokenType op, ExprPtr value, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    std::string name;
    Symbol symbol;
    ExprPtr target;
    TokenType op;
    ExprPtr value;
    // Filled by the tree-walker's stores to a name.
    mutable NameSite site;
    // Filled by the tree-walker at the first run: the form that runs it.
    mutable AssignForm form{};
};

// `end` is null for an open range; `inclusive` for "..=".
struct RangeExpr final : Expr {
    RangeExpr(ExprPtr start, ExprPtr end, bool inclusive, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    ExprPtr start;
    ExprPtr end;
    bool inclusive;
};

// Exactly one of `body_expr` and `body_block` is set.
struct LambdaExpr final : Expr {
    LambdaExpr(std::vector<std::string> params, ExprPtr body_expr,
               std::unique_ptr<BlockStmt> body_block, SourceSpan span);
    ~LambdaExpr() override;  // out of line: BlockStmt is incomplete here
    void accept(ASTVisitor& visitor) const override;

    std::vector<std::string> params;
    std::vector<Symbol> param_symbols;  // one per parameter
    ExprPtr body_expr;
    std::unique_ptr<BlockStmt> body_block;
    // Set by the tree-walker once the names of the body are resolved.
    mutable bool names_resolved = false;
};

// --- statements ---
// A body (if, while, for-in) is any Stmt: a BlockStmt, or the one statement it held.

struct ExprStmt final : Stmt {
    ExprStmt(ExprPtr expression, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    ExprPtr expression;
};

// `type_annotation` is empty when absent; `initializer` is null without "=".
struct LetStmt final : Stmt {
    LetStmt(std::string name, std::string type_annotation, ExprPtr initializer, bool is_mutable,
            SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    std::string name;
    Symbol symbol;
    std::string type_annotation;
    ExprPtr initializer;
    bool is_mutable;
    // Filled by the tree-walker at the first run: the form that binds it.
    mutable LetForm form{};
};

struct BlockStmt final : Stmt {
    BlockStmt(std::vector<StmtPtr> statements, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    std::vector<StmtPtr> statements;
    // Whether running the block may bind a name in its own scope: it holds a let,
    // fn, import or export, directly or as the unbraced body of an if or while.
    bool binds_names;
    // Set by the tree-walker's resolver for a block (or a while's body) in a function whose
    // names nothing outside it can see: they are bound in the enclosing scope instead and
    // dropped at the end of each run, as a scope of the block's own would be.
    mutable bool shares_scope = false;
};

// `else_branch` is null, the else body, or a nested IfStmt for "elif" and "else if".
struct IfStmt final : Stmt {
    IfStmt(ExprPtr condition, StmtPtr then_branch, StmtPtr else_branch, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    ExprPtr condition;
    StmtPtr then_branch;
    StmtPtr else_branch;
};

struct WhileStmt final : Stmt {
    WhileStmt(ExprPtr condition, StmtPtr body, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    ExprPtr condition;
    StmtPtr body;
};

struct ForInStmt final : Stmt {
    ForInStmt(std::string variable, ExprPtr iterable, StmtPtr body, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    std::string variable;
    Symbol variable_symbol;
    ExprPtr iterable;
    StmtPtr body;
    // As BlockStmt::shares_scope, for the variable and the body's names of each iteration.
    mutable bool shares_scope = false;
};

// `value` is null for a bare "return".
struct ReturnStmt final : Stmt {
    ReturnStmt(ExprPtr value, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    ExprPtr value;
};

struct BreakStmt final : Stmt {
    explicit BreakStmt(SourceSpan span);
    void accept(ASTVisitor& visitor) const override;
};

struct ContinueStmt final : Stmt {
    explicit ContinueStmt(SourceSpan span);
    void accept(ASTVisitor& visitor) const override;
};

// Exactly one of `body` and `expr_body` ("=>" bodies) is set; `return_type` is empty when
// absent, as is a parameter's `type_annotation`.
struct FnDeclStmt final : Stmt {
    struct Parameter {
        std::string name;
        std::string type_annotation;
    };

    FnDeclStmt(std::string name, std::vector<Parameter> params, std::string return_type,
               std::unique_ptr<BlockStmt> body, ExprPtr expr_body, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    std::string name;
    Symbol symbol;
    std::vector<Parameter> params;
    std::vector<Symbol> param_symbols;  // one per parameter
    std::string return_type;
    std::unique_ptr<BlockStmt> body;
    ExprPtr expr_body;
    // Set by the tree-walker once the names of the body are resolved.
    mutable bool names_resolved = false;
};

// "import m as a": `module` and `alias`, no items, `is_from` false.
// "from m import x as y, z": `module`, empty alias, one item each, `is_from` true; an item
// without "as" has its own name as alias.
struct ImportStmt final : Stmt {
    struct ImportItem {
        std::string name;
        std::string alias;
    };

    ImportStmt(std::string module, std::string alias, std::vector<ImportItem> items, bool is_from,
               SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    std::string module;
    std::string alias;
    std::vector<ImportItem> items;
    bool is_from;
};

struct ExportStmt final : Stmt {
    ExportStmt(StmtPtr declaration, SourceSpan span);
    void accept(ASTVisitor& visitor) const override;

    StmtPtr declaration;
};

// --- the whole tree ---

// Not a node: no span, not visited. Walkers call `accept` on each statement in order.
struct Program {
    std::vector<StmtPtr> statements;
};

}  // namespace quorvel
