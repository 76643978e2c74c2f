// IR generation: the pre-pass over the top-level functions, generate and the function
// epilogue, then the visit operations in the visitor's order with their helpers, and the
// post-pass that checks that top-level calls only reach functions declared before them.
// Register and label numbers are taken in a fixed order, which the IR text shows.
#include "backends/ir_generator.h"

#include <algorithm>
#include <array>
#include <functional>

namespace quorvel {

namespace {

constexpr const char* kUnsupportedCode = "QV1002";

// The interpreter's global functions; a name among them that the native road does not lower
// is reported by name.
constexpr std::array<const char*, 33> kBuiltinNames = {
    "print",  "println", "print_raw", "len",    "typeof",   "range",  "push",   "append", "insert",
    "pop",    "remove",  "keys",      "values", "entries",  "contains", "has",  "join",   "reverse",
    "sort",   "map",     "filter",    "reduce", "clock",    "assert", "str",    "int",    "float",
    "abs",    "sqrt",    "pow",       "min",    "max",      "input"};

// The built-ins that native code implements, with their fixed argument counts (print takes any).
struct NativeBuiltin {
    const char* name;
    int arity;
};
constexpr std::array<NativeBuiltin, 9> kNativeBuiltins = {{{"print", -1},
                                                           {"println", -1},
                                                           {"abs", 1},
                                                           {"min", 2},
                                                           {"max", 2},
                                                           {"pow", 2},
                                                           {"sqrt", 1},
                                                           {"int", 1},
                                                           {"float", 1}}};

// The callee symbol of the `**` operator: no script function can carry this name, and unlike
// the pow built-in it is no call of the language.
constexpr const char* kPowerOperator = "$pow";

bool is_builtin(const std::string& name) {
    return std::find_if(kBuiltinNames.begin(), kBuiltinNames.end(),
                        [&](const char* b) { return name == b; }) != kBuiltinNames.end();
}

const NativeBuiltin* native_builtin(const std::string& name) {
    for (const NativeBuiltin& b : kNativeBuiltins)
        if (name == b.name) return &b;
    return nullptr;
}

std::string type_word(IRTypeKind type) {
    switch (type) {
        case IRTypeKind::I64: return "Int";
        case IRTypeKind::F64: return "Float";
        case IRTypeKind::Bool: return "Bool";
        case IRTypeKind::Str: return "String";
        case IRTypeKind::Ptr: return "nil";
        default: return "untyped";
    }
}

// "an Int", "a Float": the type word after its article.
std::string a_type(IRTypeKind type) {
    std::string word = type_word(type);
    return (word == "Int" ? "an " : "a ") + word;
}

bool is_number(IRTypeKind type) { return type == IRTypeKind::I64 || type == IRTypeKind::F64; }

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Whether a parameter or return annotation lets a value of the type through at run time.
bool annotation_accepts(const std::string& annotation, IRTypeKind type) {
    static const std::map<std::string, std::set<IRTypeKind>> kKnown = {
        {"int", {IRTypeKind::I64}},         {"Int", {IRTypeKind::I64}},
        {"float", {IRTypeKind::F64}},       {"Float", {IRTypeKind::F64}},
        {"number", {IRTypeKind::I64, IRTypeKind::F64}},
        {"Number", {IRTypeKind::I64, IRTypeKind::F64}},
        {"string", {IRTypeKind::Str}},      {"str", {IRTypeKind::Str}},
        {"String", {IRTypeKind::Str}},      {"bool", {IRTypeKind::Bool}},
        {"Bool", {IRTypeKind::Bool}},       {"array", {}}, {"Array", {}}, {"list", {}},
        {"object", {}}, {"Object", {}},     {"map", {}}};
    auto found = kKnown.find(annotation);
    return found == kKnown.end() || found->second.count(type) > 0;
}

// --- structural facts about function bodies ---

bool always_returns_value(const Stmt* stmt);

bool block_always_returns(const std::vector<StmtPtr>& statements) {
    return std::any_of(statements.begin(), statements.end(),
                       [](const StmtPtr& s) { return always_returns_value(s.get()); });
}

bool always_returns_value(const Stmt* stmt) {
    if (auto ret = dynamic_cast<const ReturnStmt*>(stmt)) return ret->value != nullptr;
    if (auto block = dynamic_cast<const BlockStmt*>(stmt))
        return block_always_returns(block->statements);
    if (auto branch = dynamic_cast<const IfStmt*>(stmt))
        return always_returns_value(branch->then_branch.get()) &&
               always_returns_value(branch->else_branch.get());
    return false;
}

bool has_bare_return(const Stmt* stmt) {
    if (!stmt) return false;
    if (auto ret = dynamic_cast<const ReturnStmt*>(stmt)) return ret->value == nullptr;
    if (auto block = dynamic_cast<const BlockStmt*>(stmt))
        return std::any_of(block->statements.begin(), block->statements.end(),
                           [](const StmtPtr& s) { return has_bare_return(s.get()); });
    if (auto branch = dynamic_cast<const IfStmt*>(stmt))
        return has_bare_return(branch->then_branch.get()) ||
               has_bare_return(branch->else_branch.get());
    if (auto loop = dynamic_cast<const WhileStmt*>(stmt)) return has_bare_return(loop->body.get());
    if (auto loop = dynamic_cast<const ForInStmt*>(stmt)) return has_bare_return(loop->body.get());
    return false;
}

const Stmt* unwrap_export(const Stmt* stmt) {
    while (auto exported = dynamic_cast<const ExportStmt*>(stmt)) stmt = exported->declaration.get();
    return stmt;
}

// A literal Int, or a minus before one: the exponents whose sign is known before the run.
bool constant_int(const Expr* expr, int64_t& value) {
    if (auto literal = dynamic_cast<const LiteralExpr*>(expr)) {
        if (literal->kind != LiteralExpr::Kind::Int) return false;
        value = literal->int_value;
        return true;
    }
    auto unary = dynamic_cast<const UnaryExpr*>(expr);
    if (!unary || unary->op != TokenType::MINUS || !constant_int(unary->operand.get(), value))
        return false;
    value = -value;
    return true;
}

SourceSpan default_span() { return SourceSpan{{1, 1, 0}, {1, 1, 0}, ""}; }

}  // namespace

IRGenerator::IRGenerator(DiagnosticEngine& engine_) : engine(engine_) {
    last_value.kind = IROperandKind::Register;
}

int32_t IRGenerator::alloc_reg() { return next_reg++; }

std::string IRGenerator::new_block_label(const std::string& prefix) {
    return prefix + "_" + std::to_string(next_label++);
}

void IRGenerator::emit(IROpcode opcode, int32_t dest, IRTypeKind type,
                       std::vector<IROperand> operands, SourceSpan span) {
    if (!state_.block) return;
    state_.block->instructions.push_back(
        IRInstruction::make(opcode, dest, type, std::move(operands), std::move(span)));
}

// --- the pre-pass, generate, the epilogue -----------------------------------------------------

void IRGenerator::collect_top_level(const Program& program) {
    for (size_t i = 0; i < program.statements.size(); ++i) {
        const Stmt* stmt = unwrap_export(program.statements[i].get());
        if (auto fn = dynamic_cast<const FnDeclStmt*>(stmt)) {
            bool returns = fn->expr_body != nullptr ||
                           (!has_bare_return(fn->body.get()) && always_returns_value(fn->body.get()));
            functions_.emplace(fn->name, FunctionInfo{fn, i, returns});
        } else if (auto let = dynamic_cast<const LetStmt*>(stmt)) {
            global_names_.insert(let->name);
        } else if (auto expr = dynamic_cast<const ExprStmt*>(stmt)) {
            if (auto assign = dynamic_cast<const AssignExpr*>(expr->expression.get()))
                if (!assign->target) global_names_.insert(assign->name);
        }
    }
}

std::unique_ptr<IRModule> IRGenerator::generate(const Program& program) {
    module = std::make_unique<IRModule>();
    module->name = "main_module";
    state_ = FunctionState{};
    state_.function = module->create_function("main", IRTypeKind::I64);
    state_.block = state_.function->create_block("entry");
    state_.scopes.emplace_back();
    collect_top_level(program);
    for (size_t i = 0; i < program.statements.size(); ++i) {
        statement_index_ = i;
        if (program.statements[i]) program.statements[i]->accept(*this);
    }
    close_function();
    check_declaration_order();
    return std::move(module);
}

void IRGenerator::close_function() {
    IRBasicBlock* block = state_.block;
    if (!block) return;
    if (!block->instructions.empty() && block->instructions.back().opcode == IROpcode::Ret) return;
    int32_t r = alloc_reg();
    emit(IROpcode::ConstI64, r, IRTypeKind::I64, {IROperand::make_int(0)}, default_span());
    emit(IROpcode::Ret, -1, IRTypeKind::Void, {IROperand::make_register(r)}, default_span());
}

void IRGenerator::check_declaration_order() {
    for (const TopLevelCall& call : top_level_calls_) {
        // Every function the call may reach, through the bodies' calls.
        std::set<std::string> reached;
        std::vector<std::string> pending = {call.callee};
        while (!pending.empty()) {
            std::string name = pending.back();
            pending.pop_back();
            if (!reached.insert(name).second) continue;
            for (const std::string& next : callees_[name]) pending.push_back(next);
        }
        for (const std::string& name : reached) {
            auto info = functions_.find(name);
            if (info == functions_.end() || info->second.statement_index < call.statement_index)
                continue;
            unsupported("calling " + quoted(call.callee) + " before " +
                            (name == call.callee ? std::string("its declaration")
                                                 : quoted(name) + " is declared"),
                        call.span);
            break;
        }
    }
}

// --- reports and small helpers ----------------------------------------------------------------

void IRGenerator::unsupported(const std::string& construct, const SourceSpan& span) {
    engine.error("native compilation does not support " + construct, span, "", kUnsupportedCode);
    set_result(IROperand::make_int(0), IRTypeKind::Any);
}

bool IRGenerator::usable(IRTypeKind type, const SourceSpan& span) {
    if (type == IRTypeKind::Any) return false;  // already reported where it arose
    if (type == IRTypeKind::Void) {
        unsupported("using " + last_void_reason, span);
        return false;
    }
    return true;
}

void IRGenerator::set_result(IROperand value, IRTypeKind type) {
    last_value = std::move(value);
    last_type = type;
}

void IRGenerator::lower(const Expr* expr) {
    bool saved = condition_context_;
    condition_context_ = false;
    if (expr)
        expr->accept(*this);
    else
        set_result(IROperand::make_int(0), IRTypeKind::Any);
    condition_context_ = saved;
}

void IRGenerator::lower_condition(const Expr* expr) {
    bool saved = condition_context_;
    condition_context_ = true;
    if (expr)
        expr->accept(*this);
    else
        set_result(IROperand::make_int(0), IRTypeKind::Any);
    condition_context_ = saved;
}

const IRGenerator::Variable* IRGenerator::find_variable(const std::string& name) const {
    for (auto scope = state_.scopes.rbegin(); scope != state_.scopes.rend(); ++scope) {
        auto found = scope->find(name);
        if (found != scope->end()) return &found->second;
    }
    return nullptr;
}

// A name that a root-level declaration would take from a function or a built-in that native
// code calls directly.
bool IRGenerator::is_defined_name_clash(const std::string& name, const SourceSpan& span) {
    if (!at_root_scope()) return false;
    if (functions_.count(name)) {
        unsupported("a global variable named like the function " + quoted(name), span);
        return true;
    }
    if (native_builtin(name)) {
        unsupported("redefining the built-in " + quoted(name), span);
        return true;
    }
    return false;
}

// `x` as a Bool: itself when it is one, else `not not x`.
IROperand IRGenerator::truth_of(IROperand value, IRTypeKind type, const SourceSpan& span) {
    if (type == IRTypeKind::Bool) return value;
    int32_t negated = alloc_reg();
    emit(IROpcode::Not, negated, type, {std::move(value)}, span);
    int32_t truth = alloc_reg();
    emit(IROpcode::Not, truth, IRTypeKind::Bool, {IROperand::make_register(negated)}, span);
    return IROperand::make_register(truth);
}

// --- expressions ------------------------------------------------------------------------------

void IRGenerator::visit_literal(const LiteralExpr& node) {
    int32_t r = alloc_reg();
    switch (node.kind) {
        case LiteralExpr::Kind::Int:
            emit(IROpcode::ConstI64, r, IRTypeKind::I64, {IROperand::make_int(node.int_value)},
                 node.span);
            set_result(IROperand::make_register(r), IRTypeKind::I64);
            return;
        case LiteralExpr::Kind::Float:
            emit(IROpcode::ConstF64, r, IRTypeKind::F64, {IROperand::make_float(node.float_value)},
                 node.span);
            set_result(IROperand::make_register(r), IRTypeKind::F64);
            return;
        case LiteralExpr::Kind::String:
            // Native strings are C strings: a NUL byte would cut them short.
            if (node.string_value.find('\0') != std::string::npos) {
                unsupported("a string that holds a NUL byte", node.span);
                return;
            }
            emit(IROpcode::ConstStr, r, IRTypeKind::Str,
                 {IROperand::make_string(node.string_value)}, node.span);
            set_result(IROperand::make_register(r), IRTypeKind::Str);
            return;
        case LiteralExpr::Kind::Bool:
            emit(IROpcode::ConstBool, r, IRTypeKind::Bool, {IROperand::make_bool(node.bool_value)},
                 node.span);
            set_result(IROperand::make_register(r), IRTypeKind::Bool);
            return;
        case LiteralExpr::Kind::Nil:
            emit(IROpcode::ConstNil, r, IRTypeKind::Ptr, {}, node.span);
            set_result(IROperand::make_register(r), IRTypeKind::Ptr);
            return;
    }
}

void IRGenerator::visit_identifier(const IdentifierExpr& node) {
    if (const Variable* variable = find_variable(node.name)) {
        if (variable->type == IRTypeKind::Any) {  // its declaration was reported
            set_result(IROperand::make_int(0), IRTypeKind::Any);
            return;
        }
        int32_t r = alloc_reg();
        emit(IROpcode::Load, r, variable->type, {IROperand::make_register(variable->slot)},
             node.span);
        set_result(IROperand::make_register(r), variable->type);
        return;
    }
    if (!in_main() && global_names_.count(node.name))
        unsupported("using the global variable " + quoted(node.name) + " inside a function",
                    node.span);
    else if (functions_.count(node.name) || is_builtin(node.name))
        unsupported("using the function " + quoted(node.name) + " as a value", node.span);
    else
        unsupported("the undefined name " + quoted(node.name), node.span);
    last_value = IROperand::make_symbol(node.name);
}

void IRGenerator::visit_unary(const UnaryExpr& node) {
    bool is_not = node.op != TokenType::MINUS;
    if (is_not)
        lower_condition(node.operand.get());  // only the operand's truth matters
    else
        lower(node.operand.get());
    IROperand operand = last_value;
    IRTypeKind type = last_type;
    if (!usable(type, node.span)) return;
    if (!is_not && !is_number(type)) {
        unsupported("unary '-' on " + a_type(type) + " value", node.span);
        return;
    }
    int32_t r = alloc_reg();
    emit(is_not ? IROpcode::Not : IROpcode::Neg, r, type, {std::move(operand)}, node.span);
    set_result(IROperand::make_register(r), is_not ? IRTypeKind::Bool : type);
}

void IRGenerator::visit_binary(const BinaryExpr& node) {
    switch (node.op) {
        case TokenType::KW_AND:
        case TokenType::AMP_AMP: lower_logical(node, true); return;
        case TokenType::KW_OR:
        case TokenType::PIPE_PIPE: lower_logical(node, false); return;
        default: break;
    }
    lower(node.left.get());
    IROperand left = last_value;
    IRTypeKind left_type = last_type;
    if (!usable(left_type, node.left ? node.left->span : node.span)) return;
    static const std::map<TokenType, IROpcode> kComparisons = {
        {TokenType::EQUAL_EQUAL, IROpcode::Eq}, {TokenType::BANG_EQUAL, IROpcode::Ne},
        {TokenType::LESS, IROpcode::Lt},        {TokenType::LESS_EQUAL, IROpcode::Le},
        {TokenType::GREATER, IROpcode::Gt},     {TokenType::GREATER_EQUAL, IROpcode::Ge}};
    static const std::map<TokenType, IROpcode> kArithmetic = {
        {TokenType::PLUS, IROpcode::Add},  {TokenType::MINUS, IROpcode::Sub},
        {TokenType::STAR, IROpcode::Mul},  {TokenType::SLASH, IROpcode::Div},
        {TokenType::PERCENT, IROpcode::Mod}};
    if (node.op == TokenType::STAR_STAR) {
        lower_power(node, std::move(left), left_type);
        return;
    }
    if (auto arithmetic = kArithmetic.find(node.op); arithmetic != kArithmetic.end()) {
        lower_arithmetic(node, arithmetic->second, std::move(left), left_type);
        return;
    }
    auto comparison = kComparisons.find(node.op);
    if (comparison == kComparisons.end()) {
        lower(node.right.get());
        unsupported("the operator " + quoted(std::string(token_type_to_string(node.op))),
                    node.span);
        return;
    }
    lower(node.right.get());
    IROperand right = last_value;
    if (!usable(last_type, node.right ? node.right->span : node.span)) return;
    // The comparison is typed as its left operand, as the IR text has always shown it; its
    // value is a Bool.
    int32_t r = alloc_reg();
    emit(comparison->second, r, left_type, {std::move(left), std::move(right)}, node.span);
    set_result(IROperand::make_register(r), IRTypeKind::Bool);
}

// + - * / % on numbers, as the interpreter computes them on the operands' kinds.
void IRGenerator::lower_arithmetic(const BinaryExpr& node, IROpcode opcode, IROperand left,
                                   IRTypeKind left_type) {
    lower(node.right.get());
    IROperand right = last_value;
    IRTypeKind right_type = last_type;
    if (!usable(right_type, node.right ? node.right->span : node.span)) return;
    std::string op(token_type_to_string(node.op));
    if (!is_number(left_type) || !is_number(right_type)) {
        bool strings = left_type == IRTypeKind::Str || right_type == IRTypeKind::Str;
        unsupported(strings && opcode == IROpcode::Add
                        ? "joining strings with '+'"
                        : quoted(op) + " between " + a_type(left_type) + " and " +
                              a_type(right_type) + " value",
                    node.span);
        return;
    }
    bool both_ints = left_type == IRTypeKind::I64 && right_type == IRTypeKind::I64;
    if (opcode == IROpcode::Div && both_ints) {
        // Its result is an Int when the division is exact and a Float otherwise.
        unsupported("'/' between two Int values", node.span);
        return;
    }
    if (opcode == IROpcode::Mod && !both_ints) {
        unsupported("'%' on a Float value", node.span);
        return;
    }
    IRTypeKind type = both_ints ? IRTypeKind::I64 : IRTypeKind::F64;
    int32_t r = alloc_reg();
    emit(opcode, r, type, {std::move(left), std::move(right)}, node.span);
    set_result(IROperand::make_register(r), type);
}

// a ** b: an Int for two Ints and an exponent of 0 or more, otherwise a Float. The exponent's
// sign must be known here, so an Int exponent has to be a constant.
void IRGenerator::lower_power(const BinaryExpr& node, IROperand left, IRTypeKind left_type) {
    lower(node.right.get());
    IROperand right = last_value;
    IRTypeKind right_type = last_type;
    if (!usable(right_type, node.right ? node.right->span : node.span)) return;
    if (!is_number(left_type) || !is_number(right_type)) {
        unsupported("'**' between " + a_type(left_type) + " and " + a_type(right_type) +
                        " value",
                    node.span);
        return;
    }
    IRTypeKind type = IRTypeKind::F64;
    if (left_type == IRTypeKind::I64 && right_type == IRTypeKind::I64) {
        int64_t exponent = 0;
        if (!constant_int(node.right.get(), exponent)) {
            unsupported("'**' with an Int exponent that is not a constant", node.span);
            return;
        }
        if (exponent >= 0) type = IRTypeKind::I64;
    }
    int32_t r = alloc_reg();
    emit(IROpcode::Call, r, type,
         {IROperand::make_symbol(kPowerOperator), std::move(left), std::move(right)}, node.span);
    set_result(IROperand::make_register(r), type);
}

// a and b, a or b: the right operand only when the left one does not decide, and the deciding
// operand's own value as the result. In a condition only the truth of the result counts, so
// operands of different types are taken as Bools there.
void IRGenerator::lower_logical(const BinaryExpr& node, bool is_and) {
    bool truth_only = condition_context_;
    const SourceSpan& span = node.span;
    if (truth_only)
        lower_condition(node.left.get());
    else
        lower(node.left.get());
    IROperand left = last_value;
    IRTypeKind type = last_type;
    if (!usable(type, node.left ? node.left->span : span)) return;
    std::string prefix = is_and ? "and" : "or";
    std::string rhs_label = new_block_label(prefix + "_rhs");
    std::string end_label = new_block_label(prefix + "_end");
    if (truth_only) {
        left = truth_of(std::move(left), type, span);
        type = IRTypeKind::Bool;
    }
    int32_t slot = alloc_reg();
    emit(IROpcode::Alloca, slot, type, {IROperand::make_symbol("$" + prefix)}, span);
    emit(IROpcode::Store, -1, type, {IROperand::make_register(slot), left}, span);
    emit(IROpcode::JmpIfTrue, -1, IRTypeKind::Void,
         {left, IROperand::make_label(is_and ? rhs_label : end_label)}, span);
    emit(IROpcode::Jmp, -1, IRTypeKind::Void,
         {IROperand::make_label(is_and ? end_label : rhs_label)}, span);
    state_.block = state_.function->create_block(rhs_label);
    if (truth_only)
        lower_condition(node.right.get());
    else
        lower(node.right.get());
    IROperand right = last_value;
    IRTypeKind right_type = last_type;
    if (!usable(right_type, node.right ? node.right->span : span)) return;
    if (truth_only) {
        right = truth_of(std::move(right), right_type, span);
    } else if (right_type != type) {
        unsupported(quoted(prefix) + " between " + a_type(type) + " and " +
                        a_type(right_type) + " value",
                    span);
        return;
    }
    emit(IROpcode::Store, -1, type, {IROperand::make_register(slot), std::move(right)}, span);
    emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(end_label)}, span);
    state_.block = state_.function->create_block(end_label);
    int32_t r = alloc_reg();
    emit(IROpcode::Load, r, type, {IROperand::make_register(slot)}, span);
    set_result(IROperand::make_register(r), type);
}

