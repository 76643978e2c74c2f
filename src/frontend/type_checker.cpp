// Type checker: scopes, construction with the built-in signatures, the entry
// points, the statement visits, then the expression visits.
#include "frontend/type_checker.h"

#include <algorithm>
#include <utility>

#include "frontend/builtins.h"

namespace quorvel {

namespace {

// Codes handed to error() as its last argument: kMismatch for values, operands, indexes, slice
// bounds and returns of the wrong type, kCallError for argument counts and argument types,
// kUndeclared for a name found in no scope.
constexpr const char* kMismatch = "QV1003";
constexpr const char* kCallError = "QV1004";
constexpr const char* kUndeclared = "QV1001";

const char* const kReturnHelp = "ensure returned expression matches declared function return type";

// The type must not be null, since it is dereferenced here; callers with optional component types
// test them first.
std::string quoted(const TypePtr& type) {
    std::string text = type->to_string();
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

// Reads the kind without a null test, so it relies on infer() and infer_expression() giving
// Unknown where there is no type.
bool is_kind(const TypePtr& type, TypeKind kind) {
    return type->kind == kind;
}

// Any and Unknown do not count as numeric, so operator checks have to deal with them in separate
// branches.
bool is_numeric(const TypePtr& type) {
    return is_kind(type, TypeKind::Int) || is_kind(type, TypeKind::Float);
}

bool is_int_or_any(const TypePtr& type) {
    return is_kind(type, TypeKind::Int) || is_kind(type, TypeKind::Any);
}

// The name a plain import binds when no alias is written: the last path
// component, without a ".qv" ending.
std::string import_binding_name(const std::string& module) {
    // Both separators are accepted. For "lib/text.qv" the slash is at 3, the rest is "text.qv"
    // with 7 characters, and dropping the last 3 leaves "text".
    const size_t slash = module.find_last_of("/\\");
    std::string name = slash == std::string::npos ? module : module.substr(slash + 1);
    if (name.size() > 2 && name.ends_with(".qv")) name.resize(name.size() - 3);
    return name;
}

// Any name other than the constants and the three two-argument functions gets the signature Float
// to Float; no name is refused here. As the first parameter is Float and not Any,
// check_call_arguments also holds calls to these functions to their argument count.
TypePtr math_item_type(const std::string& item) {
    const TypePtr f = Type::make_float();
    if (item == "pi" || item == "e") return f;
    if (item == "pow" || item == "min" || item == "max") return Type::make_function({f, f}, f);
    return Type::make_function({f}, f);
}

}  // namespace

// ---------------------------------------------------------------------------
// Scopes

TypeEnvironment::TypeEnvironment(std::shared_ptr<TypeEnvironment> parent)
    : parent(std::move(parent)) {}

// A second definition in the same scope replaces the type and the mutability, which lets
// visit_fn_decl_stmt define a hoisted function again. A definition of the same name in an outer
// scope is left alone and only shadowed.
void TypeEnvironment::define(const std::string& name, TypePtr type, bool is_mutable) {
    symbols.insert_or_assign(name, TypeSymbol{name, std::move(type), is_mutable});
}

// Walks from this scope outwards, so the innermost definition wins. Null means that no scope has
// the name: visit_identifier reports that, while visit_assign takes it as a new variable.
TypePtr TypeEnvironment::lookup(const std::string& name) const {
    for (const TypeEnvironment* scope = this; scope; scope = scope->parent.get()) {
        auto it = scope->symbols.find(name);
        if (it != scope->symbols.end()) return it->second.type;
    }
    return nullptr;
}

// Opens a child of the current scope for the guard's lifetime.
class TypeChecker::ScopeGuard {
  public:
    // The saved scope becomes the parent of the new one, so outer names stay visible while new
    // definitions land in the child.
    explicit ScopeGuard(TypeChecker& checker) : checker_(checker), saved_(checker.current) {
        checker_.current = std::make_shared<TypeEnvironment>(saved_);
    }
    // Restoring in the destructor covers early returns too, and nested guards unwind in reverse
    // order.
    ~ScopeGuard() { checker_.current = std::move(saved_); }
    // A copied guard would set the checker's scope a second time, at a moment when another scope
    // may be current.
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

