// The tree-walking interpreter: its control-flow signals, the class with its
// entry points (a module's run among them), error operations, visit operations
// and the accessors of the state that the shell and the tests read.
//
// Every visit operation leaves an expression's value in `last_value_`. The
// visits are spread over interpreter.cpp (statements, identifiers, calls),
// expressions.cpp (operators, literals, slices, assignments), methods.cpp
// (indexing and the methods of values), builtins.cpp and
// collection_builtins.cpp (the global functions) and imports.cpp (import and
// export); the forms that nodes take at their first run, and the classifiers that decide
// them, are in tree_forms.h and tree_forms.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/diagnostic.h"
#include "runtime/environment.h"
#include "runtime/interrupt.h"
#include "runtime/scope_cycles.h"
#include "runtime/tree_forms.h"
#include "runtime/value.h"

namespace quorvel {

class ModuleManager;
struct ModuleError;      // stdlib/module.h
struct CompoundRefusal;  // runtime/compound_assignment.h
struct SliceBounds;      // runtime/sequence_slice.h

// Calls (script and native) that may be in progress at once; keeps the native
// stack of a deep script recursion bounded.
inline constexpr uint64_t kMaxCallDepth = 1000;

// Native stack for running scripts: room for kMaxCallDepth nested script calls,
// each several visit frames deep, also in sanitizer builds whose frames are
// several times larger. Reserved address space; pages are touched only when used.
inline constexpr size_t kInterpreterStackBytes = size_t{256} << 20;

// Runs `body` on a thread with a stack of kInterpreterStackBytes and waits for
// it; an exception that leaves `body` is rethrown to the caller.
void run_with_interpreter_stack(const std::function<void()>& body);

// The classes of syntax nodes, in the order of the visit operations: the
// visit, the node and its kind; expressions first, then statements.
#define QUORVEL_EXPR_KINDS(X)                       \
    X(visit_literal, LiteralExpr, Literal)          \
    X(visit_identifier, IdentifierExpr, Identifier) \
    X(visit_unary, UnaryExpr, Unary)                \
    X(visit_binary, BinaryExpr, Binary)             \
    X(visit_call, CallExpr, Call)                   \
    X(visit_index, IndexExpr, Index)                \
    X(visit_slice, SliceExpr, Slice)                \
    X(visit_array, ArrayExpr, Array)                \
    X(visit_object, ObjectExpr, Object)             \
    X(visit_pipe, PipeExpr, Pipe)                   \
    X(visit_assign, AssignExpr, Assign)             \
    X(visit_range, RangeExpr, Range)                \
    X(visit_lambda, LambdaExpr, Lambda)
#define QUORVEL_STMT_KINDS(X)                          \
    X(visit_expr_stmt, ExprStmt, ExprStmt)             \
    X(visit_let_stmt, LetStmt, LetStmt)                \
    X(visit_block_stmt, BlockStmt, BlockStmt)          \
    X(visit_if_stmt, IfStmt, IfStmt)                   \
    X(visit_while_stmt, WhileStmt, WhileStmt)          \
    X(visit_for_in_stmt, ForInStmt, ForInStmt)         \
    X(visit_return_stmt, ReturnStmt, ReturnStmt)       \
    X(visit_break_stmt, BreakStmt, BreakStmt)          \
    X(visit_continue_stmt, ContinueStmt, ContinueStmt) \
    X(visit_fn_decl_stmt, FnDeclStmt, FnDeclStmt)      \
    X(visit_import_stmt, ImportStmt, ImportStmt)       \
    X(visit_export_stmt, ExportStmt, ExportStmt)

// The class of a syntax node, as the dispatch switches name it: the
// frontend's NodeClass under the tree-walker's names.
#define QUORVEL_NODE_KIND_ENUMERATOR(visit, Node, Kind) Kind,
enum class NodeKind : uint8_t {
    QUORVEL_EXPR_KINDS(QUORVEL_NODE_KIND_ENUMERATOR)
        QUORVEL_STMT_KINDS(QUORVEL_NODE_KIND_ENUMERATOR)
};
#undef QUORVEL_NODE_KIND_ENUMERATOR
#define QUORVEL_NODE_KIND_MATCHES(visit, Node, Kind) \
    static_assert(static_cast<uint8_t>(NodeKind::Kind) == static_cast<uint8_t>(NodeClass::Node));
QUORVEL_EXPR_KINDS(QUORVEL_NODE_KIND_MATCHES)
QUORVEL_STMT_KINDS(QUORVEL_NODE_KIND_MATCHES)
#undef QUORVEL_NODE_KIND_MATCHES
inline NodeKind node_kind(const ASTNode& node) {
    return static_cast<NodeKind>(node.node_class);
}
// Whether evaluating `expr` can neither bind nor store: names and literals,
// and operators over them. A binding found before it runs is still in place
// after, holding the same value. Asked on every run of an element access, so
// the answer is kept in the node and read in line.
bool find_no_binding_change(const Expr& expr);
inline bool changes_no_binding(const Expr& expr) {
    if (expr.effect_cache) [[likely]]
        return expr.effect_cache == 2;
    return find_no_binding_change(expr);
}
// The text of an index that is a string literal (`o.name`, `o["name"]`), or null.
inline const std::string* literal_key(const Expr& index) {
    if (node_kind(index) != NodeKind::Literal) return nullptr;
    const auto& literal = static_cast<const LiteralExpr&>(index);
    return literal.kind == LiteralExpr::Kind::String ? &literal.string_value : nullptr;
}

// Scopes kept for reuse: enough for the calls of a recursion to come back to
// without holding much memory.
inline constexpr size_t kRecyclePoolSize = 64;

// Exceptions that carry control flow; deliberately outside the standard
// exception hierarchy. The interpreter itself passes return, break and continue
// as a flag (see `Signal`) and only reports these if other code throws them.
struct ReturnSignal {
    Value value;
};
struct BreakSignal {};
struct ContinueSignal {};

class Interpreter : public ASTVisitor {
  public:
    explicit Interpreter(DiagnosticEngine& diagnostics);
    ~Interpreter() override;
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Runs the top-level statements in order; false at the first failure,
    // which is then recorded in the engine.
    bool execute(const Program& program);
    // Evaluates one expression in the current scope; errors are thrown, not
    // recorded (those of the error operations are recorded by them).
    Value evaluate(const Expr& expr);
    // Evaluates a lone top-level expression (the shell's inputs); a failure is
    // recorded exactly as `execute` records one that ends a statement.
    bool evaluate_recorded(const Expr& expr, Value& result);
    void execute_statement(const Stmt& stmt);
    void execute_block(const std::vector<StmtPtr>& statements, ScopePtr scope);
    Value call_function(const Value& callee, const std::vector<Value>& args,
                        const SourceSpan& call_site);
    // Runs a module's program with `scope` and `file` current, giving the
    // importer's back on every way out; false at the first (recorded) failure.
    bool run_module(const Program& program, ScopePtr scope, const std::string& file);