void IRGenerator::visit_call(const CallExpr& node) {
    auto callee = dynamic_cast<const IdentifierExpr*>(node.callee.get());
    if (!callee) {
        bool member = dynamic_cast<const IndexExpr*>(node.callee.get()) != nullptr;
        unsupported(member ? "calling a method or module member" : "calling a computed value",
                    node.span);
        return;
    }
    const std::string& name = callee->name;
    if (find_variable(name)) {
        unsupported("calling the variable " + quoted(name), node.span);
    } else if (!in_main() && global_names_.count(name)) {
        unsupported("using the global variable " + quoted(name) + " inside a function",
                    node.span);
    } else if (functions_.count(name)) {
        lower_function_call(node, name);
    } else if (native_builtin(name)) {
        lower_builtin_call(node, name);
    } else if (is_builtin(name)) {
        unsupported("the built-in " + quoted(name), node.span);
    } else {
        unsupported("calling the undefined function " + quoted(name), node.span);
    }
}

// Lowers the arguments in order; false (reported) when one of them is not usable.
bool IRGenerator::lower_arguments(const CallExpr& node, std::vector<IROperand>& values,
                                  std::vector<IRTypeKind>& types) {
    bool ok = true;
    for (const ExprPtr& argument : node.arguments) {
        lower(argument.get());
        if (!usable(last_type, argument ? argument->span : node.span)) ok = false;
        values.push_back(last_value);
        types.push_back(last_type);
    }
    return ok;
}

