// IR generation, its checks: the gate's reports (unsupported constructs, unusable values, names
// that clash with functions or built-ins), the post-pass that checks that top-level calls only
// reach functions declared before them, and the shared helpers of ir_lowering.h.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>

#include "backends/ir_generator.h"
#include "backends/ir_lowering.h"
#include "frontend/builtins.h"

namespace quorvel {

namespace ir_lowering {

namespace {

// The built-ins that native code implements.
constexpr std::array<std::string_view, 9> kNativeBuiltins = {
    "print", "println", "abs", "min", "max", "pow", "sqrt", "int", "float"};

}  // namespace

bool is_builtin(const std::string& name) {
    return find_builtin(name) != nullptr;
}

const BuiltinSpec* native_builtin(const std::string& name) {
    for (std::string_view native : kNativeBuiltins)
        if (name == native) return find_builtin(native);
    return nullptr;
}

std::string type_word(IRTypeKind type) {
    switch (type) {
        case IRTypeKind::I64:
            return "Int";
        case IRTypeKind::F64:
            return "Float";
        case IRTypeKind::Bool:
            return "Bool";
        case IRTypeKind::Str:
            return "String";
        case IRTypeKind::Ptr:
            return "nil";
        default:
            return "untyped";
    }
}

// "an Int", "a Float": the type word after its article.
std::string a_type(IRTypeKind type) {
    std::string word = type_word(type);
    return (word == "Int" ? "an " : "a ") + word;
}

bool is_number(IRTypeKind type) {
    return type == IRTypeKind::I64 || type == IRTypeKind::F64;
}

std::string quoted(const std::string& name) {
    return "'" + name + "'";
}

// Whether a parameter or return annotation lets a value of the type through at run time.
bool annotation_accepts(const std::string& annotation, IRTypeKind type) {
    static const std::map<std::string, std::set<IRTypeKind>> kKnown = {
        {"int", {IRTypeKind::I64}},
        {"Int", {IRTypeKind::I64}},
        {"float", {IRTypeKind::F64}},
        {"Float", {IRTypeKind::F64}},
        {"number", {IRTypeKind::I64, IRTypeKind::F64}},
        {"Number", {IRTypeKind::I64, IRTypeKind::F64}},
        {"string", {IRTypeKind::Str}},
        {"str", {IRTypeKind::Str}},
        {"String", {IRTypeKind::Str}},
        {"bool", {IRTypeKind::Bool}},
        {"Bool", {IRTypeKind::Bool}},
        {"array", {}},
        {"Array", {}},
        {"list", {}},
        {"object", {}},
        {"Object", {}},
        {"map", {}}};
    auto found = kKnown.find(annotation);
    return found == kKnown.end() || found->second.count(type) > 0;
}

// --- structural facts about function bodies ---

namespace {

bool block_always_returns(const std::vector<StmtPtr>& statements) {
    return std::any_of(statements.begin(), statements.end(),
                       [](const StmtPtr& s) { return always_returns_value(s.get()); });
}

}  // namespace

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
    while (auto exported = dynamic_cast<const ExportStmt*>(stmt))
        stmt = exported->declaration.get();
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

SourceSpan default_span() {
    return SourceSpan{{1, 1, 0}, {1, 1, 0}, ""};
}

}  // namespace ir_lowering

using namespace ir_lowering;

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

}  // namespace quorvel