    // The file whose code runs: imports resolve relative to it.
    const std::string& current_file() const { return current_file_; }
    void set_current_file(std::string file) { current_file_ = std::move(file); }
    // The script's file and its command-line words, as `sys.script` and `sys.args` show them.
    void set_script_arguments(const std::string& script, const std::vector<std::string>& args);
    const ScopePtr& globals() const { return globals_; }
    const ScopePtr& current_scope() const { return environment_; }
    uint64_t call_depth() const { return call_depth_; }
    ModuleManager& module_manager();

    // Error operations: record one diagnostic, then throw RuntimeError.
    [[noreturn]] void runtime_error(const std::string& message, SourceSpan span,
                                    const std::string& hint = "");
    [[noreturn]] void type_error(const std::string& message, SourceSpan span,
                                 const std::string& hint = "");
    [[noreturn]] void name_error(const std::string& message, SourceSpan span,
                                 const std::string& hint = "");
    [[noreturn]] void division_by_zero_error(SourceSpan span, const std::string& hint = "");
    [[noreturn]] void mutability_error(const std::string& message, SourceSpan span,
                                       const std::string& hint = "");
    [[noreturn]] void index_error(const std::string& message, SourceSpan span,
                                  const std::string& hint = "");

    QUORVEL_AST_VISIT_OVERRIDES

    struct MethodSpec;  // methods.cpp

    // Whether nodes take the forms decided at their first run; off, every node runs its
    // general path. Set before the first run; QUORVEL_TREE_FORMS=off gives its default.
    void set_forms(bool on) { forms_ = on; }
    bool forms() const { return forms_; }

  private:
    bool forms_ = true;
    // Pending return, break or continue, checked after every statement.
    enum class Signal : uint8_t { None, Return, Break, Continue };
    // The error operations, in the order of their table (interpreter.cpp).
    enum class ErrorOp : uint8_t { Runtime, Type, Name, DivisionByZero, Mutability, Index };
    // Records the diagnostic of `op` with `message`, then throws `thrown`.
    [[noreturn]] void raise(ErrorOp op, const std::string& message, const std::string& thrown,
                            SourceSpan span, const std::string& hint);
    // imports.cpp: a refusal of the module system, recorded at the script's line; and, for a
    // call whose callee is no function, the refusal when a module lacks that member.
    [[noreturn]] void module_error(const ModuleError& error, const SourceSpan& span);
    [[gnu::cold, gnu::noinline]] void report_missing_member(const Value& receiver,
                                                            const std::string& member,
                                                            const SourceSpan& span);
    // "String has no method 'replace'", with the methods it has, under the code of a missing
    // member (imports.cpp, beside the module's).
    [[noreturn, gnu::cold, gnu::noinline]] void missing_method_error(const Value& receiver,
                                                                     const std::string& method,
                                                                     const SourceSpan& span);

    // Makes the caller's scope current and gives the previous one back on every
    // exit; the caller keeps its scope (swapped, so no reference count changes).
    class ScopeSwap {
      public:
        ScopeSwap(Interpreter& in, ScopePtr& scope) : in_(in), scope_(scope) {
            in_.environment_.swap(scope_);
        }
        ~ScopeSwap() { in_.environment_.swap(scope_); }
        ScopeSwap(const ScopeSwap&) = delete;
        ScopeSwap& operator=(const ScopeSwap&) = delete;

      private:
        Interpreter& in_;
        ScopePtr& scope_;
    };

    // Counts one call in progress for as long as it lives.
    class CallGuard {
      public:
        explicit CallGuard(Interpreter& in) : in_(in) { ++in_.call_depth_; }
        ~CallGuard() { --in_.call_depth_; }
        CallGuard(const CallGuard&) = delete;
        CallGuard& operator=(const CallGuard&) = delete;

      private:
        Interpreter& in_;
    };

    // The names that a body sharing the running scope (BlockStmt::shares_scope) bound
    // there, dropped at the end of each run and on every exit.
    class SharedBindings {
      public:
        explicit SharedBindings(Environment& scope) : scope_(scope), mark_(scope.mark()) {}
        ~SharedBindings() { drop(); }
        SharedBindings(const SharedBindings&) = delete;
        SharedBindings& operator=(const SharedBindings&) = delete;
        void drop() { scope_.drop_to(mark_); }

      private:
        Environment& scope_;
        Environment::Mark mark_;
    };

    // The scope of a loop's iterations, given back to the pool when the loop ends.
    struct IterationScope {
        Interpreter& in;
        ScopePtr scope;
        ~IterationScope() {
            if (scope) in.release_scope(scope);
        }
    };

    // A for-in whose iterations each have a scope of their own, reused when nothing kept it.
    class OwnIterationScopes {
      public:
        OwnIterationScopes(Interpreter& in, const ForInStmt& node)
            : in_(in), node_(node), held_{in, nullptr} {}
        void step(Value item) { in_.run_iteration(node_, held_.scope, std::move(item)); }
        [[gnu::always_inline]] inline void step_int(int64_t i);

      private:
        Interpreter& in_;
        const ForInStmt& node_;
        IterationScope held_;
    };

    // A for-in that binds its variable and its body's names in the running scope
    // (ForInStmt::shares_scope): the body's are dropped after each step, the
    // variable when the loop ends, on every exit.
    class SharedIterations {
      public:
        SharedIterations(Interpreter& in, const ForInStmt& node)
            : in_(in),
              node_(node),
              scope_(*in.environment_),
              base_(scope_.mark()),
              with_variable_(base_) {}
        ~SharedIterations() { scope_.drop_to(base_); }
        SharedIterations(const SharedIterations&) = delete;
        SharedIterations& operator=(const SharedIterations&) = delete;
        [[gnu::always_inline]] inline void step(Value item);
        [[gnu::always_inline]] inline void step_int(int64_t i);

      private:
        [[gnu::always_inline]] inline VariableBinding& variable();
        [[gnu::always_inline]] inline void run_body();

        Interpreter& in_;
        const ForInStmt& node_;
        Environment& scope_;
        Environment::Mark base_;
        Environment::Mark with_variable_;
    };