void IRGenerator::finish_call(const std::string& callee, std::vector<IROperand> operands,
                              IRTypeKind type, const SourceSpan& span) {
    operands.insert(operands.begin(), IROperand::make_symbol(callee));
    int32_t r = alloc_reg();
    emit(IROpcode::Call, r, type, std::move(operands), span);
    set_result(IROperand::make_register(r), type);
}

void IRGenerator::lower_function_call(const CallExpr& node, const std::string& name) {
    const FunctionInfo& info = functions_.at(name);
    std::vector<IROperand> values;
    std::vector<IRTypeKind> types;
    if (!lower_arguments(node, values, types)) return;
    const auto& params = info.decl->params;
    if (values.size() != params.size()) {
        unsupported("calling " + quoted(name) + " with " + std::to_string(values.size()) +
                        " argument(s) where it takes " + std::to_string(params.size()),
                    node.span);
        return;
    }
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] != IRTypeKind::I64) {
            unsupported("passing " + a_type(types[i]) + " value to the parameter " +
                            quoted(params[i].name) + " of " + quoted(name) +
                            " (parameters are Ints)",
                        node.arguments[i]->span);
            return;
        }
    }
    if (in_main())
        top_level_calls_.push_back({name, statement_index_, node.span});
    else
        callees_[state_.function->name].insert(name);
    finish_call(name, std::move(values), IRTypeKind::I64, node.span);
    if (!info.returns_value) {
        last_type = IRTypeKind::Void;
        last_void_reason = "the result of " + quoted(name) + ", which can end without a value";
    }
}

