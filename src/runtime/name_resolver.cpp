// The resolver: a walk over one function's body that keeps a model of the
// scopes the tree-walker will make at each point, in the order it makes them
// and binds their names. Ordered: the model of a scope, what a scope's own
// statements may bind, the walk, the entry points.
//
// A name read where it is run ("now") is fixed by the nearest scope that has
// already bound it; a scope that may have bound it on some path only (an
// unbraced `if c let x = 1`, an import) leaves it checked. A name read inside
// a nested function is read at call time, later: a scope outside that
// function fixes it only when it bound the name before the function was made
// (slots never move), and leaves it checked when it binds it afterwards.
//
// A block or loop body in a function whose names nothing else can see binds them
// in the enclosing scope (BlockStmt::shares_scope): that scope binds none of them,
// and no function made in the enclosing function reads or stores them, so none can
// capture them. The tree-walker drops them at the end of each run, so a read
// before a body's let still finds what it found before the body ran.
#include "runtime/name_resolver.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace quorvel {

namespace {

struct StaticScope {
    // Bound for certain, in slot order.
    std::vector<Symbol> slots;
    // Bound on some path only, or after such a binding (their slots unknown).
    std::vector<Symbol> maybe;
    // Every name the scope's own statements may bind, at any point.
    std::vector<Symbol> later;
    // An import among those statements: it may bind any name.
    bool any_name = false;
    // False once a binding on some path only has run: later slots are unknown.
    bool slots_known = true;
};

bool contains(const std::vector<Symbol>& names, Symbol name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Adds what running `stmt` in a scope may bind there, by the rule of
// BlockStmt::binds_names: a block binds in a scope of its own, or not at all.
void collect_bindings(const Stmt* stmt, StaticScope& scope) {
    if (!stmt) return;
    if (const auto* let = dynamic_cast<const LetStmt*>(stmt)) {
        scope.later.push_back(let->symbol);
    } else if (const auto* fn = dynamic_cast<const FnDeclStmt*>(stmt)) {
        scope.later.push_back(fn->symbol);
    } else if (dynamic_cast<const ImportStmt*>(stmt)) {
        scope.any_name = true;
    } else if (const auto* exported = dynamic_cast<const ExportStmt*>(stmt)) {
        collect_bindings(exported->declaration.get(), scope);
    } else if (const auto* branch = dynamic_cast<const IfStmt*>(stmt)) {
        if (!dynamic_cast<const BlockStmt*>(branch->then_branch.get()))
            collect_bindings(branch->then_branch.get(), scope);
        if (!dynamic_cast<const BlockStmt*>(branch->else_branch.get()))
            collect_bindings(branch->else_branch.get(), scope);
    } else if (const auto* loop = dynamic_cast<const WhileStmt*>(stmt)) {
        if (!dynamic_cast<const BlockStmt*>(loop->body.get()))
            collect_bindings(loop->body.get(), scope);
    }
}

// The walk both passes share: every node's children in the order they run, each name a node
// reads or stores handed to name_used. A pass adds what scopes and functions mean to it.
class ChildWalk : public ASTVisitor {
  public:
    void visit_literal(const LiteralExpr&) override {}
    void visit_identifier(const IdentifierExpr& node) override {
        name_used(node.symbol, node.site);
    }
    void visit_unary(const UnaryExpr& node) override { walk(node.operand.get()); }
    void visit_binary(const BinaryExpr& node) override {
        walk(node.left.get());
        walk(node.right.get());
    }
    void visit_call(const CallExpr& node) override {
        walk(node.callee.get());
        for (const ExprPtr& arg : node.arguments) walk(arg.get());
    }
    void visit_index(const IndexExpr& node) override {
        walk(node.target.get());
        walk(node.index.get());
    }
    void visit_slice(const SliceExpr& node) override {
        walk(node.target.get());
        walk(node.start.get());
        walk(node.end.get());
        walk(node.step.get());
    }
    void visit_array(const ArrayExpr& node) override {
        for (const ExprPtr& element : node.elements) walk(element.get());
    }
    void visit_object(const ObjectExpr& node) override {
        for (const auto& entry : node.entries) walk(entry.second.get());
    }
    void visit_pipe(const PipeExpr& node) override {
        walk(node.input.get());
        walk(node.transform.get());
    }
    void visit_assign(const AssignExpr& node) override {
        walk(node.value.get());
        if (node.target)
            walk(node.target.get());
        else
            name_used(node.symbol, node.site);
    }
    void visit_range(const RangeExpr& node) override {
        walk(node.start.get());
        walk(node.end.get());
    }
    void visit_expr_stmt(const ExprStmt& node) override { walk(node.expression.get()); }
    void visit_return_stmt(const ReturnStmt& node) override { walk(node.value.get()); }
    void visit_break_stmt(const BreakStmt&) override {}
    void visit_continue_stmt(const ContinueStmt&) override {}
    void visit_export_stmt(const ExportStmt& node) override { walk(node.declaration.get()); }

    void walk(const Expr* expr) {
        if (expr) expr->accept(*this);
    }
    void walk(const Stmt* stmt) {
        if (stmt) stmt->accept(*this);
    }
    void walk(const std::vector<StmtPtr>& statements) {
        for (const StmtPtr& stmt : statements) walk(stmt.get());
    }

  protected:
    virtual void name_used(Symbol name, NameSite& site) = 0;
};

// A walk over a function's body for the names read or stored inside the functions made in it
// (at any depth).
class Survey final : public ChildWalk {
  public:
    std::vector<Symbol> read_inside;

    void visit_lambda(const LambdaExpr& node) override {
        function(node.body_block.get(), node.body_expr.get());
    }
    void visit_let_stmt(const LetStmt& node) override { walk(node.initializer.get()); }
    void visit_block_stmt(const BlockStmt& node) override { walk(node.statements); }
    void visit_if_stmt(const IfStmt& node) override {
        walk(node.condition.get());
        walk(node.then_branch.get());
        walk(node.else_branch.get());
    }
    void visit_while_stmt(const WhileStmt& node) override {
        walk(node.condition.get());
        walk(node.body.get());
    }
    void visit_for_in_stmt(const ForInStmt& node) override {
        walk(node.iterable.get());
        walk(node.body.get());
    }
    void visit_fn_decl_stmt(const FnDeclStmt& node) override {
        function(node.body.get(), node.expr_body.get());
    }
    void visit_import_stmt(const ImportStmt&) override {}

  private:
    void function(const BlockStmt* body, const Expr* expr_body) {
        ++depth_;
        walk(body);
        walk(expr_body);
        --depth_;
    }
    void name_used(Symbol name, NameSite&) override {
        if (depth_ > 0 && !contains(read_inside, name)) read_inside.push_back(name);
    }

    uint32_t depth_ = 0;
};

class NameResolver final : public ChildWalk {
  public:
    // A function's call scope and body; the scopes now in the model are its
    // closure's, as they are at the moment the function is made.
    void function(const std::vector<Symbol>& params, const BlockStmt* body, const Expr* expr_body) {
        size_t saved_boundary = boundary_;
        bool saved_conditional = conditional_;
        FunctionFrame& frame = functions_.emplace_back();
        frame.body = body;
        frame.expr_body = expr_body;
        StaticScope& call = push_scope();
        for (Symbol param : params)
            if (!contains(call.slots, param)) call.slots.push_back(param);
        if (body)
            for (const StmtPtr& stmt : body->statements) collect_bindings(stmt.get(), call);
        boundary_ = scopes_.size() - 1;
        conditional_ = false;
        if (body)
            walk(body->statements);
        else
            walk(expr_body);
        scopes_.pop_back();
        functions_.pop_back();
        boundary_ = saved_boundary;
        conditional_ = saved_conditional;
    }

    // A program's statements, run in a scope (the globals, a module's) whose
    // names stay checked: names defined later, by other inputs or imports.
    void top_level(const Program& program) {
        top_level_ = true;
        StaticScope& top = push_scope();
        top.any_name = true;
        top.slots_known = false;
        for (const StmtPtr& stmt : program.statements) walk(stmt.get());
        scopes_.pop_back();
    }

    void visit_lambda(const LambdaExpr& node) override {
        function(node.param_symbols, node.body_block.get(), node.body_expr.get());
        node.names_resolved = true;
    }

    void visit_let_stmt(const LetStmt& node) override {
        walk(node.initializer.get());
        define(node.symbol);
    }
    void visit_block_stmt(const BlockStmt& node) override {
        if (!node.binds_names) {
            walk(node.statements);
            return;
        }
        block_scope(node);
    }
    void visit_if_stmt(const IfStmt& node) override {
        walk(node.condition.get());
        on_some_paths(node.then_branch.get());
        on_some_paths(node.else_branch.get());
    }
    void visit_while_stmt(const WhileStmt& node) override {
        walk(node.condition.get());
        const auto* block = dynamic_cast<const BlockStmt*>(node.body.get());
        if (block && block->binds_names)
            block_scope(*block);
        else
            on_some_paths(node.body.get());
    }
    void visit_for_in_stmt(const ForInStmt& node) override {
        walk(node.iterable.get());
        // A block body runs in the iteration's scope itself, after the variable.
        const auto* block = dynamic_cast<const BlockStmt*>(node.body.get());
        std::vector<const Stmt*> body =
            block ? plain(block->statements) : std::vector<const Stmt*>{node.body.get()};
        auto walk_body = [&] {
            for (const Stmt* stmt : body) walk(stmt);
        };
        node.shares_scope = may_share_scope(body, node.variable_symbol);
        if (node.shares_scope)
            in_enclosing_scope(node.variable_symbol, walk_body);
        else
            in_scope_of(body, node.variable_symbol, walk_body);
    }
    void visit_fn_decl_stmt(const FnDeclStmt& node) override {
        define(node.symbol);
        function(node.param_symbols, node.body.get(), node.expr_body.get());
        node.names_resolved = true;
    }
    void visit_import_stmt(const ImportStmt&) override {
        StaticScope& scope = scopes_.back();
        scope.any_name = true;
        scope.slots_known = false;
    }

  private:
    StaticScope& push_scope() { return scopes_.emplace_back(); }
    static std::vector<const Stmt*> plain(const std::vector<StmtPtr>& statements) {
        std::vector<const Stmt*> out;
        out.reserve(statements.size());
        for (const StmtPtr& stmt : statements) out.push_back(stmt.get());
        return out;
    }

    // Runs `walk_body` with a new scope on top, bound first to `first` (a loop
    // variable) when given, whose own statements are `statements`.
    template <typename Walk>
    void in_scope_of(const std::vector<const Stmt*>& statements, Symbol first, Walk walk_body) {
        bool saved_conditional = conditional_;
        StaticScope& scope = push_scope();
        if (first != kNoSymbol) scope.slots.push_back(first);
        for (const Stmt* stmt : statements) collect_bindings(stmt, scope);
        conditional_ = false;
        walk_body();
        scopes_.pop_back();
        conditional_ = saved_conditional;
    }

    // A block that binds names: in a scope of its own, or in the enclosing one when it may.
    void block_scope(const BlockStmt& block) {
        std::vector<const Stmt*> statements = plain(block.statements);
        auto walk_body = [&] { walk(block.statements); };
        block.shares_scope = may_share_scope(statements, kNoSymbol);
        if (block.shares_scope)
            in_enclosing_scope(kNoSymbol, walk_body);
        else
            in_scope_of(statements, kNoSymbol, walk_body);
    }

    // Whether a body of `statements` (after a loop variable `first`, when given) may bind
    // its names in the current scope, by the rule at the top of this file. It binds them
    // by lets of its own only, so that its names stack above the scope's in a known order.
    bool may_share_scope(const std::vector<const Stmt*>& statements, Symbol first) {
        if (functions_.empty()) return false;
        const StaticScope& scope = scopes_.back();
        if (scope.any_name) return false;
        std::vector<Symbol> names;
        if (first != kNoSymbol) names.push_back(first);
        for (const Stmt* stmt : statements) {
            if (const auto* let = dynamic_cast<const LetStmt*>(stmt)) {
                names.push_back(let->symbol);
                continue;
            }
            StaticScope binds;
            collect_bindings(stmt, binds);
            if (binds.any_name || !binds.later.empty()) return false;
        }
        const std::vector<Symbol>& read_inside = read_inside_functions();
        for (Symbol name : names)
            if (contains(scope.slots, name) || contains(scope.maybe, name) ||
                contains(read_inside, name))
                return false;
        return true;
    }

    // The names read or stored by the functions made in the function being walked.
    const std::vector<Symbol>& read_inside_functions() {
        FunctionFrame& frame = functions_.back();
        if (!frame.surveyed) {
            Survey survey;
            survey.walk(frame.body);
            survey.walk(frame.expr_body);
            frame.read_inside = std::move(survey.read_inside);
            frame.surveyed = true;
        }
        return frame.read_inside;
    }

    // Runs `walk_body` with the current scope taking a body's names (and first the loop
    // variable `first`, when given), which it gives up afterwards.
    template <typename Walk>
    void in_enclosing_scope(Symbol first, Walk walk_body) {
        StaticScope& scope = scopes_.back();
        const size_t slots = scope.slots.size();
        const size_t maybe = scope.maybe.size();
        const bool slots_known = scope.slots_known;
        const bool saved_conditional = conditional_;
        conditional_ = false;
        if (first != kNoSymbol) define(first);
        walk_body();
        scope.slots.resize(slots);
        scope.maybe.resize(maybe);
        scope.slots_known = slots_known;
        conditional_ = saved_conditional;
    }

    // A statement that runs on some paths only, in the current scope unless it is a block.
    void on_some_paths(const Stmt* stmt) {
        bool saved_conditional = conditional_;
        conditional_ = true;
        walk(stmt);
        conditional_ = saved_conditional;
    }

    void define(Symbol name) {
        StaticScope& scope = scopes_.back();
        if (contains(scope.slots, name)) return;  // bound again in the same slot
        if (conditional_ || !scope.slots_known) {
            scope.slots_known = false;
            scope.maybe.push_back(name);
            return;
        }
        scope.slots.push_back(name);
    }

    void name_used(Symbol name, NameSite& site) override { resolve(name, site); }

    void resolve(Symbol name, NameSite& site) {
        // Scopes passed so far that can never bind the name, while all of them can't.
        size_t clear = 0;
        bool all_clear = true;
        site.clear = 0;
        for (size_t at = scopes_.size(); at-- > 0;) {
            const StaticScope& scope = scopes_[at];
            const auto slot = std::find(scope.slots.begin(), scope.slots.end(), name);
            if (slot != scope.slots.end()) {
                site.hops = static_cast<uint32_t>(scopes_.size() - 1 - at);
                site.slot = static_cast<uint32_t>(slot - scope.slots.begin());
                site.fixed = true;
                return;
            }
            // A program's top level: the name is bound there or further out, if anywhere.
            if (at == 0 && top_level_ && all_clear) site.clear = clear_count(clear);
            if (scope.any_name || contains(scope.maybe, name)) return;
            const bool later = contains(scope.later, name);
            // Read at call time, from a function made inside this scope.
            if (at < boundary_ && later) return;
            all_clear = all_clear && !later;
            ++clear;
        }
    }
    static uint16_t clear_count(size_t clear) {
        return clear <= UINT16_MAX ? static_cast<uint16_t>(clear) : 0;
    }

    // A function being walked: its body, and what the functions made in it read (surveyed
    // when a body in it first asks).
    struct FunctionFrame {
        const BlockStmt* body = nullptr;
        const Expr* expr_body = nullptr;
        bool surveyed = false;
        std::vector<Symbol> read_inside;
    };

    // Innermost last; a deque, so that a scope stays put while others are added.
    std::deque<StaticScope> scopes_;
    // The functions being walked, innermost last.
    std::vector<FunctionFrame> functions_;
    // The innermost call scope: scopes below it are read at call time.
    size_t boundary_ = 0;
    // Whether the statement being walked runs on some paths only.
    bool conditional_ = false;
    // Whether the outermost scope is a program's top level (not a function resolved alone,
    // whose closure's scopes are not modelled).
    bool top_level_ = false;
};

}  // namespace

void resolve_names(const Program& program) {
    NameResolver resolver;
    resolver.top_level(program);
}

void resolve_names(const FnDeclStmt& function) {
    NameResolver().function(function.param_symbols, function.body.get(), function.expr_body.get());
    function.names_resolved = true;
}

void resolve_names(const LambdaExpr& function) {
    NameResolver().function(function.param_symbols, function.body_block.get(),
                            function.body_expr.get());
    function.names_resolved = true;
}

}  // namespace quorvel