    // The argument vector of a call that needs one (a native function, a pipe, a
    // method): one per depth of such calls, kept with its storage, emptied on
    // every exit. Each on its own, so that deeper calls leave a shallower one in place.
    class NativeArgs {
      public:
        explicit NativeArgs(Interpreter& in) : in_(in) {
            if (in_.native_args_.size() == in_.native_depth_)
                in_.native_args_.push_back(std::make_unique<std::vector<Value>>());
            args_ = in_.native_args_[in_.native_depth_++].get();
        }
        ~NativeArgs() {
            args_->clear();
            --in_.native_depth_;
        }
        NativeArgs(const NativeArgs&) = delete;
        NativeArgs& operator=(const NativeArgs&) = delete;
        std::vector<Value>& args() { return *args_; }

      private:
        Interpreter& in_;
        std::vector<Value>* args_;
    };

    // The arguments one call pushed on the argument stack, popped on every exit.
    struct ArgumentFrame {
        std::vector<Value>& stack;
        size_t base;
        ~ArgumentFrame() { stack.resize(base); }
    };

    void init_builtins();
    void init_collection_builtins();

    // Call and block scopes are recycled when nothing kept them: a scope that
    // keeps its storage spares the allocations of a call.
    // The scope given back last waits apart from the pool: a call that follows the end of
    // another (a loop's calls, the second call of `f(n - 1) + f(n - 2)`) takes it with one test.
    [[gnu::always_inline]] ScopePtr new_scope(const ScopePtr& parent) {
        ScopePtr scope;
        if (spare_scope_) [[likely]] {
            scope.swap(spare_scope_);
        } else {
            if (scope_pool_.empty()) [[unlikely]]
                return fresh_scope(parent);
            scope.swap(scope_pool_.back());
            scope_pool_.pop_back();
        }
        scope->parent = parent;
        return scope;
    }
    [[gnu::noinline]] static ScopePtr fresh_scope(const ScopePtr& parent) {
        return make_scope(parent);
    }
    void release_scope(ScopePtr& scope) {
        // Held elsewhere (a closure, a child scope): it lives on.
        if (!reusable(scope)) [[unlikely]] {
            scope.reset();
            return;
        }
        scope->clear_bindings();
        scope->parent.reset();
        if (!spare_scope_) [[likely]] {
            spare_scope_.swap(scope);
            return;
        }
        // The spare counts among the scopes kept.
        if (scope_pool_.size() + 1 >= kRecyclePoolSize) {
            scope.reset();
            return;
        }
        scope_pool_.push_back(std::move(scope));
    }

    // Whether nothing but `scope` holds the ending scope, once the cycles
    // between it and the functions made in it are released.
    static bool reusable(ScopePtr& scope) {
        if (scope->hold_count() == 1) [[likely]]
            return true;
        return release_scope_cycles(scope) && scope.use_count() == 1;
    }