void IRGenerator::lower_builtin_call(const CallExpr& node, const std::string& name) {
    std::vector<IROperand> values;
    std::vector<IRTypeKind> types;
    if (!lower_arguments(node, values, types)) return;
    const NativeBuiltin& builtin = *native_builtin(name);
    if (builtin.arity < 0) {  // print and println
        emit(IROpcode::Print, -1, IRTypeKind::Void, std::move(values), node.span);
        set_result(IROperand::make_int(0), IRTypeKind::Void);
        last_void_reason = "the value of " + quoted(name);
        return;
    }
    if (static_cast<int>(values.size()) != builtin.arity) {
        unsupported("calling " + quoted(name) + " with " + std::to_string(values.size()) +
                        " argument(s)",
                    node.span);
        return;
    }
    IRTypeKind first = types[0];
    IRTypeKind type = IRTypeKind::Void;
    if (name == "abs" && is_number(first)) {
        type = first;
    } else if ((name == "min" || name == "max") && is_number(first) && types[1] == first) {
        type = first;  // mixed kinds give either kind, by the values
    } else if (name == "pow" && is_number(first) && is_number(types[1])) {
        type = IRTypeKind::F64;
        if (first == IRTypeKind::I64 && types[1] == IRTypeKind::I64) {
            int64_t exponent = 0;
            if (!constant_int(node.arguments[1].get(), exponent)) {
                unsupported("'pow' with an Int exponent that is not a constant", node.span);
                return;
            }
            if (exponent >= 0) type = IRTypeKind::I64;
        }
    } else if (name == "sqrt" && is_number(first)) {
        type = IRTypeKind::F64;
    } else if (name == "int" && (is_number(first) || first == IRTypeKind::Bool)) {
        type = IRTypeKind::I64;
    } else if (name == "float" && (is_number(first) || first == IRTypeKind::Bool)) {
        type = IRTypeKind::F64;
    }
    if (type == IRTypeKind::Void) {
        std::string kinds = type_word(first);
        if (types.size() > 1) kinds += " and " + a_type(types[1]);
        unsupported("calling " + quoted(name) + " with a " + kinds + " value", node.span);
        return;
    }
    finish_call(name, std::move(values), type, node.span);
}

