// Interpreter core: construction, the top-level entry points, the error
// operations, statements and scopes, identifiers, function values, calls and pipes.
// Ordered: helpers, the interpreter's stack, construction, entry points and scope
// recycling, errors, statements, loops, functions and calls.
#include "runtime/interpreter.h"

#include <pthread.h>

#include <exception>
#include <new>

#include "platform/fast_path_switch.h"
#include "runtime/name_resolver.h"
#include "runtime/native_signature.h"
// The interpreter owns the module manager (a named crossing of the layer order).
#include "stdlib/module.h"

namespace quorvel {

namespace {

// Annotation texts that name a kind; every other text accepts any value.
bool check_type_compat(const Value& value, const std::string& annotation) {
    using Kind = Value::Kind;
    const std::string& a = annotation;
    if (a.empty() || a == "any" || a == "Any") return true;
    if (a == "int" || a == "Int") return value.kind == Kind::Int;
    if (a == "float" || a == "Float") return value.kind == Kind::Float;
    if (a == "number" || a == "Number") return value.is_number();
    if (a == "string" || a == "str" || a == "String") return value.kind == Kind::String;
    if (a == "bool" || a == "Bool") return value.kind == Kind::Bool;
    if (a == "array" || a == "Array" || a == "list") return value.kind == Kind::Array;
    if (a == "object" || a == "Object" || a == "map") return value.kind == Kind::Object;
    if (a == "nil" || a == "null" || a == "void" || a == "None") return value.kind == Kind::Nil;
    return true;
}

RuntimeError recorded_error(RuntimeErrorKind kind, const std::string& message, SourceSpan span,
                            const std::string& hint) {
    RuntimeError error(kind, message, std::move(span), hint);
    error.recorded = true;
    return error;
}

}  // namespace

// --- the interpreter's stack ---------------------------------------------------------

namespace {

struct StackJob {
    const std::function<void()>* body;
    std::exception_ptr error;
};

void* run_stack_job(void* arg) {
    auto* job = static_cast<StackJob*>(arg);
    try {
        (*job->body)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

void run_with_interpreter_stack(const std::function<void()>& body) {
    StackJob job{&body, nullptr};
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0 &&
                   pthread_attr_setstacksize(&attr, kInterpreterStackBytes) == 0 &&
                   pthread_create(&thread, &attr, run_stack_job, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        body();  // no thread to be had: the caller's stack must do
        return;
    }
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

// --- construction -----------------------------------------------------------------

Interpreter::Interpreter(DiagnosticEngine& diagnostics)
    : diagnostics_(diagnostics),
      globals_(make_scope()),
      environment_(globals_),
      module_manager_(std::make_shared<ModuleManager>(diagnostics)) {
    forms_ = fast_paths_enabled(kTreeFormsVariable);
    init_builtins();
}

// A function bound in the scope it closes over keeps that scope alive for
// ever. When the interpreter goes, the bindings of every scope rooted in its
// global scope are dropped, which breaks those cycles.
Interpreter::~Interpreter() {
    std::vector<ScopePtr> scopes;
    Environment::for_each_live([&](Environment& scope) {
        const Environment* root = &scope;
        while (root->parent) root = root->parent.get();
        if (root != globals_.get() || !scope.is_held()) return;
        scopes.push_back(ScopePtr(&scope));
    });
    for (const ScopePtr& scope : scopes) scope->clear_bindings();
}

// --- entry points -------------------------------------------------------------------

void Interpreter::record_stray_signal(const char* message) {
    diagnostics_.error(message, SourceSpan{{1, 1, 0}, {1, 1, 0}, ""}, "", "QV1002");
}

bool Interpreter::execute(const Program& program) {
    // A module run inside a loop or a function starts its own top level.
    uint32_t saved_loops = loop_depth_;
    loop_depth_ = kTopLevelLoops;
    resolve_names(program);
    bool ok = true;
    for (const StmtPtr& stmt : program.statements) {
        if (!stmt) continue;
        ok = run_recorded([&] { run(*stmt); }, stmt->span);
        if (!ok) break;
    }
    loop_depth_ = saved_loops;
    return ok;
}

Value Interpreter::evaluate(const Expr& expr) {
    run(expr);
    return last_value_;
}

bool Interpreter::evaluate_recorded(const Expr& expr, Value& result) {
    return run_recorded([&] { result = evaluate(expr); }, expr.span);
}

bool Interpreter::run_recorded(const std::function<void()>& step, const SourceSpan& span) {
    bool ok = true;
    try {
        step();
    } catch (const RuntimeError& error) {
        if (!error.recorded)
            diagnostics_.error(error.message, error.span, error.hint,
                               error.code ? error.code : "QV100");
        ok = false;
    } catch (const std::bad_alloc&) {
        diagnostics_.error("out of memory", span, "", "QV100");
        ok = false;
    } catch (const ReturnSignal&) {
        signal_ = Signal::Return;
    } catch (const BreakSignal&) {
        signal_ = Signal::Break;
    } catch (const ContinueSignal&) {
        signal_ = Signal::Continue;
    }
    if (signal_ != Signal::None) {
        record_stray_signal(signal_ == Signal::Return  ? "return statement outside function"
                            : signal_ == Signal::Break ? "break statement outside loop"
                                                       : "continue statement outside loop");
        signal_ = Signal::None;
        set_nil();
        ok = false;
    }
    return ok;
}

void Interpreter::execute_statement(const Stmt& stmt) { stmt.accept(*this); }

void Interpreter::execute_block(const std::vector<StmtPtr>& statements, ScopePtr scope) {
    ScopeSwap guard(*this, scope);
    run_statements(statements);
}

void Interpreter::run_statements(const std::vector<StmtPtr>& statements) {
    run_statements_in_line(statements);
}


// --- error operations ------------------------------------------------------------------

namespace {

// One row per error operation: the kind of the error it throws, and the code and
// the hint (when the caller gives none) of the diagnostic it records.
struct ErrorOperation {
    RuntimeErrorKind kind;
    const char* code;
    const char* default_hint;
};

// In the order of Interpreter::ErrorOp.
constexpr ErrorOperation kErrorOperations[] = {
    {RuntimeErrorKind::General, "QV4005", ""},
    {RuntimeErrorKind::TypeError, "QV1003", "ensure operands have compatible types"},
    {RuntimeErrorKind::NameError, "QV1001", "make sure the identifier is declared before use"},
    {RuntimeErrorKind::DivisionByZero, "QV4001", "ensure denominator is non-zero before division"},
    {RuntimeErrorKind::MutabilityError, "QV1003",
     "use 'let mut' to make the variable reassignable"},
    {RuntimeErrorKind::IndexError, "QV4002", "index is out of range for collection"},
};

}  // namespace

void Interpreter::raise(ErrorOp op, const std::string& message, const std::string& thrown,
                        SourceSpan span, const std::string& hint) {
    const ErrorOperation& row = kErrorOperations[static_cast<size_t>(op)];
    diagnostics_.error(message, span, hint.empty() ? row.default_hint : hint, row.code);
    throw recorded_error(row.kind, thrown, std::move(span), hint);
}

void Interpreter::runtime_error(const std::string& message, SourceSpan span,
                                const std::string& hint) {
    raise(ErrorOp::Runtime, message, message, std::move(span), hint);
}

void Interpreter::type_error(const std::string& message, SourceSpan span,
                             const std::string& hint) {
    raise(ErrorOp::Type, message, message, std::move(span), hint);
}

void Interpreter::name_error(const std::string& message, SourceSpan span,
                             const std::string& hint) {
    raise(ErrorOp::Name, message, message, std::move(span), hint);
}

// The diagnostic and the thrown error word it differently.
void Interpreter::division_by_zero_error(SourceSpan span, const std::string& hint) {
    raise(ErrorOp::DivisionByZero, "division by zero", "cannot divide by zero", std::move(span),
          hint);
}

void Interpreter::mutability_error(const std::string& message, SourceSpan span,
                                   const std::string& hint) {
    raise(ErrorOp::Mutability, message, message, std::move(span), hint);
}

void Interpreter::index_error(const std::string& message, SourceSpan span,
                              const std::string& hint) {
    raise(ErrorOp::Index, message, message, std::move(span), hint);
}

// --- statements ------------------------------------------------------------------------

void Interpreter::visit_expr_stmt(const ExprStmt& node) {
    if (node_kind(*node.expression) == NodeKind::Assign)
        assign(static_cast<const AssignExpr&>(*node.expression), false);
    else
        run(*node.expression);
}

// A value read in place is copied into the new binding; a read that finds nothing (another
// kind, a layout the site does not remember, an element not made) leaves it to the ordinary
// evaluation, which reads the same again, which is not observable.
void Interpreter::visit_let_stmt(const LetStmt& node) {
    const LetForm form = node.form;
    const Value* found = nullptr;
    if (form == LetForm::Number) {
        const Number number =
            number_of_operation(static_cast<const BinaryExpr&>(*node.initializer));
        if (number.kind == Value::Kind::Nil) return bind_let_evaluated(node);
        environment_->define(node.symbol, value_of_number(number), node.is_mutable);
        return;
    }
    if (form == LetForm::Evaluated || form == LetForm::General) return bind_let_evaluated(node);
    if (form == LetForm::Literal) {
        Value value;
        make_scalar_literal(value, static_cast<const LiteralExpr&>(*node.initializer));
        environment_->define(node.symbol, std::move(value), node.is_mutable);
        return;
    }
    if (form == LetForm::MadeElement) {
        found = element_made_in_place(static_cast<const IndexExpr&>(*node.initializer));
    } else if (form == LetForm::Name) {
        found = &peek_fixed_name(*node.initializer);
    } else if (form == LetForm::Field) {
        found = remembered_field(static_cast<const IndexExpr&>(*node.initializer));
    } else if (form == LetForm::Unknown) [[unlikely]] {
        node.form = form_of_let(node);
        return visit_let_stmt(node);
    }
    if (!found) return bind_let_value(node);
    environment_->define(node.symbol, Value(*found), node.is_mutable);
}

// The binding of a `let`, with its type annotation when it has one. In line in both of its
// callers, which make its value.
[[gnu::always_inline]] inline void Interpreter::define_let(const LetStmt& node, Value&& value) {
    std::string_view annotation =
        node.type_annotation.empty() ? std::string_view() : intern_annotation(node.type_annotation);
    environment_->define(node.symbol, std::move(value), node.is_mutable, annotation);
}

// The ordinary `let`: its value worked out, then bound.
void Interpreter::bind_let_value(const LetStmt& node) {
    // Arithmetic (`let t = zr * zr - zi * zi + cr`) makes its number straight into the binding.
    const Number number =
        node.initializer && node_kind(*node.initializer) == NodeKind::Binary
            ? number_of_operation(static_cast<const BinaryExpr&>(*node.initializer))
            : Number::none();
    if (number.kind == Value::Kind::Nil) return bind_let_evaluated(node);
    define_let(node, value_of_number(number));
}

// bind_let_value past its arithmetic: the value evaluated, then bound.
void Interpreter::bind_let_evaluated(const LetStmt& node) {
    define_let(node, node.initializer ? value_of(*node.initializer) : Value());
}

void Interpreter::visit_block_stmt(const BlockStmt& node) {
    // A block that binds nothing runs in the enclosing scope: nothing can tell
    // the difference, and it saves a scope per run and a link per lookup.
    if (!node.binds_names) {
        run_statements(node.statements);
        return;
    }
    // One whose names nothing else can see binds them above the running scope's for its run.
    if (node.shares_scope) {
        SharedBindings shared(*environment_);
        run_statements(node.statements);
        return;
    }
    ScopePtr scope = new_scope(environment_);
    {
        ScopeSwap guard(*this, scope);
        run_statements(node.statements);
    }
    release_scope(scope);
}

// Whether the condition of an if or a while holds, after the check for a stop that every
// step of a loop makes. In line in the loops and branches that ask it.
[[gnu::always_inline]] inline bool Interpreter::holds(const Expr& condition) {
    if (interrupt_requested()) [[unlikely]]
        stop_for_interrupt(condition.span);
    return truth_of(condition);
}

// holds without the check for a stop, for each part of a condition. A comparison of a shape
// decided at its first run (TestForm) reads its values alone; what that path cannot decide
// goes on to truth_of_operation, which reads them again, which is not observable.
[[gnu::always_inline]] inline bool Interpreter::truth_of(const Expr& condition) {
    if (node_kind(condition) != NodeKind::Binary) {
        if (node_kind(condition) == NodeKind::Unary) {
            const auto& negation = static_cast<const UnaryExpr&>(condition);
            if (negation.op == TokenType::KW_NOT || negation.op == TokenType::BANG)
                return !truth_of_operand(negation);
        }
        // An element or field (`if seen[i]`) is read where it is held, in one call.
        if (node_kind(condition) == NodeKind::Index)
            if (const Value* found = element_in_place(static_cast<const IndexExpr&>(condition)))
                return found->is_truthy();
        return peek(condition).is_truthy();
    }
    const auto& test = static_cast<const BinaryExpr&>(condition);
    // Tests in turn, the commonest first: one jump by a table is dearer than the two tests
    // that reach the nil tests.
    const TestForm form = test.test_form;
    if (form == TestForm::FixedInts || form == TestForm::Compared) {
        if (form == TestForm::FixedInts) {
            const Value& left = peek_fixed_name(*test.left);
            int64_t right;
            if (left.kind == Value::Kind::Int && fixed_int_operand(*test.right, right)) [[likely]]
                return number_comparison(test.op, static_cast<int64_t>(left.int_value), right);
        }
        const int outcome = compared_in_place(test);
        if (outcome != kUndecided) return outcome != 0;
        return visited_truth(test);
    }
    if (form == TestForm::NameIsNotNil) {
        return peek_fixed_name(*test.left).kind != Value::Kind::Nil;
    } else if (form == TestForm::NameIsNil) {
        return peek_fixed_name(*test.left).kind == Value::Kind::Nil;
    } else if (form == TestForm::Logical) {
        return logical_truth(test);
    } else if (form == TestForm::Unknown) [[unlikely]] {
        return first_truth(test);
    } else if (form == TestForm::General) [[unlikely]] {
        return visited_truth(test);
    }
    return truth_of_operation(test);
}

bool Interpreter::first_truth(const BinaryExpr& test) {
    test.test_form = form_of_test(test);
    return truth_of(test);
}

// Whether a condition that is a binary operation other than `and` and `or` holds. A test
// against nil (`node != nil`) looks at the kind of the other operand alone, as == does, where
// it is, without a visit of the comparison; so does a comparison of numbers read where they
// are (compared_in_place).
bool Interpreter::truth_of_operation(const BinaryExpr& test) {
    if (is_comparison(test.op)) [[likely]] {
        if (test.op == TokenType::EQUAL_EQUAL || test.op == TokenType::BANG_EQUAL) {
            if (is_nil_literal(*test.right)) {
                bool is_nil = peek(*test.left).kind == Value::Kind::Nil;
                return test.op == TokenType::EQUAL_EQUAL ? is_nil : !is_nil;
            }
        }
        const int outcome = compared_in_place(test);
        if (outcome != kUndecided) return outcome != 0;
    }
    return visited_truth(test);
}

// Whether a binary operation holds, by its ordinary visit.
bool Interpreter::visited_truth(const BinaryExpr& test) {
    Interpreter::visit_binary(test);
    return last_value_.is_truthy();
}

// Whether `a and b` or `a or b` holds, deciding as the operator does: its value is the deciding
// operand's, so it holds when that operand does.
bool Interpreter::logical_truth(const BinaryExpr& test) {
    const bool left = truth_of(*test.left);
    if (test.op == TokenType::KW_AND || test.op == TokenType::AMP_AMP)
        return left && truth_of(*test.right);
    return left || truth_of(*test.right);
}

// Whether the operand of `not c` holds (truth_of), so that the negation makes no Bool; with the
// forms off, the negation's visit.
bool Interpreter::truth_of_operand(const UnaryExpr& negation) {
    if (!forms_) [[unlikely]] {
        Interpreter::visit_unary(negation);
        return !last_value_.is_truthy();
    }
    return truth_of(*negation.operand);
}

void Interpreter::visit_if_stmt(const IfStmt& node) {
    if (holds(*node.condition))
        run_branch(*node.then_branch);
    else if (node.else_branch)
        run_branch(*node.else_branch);
}

// The value goes straight to `last_value_`, where the call reads it.
void Interpreter::visit_return_stmt(const ReturnStmt& node) {
    if (!node.value) {
        set_nil();
    } else {
        const Value& value = peek(*node.value);
        if (&value != &last_value_) last_value_ = value;
    }
    signal_ = Signal::Return;
}

void Interpreter::visit_break_stmt(const BreakStmt& node) {
    if (loop_depth_ == 0) runtime_error("break statement outside loop", node.span);
    signal_ = Signal::Break;
}

void Interpreter::visit_continue_stmt(const ContinueStmt& node) {
    if (loop_depth_ == 0) runtime_error("continue statement outside loop", node.span);
    signal_ = Signal::Continue;
}

// --- loops -------------------------------------------------------------------------------

namespace {

// Counts a loop of the running function for as long as it lives.
class LoopGuard {
public:
    explicit LoopGuard(uint32_t& depth) : depth_(depth) { ++depth_; }
    ~LoopGuard() { --depth_; }
    LoopGuard(const LoopGuard&) = delete;
    LoopGuard& operator=(const LoopGuard&) = delete;

private:
    uint32_t& depth_;
};

}  // namespace

// After a loop body: true when the loop must stop (break, or a return on its way out).
bool Interpreter::consume_loop_signal() {
    // Mostly none: a test of its own, ahead of the table of the rest.
    if (signal_ == Signal::None) [[likely]]
        return false;
    switch (signal_) {
        case Signal::None: return false;
        case Signal::Continue: signal_ = Signal::None; return false;
        case Signal::Break: signal_ = Signal::None; return true;
        case Signal::Return: return true;
    }
    return true;
}

void Interpreter::visit_while_stmt(const WhileStmt& node) {
    LoopGuard loop(loop_depth_);
    const auto* block = node_kind(*node.body) == NodeKind::BlockStmt
                            ? static_cast<const BlockStmt*>(node.body.get())
                            : nullptr;
    if (!block) {
        while (holds(*node.condition)) {
            run(*node.body);
            if (consume_loop_signal()) break;
        }
        return;
    }
    if (!block->binds_names) {
        while (holds(*node.condition)) {
            run_statements_in_line(block->statements);
            if (consume_loop_signal()) break;
        }
        return;
    }
    // A body whose names nothing else can see binds them above the running scope's, each run.
    if (block->shares_scope) {
        SharedBindings shared(*environment_);
        while (holds(*node.condition)) {
            run_statements_in_line(block->statements);
            shared.drop();
            if (consume_loop_signal()) break;
        }
        return;
    }
    // Each run of a body that binds names has a scope of its own; one that
    // nothing kept is emptied and serves the next run.
    IterationScope held{*this, nullptr};
    while (true) {
        if (!holds(*node.condition)) break;
        if (!held.scope) held.scope = new_scope(environment_);
        {
            ScopeSwap guard(*this, held.scope);
            run_statements_in_line(block->statements);
        }
        if (reusable(held.scope))
            held.scope->clear_bindings();
        else
            held.scope.reset();
        if (consume_loop_signal()) break;
    }
}

// Every path of every for-in steps through here, the ones that rebind the variable in place
// too, so this is where a step meets a Ctrl-C.
void Interpreter::run_for_body(const ForInStmt& node) {
    if (interrupt_requested()) [[unlikely]]
        stop_for_interrupt(node.span);
    if (node_kind(*node.body) == NodeKind::BlockStmt)
        run_statements_in_line(static_cast<const BlockStmt&>(*node.body).statements);
    else
        run(*node.body);
}

// The last iteration's scope, when nothing kept it, takes the next Int in
// place: the common case of run_iteration without a Value to pass.
void Interpreter::OwnIterationScopes::step_int(int64_t i) {
    ScopePtr& scope = held_.scope;
    VariableBinding* binding =
        scope && scope.use_count() == 1 ? scope->sole_binding(node_.variable_symbol) : nullptr;
    if (binding) [[likely]] {
        binding->value.assign_scalar(Value::Kind::Int, false, i, 0.0);
        binding->is_mutable = true;
        in_.run_iteration_body(node_, scope);
    } else {
        in_.run_iteration(node_, scope, Value::make_int(i));
    }
}

// The variable takes the slot after the scope's own bindings at the first step and keeps it.
VariableBinding& Interpreter::SharedIterations::variable() {
    if (scope_.binding_count() == base_.count) [[unlikely]] {
        scope_.define(node_.variable_symbol, Value(), true);
        with_variable_ = scope_.mark();
    }
    VariableBinding& binding = scope_.binding_at(base_.count);
    binding.is_mutable = true;
    return binding;
}

void Interpreter::SharedIterations::run_body() {
    in_.run_for_body(node_);
    scope_.drop_to(with_variable_);
}

void Interpreter::SharedIterations::step(Value item) {
    variable().value = std::move(item);
    run_body();
}

void Interpreter::SharedIterations::step_int(int64_t i) {
    variable().value.assign_scalar(Value::Kind::Int, false, i, 0.0);
    run_body();
}

void Interpreter::visit_for_in_stmt(const ForInStmt& node) {
    LoopGuard loop(loop_depth_);
    if (node.shares_scope) {
        SharedIterations steps(*this, node);
        for_in(node, steps);
    } else {
        OwnIterationScopes steps(*this, node);
        for_in(node, steps);
    }
}

template <typename Steps>
void Interpreter::for_in(const ForInStmt& node, Steps& steps) {
    if (node_kind(*node.iterable) == NodeKind::Range) {
        for_in_range(static_cast<const RangeExpr&>(*node.iterable), steps);
        return;
    }
    Value iterable = eval(*node.iterable);
    for_in_value(node, iterable, steps);
}

// One iteration in a scope of its own, so closures capture this item's binding.
// The scope is reused when nothing kept it. A block body runs in that scope
// itself: only the body's own nodes can see the iteration's scope, and they
// find the same bindings in one scope as in two.
void Interpreter::run_iteration(const ForInStmt& node, ScopePtr& scope, Value item) {
    VariableBinding* binding = nullptr;
    if (scope && reusable(scope)) {
        binding = scope->sole_binding(node.variable_symbol);
        if (!binding) scope->clear_bindings();
    } else {
        scope = new_scope(environment_);
    }
    if (binding) {
        binding->value = std::move(item);
        binding->is_mutable = true;
    } else {
        scope->define(node.variable_symbol, std::move(item), true);
    }
    run_iteration_body(node, scope);
}

void Interpreter::run_iteration_body(const ForInStmt& node, ScopePtr& scope) {
    ScopeSwap guard(*this, scope);
    run_for_body(node);
}

template <typename Steps>
void Interpreter::for_in_range(const RangeExpr& range, Steps& steps) {
    // Unlike a range that builds an Array, a loop's bound errors point at the bound itself.
    int64_t start = range_bound(range.start.get(), "range start must be an integer",
                                range.start ? range.start->span : range.span);
    int64_t end = range_bound(range.end.get(), "range end must be an integer",
                              range.end ? range.end->span : range.span);
    if (range.inclusive ? start > end : start >= end) return;
    int64_t last = range.inclusive ? end : end - 1;
    for (int64_t i = start;; ++i) {
        steps.step_int(i);
        if (consume_loop_signal() || i == last) break;
    }
}

template <typename Steps>
void Interpreter::for_in_value(const ForInStmt& node, const Value& iterable, Steps& steps) {
    switch (iterable.kind) {
        case Value::Kind::Array: {
            // The loop holds the array; a body that shrinks it ends the loop early. Elements
            // are read one by one, so a lazy array makes only those the loop reaches.
            const Value holder = iterable;
            size_t count = holder.array_size();
            for (size_t i = 0; i < count; ++i) {
                const Value* element = holder.array_element(i);
                if (!element) break;
                steps.step(*element);
                if (consume_loop_signal()) break;
            }
            return;
        }
        case Value::Kind::String: {
            const std::string& text = iterable.string_value();
            for (char byte : text) {
                steps.step(Value::make_byte_string(byte));
                if (consume_loop_signal()) break;
            }
            return;
        }
        case Value::Kind::Object: {
            // The keys present when the loop starts, each visited while it still exists: a body
            // that adds keys cannot keep the loop going, one that removes them skips them.
            const Value holder = iterable;
            const ValueMap* entries = holder.object_value();
            if (!entries || entries->empty()) return;
            std::vector<std::string> keys;
            keys.reserve(entries->size());
            for (const auto& entry : *entries) keys.push_back(entry.first);
            for (std::string& key : keys) {
                if (!entries->count(key)) continue;
                steps.step(Value::make_string(std::move(key)));
                if (consume_loop_signal()) break;
            }
            return;
        }
        default:
            runtime_error("for..in requires iterable (Array, Map, or String), got " +
                              iterable.type_name(),
                          node.span);
    }
}

// --- identifiers, functions, calls ----------------------------------------------------------

void Interpreter::unknown_variable(const IdentifierExpr& node) {
    name_error("unknown variable `" + node.name + "`", node.span,
               "define `" + node.name + "` before using it");
}

void Interpreter::visit_identifier(const IdentifierExpr& node) {
    const Value& found = lookup(node);
    last_value_ = found;
}

void Interpreter::visit_fn_decl_stmt(const FnDeclStmt& node) {
    if (!node.names_resolved) [[unlikely]]
        resolve_names(node);
    auto fn = std::make_shared<FunctionObject>();
    fn->name = node.name;
    fn->params.reserve(node.params.size());
    fn->param_types.reserve(node.params.size());
    for (const FnDeclStmt::Parameter& p : node.params) {
        fn->params.push_back(p.name);
        fn->param_types.push_back(p.type_annotation);
        fn->checks_params |= !p.type_annotation.empty();
    }
    fn->return_type = node.return_type;
    fn->declaration = &node;
    fn->closure = environment_;
    fn->body_block = node.body.get();
    fn->body_expr = node.expr_body.get();
    fn->param_symbols = &node.param_symbols;
    note_direct_parameters(*fn);
    environment_->define(node.symbol, Value::make_function(std::move(fn)), false);
}

void Interpreter::visit_lambda(const LambdaExpr& node) {
    if (!node.names_resolved) [[unlikely]]
        resolve_names(node);
    auto fn = std::make_shared<FunctionObject>();
    fn->name = "anonymous";
    fn->params = node.params;
    fn->lambda = &node;
    fn->closure = environment_;
    fn->body_block = node.body_block.get();
    fn->body_expr = node.body_expr.get();
    fn->param_symbols = &node.param_symbols;
    note_direct_parameters(*fn);
    last_value_ = Value::make_function(std::move(fn));
}

// Whether a call of `fn` with as many arguments as parameters may bind them
// straight into its scope: none annotated, none repeated, few enough to scan.
void Interpreter::note_direct_parameters(FunctionObject& fn) {
    fn.binds_params_directly =
        !fn.checks_params && Environment::takes_parameters(*fn.param_symbols);
    fn.param_mask = Environment::mask_of(*fn.param_symbols);
    if (fn.binds_params_directly && fn.return_type.empty()) fn.in_place_arity = fn.params.size();
}

// The body of a call whose parameters are bound in `scope`, which it then gives
// back; the call's result is left in `last_value_`, where its caller reads it.
void Interpreter::run_body(const BlockStmt* body_block, const Expr* body_expr, ScopePtr& scope) {
    {
        ScopeSwap guard(*this, scope);
        struct Restore {
            Interpreter& in;
            uint32_t loops;
            ~Restore() { in.loop_depth_ = loops; }
        } restore{*this, loop_depth_};
        loop_depth_ = 0;

        if (body_expr) {
            run(*body_expr);
        } else {
            // A return leaves its value in `last_value_`; nothing after it
            // on the way out of the body sets that. The loop of
            // run_statements, in line: a call of it costs each call ~2 %.
            if (body_block)
                for (const StmtPtr& stmt : body_block->statements) {
                    if (!stmt) continue;
                    run(*stmt);
                    if (signal_ != Signal::None) break;
                }
            if (signal_ != Signal::Return) set_nil();
            signal_ = Signal::None;
        }
    }
    release_scope(scope);
}

// A scope of `fn`'s closure with the call's arguments bound to its parameters, for a
// function that binds them directly (binds_params_directly) and as many arguments.
ScopePtr Interpreter::scope_with_arguments(const CallExpr& node, const FunctionObject& fn) {
    const Symbol* symbols = fn.param_symbols->data();
    ScopePtr scope = new_scope(fn.closure);
    scope->open_parameters(fn.param_mask);
    const size_t count = node.arguments.size();
    for (size_t i = 0; i < count; ++i) {
        // A name's value is copied from its binding into the parameter's, with no Value between.
        const Expr& argument = *node.arguments[i];
        if (node_kind(argument) == NodeKind::Identifier) [[likely]]
            scope->add_parameter(symbols[i], lookup(static_cast<const IdentifierExpr&>(argument)));
        else
            scope->add_parameter(symbols[i], argument_value(argument));
    }
    return scope;
}

// The common call: a named function with as many arguments as plain
// parameters and no return type. The function is not held: all the call
// needs of it is read before the first argument runs (an argument may rebind
// the name and free it; the function named still runs, as it would if held),
// and the scope made holds its closure. Each argument is bound in the
// callee's scope as soon as it is worked out, read where it is held.
void Interpreter::call_in_place(const CallExpr& node, const FunctionObject& fn) {
    const BlockStmt* body_block = fn.body_block;
    const Expr* body_expr = fn.body_expr;
    ScopePtr scope = scope_with_arguments(node, fn);
    enter_call(node.span);
    CallGuard depth(*this);
    run_body(body_block, body_expr, scope);
}

namespace {

// Whether a call with `count` arguments of `fn` may run in place (call_in_place).
bool runs_in_place(const FunctionObject& fn, size_t count) {
    return count == fn.in_place_arity;
}

}  // namespace

// `o.f(x)` where the field f of a variable (or of a field of one) holds a script function that
// runs in place: a record of closures. Neither the record nor the function is held, as in any
// call in place: the scope made holds the closure, and all the call needs of the function is
// read before its first argument runs. Null, with nothing evaluated but names and fields read
// where they are, for every other call. The form ByField has found the literal key.
const FunctionObject* Interpreter::field_function_in_place(const CallExpr& node,
                                                           const IndexExpr& access) {
    const std::string& key = *literal_key(*access.index);
    const Value* holder = peek_name_in_place(*access.target);
    if (!holder) holder = container_in_place(*access.target);
    if (!holder || holder->kind != Value::Kind::Object) return nullptr;
    ValueMap* entries = holder->object_value();
    const Value* field = entries ? entries->find_at(key, access.site) : nullptr;
    if (!field || field->kind != Value::Kind::Function) return nullptr;
    const FunctionObject* fn = &field->known_function();
    return runs_in_place(*fn, node.arguments.size()) ? fn : nullptr;
}

// The rows of CallForm; a row whose guard fails calls the value its callee has (call_other).
// The calls of script functions in place are far the commonest: the others are a call away,
// out of their line.
void Interpreter::visit_call(const CallExpr& node) {
    const Value* named = nullptr;
    const FunctionObject* in_place = nullptr;
    if (node.form == CallForm::ByName) [[likely]] {
        named = &lookup(static_cast<const IdentifierExpr&>(*node.callee));
        if (named->kind == Value::Kind::Function) [[likely]] {
            const FunctionObject& fn = named->known_function();
            if (runs_in_place(fn, node.arguments.size())) [[likely]]
                in_place = &fn;
        }
    } else if (node.form == CallForm::ByField) {
        in_place = field_function_in_place(node, static_cast<const IndexExpr&>(*node.callee));
    } else {
        return call_by_form(node);
    }
    if (in_place) [[likely]]
        return call_in_place(node, *in_place);
    call_other(node, named);
}

void Interpreter::call_by_form(const CallExpr& node) {
    switch (node.form) {
        case CallForm::Push:
            if (const auto* push = served_by_name(node, push_builtin_, append_builtin_))
                return push_in_place(node, *push);
            break;
        case CallForm::Len:
            if (const auto* len = served_by_name(node, len_builtin_))
                return len_in_place(node, *len);
            break;
        case CallForm::Str:
            if (const auto* str = served_by_name(node, str_builtin_))
                return str_in_place(node, *str);
            break;
        case CallForm::Pop:
            if (const auto* pop = served_by_name(node, pop_builtin_))
                return pop_in_place(node, *pop);
            break;
        case CallForm::Reverse:
            if (const auto* reverse = served_by_name(node, reverse_builtin_))
                return reverse_in_place(node, *reverse);
            break;
        case CallForm::Other:
            return call_other(node, nullptr);
        case CallForm::General:
            return call_general(node);
        case CallForm::Unknown:
            return call_first(node);
        case CallForm::ByName:
        case CallForm::ByField:
            break;  // visit_call's
    }
    call_other(node, &lookup(static_cast<const IdentifierExpr&>(*node.callee)));
}

void Interpreter::call_first(const CallExpr& node) {
    node.form = form_of_call(node);
    visit_call(node);
}

// The general call: the callee evaluated (a member's method called as the member's value
// would be, try_call_method), then the arguments in order, then the call.
void Interpreter::call_general(const CallExpr& node) {
    if (node_kind(*node.callee) == NodeKind::Index &&
        try_call_method(node, static_cast<const IndexExpr&>(*node.callee)))
        return;
    Value callee = eval(*node.callee);
    NativeArgs frame(*this);
    std::vector<Value>& args = frame.args();
    for (const ExprPtr& arg : node.arguments) args.push_back(eval(*arg));
    last_value_ = call_function(callee, args, node.span);
}

// Every other call; `named` is the value of a callee that is a name.
void Interpreter::call_other(const CallExpr& node, const Value* named) {
    if (!named && node_kind(*node.callee) == NodeKind::Index &&
        try_call_method(node, static_cast<const IndexExpr&>(*node.callee)))
        return;
    // The callee's Value keeps a function alive through the call; its
    // count is a plain one, unlike that of the shared record behind it.
    Value callee = named ? Value(*named) : eval(*node.callee);
    const FunctionObject* script_fn =
        callee.kind == Value::Kind::Function ? callee.function_value().get() : nullptr;
    if (script_fn) {
        // The common call, with as many arguments as plain parameters: each
        // argument is bound in the callee's scope as soon as it is worked out.
        if (node.arguments.size() == script_fn->params.size() && script_fn->binds_params_directly) {
            ScopePtr scope = scope_with_arguments(node, *script_fn);
            enter_call(node.span);
            CallGuard depth(*this);
            run_call(*script_fn, scope, node.span);
            return;
        }
        // Otherwise they wait on one stack of the interpreter's, for the
        // checks of their count and types, and move from there.
        ArgumentFrame frame{arg_stack_, arg_stack_.size()};
        for (const ExprPtr& arg : node.arguments) arg_stack_.push_back(value_of(*arg));
        enter_call(node.span);
        CallGuard depth(*this);
        Value* args = arg_stack_.data() + frame.base;
        last_value_ =
            call_script_function(*script_fn, args, node.arguments.size(), args, node.span);
        return;
    }
    NativeArgs frame(*this);
    std::vector<Value>& args = frame.args();
    for (const ExprPtr& arg : node.arguments) args.push_back(argument_value(*arg));
    if (callee.kind == Value::Kind::NativeFunction) {
        last_value_ = call_native(*callee.native_function_value(), args, node.span);
        return;
    }
    last_value_ = call_function(callee, args, node.span);
}

Value Interpreter::call_native(const NativeFunctionObject& native, const std::vector<Value>& args,
                               const SourceSpan& call_site) {
    enter_call(call_site);
    CallGuard depth(*this);
    check_native_arity(native.name, native.arity, args.size(), call_site);
    return checked_call(native, args, call_site);
}

void Interpreter::visit_pipe(const PipeExpr& node) {
    Value input = eval(*node.input);
    Value callee;
    NativeArgs frame(*this);
    std::vector<Value>& args = frame.args();
    if (node_kind(*node.transform) == NodeKind::Call) {
        const auto* call = static_cast<const CallExpr*>(node.transform.get());
        callee = pipe_callee(*call->callee, call->span);
        args.push_back(std::move(input));
        for (const ExprPtr& arg : call->arguments) args.push_back(eval(*arg));
    } else {
        callee = pipe_callee(*node.transform, node.transform->span);
        args.push_back(std::move(input));
    }
    last_value_ = call_function(callee, args, node.span);
}

// The function a pipe calls; a member that a module lacks is refused as a call of it is.
Value Interpreter::pipe_callee(const Expr& callee, const SourceSpan& call_site) {
    if (node_kind(callee) == NodeKind::Index) {
        const auto& access = static_cast<const IndexExpr&>(callee);
        if (const std::string* member = access.index ? literal_key(*access.index) : nullptr) {
            Value receiver = eval(*access.target);
            const Value* field = nullptr;
            if (receiver.kind == Value::Kind::Object && receiver.object_value())
                field = receiver.object_value()->find_at(*member, access.site);
            if (const MethodSpec* method = called_method(receiver, field, *member, access.member))
                return method_value(*method, receiver);
            Value found = field ? *field
                                : index_value(receiver, Value::make_string(*member), access.span,
                                              access.member);
            if (found.kind == Value::Kind::Nil) report_missing_member(receiver, *member, call_site);
            return found;
        }
    }
    return eval(callee);
}

void Interpreter::call_depth_exceeded(const SourceSpan& call_site) {
    throw RuntimeError("maximum call stack depth exceeded (limit: 1000 frames)", call_site,
                       "check for infinite recursion");
}

void Interpreter::native_arity_error(const std::string& name, int arity, size_t count,
                                     const SourceSpan& call_site) {
    runtime_error("native function '" + name + "' expects " + std::to_string(arity) +
                      " argument(s), got " + std::to_string(count),
                  call_site);
}

Value Interpreter::call_function(const Value& callee, const std::vector<Value>& args,
                                 const SourceSpan& call_site) {
    switch (callee.kind) {
        case Value::Kind::Function: {
            enter_call(call_site);
            CallGuard depth(*this);
            return call_script_function(*callee.function_value(), args.data(), args.size(), nullptr,
                                        call_site);
        }
        case Value::Kind::NativeFunction:
            return call_native(*callee.native_function_value(), args, call_site);
        case Value::Kind::CompiledFunction: {
            enter_call(call_site);
            return Value();
        }
        default:
            runtime_error("cannot call non-function value of type " + callee.type_name(),
                          call_site);
    }
}

void Interpreter::check_parameter_types(const FunctionObject& fn, const Value* args, size_t count,
                                        const SourceSpan& call_site) {
    for (size_t i = 0; i < fn.param_types.size() && i < count; ++i) {
        const std::string& annotation = fn.param_types[i];
        if (!annotation.empty() && !check_type_compat(args[i], annotation))
            type_error("expected parameter '" + fn.params[i] + "' to have type '" + annotation +
                           "', got '" + args[i].type_name() + "'",
                       call_site);
    }
}

// `owned_args`, when given, is `args` itself, whose values may be moved into
// the parameters instead of copied.
Value Interpreter::call_script_function(const FunctionObject& fn, const Value* args, size_t count,
                                        Value* owned_args, const SourceSpan& call_site) {
    if (count != fn.params.size())
        runtime_error("function '" + fn.name + "' expects " + std::to_string(fn.params.size()) +
                          " argument(s), got " + std::to_string(count),
                      call_site);
    if (fn.checks_params) check_parameter_types(fn, args, count, call_site);
    ScopePtr scope = new_scope(fn.closure);
    const std::vector<Symbol>* symbols = fn.param_symbols;
    for (size_t i = 0; i < count; ++i) {
        Symbol name = symbols ? (*symbols)[i] : intern_symbol(fn.params[i]);
        scope->bind_parameter(name, owned_args ? std::move(owned_args[i]) : Value(args[i]));
    }
    run_call(fn, scope, call_site);
    return std::move(last_value_);
}

void Interpreter::run_call(const FunctionObject& fn, ScopePtr& scope, const SourceSpan& call_site) {
    run_body(fn.body_block, fn.body_expr, scope);
    if (!fn.return_type.empty() && !check_type_compat(last_value_, fn.return_type))
        type_error("function '" + fn.name + "' expected return type '" + fn.return_type +
                       "', got '" + last_value_.type_name() + "'",
                   call_site);
}

}  // namespace quorvel