    // A node's visit through its kept class: one direct call in place of the
    // two virtual ones of `accept`.
    void run(const Expr& node) {
#define QUORVEL_RUN_CASE(visit, Node, Kind)                 \
    case NodeKind::Kind:                                    \
        Interpreter::visit(static_cast<const Node&>(node)); \
        return;
        switch (node_kind(node)) {
            QUORVEL_EXPR_KINDS(QUORVEL_RUN_CASE)
            default:
                node.accept(*this);
                return;
        }
    }
    // The statements a body runs most are each tested by a branch of their own, ahead of
    // the table of the rest: one jump shared by every statement predicts badly.
    void run(const Stmt& node) {
        const NodeKind kind = node_kind(node);
        if (kind == NodeKind::ExprStmt) {
            Interpreter::visit_expr_stmt(static_cast<const ExprStmt&>(node));
            return;
        }
        run_other_statement(node, kind);
    }
    // run past its test for an expression statement.
    [[gnu::always_inline]] void run_other_statement(const Stmt& node, NodeKind kind) {
        if (kind == NodeKind::IfStmt) {
            Interpreter::visit_if_stmt(static_cast<const IfStmt&>(node));
            return;
        }
        if (kind == NodeKind::ReturnStmt) {
            Interpreter::visit_return_stmt(static_cast<const ReturnStmt&>(node));
            return;
        }
        if (kind == NodeKind::LetStmt) {
            Interpreter::visit_let_stmt(static_cast<const LetStmt&>(node));
            return;
        }
        switch (kind) {
            QUORVEL_STMT_KINDS(QUORVEL_RUN_CASE)
            default:
                node.accept(*this);
                return;
        }
#undef QUORVEL_RUN_CASE
    }
    Value eval(const Expr& expr) {
        run(expr);
        return std::move(last_value_);
    }
    // eval for a value that is kept (an argument, a let's value, a result):
    // a name's value is copied straight from its binding.
    Value value_of(const Expr& expr) {
        NodeKind kind = node_kind(expr);
        if (kind == NodeKind::Identifier) return lookup(static_cast<const IdentifierExpr&>(expr));
        if (kind == NodeKind::Index)
            if (const Value* found = element_in_place(static_cast<const IndexExpr&>(expr)))
                return *found;
        if (kind == NodeKind::Literal) {
            const auto& literal = static_cast<const LiteralExpr&>(expr);
            if (literal.kind != LiteralExpr::Kind::String) return scalar_literal(literal);
        }
        return eval(expr);
    }
    // value_of in line, for a call's arguments: read where it is held and
    // copied, or moved from where it was worked out (peek).
    [[gnu::always_inline]] Value argument_value(const Expr& expr) {
        if (node_kind(expr) == NodeKind::Identifier) [[likely]]
            return lookup(static_cast<const IdentifierExpr&>(expr));
        // Arithmetic over names and numbers (`n - 1`) is worked out where it
        // is, without a visit.
        if (node_kind(expr) == NodeKind::Binary) {
            const Number number = number_of_operation(static_cast<const BinaryExpr&>(expr));
            if (number.kind != Value::Kind::Nil) return value_of_number(number);
        } else if (node_kind(expr) == NodeKind::Literal) {
            // A String literal (`expect(r, "{")`) shares its String, made once, without a visit.
            const auto& literal = static_cast<const LiteralExpr&>(expr);
            if (literal.kind == LiteralExpr::Kind::String) return literal_string(literal);
        }
        const Value& found = peek(expr);
        if (&found == &last_value_) return std::move(last_value_);
        return found;
    }
    void set_scalar(Value::Kind kind, bool b, int64_t i, double d) {
        last_value_.assign_scalar(kind, b, i, d);
    }
    void set_int(int64_t i) { set_scalar(Value::Kind::Int, false, i, 0.0); }
    void set_float(double d) { set_scalar(Value::Kind::Float, false, 0, d); }
    void set_bool(bool b) { set_scalar(Value::Kind::Bool, b, 0, 0.0); }
    void set_nil() {
        set_scalar(Value::Kind::Nil, false, 0, 0.0);
    }
    void run_statements(const std::vector<StmtPtr>& statements);
    // run_statements in line, for the step of a loop, where a call per step shows.
    [[gnu::always_inline]] void run_statements_in_line(const std::vector<StmtPtr>& statements) {
        for (const StmtPtr& stmt : statements) {
            if (!stmt) continue;
            // An expression statement leaves no signal: a call in it settles its own.
            const NodeKind kind = node_kind(*stmt);
            if (kind == NodeKind::ExprStmt) {
                Interpreter::visit_expr_stmt(static_cast<const ExprStmt&>(*stmt));
                continue;
            }
            run_other_statement(*stmt, kind);
            if (signal_ != Signal::None) return;
        }
    }
    // A branch that is a block binding nothing runs its statements straight away.
    [[gnu::always_inline]] void run_branch(const Stmt& branch) {
        if (node_kind(branch) == NodeKind::BlockStmt) {
            const auto& block = static_cast<const BlockStmt&>(branch);
            if (!block.binds_names) {
                run_statements(block.statements);
                return;
            }
        }
        run(branch);
    }
    bool consume_loop_signal();
    // The steps of a for-in, each binding the variable in a scope of the iteration's own
    // (OwnIterationScopes) or in the running scope (SharedIterations): step(item), or
    // step_int(i) for a range's Int.
    template <typename Steps>
    void for_in(const ForInStmt& node, Steps& steps);
    template <typename Steps>
    void for_in_range(const RangeExpr& range, Steps& steps);
    template <typename Steps>
    void for_in_value(const ForInStmt& node, const Value& iterable, Steps& steps);
    void run_iteration(const ForInStmt& node, ScopePtr& scope, Value item);
    void run_iteration_body(const ForInStmt& node, ScopePtr& scope);
    [[gnu::always_inline]] inline void run_for_body(const ForInStmt& node);
    Value call_script_function(const FunctionObject& fn, const Value* args, size_t count,
                               Value* owned_args, const SourceSpan& call_site);
    [[gnu::always_inline]] inline void call_in_place(const CallExpr& node,
                                                     const FunctionObject& fn);
    [[gnu::always_inline]] inline ScopePtr scope_with_arguments(const CallExpr& node,
                                                                const FunctionObject& fn);
    [[gnu::noinline]] void call_other(const CallExpr& node, const Value* named);
    [[gnu::noinline]] void call_by_form(const CallExpr& node);
    [[gnu::always_inline]] inline void run_body(const BlockStmt* body_block, const Expr* body_expr,
                                                ScopePtr& scope);
    void run_call(const FunctionObject& fn, ScopePtr& scope, const SourceSpan& call_site);
    Value pipe_callee(const Expr& callee, const SourceSpan& call_site);
    static void note_direct_parameters(FunctionObject& fn);
    [[gnu::always_inline]] inline Value call_native(const NativeFunctionObject& native,
                                                    const std::vector<Value>& args,
                                                    const SourceSpan& call_site);
    void check_parameter_types(const FunctionObject& fn, const Value* args, size_t count,
                               const SourceSpan& call_site);
    // Inline and free of the error's strings: it is the hottest path there is.
    // A fixed site's binding is always there.
    const Value& lookup(const IdentifierExpr& node) {
        if (node.site.fixed) [[likely]]
            return environment_->fixed_binding(node.site).value;
        const VariableBinding* binding = environment_->find(node.symbol, node.site);
        if (!binding) [[unlikely]]
            unknown_variable(node);
        return binding->value;
    }
    [[noreturn, gnu::cold, gnu::noinline]] void unknown_variable(const IdentifierExpr& node);
    // The value of `expr` for a reader that uses it before anything else
    // runs: a name's value where its binding holds it, anything else
    // evaluated into `last_value_`. Reading a name twice is not observable.
    // A scalar literal's value is made in `scratch_`, which the reader must
    // use (or copy) before it peeks again.
    // An element or field of a variable is read where its container holds it
    // (element_in_place): the reader must not change that container first.
    // A name at a fixed site is read in line; everything else is one call.
    [[gnu::always_inline]] const Value& peek(const Expr& expr) {
        const NodeKind kind = node_kind(expr);
        if (kind == NodeKind::Identifier) [[likely]] {
            const auto& name = static_cast<const IdentifierExpr&>(expr);
            if (name.site.fixed) [[likely]]
                return environment_->fixed_binding(name.site).value;
        } else if (kind == NodeKind::Literal) {
            // `n - 1`, `i < 10`: a scalar operand costs no call.
            const auto& literal = static_cast<const LiteralExpr&>(expr);
            if (literal.kind != LiteralExpr::Kind::String) return scalar_literal(literal);
        } else if (kind != NodeKind::Index) {
            // An operation or a call: nothing to find in place.
            return peek_evaluated(expr);
        }
        return peek_other(expr);
    }
    // What peek leaves to it: a name off a fixed site, a String literal, an access.
    [[gnu::noinline]] const Value& peek_other(const Expr& expr) {
        NodeKind kind = node_kind(expr);
        if (kind == NodeKind::Identifier) return lookup(static_cast<const IdentifierExpr&>(expr));
        if (kind == NodeKind::Index) {
            if (const Value* found = element_in_place(static_cast<const IndexExpr&>(expr)))
                return *found;
        }
        return peek_evaluated(expr);
    }
    const Value& peek_evaluated(const Expr& expr) {
        run(expr);
        return last_value_;
    }
    const Value& scalar_literal(const LiteralExpr& literal) {
        switch (literal.kind) {
            case LiteralExpr::Kind::Int:
                scratch_.assign_scalar(Value::Kind::Int, false, literal.int_value, 0.0);
                break;
            case LiteralExpr::Kind::Float:
                scratch_.assign_scalar(Value::Kind::Float, false, 0, literal.float_value);
                break;
            case LiteralExpr::Kind::Bool:
                scratch_.assign_scalar(Value::Kind::Bool, literal.bool_value, 0, 0.0);
                break;
            default:
                scratch_.assign_scalar(Value::Kind::Nil, false, 0, 0.0);
                break;
        }
        return scratch_;
    }
    // scalar_literal's value made in `target`, for a store into an element. Written apart from
    // it: built on it, scalar_literal is taken in line by readers (visit_if_stmt) that keep it
    // out of line now, and grow.
    static void make_scalar_literal(Value& target, const LiteralExpr& literal) {
        switch (literal.kind) {
            case LiteralExpr::Kind::Int:
                target.assign_scalar(Value::Kind::Int, false, literal.int_value, 0.0);
                return;
            case LiteralExpr::Kind::Float:
                target.assign_scalar(Value::Kind::Float, false, 0, literal.float_value);
                return;
            case LiteralExpr::Kind::Bool:
                target.assign_scalar(Value::Kind::Bool, literal.bool_value, 0, 0.0);
                return;
            default:
                target.assign_scalar(Value::Kind::Nil, false, 0, 0.0);
                return;
        }
    }
    void check_native_arity(const std::string& name, int arity, size_t count,
                            const SourceSpan& call_site) {
        if (arity >= 0 && static_cast<size_t>(arity) != count) [[unlikely]]
            native_arity_error(name, arity, count, call_site);
    }
    [[noreturn, gnu::cold, gnu::noinline]] void native_arity_error(const std::string& name,
                                                                   int arity, size_t count,
                                                                   const SourceSpan& call_site);
    void enter_call(const SourceSpan& call_site) {
        if (call_depth_ >= kMaxCallDepth) [[unlikely]]
            call_depth_exceeded(call_site);
        if (interrupt_requested()) [[unlikely]]
            stop_for_interrupt(call_site);
    }
    [[noreturn, gnu::cold, gnu::noinline]] void call_depth_exceeded(const SourceSpan& call_site);
    void record_stray_signal(const char* message);
    // One top-level step, with the top level's rule for recording failures.
    bool run_recorded(const std::function<void()>& step, const SourceSpan& span);

