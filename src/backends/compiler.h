// The bytecode compiler: one pass over the syntax tree that emits the chunk of
// each function, resolving variables to stack slots (locals) or names
// (globals). Ordered: limits, the compile state, BytecodeCompiler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/chunk.h"
#include "frontend/ast.h"
#include "frontend/diagnostic.h"

namespace quorvel {

// Slot, constant and count operands are one byte.
constexpr size_t kMaxLocals = 256;
constexpr size_t kMaxConstantIndex = 255;
constexpr size_t kMaxByteOperand = 255;

class BytecodeCompiler : public ASTVisitor {
public:
    struct Local {
        std::string name;
        int32_t depth = 0;
        bool is_mutable = false;
    };

    struct CompilerContext {
        std::shared_ptr<CompiledFunction> function;
        std::vector<Local> locals;
        int32_t scope_depth = 0;
        CompilerContext* enclosing = nullptr;
        std::vector<std::vector<unsigned long>> break_jumps;
        std::vector<std::vector<unsigned long>> continue_jumps;
        // Per enclosing loop: the scope depth whose locals survive a jump out.
        std::vector<int32_t> loop_depths;
    };

    explicit BytecodeCompiler(DiagnosticEngine& engine);

    std::shared_ptr<CompiledFunction> compile(const Program& program);

    Chunk& current_chunk();
    uint64_t current_line() const { return current_line_; }
    void emit_byte(unsigned char byte);
    void emit_bytes(unsigned char first, unsigned char second);
    void emit_opcode(OpCode op);
    void emit_constant(Value value);
    unsigned long emit_jump(OpCode op);
    void patch_jump(unsigned long offset);
    void emit_loop(unsigned long loop_start);
    void begin_scope();
    void end_scope();
    void add_local(std::string name, bool is_mutable);
    int resolve_local(CompilerContext* context, const std::string& name);

    QUORVEL_AST_VISIT_OVERRIDES

private:
    void error(const std::string& message);
    void set_line(const ASTNode& node);
    void compile_expr(const Expr* expr);
    void compile_body(const Stmt* body);
    void emit_global(OpCode op, const std::string& name);
    void emit_count(OpCode op, size_t count, const char* what);
    void emit_local_op(OpCode op, int slot);
    void begin_loop(int32_t surviving_depth);
    void end_loop_breaks();
    void patch_all(std::vector<unsigned long>& jumps);
    void emit_loop_exit(bool is_break);
    bool declares_local(const Stmt& stmt) const;
    void compile_function(std::shared_ptr<CompiledFunction> function, Local self,
                          const std::vector<std::string>& params, const Expr* expr_body,
                          const BlockStmt* block_body);
    void compile_for_range(const ForInStmt& node, const RangeExpr& range);
    void compile_for_list(const ForInStmt& node);
    void compile_count_step(int slot);

    DiagnosticEngine& engine_;
    CompilerContext* current_ = nullptr;
    uint64_t current_line_ = 1;
};

}  // namespace quorvel