void IRGenerator::visit_index(const IndexExpr& node) {
    unsupported("indexing and member access", node.span);
}
void IRGenerator::visit_slice(const SliceExpr& node) { unsupported("slices", node.span); }
void IRGenerator::visit_array(const ArrayExpr& node) { unsupported("arrays", node.span); }
void IRGenerator::visit_object(const ObjectExpr& node) { unsupported("objects", node.span); }
void IRGenerator::visit_pipe(const PipeExpr& node) { unsupported("pipes", node.span); }
void IRGenerator::visit_range(const RangeExpr& node) { unsupported("ranges", node.span); }
void IRGenerator::visit_lambda(const LambdaExpr& node) { unsupported("lambdas", node.span); }

void IRGenerator::visit_assign(const AssignExpr& node) {
    if (node.target) {
        unsupported("assigning to an element or member", node.span);
        return;
    }
    lower(node.value.get());
    IROperand value = last_value;
    IRTypeKind type = last_type;
    if (!usable(type, node.value ? node.value->span : node.span)) return;
    const std::string& name = node.name;
    if (const Variable* variable = find_variable(name)) {
        if (!variable->is_mutable) {
            unsupported("assigning to the immutable variable " + quoted(name), node.span);
        } else if (node.op != TokenType::EQUAL) {
            lower_compound(node, *variable, std::move(value), type);
        } else if (type != variable->type) {
            unsupported("assigning " + a_type(type) + " value to the " +
                            type_word(variable->type) + " variable " + quoted(name),
                        node.span);
        } else {
            emit(IROpcode::Store, -1, variable->type,
                 {IROperand::make_register(variable->slot), value}, node.span);
            set_result(std::move(value), type);
        }
        return;
    }
    if (node.op != TokenType::EQUAL) {
        unsupported("a compound assignment to the undefined name " + quoted(name), node.span);
        return;
    }
    if (!at_root_scope()) {
        // Such an assignment makes a global variable, and only when it runs.
        unsupported("assigning to the undeclared name " + quoted(name) +
                        (in_main() ? " inside a block" : " inside a function"),
                    node.span);
        return;
    }
    if (is_defined_name_clash(name, node.span)) return;
    if (is_builtin(name)) {
        unsupported("assigning to the built-in " + quoted(name), node.span);
        return;
    }
    int32_t slot = alloc_reg();
    emit(IROpcode::Alloca, slot, type, {IROperand::make_symbol(name)}, node.span);
    state_.scopes.back()[name] = Variable{slot, type, true};
    emit(IROpcode::Store, -1, type, {IROperand::make_register(slot), value}, node.span);
    set_result(std::move(value), type);
}