    // expressions.cpp
    // tree_forms.cpp: the classifiers, each General with the forms off.
    AssignForm form_of_assignment(const AssignExpr& node) const;
    LetForm form_of_let(const LetStmt& node) const;
    TestForm form_of_test(const BinaryExpr& test) const;
    ReadForm form_of_read(const IndexExpr& access) const;
    CallForm form_of_call(const CallExpr& call);
    OperationForm form_of_operation(const BinaryExpr& operation) const;
    SliceForm form_of_slice(const SliceExpr& slice) const;
    // The general paths that the forms fall back on.
    [[gnu::noinline]] void assign_general(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] void call_general(const CallExpr& node);
    [[gnu::noinline]] void binary_general(const BinaryExpr& node);
    // The first run of a node: its form decided, then run.
    [[gnu::noinline]] const Value* read_first(const IndexExpr& node);
    [[gnu::noinline]] void call_first(const CallExpr& node);
    [[gnu::noinline]] void binary_first(const BinaryExpr& node);
    [[gnu::noinline]] void bind_let_value(const LetStmt& node);
    [[gnu::noinline]] void bind_let_evaluated(const LetStmt& node);
    void define_let(const LetStmt& node, Value&& value);
    void assign(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] void assign_first(const AssignExpr& node, bool keep_result);
    void assign_to_name(const AssignExpr& node, Value&& value, bool keep_result);
    // The ordinary assignment to a name: its value evaluated, then stored.
    [[gnu::noinline]] void assign_value_to_name(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] void step_name(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] void step_name_by_int(const AssignExpr& node, bool keep_result);
    [[gnu::cold, gnu::noinline]] void step_name_other(const AssignExpr& node, bool keep_result);
    [[gnu::always_inline]] inline bool step_name_in_place(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] bool append_literal_in_place(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] VariableBinding* new_assignment_target(const AssignExpr& node);
    bool holds(const Expr& condition);
    bool truth_of(const Expr& condition);
    [[gnu::noinline]] bool logical_truth(const BinaryExpr& test);
    [[gnu::noinline]] bool truth_of_operand(const UnaryExpr& negation);
    // The outcome of a comparison (is_comparison) of values read where they are (0 or 1),
    // or kUndecided when it needs the ordinary visit.
    static constexpr int kUndecided = 2;
    int compared_in_place(const BinaryExpr& test);
    // Whether `op` is one of the comparisons (==, !=, <, <=, >, >=) that numbers read in
    // place decide.
    static constexpr bool is_comparison(TokenType op) {
        switch (op) {
            case TokenType::EQUAL_EQUAL:
            case TokenType::BANG_EQUAL:
            case TokenType::LESS:
            case TokenType::LESS_EQUAL:
            case TokenType::GREATER:
            case TokenType::GREATER_EQUAL:
                return true;
            default:
                return false;
        }
    }
    // The comparison `op` (==, !=, <, <=, >, >=) of two numbers of one type. > and >= are the
    // negations of <= and <, so that a NaN is greater, as the general rules of values have them;
    // for Ints that is the same as > and >=.
    template <typename N>
    [[gnu::always_inline]] static bool number_comparison(TokenType op, N a, N b) {
        switch (op) {
            case TokenType::EQUAL_EQUAL:
                return a == b;
            case TokenType::BANG_EQUAL:
                return a != b;
            case TokenType::LESS:
                return a < b;
            case TokenType::LESS_EQUAL:
                return a <= b;
            case TokenType::GREATER:
                return !(a <= b);
            default:
                return !(a < b);
        }
    }
    static bool is_nil_literal(const Expr& expr) {
        return node_kind(expr) == NodeKind::Literal &&
               static_cast<const LiteralExpr&>(expr).kind == LiteralExpr::Kind::Nil;
    }
    [[gnu::noinline]] bool first_truth(const BinaryExpr& test);
    [[gnu::noinline]] bool truth_of_operation(const BinaryExpr& test);
    [[gnu::noinline]] bool visited_truth(const BinaryExpr& test);
    // A number read or worked out in place: an Int's or a Float's bits by its kind, or kind
    // Nil for none. Two words, so that it comes back in registers.
    struct Number {
        uint64_t bits;
        Value::Kind kind;
        static Number of_int(int64_t i) { return {static_cast<uint64_t>(i), Value::Kind::Int}; }
        static Number of_float(double d) {
            return {std::bit_cast<uint64_t>(d), Value::Kind::Float};
        }
        static Number none() { return {0, Value::Kind::Nil}; }
        int64_t int_value() const { return static_cast<int64_t>(bits); }
        double float_value() const { return std::bit_cast<double>(bits); }
        double as_double() const {
            return kind == Value::Kind::Int ? static_cast<double>(int_value()) : float_value();
        }
    };
    struct ScalarRead {
        Value::Kind kind;
        int64_t int_value;
        double float_value;
        // Where a String was read (scalar_in_place): the value holding it, or the text of
        // a literal; null for what was not read so.
        const Value* held = nullptr;
        const std::string* literal_text = nullptr;
        const std::string& text() const {
            return literal_text ? *literal_text : held->string_value();
        }
        bool kind_is_number() const {
            return kind == Value::Kind::Int || kind == Value::Kind::Float;
        }
        double as_double() const {
            return kind == Value::Kind::Int ? static_cast<double>(int_value) : float_value;
        }
        Number number() const {
            if (kind == Value::Kind::Int) return Number::of_int(int_value);
            return kind == Value::Kind::Float ? Number::of_float(float_value) : Number::none();
        }
    };
    // With kTexts, a String literal is read too, for the comparisons that decide Strings.
    template <bool kTexts = false>
    [[gnu::always_inline]] inline bool scalar_in_place(const Expr& operand, ScalarRead& read);
    // Nested arithmetic (`2.0 * zr * zi + ci`) worked out without a Value per operator.
    [[gnu::always_inline]] inline Number number_in_place(const Expr& operand);
    Number number_of_operation(const BinaryExpr& operation);
    [[gnu::noinline]] Number number_first(const BinaryExpr& operation);
    static Number arithmetic_of(TokenType op, Number a, Number b);
    [[gnu::noinline]] bool step_number(Value& bound, TokenType op, Number step);
    [[gnu::noinline]] Number operand_number(const Expr& operand);
    [[gnu::noinline]] bool step_by_number(const AssignExpr& node, bool keep_result, Number step);
    [[gnu::noinline]] int compared_over_operations(const BinaryExpr& test);
    [[gnu::always_inline]] inline static int comparison_of(TokenType op, const ScalarRead& left,
                                                           const ScalarRead& right);
    [[gnu::noinline]] int compared_with_text(const BinaryExpr& test, const std::string& left);
    [[gnu::noinline]] void store_number(const AssignExpr& node, bool keep_result);
    static Value value_of_number(Number number) {
        return number.kind == Value::Kind::Int ? Value::make_int(number.int_value())
                                               : Value::make_float(number.float_value());
    }
    void assign_number(Value& target, Number number) {
        if (number.kind == Value::Kind::Int)
            target.assign_scalar(Value::Kind::Int, false, number.int_value(), 0.0);
        else
            target.assign_scalar(Value::Kind::Float, false, 0, number.float_value());
    }
    [[gnu::noinline]] void step_onto_name(const AssignExpr& node, bool keep_result);
    static bool steps_at_fixed_sites(const AssignExpr& node);
    [[gnu::noinline]] void sum_onto_name(const AssignExpr& node, bool keep_result);
    // `found`: x's binding as sum_onto_name found it, or null, valid until the next definition.
    bool append_in_place(const AssignExpr& node, bool keep_result, VariableBinding* found);
    // Whether an assignment is `x = x + e` or `x = x - e`, which append_in_place may store.
    static bool sums_onto_itself(const AssignExpr& node) {
        const auto& sum = static_cast<const BinaryExpr&>(*node.value);
        return (sum.op == TokenType::PLUS || sum.op == TokenType::MINUS) &&
               node_kind(*sum.left) == NodeKind::Identifier &&
               static_cast<const IdentifierExpr&>(*sum.left).symbol == node.symbol;
    }
    [[gnu::noinline]] void store_name_read(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] void store_element_read(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] void store_field_to_name(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] void store_made_element_to_name(const AssignExpr& node, bool keep_result);
    // The binding of the target of `x = e` when x is at a fixed site and mutable, for a store
    // that needs no frame; null otherwise (and for a value that is kept), for the ordinary one.
    VariableBinding* fixed_mutable_target(const AssignExpr& node, bool keep_result) {
        auto& target = const_cast<VariableBinding&>(environment_->fixed_binding(node.site));
        return target.is_mutable && !keep_result ? &target : nullptr;
    }
    [[gnu::always_inline]] inline void step_in_place(const AssignExpr& node, const BinaryExpr& sum,
                                                     Value& bound, bool keep_result);
    bool float_fast_path(TokenType op, double a, double b);
    bool int_fast_path(TokenType op, int64_t left, int64_t right);
    Value binary_operation(TokenType op, const Value& left, const Value& right,
                           const SourceSpan& span);
    [[gnu::noinline]] void other_operands(const BinaryExpr& node, const Value& first);
    // `and`, `&&`, `or`, `||`; the first two are conjunctions.
    static constexpr bool is_logical(TokenType op) {
        return is_conjunction(op) || op == TokenType::KW_OR || op == TokenType::PIPE_PIPE;
    }
    static constexpr bool is_conjunction(TokenType op) {
        return op == TokenType::KW_AND || op == TokenType::AMP_AMP;
    }
    void store_at(const AssignExpr& node, const Value& container, const Value& index, Value&& value,
                  bool keep_result);
    Value compound_operation(TokenType op, const Value& old_value, const Value& value,
                             const SourceSpan& span);
    Value concatenate(const Value& left, const Value& right, const SourceSpan& span);
    // Appends to the String `target` in place, within the limit of a String.
    void append_text(Value& target, const Value& tail, const SourceSpan& span);
    [[gnu::noinline]] void append_bytes(Value& target, std::string_view text,
                                        const SourceSpan& span);
    [[gnu::noinline]] bool grow_in_place(Value& left, const Value& right, const SourceSpan& span);
    Value repeat(const std::string& text, int64_t count, const SourceSpan& span);
    Value modulo(const Value& left, const Value& right, const SourceSpan& span);
    // Raises a refused compound step as the error of its kind.
    [[noreturn]] void refuse(const CompoundRefusal& refusal, const SourceSpan& span);
    // An assignment to an element or field (`a[i] = v`, `o.name += v`), its value included.
    [[gnu::noinline]] void step_field_in_place(const AssignExpr& node, bool keep_result);
    // The key of an assignment target that is a field (`o.name`, `o["name"]`), or null.
    static const std::string* field_key(const Expr& target) {
        if (node_kind(target) != NodeKind::Index) return nullptr;
        const Expr* index = static_cast<const IndexExpr&>(target).index.get();
        return index ? literal_key(*index) : nullptr;
    }
    [[gnu::noinline]] void store_into_index(const AssignExpr& node, bool keep_result);
    // The sequence of a slice (where it is held, else in `kept`) and its bounds, each checked.
    const Value& slice_operands(const SliceExpr& node, Value& kept, SliceBounds& bounds);
    int64_t slice_bound(const Expr& expr, int64_t length, const char* what);
    [[noreturn]] [[gnu::noinline]] [[gnu::cold]] void refuse_slice_bound(const Value& bound,
                                                                         const SourceSpan& span,
                                                                         const char* what);
    [[noreturn]] [[gnu::noinline]] [[gnu::cold]] void refuse_slice_step(const Value& step,
                                                                        const SourceSpan& span);
    // `left + x[a:b]` or `left + [e, ...]` where `left` is an Array that nothing else holds:
    // the slice's or the literal's elements appended to it, into last_value_, without an
    // Array made of them. False, having evaluated nothing, for any other pair.
    [[gnu::noinline]] bool sum_onto_array(Value& left, const Expr& right, const SourceSpan& span);
    bool sum_with_slice(Value& left, const SliceExpr& right, const SourceSpan& span);
    void sum_with_elements(ValueArray& left, const ArrayExpr& right);
    // sequence_expressions.cpp: the String of a literal, made once and shared.
    const Value& literal_string(const LiteralExpr& node);
    [[gnu::noinline]] void remember_record_layout(const ObjectExpr& node, ValueMap& entries);
    Value* stored_in_place(const AssignExpr& node);
    [[gnu::noinline]] Value* nested_slot_in_place(const Expr& target);
    // stored_in_place of an access held by a name at a fixed site, with an index (`a[i]`).
    [[gnu::always_inline]] inline Value* slot_in_place(const IndexExpr& access);
    // Whether an assignment target is an element or field of a name at a fixed site, with an
    // index (`a[i]`, `o.name`): the access that slot_in_place may find.
    static bool held_by_fixed_name(const Expr& target) {
        if (node_kind(target) != NodeKind::Index) return false;
        const auto& access = static_cast<const IndexExpr&>(target);
        const Expr& holder = *access.target;
        return access.index && node_kind(holder) == NodeKind::Identifier &&
               static_cast<const IdentifierExpr&>(holder).site.fixed;
    }
    [[gnu::noinline]] void store_read_in_place(const AssignExpr& node, bool keep_result);
    // Whether an access is an element of a name at an index, both at fixed sites, or at an Int
    // literal (`a[i]`, `a[0]`): the access that element_made_in_place reads.
    static bool element_at_fixed_sites(const Expr& access);
    static bool is_fixed_int_operand(const Expr& operand);
    // The number of an operand that is_fixed_int_operand, calling nothing; false when the
    // name holds anything but an Int.
    [[gnu::always_inline]] bool fixed_int_operand(const Expr& operand, int64_t& out) {
        if (node_kind(operand) == NodeKind::Literal) {
            out = static_cast<const LiteralExpr&>(operand).int_value;
            return true;
        }
        const auto& name = static_cast<const IdentifierExpr&>(operand);
        const Value& held = environment_->fixed_binding(name.site).value;
        if (held.kind != Value::Kind::Int) return false;
        out = held.int_value;
        return true;
    }
    // The element of such an access in an Array, when its elements are made, calling nothing;
    // null for anything else (a negative index among them).
    [[gnu::always_inline]] Value* element_made_in_place(const IndexExpr& access) {
        int64_t at;
        if (!fixed_int_operand(*access.index, at) || at < 0) return nullptr;
        const auto& holder = static_cast<const IdentifierExpr&>(*access.target);
        return environment_->fixed_binding(holder.site)
            .value.made_array_element(static_cast<size_t>(at));
    }
    [[gnu::noinline]] void store_name_to_element(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] void store_literal_to_element(const AssignExpr& node, bool keep_result);
    [[gnu::noinline]] void store_element_to_element(const AssignExpr& node, bool keep_result);
    int64_t range_bound(const Expr* bound, const char* what, const SourceSpan& span);

