// Lowers a parsed Program to an IRModule: "main" holds the top-level statements, every
// top-level function declaration becomes a function of its own.
// The native road serves a subset of the language, and the generator is its gate: a construct
// whose lowering would not behave exactly as the interpreter does is reported (error QV1002,
// "native compilation does not support ...", at the construct's span) instead of being
// approximated. Values carry static types: Int (i64), Float (f64), Bool, String (str) and nil
// (ptr); parameters and results of functions are Ints.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backends/ir.h"
#include "frontend/ast.h"
#include "frontend/diagnostic.h"

namespace quorvel {

class IRGenerator : public ASTVisitor {
public:
    explicit IRGenerator(DiagnosticEngine& engine);

    // The whole program's module; the engine holds an error for each construct that cannot be
    // lowered (the module is then incomplete and only fit for throwing away).
    std::unique_ptr<IRModule> generate(const Program& program);

    int32_t alloc_reg();
    std::string new_block_label(const std::string& prefix);
    void emit(IROpcode opcode, int32_t dest, IRTypeKind type, std::vector<IROperand> operands,
              SourceSpan span);

    QUORVEL_AST_VISIT_OVERRIDES

private:
    struct Variable {
        int32_t slot;
        IRTypeKind type;
        bool is_mutable;
    };
    using Scope = std::map<std::string, Variable>;

    // What the whole program says about one top-level function before any body is lowered.
    struct FunctionInfo {
        const FnDeclStmt* decl;
        size_t statement_index;  // position among the top-level statements
        bool returns_value;      // every way out returns an expression (an Int)
    };

    struct Loop {
        std::string continue_label;
        std::string exit_label;
    };

    // A call made by top-level code: every function it may reach must be declared by then.
    struct TopLevelCall {
        std::string callee;
        size_t statement_index;
        SourceSpan span;
    };

    // Lowering state of the function being filled; swapped out while a declaration is lowered.
    struct FunctionState {
        IRFunction* function = nullptr;
        IRBasicBlock* block = nullptr;
        std::vector<Scope> scopes;
        std::vector<Loop> loops;
        const FunctionInfo* info = nullptr;  // null for main
    };

    // --- the pre-pass and the post-pass ---
    void collect_top_level(const Program& program);
    void check_declaration_order();

    // --- lowering helpers ---
    void lower(const Expr* expr);
    void lower_condition(const Expr* expr);
    void lower_body(const Stmt* body);
    void lower_logical(const BinaryExpr& node, bool is_and);
    void lower_arithmetic(const BinaryExpr& node, IROpcode opcode, IROperand left,
                          IRTypeKind left_type);
    void lower_power(const BinaryExpr& node, IROperand left, IRTypeKind left_type);
    void lower_compound(const AssignExpr& node, const Variable& variable, IROperand value,
                        IRTypeKind value_type);
    void lower_function_call(const CallExpr& node, const std::string& name);
    void lower_builtin_call(const CallExpr& node, const std::string& name);
    bool lower_arguments(const CallExpr& node, std::vector<IROperand>& values,
                         std::vector<IRTypeKind>& types);
    void finish_call(const std::string& callee, std::vector<IROperand> operands, IRTypeKind type,
                     const SourceSpan& span);
    void close_function();
    IROperand truth_of(IROperand value, IRTypeKind type, const SourceSpan& span);

    const Variable* find_variable(const std::string& name) const;
    bool in_main() const { return state_.info == nullptr; }
    bool at_root_scope() const { return in_main() && state_.scopes.size() == 1; }
    bool is_defined_name_clash(const std::string& name, const SourceSpan& span);

    // Reports "native compilation does not support <construct>" at the span and leaves a value
    // that later uses pass over silently.
    void unsupported(const std::string& construct, const SourceSpan& span);
    // Whether a value may be used as an operand; reports a value that holds nothing usable.
    bool usable(IRTypeKind type, const SourceSpan& span);
    void set_result(IROperand value, IRTypeKind type);

    DiagnosticEngine& engine;
    std::unique_ptr<IRModule> module;
    FunctionState state_;
    int32_t next_reg = 0;
    int32_t next_label = 0;
    IROperand last_value;
    IRTypeKind last_type = IRTypeKind::Void;
    std::string last_void_reason;  // what a Void value stands for, for the report of its use
    bool condition_context_ = false;  // lowering an if or while condition: truthiness suffices

    std::map<std::string, FunctionInfo> functions_;
    std::set<std::string> global_names_;  // variables that top-level code declares
    size_t statement_index_ = 0;
    std::vector<TopLevelCall> top_level_calls_;
    std::map<std::string, std::set<std::string>> callees_;  // function -> functions it calls
};

}  // namespace quorvel