// x op= v: the value first, then the variable, combined as the interpreter combines them; the
// variable keeps its type.
void IRGenerator::lower_compound(const AssignExpr& node, const Variable& variable, IROperand value,
                                 IRTypeKind value_type) {
    static const std::map<TokenType, IROpcode> kOps = {
        {TokenType::PLUS_EQUAL, IROpcode::Add}, {TokenType::MINUS_EQUAL, IROpcode::Sub},
        {TokenType::STAR_EQUAL, IROpcode::Mul}, {TokenType::SLASH_EQUAL, IROpcode::Div},
        {TokenType::PERCENT_EQUAL, IROpcode::Mod}};
    auto op = kOps.find(node.op);
    std::string text(token_type_to_string(node.op));
    IRTypeKind old_type = variable.type;
    if (op == kOps.end() || !is_number(old_type) || !is_number(value_type)) {
        unsupported(quoted(text) + " between " + a_type(old_type) + " and " +
                        a_type(value_type) + " value",
                    node.span);
        return;
    }
    bool both_ints = old_type == IRTypeKind::I64 && value_type == IRTypeKind::I64;
    IRTypeKind type = both_ints ? IRTypeKind::I64 : IRTypeKind::F64;
    if (op->second == IROpcode::Div) type = IRTypeKind::F64;  // always a Float quotient
    if (op->second == IROpcode::Mod && !both_ints) {
        unsupported("'%=' on a Float value", node.span);
        return;
    }
    if (type != old_type) {
        unsupported(quoted(text) + " that turns the " + type_word(old_type) + " variable " +
                        quoted(node.name) + " into " + a_type(type),
                    node.span);
        return;
    }
    int32_t old_value = alloc_reg();
    emit(IROpcode::Load, old_value, old_type, {IROperand::make_register(variable.slot)}, node.span);
    int32_t r = alloc_reg();
    emit(op->second, r, type, {IROperand::make_register(old_value), std::move(value)}, node.span);
    state_.block->instructions.back().compound = true;
    emit(IROpcode::Store, -1, type,
         {IROperand::make_register(variable.slot), IROperand::make_register(r)}, node.span);
    set_result(IROperand::make_register(r), type);
}