    // methods.cpp
    static const MethodSpec* find_method(Value::Kind kind, const std::string& name);

  public:
    // The names of the methods of a receiver kind, in the table's order.
    static std::vector<std::string_view> method_names(Value::Kind kind);

  private:
    Value method_value(const MethodSpec& method, const Value& receiver);
    // `member` for the member form `o.name`, which finds an Object's method where no key is.
    Value index_value(const Value& target, const Value& index, const SourceSpan& span, bool member);
    // The method that a call of `x.name` or `x["name"]` runs, or null when it calls a value;
    // `field` is the Object's key of that name, if any.
    static const MethodSpec* called_method(const Value& receiver, const Value* field,
                                           const std::string& name, bool member);
    // methods.cpp: an element or field read where its container holds it, by the access's
    // form (ReadForm); null, having changed nothing, where the form reads nothing or finds
    // nothing, and the access is then read the general way. Kept out of line, so that its
    // readers stay small.
    const Value* element_in_place(const IndexExpr& node);
    // element_in_place with a field of a name at a fixed site (`node.next`)
    // read in line, for the reader that stores it (`x = x.next`).
    [[gnu::always_inline]] const Value* field_in_place(const IndexExpr& node) {
        if (node.form == ReadForm::FieldOfName) {
            const auto& name = static_cast<const IdentifierExpr&>(*node.target);
            const auto& key = static_cast<const LiteralExpr&>(*node.index);
            ValueMap* entries = environment_->fixed_binding(name.site).value.object_value();
            return entries ? entries->find_at(key.string_value, node.site) : nullptr;
        }
        return element_in_place(node);
    }
    // Element `at` of an Array, counted from the end when negative; null for
    // any other value and for a position outside it.
    // Every way but the common one is a call of its own, so that the reader that returns
    // what this finds needs no frame.
    static const Value* element_at(const Value& holder, int64_t at) {
        if (at >= 0) [[likely]]
            return holder.array_element(static_cast<size_t>(at));
        return element_from_end(holder, at);
    }
    [[gnu::noinline]] static const Value* element_from_end(const Value& holder, int64_t at) {
        const int64_t position = at + static_cast<int64_t>(holder.array_size());
        return position >= 0 ? holder.array_element(static_cast<size_t>(position)) : nullptr;
    }
    // element_at, or the one-byte String at `at` of a String (`text[i]`), shared by every
    // reader of that byte.
    static const Value* element_or_byte_at(const Value& holder, int64_t at) {
        if (holder.kind == Value::Kind::Array) [[likely]]
            return element_at(holder, at);
        return holder.kind == Value::Kind::String ? byte_of(holder, at) : nullptr;
    }
    [[gnu::noinline]] static const Value* byte_of(const Value& holder, int64_t at) {
        return byte_at(holder.string_value(), at);
    }
    static const Value* byte_at(const std::string& text, int64_t at) {
        const int64_t size = static_cast<int64_t>(text.size());
        const int64_t position = at < 0 ? at + size : at;
        if (position < 0 || position >= size) return nullptr;
        return &Value::byte_string(text[static_cast<size_t>(position)]);
    }
    // The value of an Object's key (`table[name]`); null for any other value and a missing key.
    static const Value* entry_at(const Value& holder, std::string_view key) {
        ValueMap* entries = holder.object_value();
        if (!entries) return nullptr;
        auto found = entries->find(key);
        return found == entries->end() ? nullptr : &found->second;
    }
    [[gnu::noinline]] const Value* element_in_place_other(const IndexExpr& node);
    // The container that an access reads or stores into, where it is held: a
    // variable's value, or a field or element of one (element_in_place); null
    // for anything else.
    const Value* container_in_place(const Expr& target) {
        NodeKind kind = node_kind(target);
        if (kind == NodeKind::Identifier)
            return &lookup(static_cast<const IdentifierExpr&>(target));
        if (kind == NodeKind::Index) return nested_in_place(static_cast<const IndexExpr&>(target));
        return nullptr;
    }
    // The value of a name known to be at a fixed site, where its binding holds it.
    const Value& peek_fixed_name(const Expr& name) {
        return environment_->fixed_binding(static_cast<const IdentifierExpr&>(name).site).value;
    }
    // The field `o.name` of a name at a fixed site where the site remembers it
    // (ValueMap::remembered_at), calling nothing; null for anything else.
    [[gnu::always_inline]] const Value* remembered_field(const IndexExpr& access) {
        ValueMap* entries = peek_fixed_name(*access.target).object_value();
        return entries ? entries->remembered_at(access.site) : nullptr;
    }
    // The value of a name at a fixed site, where its binding holds it; null for anything else.
    const Value* peek_name_in_place(const Expr& expr) {
        if (node_kind(expr) != NodeKind::Identifier) return nullptr;
        const auto& name = static_cast<const IdentifierExpr&>(expr);
        return name.site.fixed ? &environment_->fixed_binding(name.site).value : nullptr;
    }
    // element_in_place for a container that is itself an element, kept out of
    // the line of the common one-level access.
    [[gnu::noinline]] const Value* nested_in_place(const IndexExpr& target) {
        return element_in_place(target);
    }
    bool try_call_method(const CallExpr& node, const IndexExpr& access);
    // collection_builtins.cpp (str_in_place: builtins.cpp): the rows of the built-in calls, each
    // given the built-in its guard found.
    void push_in_place(const CallExpr& node, const NativeFunctionObject& native);
    void len_in_place(const CallExpr& node, const NativeFunctionObject& native);
    [[gnu::noinline]] Number length_in_place(const CallExpr& node);
    // Whether a call is by the name len, the only one length_in_place measures: asked in line,
    // so that any other call in arithmetic (`d * sqrt(d)`) costs a test and no lookup.
    bool may_be_length(const CallExpr& call) const {
        return node_kind(*call.callee) == NodeKind::Identifier &&
               static_cast<const IdentifierExpr&>(*call.callee).symbol == len_symbol_;
    }
    // Whether `index` is arithmetic that number_of_operation may work out: one that can change
    // no binding, or one with a len(x) among its operands.
    bool arithmetic_in_place(const Expr& index) const {
        if (node_kind(index) != NodeKind::Binary) return false;
        if (changes_no_binding(index)) return true;
        const auto& operation = static_cast<const BinaryExpr&>(index);
        for (const Expr* operand : {operation.left.get(), operation.right.get()})
            if (node_kind(*operand) == NodeKind::Call &&
                may_be_length(static_cast<const CallExpr&>(*operand)))
                return true;
        return false;
    }
    void pop_in_place(const CallExpr& node, const NativeFunctionObject& native);
    void reverse_in_place(const CallExpr& node, const NativeFunctionObject& native);
    [[gnu::cold, gnu::noinline]] void call_checked_with(const CallExpr& node,
                                                        const NativeFunctionObject& native,
                                                        const Value& argument);
    void str_in_place(const CallExpr& node, const NativeFunctionObject& native);
    // The built-in that the name of a call holds, when it is `served` or `also` (of the
    // *_builtin_ below), for the guard of its row; null for anything else.
    const NativeFunctionObject* served_by_name(const CallExpr& node,
                                               const NativeFunctionObject* served,
                                               const NativeFunctionObject* also = nullptr) {
        const Value& named = lookup(static_cast<const IdentifierExpr&>(*node.callee));
        if (named.kind != Value::Kind::NativeFunction) return nullptr;
        const NativeFunctionObject* held = named.native_function_value().get();
        return held == served || held == also ? held : nullptr;
    }
    [[gnu::noinline]] const FunctionObject* field_function_in_place(const CallExpr& node,
                                                                    const IndexExpr& access);