  private:
    TypeChecker& checker_;
    std::shared_ptr<TypeEnvironment> saved_;
};

// ---------------------------------------------------------------------------
// Construction and entry points

TypeChecker::TypeChecker(DiagnosticEngine& diagnostics)
    : diagnostics(diagnostics), globals(std::make_shared<TypeEnvironment>()), current(globals) {
    // Built-ins go into the global scope, which is also the current scope when check() runs. A
    // top-level declaration with the name of a built-in therefore replaces it.
    init_builtins();
}

TypeChecker::~TypeChecker() = default;

namespace {

// One letter of a signature in the built-in table as a type.
TypePtr builtin_type(char letter) {
    switch (letter) {
        case 'i':
            return Type::make_int();
        case 'f':
            return Type::make_float();
        case 's':
            return Type::make_string();
        case 'b':
            return Type::make_bool();
        case 'v':
            return Type::make_void();
        default:
            return Type::make_any();
    }
}

}  // namespace

// Each built-in's signature, derived from its row: one parameter per argument the row lists.
void TypeChecker::init_builtins() {
    // A row's result text needs at least one letter, or two when it starts with 'L': "Ls" gives a
    // list of String, "i" gives Int.
    for (const BuiltinSpec& spec : kBuiltins) {
        std::vector<TypePtr> params;
        for (const BuiltinArgument& argument : spec.arguments())
            params.push_back(builtin_type(argument.type_letter()));
        TypePtr result = spec.result.starts_with('L')
                             ? Type::make_list(builtin_type(spec.result[1]))
                             : builtin_type(spec.result[0]);
        TypePtr signature = Type::make_function(std::move(params), std::move(result));
        // The key is the address of the signature object, so check_call_arguments recognises a
        // built-in by identity and not by name. The entry also holds the shared pointer, which
        // keeps that address from being reused after a program redefines the name.
        builtin_rows[signature.get()] = {signature, &spec};
        globals->define(std::string(spec.name), std::move(signature), false);
    }
}

bool TypeChecker::check(const Program& program) {
    check_statements(program.statements);
    // The verdict reads the engine's running total, so errors recorded in the same engine before
    // this call also make it false.
    return diagnostics.error_count == 0;
}

// Expression visits return nothing and leave their result in current_type, which is read straight
// after accept(). The next visit overwrites it, so callers keep the returned pointer in a local
// before they infer another expression.
TypePtr TypeChecker::infer_expression(const Expr& expr) {
    expr.accept(*this);
    return current_type ? current_type : Type::make_unknown();
}

void TypeChecker::check_statement(const Stmt& stmt) {
    stmt.accept(*this);
}

// Trees from a parse with errors may hold nulls; nothing here dereferences one.
TypePtr TypeChecker::infer(const std::unique_ptr<Expr>& expr) {
    // Unknown stands in for a missing expression, so callers can read the kind of the result
    // without a null test.
    return expr ? infer_expression(*expr) : Type::make_unknown();
}

void TypeChecker::check_child(const std::unique_ptr<Stmt>& stmt) {
    if (stmt) check_statement(*stmt);
}

void TypeChecker::check_statements(const std::vector<std::unique_ptr<Stmt>>& statements) {
    // Must run before the visits: a body checked early in the list may call a function declared
    // further down, and its lookup would otherwise fail.
    declare_functions(statements);
    for (const auto& stmt : statements) check_child(stmt);
}

// Every function declared directly in a statement list is known from the
// list's start, so functions may call each other whatever their order.
void TypeChecker::declare_functions(const std::vector<std::unique_ptr<Stmt>>& statements) {
    for (const auto& stmt : statements) {
        // A null statement needs no test of its own, because dynamic_cast on a null pointer gives
        // null and both branches are skipped.
        const Stmt* inner = stmt.get();
        if (auto* exported = dynamic_cast<const ExportStmt*>(inner)) {
            inner = exported->declaration.get();
        }
        if (auto* decl = dynamic_cast<const FnDeclStmt*>(inner)) {
            TypePtr signature = signature_of(*decl);
            // Keyed by the declaration node, so that visit_fn_decl_stmt later gets this same
            // signature object. unannotated_results is looked up with that object, so building a
            // second one would split the two records.
            hoisted_signatures[decl] = signature;
            current->define(decl->name, std::move(signature), false);
        }
    }
}

TypePtr TypeChecker::signature_of(const FnDeclStmt& decl) {
    // A function that is not directly in a statement list, such as the bare branch of an if, was
    // never hoisted; its signature is built below when it is visited.
    if (auto it = hoisted_signatures.find(&decl); it != hoisted_signatures.end()) {
        return it->second;
    }
    std::vector<TypePtr> params;
    params.reserve(decl.params.size());
    for (const auto& param : decl.params) {
        // A parameter without annotation is Any. When it is the first one, check_call_arguments
        // does not count the arguments of calls to this function.
        params.push_back(param.type_annotation.empty() ? Type::make_any()
                                                       : Type::parse(param.type_annotation));
    }
    if (!decl.return_type.empty())
        return Type::make_function(std::move(params), Type::parse(decl.return_type));
    // Without a declared result the signature says Void, which makes check_return accept whatever
    // the body returns. The set entry then tells visit_call to give Any for such a call, where a
    // function declared with a Void result gives Void.
    TypePtr signature = Type::make_function(std::move(params), Type::make_void());
    unannotated_results.insert(signature);
    return signature;
}

void TypeChecker::error(const std::string& message, const SourceSpan& span, const std::string& help,
                        const std::string& code) {
    diagnostics.error(message, span, help, code);
}

// ---------------------------------------------------------------------------
// Statements

void TypeChecker::visit_expr_stmt(const ExprStmt& stmt) {
    infer(stmt.expression);
}

void TypeChecker::visit_let_stmt(const LetStmt& stmt) {
    // The initializer is inferred before the name is defined, so in `let x = x` the right side
    // refers to an earlier x, or is reported as unknown.
    TypePtr initial = stmt.initializer ? infer_expression(*stmt.initializer) : nullptr;
    if (stmt.type_annotation.empty()) {
        current->define(stmt.name, initial ? initial : Type::make_any(), stmt.is_mutable);
        return;
    }
    TypePtr declared = Type::parse(stmt.type_annotation);
    if (initial && !declared->is_assignable_from(initial)) {
        error("TypeError: type mismatch in variable '" + stmt.name + "': expected " +
                  quoted(declared) + ", found " + quoted(initial),
              stmt.span, "ensure the initializer value matches the annotated type", kMismatch);
    }
    // The annotated type is recorded even after a mismatch, so later uses are checked against what
    // was declared and the name does not count as undeclared.
    current->define(stmt.name, std::move(declared), stmt.is_mutable);
}

void TypeChecker::visit_block_stmt(const BlockStmt& stmt) {
    ScopeGuard scope(*this);
    check_statements(stmt.statements);
}

void TypeChecker::visit_if_stmt(const IfStmt& stmt) {
    // The condition is visited for the errors inside it; its type is not restricted to Bool. A
    // branch gets its own scope only when it is a block.
    infer(stmt.condition);
    check_child(stmt.then_branch);
    check_child(stmt.else_branch);
}

void TypeChecker::visit_while_stmt(const WhileStmt& stmt) {
    infer(stmt.condition);
    check_child(stmt.body);
}

void TypeChecker::visit_for_in_stmt(const ForInStmt& stmt) {
    // Inferred before the scope is opened, so the loop variable is not visible in its own
    // iterable. Iterables other than lists give the variable type Any.
    TypePtr iterable = infer(stmt.iterable);
    TypePtr element = is_kind(iterable, TypeKind::List) && iterable->element_type
                          ? iterable->element_type
                          : Type::make_any();
    ScopeGuard scope(*this);
    current->define(stmt.variable, std::move(element), true);
    check_child(stmt.body);
}

// A null or Void expected type accepts every return. Null is the case where no function
// declaration has set an expectation.
void TypeChecker::check_return(const TypePtr& expected, const TypePtr& returned,
                               const SourceSpan& span) {
    if (!expected || is_kind(expected, TypeKind::Void) || expected->is_assignable_from(returned)) {
        return;
    }
    error("TypeError: function expected return type " + quoted(expected) + ", returned " +
              quoted(returned),
          span, kReturnHelp, kMismatch);
}

void TypeChecker::visit_return_stmt(const ReturnStmt& stmt) {
    // A bare return counts as Void and is then tested like a value, so it is reported when the
    // declared result does not accept Void.
    TypePtr returned = stmt.value ? infer_expression(*stmt.value) : Type::make_void();
    check_return(expected_return, returned, stmt.span);
}

void TypeChecker::visit_break_stmt(const BreakStmt&) {}

void TypeChecker::visit_continue_stmt(const ContinueStmt&) {}

void TypeChecker::visit_fn_decl_stmt(const FnDeclStmt& stmt) {
    TypePtr signature = signature_of(stmt);
    // Defined in the enclosing scope before the function's own scope opens, so the body can call
    // the function recursively. For a function that was not hoisted, this is its only definition.
    current->define(stmt.name, signature, false);

    ScopeGuard scope(*this);
    for (size_t i = 0; i < stmt.params.size(); ++i) {
        // The index is valid because signature_of adds exactly one type for each parameter, in
        // order.
        current->define(stmt.params[i].name, signature->param_types[i], true);
    }
    // Saved and restored around the body, so that after a nested function the remaining returns of
    // the outer one are again checked against the outer type.
    TypePtr saved_return = std::exchange(expected_return, signature->return_type);
    if (stmt.expr_body) {
        check_return(expected_return, infer_expression(*stmt.expr_body), stmt.span);
    } else if (stmt.body) {
        // The statements are checked directly and not through the block visit, so parameters and
        // body share one scope, and a `let` with a parameter's name replaces the parameter.
        check_statements(stmt.body->statements);
    }
    expected_return = std::move(saved_return);
}

void TypeChecker::visit_import_stmt(const ImportStmt& stmt) {
    if (stmt.is_from) {
        for (const auto& item : stmt.items) {
            TypePtr type = stmt.module == "math" ? math_item_type(item.name) : Type::make_any();
            current->define(item.alias.empty() ? item.name : item.alias, std::move(type), false);
        }
        return;
    }
    const std::string name = stmt.alias.empty() ? import_binding_name(stmt.module) : stmt.alias;
    // A module is modelled as a map from String to Any, so visit_index gives Any for whatever is
    // read from it.
    TypePtr module = Type::make_map(Type::make_string(), Type::make_any());
    current->define(name, module, false);
    // A name such as "std.io" is bound a second time as "io". The length test keeps a bare "std."
    // from binding an empty name.
    if (name.size() > 4 && name.starts_with("std.")) current->define(name.substr(4), module, false);
}

void TypeChecker::visit_export_stmt(const ExportStmt& stmt) {
    check_child(stmt.declaration);
}

// ---------------------------------------------------------------------------
// Expressions

void TypeChecker::visit_literal(const LiteralExpr& expr) {
    switch (expr.kind) {
        case LiteralExpr::Kind::Int:
            current_type = Type::make_int();
            break;
        case LiteralExpr::Kind::Float:
            current_type = Type::make_float();
            break;
        case LiteralExpr::Kind::String:
            current_type = Type::make_string();
            break;
        case LiteralExpr::Kind::Bool:
            current_type = Type::make_bool();
            break;
        default:
            current_type = Type::make_any();  // nil is not Null: it passes every test
            break;
    }
}

void TypeChecker::visit_identifier(const IdentifierExpr& expr) {
    current_type = current->lookup(expr.name);
    if (current_type) return;
    error("unknown identifier `" + expr.name + "`", expr.span,
          "declare `" + expr.name + "` before using it", kUndeclared);
    // The name stays undefined, so each further use of it is reported at its own place.
    current_type = Type::make_unknown();
}

void TypeChecker::visit_unary(const UnaryExpr& expr) {
    TypePtr operand = infer(expr.operand);
    // Every unary operator other than minus gives Bool, whatever its operand's type.
    if (expr.op != TokenType::MINUS) {
        current_type = Type::make_bool();
    } else if (is_numeric(operand)) {
        current_type = operand;
    } else if (is_kind(operand, TypeKind::Any) || is_kind(operand, TypeKind::Unknown)) {
        current_type = Type::make_any();
    } else {
        error("TypeError: unary '-' requires numeric type, got " + quoted(operand), expr.span,
              "ensure operand is an integer or float", kMismatch);
        current_type = Type::make_unknown();
    }
}

TypePtr TypeChecker::binary_result(TokenType op, const TypePtr& left, const TypePtr& right,
                                   const SourceSpan& span) {
    const bool left_any = is_kind(left, TypeKind::Any), right_any = is_kind(right, TypeKind::Any);
    if (op == TokenType::PLUS) {
        // Comes before the numeric and Any tests: a String on either side makes the result String,
        // even with Int or Any on the other.
        if (is_kind(left, TypeKind::String) || is_kind(right, TypeKind::String)) {
            return Type::make_string();
        }
        if (is_kind(left, TypeKind::Int) && is_kind(right, TypeKind::Int)) return left;
        if (is_numeric(left) && is_numeric(right)) return Type::make_float();
        // The left list's type is taken as it is; the element types are not compared.
        if (is_kind(left, TypeKind::List) && is_kind(right, TypeKind::List)) return left;
        if (left_any || right_any) return Type::make_any();
        error("TypeError: operator '+' not supported for " + quoted(left) + " and " + quoted(right),
              span, "convert operand using str() or int()", kMismatch);
        return Type::make_unknown();
    }
    // Only this order is repetition. An Int on the left with a String on the right falls through
    // to the error below.
    if (op == TokenType::STAR && is_kind(left, TypeKind::String) && is_kind(right, TypeKind::Int)) {
        return Type::make_string();
    }
    if (is_kind(left, TypeKind::Int) && is_kind(right, TypeKind::Int)) {
        // Division of two Ints is Float, so `6 / 2` is not an Int to the checker, while `-`, `*`,
        // `%` and `**` keep Int.
        return op == TokenType::SLASH ? Type::make_float() : left;
    }
    if (is_numeric(left) && is_numeric(right)) return Type::make_float();
    if (left_any || right_any) return Type::make_any();
    error(
        "TypeError: operator requires numeric types, got " + quoted(left) + " and " + quoted(right),
        span, "ensure both operands are numeric", kMismatch);
    return Type::make_unknown();
}

// `a or b` and `a and b` give one of their operands, as the run does, not a Bool: the type
// both share, or Any when they differ, so `(counts[k] or 0) + 1` is not refused.
namespace {
TypePtr logic_result(const TypePtr& left, const TypePtr& right) {
    return left->equals(right) ? left : Type::make_any();
}
}  // namespace

void TypeChecker::visit_binary(const BinaryExpr& expr) {
    TypePtr left = infer(expr.left);
    TypePtr right = infer(expr.right);
    switch (expr.op) {
        case TokenType::KW_AND:
        case TokenType::KW_OR:
        case TokenType::AMP_AMP:
        case TokenType::PIPE_PIPE:
            current_type = logic_result(left, right);
            break;
        case TokenType::PLUS:
        case TokenType::MINUS:
        case TokenType::STAR:
        case TokenType::SLASH:
        case TokenType::PERCENT:
        case TokenType::STAR_STAR:
            current_type = binary_result(expr.op, left, right, expr.span);
            break;
        default:
            current_type = Type::make_bool();  // comparison
            break;
    }
}

void TypeChecker::check_call_arguments(const CallExpr& call, const Type& callee,
                                       const std::vector<TypePtr>& arguments) {
    const auto& params = callee.param_types;
    const int given = static_cast<int>(arguments.size());
    // Since the lookup uses the signature object, a built-in bound to another name by an
    // unannotated `let` is still counted by its row.
    if (auto it = builtin_rows.find(&callee); it != builtin_rows.end()) {
        // A call that is the target of a pipe receives the piped value as well, so with one
        // written argument it counts as two.
        const int passed = given + (&call == piped_call ? 1 : 0);
        // A built-in is counted by its row whatever its parameters' types, in the form a run
        // refuses the call with: a check that passes what the run refuses would be no check.
        const BuiltinSpec& row = *it->second.row;
        const std::span<const BuiltinArgument> listed = row.arguments();
        // The count of passed arguments is also the index of the first one left out: with a
        // minimum of 2 and 1 passed, listed[1] is named.
        const std::string_view missing =
            passed < row.min_args() ? listed[passed].name : std::string_view();
        const std::string refusal =
            count_refusal(row.name, row.min_args(), row.max_args(), passed, missing);
        if (!refusal.empty()) {
            error("TypeError: " + refusal, call.span,
                  "adjust argument count to match function signature", kCallError);
            return;
        }
    } else {
        const int expected = static_cast<int>(params.size());
        // Functions without parameters, or whose first parameter is Any, are not counted. This
        // covers lambdas, whose parameters are all Any.
        const bool counted = !params.empty() && params[0] && !is_kind(params[0], TypeKind::Any);
        if (counted && given != expected) {
            error("TypeError: function expects " + std::to_string(expected) + " argument(s), got " +
                      std::to_string(given),
                  call.span, "adjust argument count to match function signature", kCallError);
            return;
        }
    }
    // The lists can differ in length, as with a built-in's optional arguments or an uncounted
    // function, so only positions present in both are compared.
    const size_t compared = std::min(params.size(), arguments.size());
    for (size_t i = 0; i < compared; ++i) {
        if (!params[i] || params[i]->is_assignable_from(arguments[i])) continue;
        error("TypeError: argument type mismatch for parameter " + std::to_string(i + 1) +
                  ": expected " + quoted(params[i]) + ", got " + quoted(arguments[i]),
              call.arguments[i]->span, "pass value matching parameter type", kCallError);
    }
}

void TypeChecker::visit_call(const CallExpr& expr) {
    TypePtr callee = infer(expr.callee);
    std::vector<TypePtr> arguments;
    arguments.reserve(expr.arguments.size());
    for (const auto& argument : expr.arguments) arguments.push_back(infer(argument));
    // Calling something that is not a function is not reported and gives Any. The arguments were
    // inferred above, so errors inside them still show.
    if (!is_kind(callee, TypeKind::Function)) {
        current_type = Type::make_any();
        return;
    }
    // Errors found here do not change the result: the call keeps its declared type, so surrounding
    // code is checked as if the call had been right.
    check_call_arguments(expr, *callee, arguments);
    if (unannotated_results.count(callee))
        current_type = Type::make_any();
    else
        current_type = callee->return_type ? callee->return_type : Type::make_void();
}

void TypeChecker::visit_index(const IndexExpr& expr) {
    TypePtr target = infer(expr.target);
    TypePtr index = infer(expr.index);
    const SourceSpan& span = expr.index ? expr.index->span : expr.span;
    switch (target->kind) {
        case TypeKind::List:
            // A String index is a member such as push or len: a method, not an element.
            if (is_kind(index, TypeKind::String)) {
                current_type = Type::make_any();
                return;
            }
            if (!is_int_or_any(index)) {
                error("TypeError: list index must be an integer, got " + quoted(index), span,
                      "use an integer index", kMismatch);
            }
            // Reached after a wrong index too, so one bad index does not spoil the type of the
            // whole expression.
            current_type = target->element_type ? target->element_type : Type::make_any();
            return;
        case TypeKind::Map:
            if (target->key_type && !target->key_type->is_assignable_from(index)) {
                error("TypeError: map key type mismatch: expected " + quoted(target->key_type) +
                          ", got " + quoted(index),
                      span, "use a string key", kMismatch);
            }
            current_type = target->value_type ? target->value_type : Type::make_any();
            return;
        case TypeKind::String:
            current_type = Type::make_string();
            return;
        // Indexing any other kind gives Any without a message.
        default:
            current_type = Type::make_any();
            return;
    }
}

void TypeChecker::visit_slice(const SliceExpr& expr) {
    TypePtr target = infer(expr.target);
    // Holds references because the bounds are unique_ptrs and cannot be copied; the names go into
    // the messages. A bound left out is null and is skipped.
    const struct {
        const std::unique_ptr<Expr>& bound;
        const char* name;
    } bounds[] = {{expr.start, "start"}, {expr.end, "end"}, {expr.step, "step"}};
    for (const auto& [bound, name] : bounds) {
        if (!bound) continue;
        TypePtr type = infer_expression(*bound);
        if (is_int_or_any(type)) continue;
        error(std::string("TypeError: slice ") + name + " must be an integer, got " + quoted(type),
              bound->span, std::string("use an integer for slice ") + name, kMismatch);
    }
    current_type = target;
}

// The element type of a literal: the first element's type, widened to Any at
// the first element that does not fit, where the walk stops.
TypePtr TypeChecker::infer_elements(const std::vector<const Expr*>& elements, TypePtr start) {
    // Both callers pass Any as the start, so an empty literal becomes a list or map of Any.
    if (elements.empty()) return start;
    TypePtr element = infer_expression(*elements[0]);
    for (size_t i = 1; i < elements.size(); ++i) {
        if (!element->is_assignable_from(infer_expression(*elements[i]))) {
            return Type::make_any();
        }
    }
    return element;
}

void TypeChecker::visit_array(const ArrayExpr& expr) {
    std::vector<const Expr*> elements;
    elements.reserve(expr.elements.size());
    for (const auto& element : expr.elements) {
        // Null elements are dropped here because infer_elements dereferences every pointer it
        // visits.
        if (element) elements.push_back(element.get());
    }
    current_type = Type::make_list(infer_elements(elements, Type::make_any()));
}

void TypeChecker::visit_object(const ObjectExpr& expr) {
    std::vector<const Expr*> values;
    values.reserve(expr.entries.size());
    for (const auto& entry : expr.entries) {
        if (entry.second) values.push_back(entry.second.get());
    }
    current_type = Type::make_map(Type::make_string(), infer_elements(values, Type::make_any()));
}

void TypeChecker::visit_pipe(const PipeExpr& expr) {
    infer(expr.input);
    const CallExpr* outer = piped_call;
    // Null when the transform is not a call. The mark is compared by address, so calls nested in
    // the transform's arguments are counted without the extra value. The outer mark is put back
    // afterwards, since pipes can nest.
    piped_call = dynamic_cast<const CallExpr*>(expr.transform.get());
    current_type = infer(expr.transform);
    piped_call = outer;
}

void TypeChecker::visit_assign(const AssignExpr& expr) {
    TypePtr value = infer(expr.value);
    if (!expr.name.empty()) {
        TypePtr declared = current->lookup(expr.name);
        if (!declared) {
            // Assigning to a name that no scope knows defines it as mutable in the innermost
            // scope, so it is gone when that scope closes.
            current->define(expr.name, value, true);
        } else if (!declared->is_assignable_from(value)) {
            error("TypeError: cannot assign value of type " + quoted(value) + " to variable '" +
                      expr.name + "' of type " + quoted(declared),
                  expr.span, "check value type or adjust variable declaration", kMismatch);
        }
    }
    // The expression has the type of the assigned value, not the declared type of the variable.
    current_type = value;
}

void TypeChecker::visit_range(const RangeExpr&) {
    // A list of Int, so visit_for_in_stmt gives the loop variable type Int.
    current_type = Type::make_list(Type::make_int());
}

void TypeChecker::visit_lambda(const LambdaExpr& expr) {
    std::vector<TypePtr> params(expr.params.size(), Type::make_any());
    // Stays Any for a block body; only an expression body supplies a more exact result type.
    TypePtr result = Type::make_any();
    {
        ScopeGuard scope(*this);
        for (const auto& param : expr.params) current->define(param, Type::make_any(), true);
        if (expr.body_expr) {
            result = infer_expression(*expr.body_expr);
        } else if (expr.body_block) {
            check_statement(*expr.body_block);
        }
    }
    current_type = Type::make_function(std::move(params), std::move(result));
}

}  // namespace quorvel