// --- statements -------------------------------------------------------------------------------

void IRGenerator::visit_expr_stmt(const ExprStmt& node) { lower(node.expression.get()); }

void IRGenerator::visit_let_stmt(const LetStmt& node) {
    int32_t slot = alloc_reg();
    IRTypeKind type = IRTypeKind::Ptr;  // a let without a value holds nil
    IROperand value;
    if (node.initializer) {
        lower(node.initializer.get());
        if (!usable(last_type, node.initializer->span)) {
            // Declared all the same, so that its uses are not reported again.
            state_.scopes.back()[node.name] = Variable{-1, IRTypeKind::Any, node.is_mutable};
            return;
        }
        value = last_value;
        type = last_type;
    }
    if (is_defined_name_clash(node.name, node.span)) return;
    emit(IROpcode::Alloca, slot, type, {IROperand::make_symbol(node.name)}, node.span);
    state_.scopes.back()[node.name] = Variable{slot, type, node.is_mutable};
    if (node.initializer)
        emit(IROpcode::Store, -1, type, {IROperand::make_register(slot), std::move(value)},
             node.span);
}

void IRGenerator::visit_block_stmt(const BlockStmt& node) {
    state_.scopes.emplace_back();
    for (const StmtPtr& stmt : node.statements)
        if (stmt) stmt->accept(*this);
    state_.scopes.pop_back();
}

// The body of an if or a loop. A lone let there would declare into the enclosing scope, and
// only when it runs.
void IRGenerator::lower_body(const Stmt* body) {
    if (!body) return;
    if (dynamic_cast<const LetStmt*>(body)) {
        unsupported("a let statement as the whole body of an if or while", body->span);
        return;
    }
    state_.scopes.emplace_back();
    body->accept(*this);
    state_.scopes.pop_back();
}

void IRGenerator::visit_if_stmt(const IfStmt& node) {
    std::string then_label = new_block_label("if_then");
    std::string else_label = new_block_label("if_else");
    std::string merge_label = new_block_label("if_merge");
    lower_condition(node.condition.get());
    if (!usable(last_type, node.condition ? node.condition->span : node.span)) return;
    emit(IROpcode::JmpIfTrue, -1, IRTypeKind::Void,
         {last_value, IROperand::make_label(then_label)}, node.span);
    emit(IROpcode::Jmp, -1, IRTypeKind::Void,
         {IROperand::make_label(node.else_branch ? else_label : merge_label)}, node.span);
    state_.block = state_.function->create_block(then_label);
    lower_body(node.then_branch.get());
    emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(merge_label)},
         default_span());
    if (node.else_branch) {
        state_.block = state_.function->create_block(else_label);
        lower_body(node.else_branch.get());
        emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(merge_label)},
             default_span());
    }
    state_.block = state_.function->create_block(merge_label);
}