    uint64_t call_depth_ = 0;
    DiagnosticEngine& diagnostics_;
    ScopePtr globals_;
    ScopePtr environment_;
    Value last_value_;
    // Only ever a scalar: where peek makes a literal's value.
    Value scratch_;
    std::string current_file_;
    std::shared_ptr<ModuleManager> module_manager_;
    std::vector<ScopePtr> scope_pool_;
    ScopePtr spare_scope_;
    std::vector<std::unique_ptr<std::vector<Value>>> native_args_;
    // The built-ins that the call forms serve, as the globals were made with them.
    const NativeFunctionObject* push_builtin_ = nullptr;
    const NativeFunctionObject* append_builtin_ = nullptr;
    const NativeFunctionObject* len_builtin_ = nullptr;
    const NativeFunctionObject* pop_builtin_ = nullptr;
    // The name that length_in_place looks up before it measures.
    Symbol len_symbol_ = 0;
    const NativeFunctionObject* str_builtin_ = nullptr;
    const NativeFunctionObject* reverse_builtin_ = nullptr;
    // A hold on each of them for the interpreter's life: a call of one needs no hold of its
    // own, as a script that rebinds the name cannot free it while the call runs.
    std::vector<Value> served_builtins_;
    size_t native_depth_ = 0;
    // The arguments of the script-function calls being made, innermost last.
    std::vector<Value> arg_stack_;
    // The Strings of literals, each made at its first run and then shared, as any copy of a
    // String is (it is copied before any change): a table by the node's address, each entry
    // checked against the node's text, as a later program (the shell's next input) may reuse
    // an address. Enough entries for the literals of a program's inner loops.
    struct LiteralString {
        const LiteralExpr* node = nullptr;
        Value value;
    };
    static constexpr size_t kLiteralStrings = 128;
    std::vector<LiteralString> literal_strings_ = std::vector<LiteralString>(kLiteralStrings);
    // A pending return's value waits in `last_value_`.
    Signal signal_ = Signal::None;
    // Loops of the function being run; at the top level they count up from
    // kTopLevelLoops, so that one test (zero) finds a break or continue outside
    // any loop of a function body (they never leave one), and a call saves one word.
    static constexpr uint32_t kTopLevelLoops = uint32_t{1} << 31;
    uint32_t loop_depth_ = kTopLevelLoops;
};

}  // namespace quorvel