void IRGenerator::visit_while_stmt(const WhileStmt& node) {
    std::string cond_label = new_block_label("while_cond");
    std::string body_label = new_block_label("while_body");
    std::string exit_label = new_block_label("while_exit");
    emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(cond_label)},
         default_span());
    state_.block = state_.function->create_block(cond_label);
    lower_condition(node.condition.get());
    if (!usable(last_type, node.condition ? node.condition->span : node.span)) return;
    emit(IROpcode::JmpIfTrue, -1, IRTypeKind::Void,
         {last_value, IROperand::make_label(body_label)}, node.span);
    emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(exit_label)},
         default_span());
    state_.block = state_.function->create_block(body_label);
    state_.loops.push_back({cond_label, exit_label});
    lower_body(node.body.get());
    state_.loops.pop_back();
    emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(cond_label)},
         default_span());
    state_.block = state_.function->create_block(exit_label);
}

void IRGenerator::visit_for_in_stmt(const ForInStmt& node) {
    unsupported("for-in loops", node.span);
}

void IRGenerator::visit_return_stmt(const ReturnStmt& node) {
    if (in_main()) {
        unsupported("return outside a function", node.span);
        return;
    }
    if (!node.value) {
        int32_t r = alloc_reg();
        emit(IROpcode::ConstI64, r, IRTypeKind::I64, {IROperand::make_int(0)}, default_span());
        emit(IROpcode::Ret, -1, IRTypeKind::Void, {IROperand::make_register(r)}, node.span);
        return;
    }
    lower(node.value.get());
    if (!usable(last_type, node.value->span)) return;
    if (last_type != IRTypeKind::I64) {
        unsupported("returning " + a_type(last_type) + " value from " +
                        quoted(state_.function->name) + " (results are Ints)",
                    node.value->span);
        return;
    }
    emit(IROpcode::Ret, -1, last_type, {last_value}, node.span);
}

void IRGenerator::visit_break_stmt(const BreakStmt& node) {
    if (state_.loops.empty()) {
        unsupported("break outside a loop", node.span);
        return;
    }
    emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(state_.loops.back().exit_label)},
         node.span);
}

void IRGenerator::visit_continue_stmt(const ContinueStmt& node) {
    if (state_.loops.empty()) {
        unsupported("continue outside a loop", node.span);
        return;
    }
    emit(IROpcode::Jmp, -1, IRTypeKind::Void,
         {IROperand::make_label(state_.loops.back().continue_label)}, node.span);
}

void IRGenerator::visit_fn_decl_stmt(const FnDeclStmt& node) {
    if (!at_root_scope()) {
        unsupported("a function declared inside a block or function", node.span);
        return;
    }
    auto known = functions_.find(node.name);
    if (known == functions_.end() || known->second.decl != &node) {
        unsupported("declaring the function " + quoted(node.name) + " twice", node.span);
        return;
    }
    const FunctionInfo& info = known->second;
    if (global_names_.count(node.name)) {
        unsupported("a function named like the global variable " + quoted(node.name), node.span);
        return;
    }
    if (native_builtin(node.name)) {
        unsupported("redefining the built-in " + quoted(node.name), node.span);
        return;
    }
    std::set<std::string> seen;
    for (const auto& param : node.params) {
        if (!seen.insert(param.name).second) {
            unsupported("two parameters named " + quoted(param.name), node.span);
            return;
        }
        if (!annotation_accepts(param.type_annotation, IRTypeKind::I64)) {
            unsupported("the parameter type " + quoted(param.type_annotation) +
                            " (parameters are Ints)",
                        node.span);
            return;
        }
    }
    if (!annotation_accepts(node.return_type, IRTypeKind::I64) ||
        (!info.returns_value && !annotation_accepts(node.return_type, IRTypeKind::Ptr))) {
        unsupported("the return type " + quoted(node.return_type) + " (results are Ints)",
                    node.span);
        return;
    }

    FunctionState saved = std::move(state_);
    state_ = FunctionState{};
    state_.info = &info;
    state_.function = module->create_function(node.name, IRTypeKind::I64);
    state_.block = state_.function->create_block("entry");
    state_.scopes.emplace_back();
    for (const auto& param : node.params) {
        state_.function->params.emplace_back(param.name, IRTypeKind::I64);
        int32_t slot = alloc_reg();
        emit(IROpcode::Alloca, slot, IRTypeKind::I64, {IROperand::make_symbol(param.name)},
             node.span);
        emit(IROpcode::Store, -1, IRTypeKind::I64,
             {IROperand::make_register(slot), IROperand::make_symbol(param.name)}, node.span);
        state_.scopes.back()[param.name] = Variable{slot, IRTypeKind::I64, true};
    }
    if (node.body) {
        // The body's statements share the parameters' scope.
        for (const StmtPtr& stmt : node.body->statements)
            if (stmt) stmt->accept(*this);
    } else if (node.expr_body) {
        lower(node.expr_body.get());
        if (usable(last_type, node.expr_body->span)) {
            if (last_type == IRTypeKind::I64)
                emit(IROpcode::Ret, -1, last_type, {last_value}, node.expr_body->span);
            else
                unsupported("returning " + a_type(last_type) + " value from " +
                                quoted(node.name) + " (results are Ints)",
                            node.expr_body->span);
        }
    }
    close_function();
    state_ = std::move(saved);
}

void IRGenerator::visit_import_stmt(const ImportStmt& node) {
    unsupported("import statements", node.span);
}

void IRGenerator::visit_export_stmt(const ExportStmt& node) {
    if (node.declaration) node.declaration->accept(*this);
}

}  // namespace quorvel
