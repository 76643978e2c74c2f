// The bytecode compiler. Ordered: the search for a loop variable's assignment,
// emission helpers, scopes and locals, loops, expressions, statements, then
// functions, ranges and for-in loops.
// Every expression leaves exactly one value on the stack; every statement
// leaves the stack as it found it, except that a local declaration leaves its
// value as the new slot.
#include "backends/compiler.h"

#include <utility>

#include "backends/vm.h"

namespace quorvel {

namespace {

// Walks the syntax tree and writes stack bytecode straight into the chunk of the function being
// compiled. current_ points at that function's context, which holds its numbered locals, scope
// depth and loop stacks; compile_function swaps in a new context for a nested function and then
// stores the result as a constant of the outer chunk. The list of locals mirrors the run-time
// stack, so a declared value needs an entry and a dropped entry needs a pop. Forward jumps get
// placeholder operands, patched once the target is known. Errors go to the diagnostic engine and
// the walk continues.
OpCode compound_opcode(TokenType op) {
    switch (op) {
    case TokenType::PLUS_EQUAL: return OpCode::OP_ADD;
    case TokenType::MINUS_EQUAL: return OpCode::OP_SUBTRACT;
    case TokenType::STAR_EQUAL: return OpCode::OP_MULTIPLY;
    case TokenType::SLASH_EQUAL: return OpCode::OP_DIVIDE;
    // Compound operators not listed above end here, as the switch has no failure result.
    // visit_assign calls this only after ruling out plain EQUAL.
    default: return OpCode::OP_MODULO;
    }
}

// Sets out only when it returns true. The logical operators are absent because visit_binary turns
// them into jumps before it asks here.
bool is_binary_opcode(TokenType op, OpCode& out) {
    switch (op) {
    case TokenType::PLUS: out = OpCode::OP_ADD; return true;
    case TokenType::MINUS: out = OpCode::OP_SUBTRACT; return true;
    case TokenType::STAR: out = OpCode::OP_MULTIPLY; return true;
    case TokenType::SLASH: out = OpCode::OP_DIVIDE; return true;
    case TokenType::PERCENT: out = OpCode::OP_MODULO; return true;
    case TokenType::STAR_STAR: out = OpCode::OP_POWER; return true;
    case TokenType::EQUAL_EQUAL: out = OpCode::OP_EQUAL; return true;
    case TokenType::BANG_EQUAL: out = OpCode::OP_NOT_EQUAL; return true;
    case TokenType::LESS: out = OpCode::OP_LESS; return true;
    case TokenType::LESS_EQUAL: out = OpCode::OP_LESS_EQUAL; return true;
    case TokenType::GREATER: out = OpCode::OP_GREATER; return true;
    case TokenType::GREATER_EQUAL: out = OpCode::OP_GREATER_EQUAL; return true;
    default: return false;
    }
}

// Whether a loop body assigns a name, looked for in the body's own function:
// an assignment in a nested function or lambda binds that function's local or
// a global. An assignment to a shadowing local counts as well, which only
// costs the loop its quicker form.
class AssignmentFinder : public ASTVisitor {
  public:
    explicit AssignmentFinder(const std::string& name) : name_(name) {}
    bool found() const { return found_; }
    // Accepts null, so the visitors can pass optional children unchecked, and stops descending
    // once an assignment has been found.
    void look(const Expr* expr) {
        if (expr && !found_) expr->accept(*this);
    }
    void look(const Stmt* stmt) {
        if (stmt && !found_) stmt->accept(*this);
    }

    QUORVEL_AST_VISIT_OVERRIDES

  private:
    // A reference, not a copy: the string must outlive the finder, as it does in assigns, where
    // the finder is a local.
    const std::string& name_;
    bool found_ = false;
};

void AssignmentFinder::visit_literal(const LiteralExpr&) {}
void AssignmentFinder::visit_identifier(const IdentifierExpr&) {}
void AssignmentFinder::visit_unary(const UnaryExpr& node) {
    look(node.operand.get());
}
void AssignmentFinder::visit_binary(const BinaryExpr& node) {
    look(node.left.get());
    look(node.right.get());
}
void AssignmentFinder::visit_call(const CallExpr& node) {
    look(node.callee.get());
    for (const auto& argument : node.arguments) look(argument.get());
}
void AssignmentFinder::visit_index(const IndexExpr& node) {
    look(node.target.get());
    look(node.index.get());
}
void AssignmentFinder::visit_slice(const SliceExpr& node) {
    look(node.target.get());
    look(node.start.get());
    look(node.end.get());
    look(node.step.get());
}
void AssignmentFinder::visit_array(const ArrayExpr& node) {
    for (const auto& element : node.elements) look(element.get());
}
void AssignmentFinder::visit_object(const ObjectExpr& node) {
    for (const auto& entry : node.entries) look(entry.second.get());
}
void AssignmentFinder::visit_pipe(const PipeExpr& node) {
    look(node.input.get());
    look(node.transform.get());
}
void AssignmentFinder::visit_assign(const AssignExpr& node) {
    // A null target means that a plain name is assigned. Storing into an element of the variable
    // does not count, since the slot itself keeps its value, but the target and value are still
    // searched for assignments inside them.
    if (!node.target && node.name == name_) found_ = true;
    look(node.target.get());
    look(node.value.get());
}
void AssignmentFinder::visit_range(const RangeExpr& node) {
    look(node.start.get());
    look(node.end.get());
}
void AssignmentFinder::visit_lambda(const LambdaExpr&) {}
void AssignmentFinder::visit_expr_stmt(const ExprStmt& node) {
    look(node.expression.get());
}
void AssignmentFinder::visit_let_stmt(const LetStmt& node) {
    look(node.initializer.get());
}
void AssignmentFinder::visit_block_stmt(const BlockStmt& node) {
    for (const auto& stmt : node.statements) look(stmt.get());
}
void AssignmentFinder::visit_if_stmt(const IfStmt& node) {
    look(node.condition.get());
    look(node.then_branch.get());
    look(node.else_branch.get());
}
void AssignmentFinder::visit_while_stmt(const WhileStmt& node) {
    look(node.condition.get());
    look(node.body.get());
}
// An inner loop that reuses the name declares a new local in its own scope, so its variable alone
// is no assignment to the outer one.
void AssignmentFinder::visit_for_in_stmt(const ForInStmt& node) {
    look(node.iterable.get());
    look(node.body.get());
}
void AssignmentFinder::visit_return_stmt(const ReturnStmt& node) {
    look(node.value.get());
}
void AssignmentFinder::visit_break_stmt(const BreakStmt&) {}
void AssignmentFinder::visit_continue_stmt(const ContinueStmt&) {}
void AssignmentFinder::visit_fn_decl_stmt(const FnDeclStmt&) {}
void AssignmentFinder::visit_import_stmt(const ImportStmt&) {}
void AssignmentFinder::visit_export_stmt(const ExportStmt& node) {
    look(node.declaration.get());
}

bool assigns(const Stmt* body, const std::string& name) {
    AssignmentFinder finder(name);
    finder.look(body);
    return finder.found();
}

}  // namespace

BytecodeCompiler::BytecodeCompiler(DiagnosticEngine& engine) : engine_(engine) {}

std::shared_ptr<CompiledFunction> BytecodeCompiler::compile(const Program& program) {
    auto script = std::make_shared<CompiledFunction>();
    script->name = "<script>";
    CompilerContext top;
    top.function = script;
    // Slot 0 is taken before any statement is compiled, as compile_function does for its
    // functions, so locals of the script are numbered from 1.
    top.locals.push_back(Local{"", 0, false});
    current_ = &top;
    for (const auto& stmt : program.statements)
        if (stmt) stmt->accept(*this);
    emit_opcode(OpCode::OP_NIL);
    emit_opcode(OpCode::OP_RETURN);
    // The context lives on this call's stack, so the pointer to it must not remain after the
    // return.
    current_ = nullptr;
    return script;
}

// --- emission ---------------------------------------------------------------

void BytecodeCompiler::error(const std::string& message) {
    engine_.error(message, SourceSpan{{1, 1, 0}, {1, 1, 0}, ""}, "", "QV1002");
}

void BytecodeCompiler::set_line(const ASTNode& node) { current_line_ = node.span.start.line; }

Chunk& BytecodeCompiler::current_chunk() { return current_->function->chunk; }

void BytecodeCompiler::emit_byte(unsigned char byte) { current_chunk().write(byte, current_line_); }

void BytecodeCompiler::emit_bytes(unsigned char first, unsigned char second) {
    emit_byte(first);
    emit_byte(second);
}

void BytecodeCompiler::emit_opcode(OpCode op) { current_chunk().write_opcode(op, current_line_); }

// The operand is a single byte, so an index above the limit is reported rather than cut down to
// the index of some other constant. The instruction is then left out.
void BytecodeCompiler::emit_constant(Value value) {
    size_t index = current_chunk().add_constant(std::move(value));
    if (index > kMaxConstantIndex) {
        error("too many constants in one chunk");
        return;
    }
    emit_opcode(OpCode::OP_CONSTANT);
    emit_byte(static_cast<unsigned char>(index));
}

// The operand is the index of the name, stored as a string constant. Each call adds an entry, even
// for a name already in the pool, so repeated uses of one global count towards the constant limit
// too.
void BytecodeCompiler::emit_global(OpCode op, const std::string& name) {
    size_t index = current_chunk().add_constant(Value::make_string(name));
    if (index > kMaxConstantIndex) {
        error("too many constants in one chunk");
        return;
    }
    emit_opcode(op);
    emit_byte(static_cast<unsigned char>(index));
}

void BytecodeCompiler::emit_count(OpCode op, size_t count, const char* what) {
    if (count > kMaxByteOperand) {
        error(std::string("too many ") + what);
        return;
    }
    emit_opcode(op);
    emit_byte(static_cast<unsigned char>(count));
}

void BytecodeCompiler::emit_local_op(OpCode op, int slot) {
    emit_opcode(op);
    emit_byte(static_cast<unsigned char>(slot));
}

// Writes the jump with two placeholder bytes and returns the offset of the first of them, which is
// what patch_jump expects.
unsigned long BytecodeCompiler::emit_jump(OpCode op) {
    emit_opcode(op);
    emit_byte(0xFF);
    emit_byte(0xFF);
    return current_chunk().code.size() - 2;
}

void BytecodeCompiler::patch_jump(unsigned long offset) {
    auto& code = current_chunk().code;
    // The distance counts from the byte after the operand. With the opcode at 10 the operand
    // starts at offset 11; if the code has grown to 20 bytes, 20 - 11 - 2 = 7, and 13 + 7 lands on
    // 20.
    unsigned long distance = code.size() - offset - 2;
    if (distance > kMaxJumpDistance) {
        error("jump offset too large");
        return;
    }
    code[offset] = static_cast<uint8_t>((distance >> 8) & 0xFF);
    code[offset + 1] = static_cast<uint8_t>(distance & 0xFF);
}

void BytecodeCompiler::emit_loop(unsigned long loop_start) {
    emit_opcode(OpCode::OP_LOOP);
    // The opcode is already written here, and the 2 covers the operand still to come. With
    // loop_start 5 and OP_LOOP at 20 the size is 21, so the distance is 21 - 5 + 2 = 18, counted
    // back from 23.
    unsigned long distance = current_chunk().code.size() - loop_start + 2;
    if (distance > kMaxJumpDistance) {
        error("loop body too large");
        return;
    }
    emit_byte(static_cast<unsigned char>((distance >> 8) & 0xFF));
    emit_byte(static_cast<unsigned char>(distance & 0xFF));
}

void BytecodeCompiler::compile_expr(const Expr* expr) {
    if (expr)
        expr->accept(*this);
    else
        emit_opcode(OpCode::OP_NIL);  // only a tree with syntax errors lacks one
}

// --- scopes and locals ------------------------------------------------------

void BytecodeCompiler::begin_scope() { ++current_->scope_depth; }

// Lowers the depth first, then drops the locals that are deeper than it. Each one removed from the
// list gets its own OP_POP, which keeps slot numbers and stack positions equal.
void BytecodeCompiler::end_scope() {
    --current_->scope_depth;
    auto& locals = current_->locals;
    while (!locals.empty() && locals.back().depth > current_->scope_depth) {
        emit_opcode(OpCode::OP_POP);
        locals.pop_back();
    }
}

// Emits nothing: the value must already be on top of the stack, or be pushed there by the
// instruction just emitted, because its position becomes the slot.
void BytecodeCompiler::add_local(std::string name, bool is_mutable) {
    if (current_->locals.size() >= kMaxLocals) {
        error("too many local variables in scope");
        return;
    }
    current_->locals.push_back(Local{std::move(name), current_->scope_depth, is_mutable});
}

// Searches from the newest local backwards, so an inner declaration hides an outer one of the same
// name. Enclosing functions are not searched; on -1 the callers treat the name as a global.
int BytecodeCompiler::resolve_local(CompilerContext* context, const std::string& name) {
    for (size_t i = context->locals.size(); i-- > 0;)
        if (context->locals[i].name == name) return static_cast<int>(i);
    return -1;
}

// A declaration that stands alone as a loop or branch body would leave a slot
// on the stack once per pass; such a body gets a scope of its own.
bool BytecodeCompiler::declares_local(const Stmt& stmt) const {
    // These tests mirror the choice between global and local in visit_let_stmt and
    // visit_fn_decl_stmt and must change together with them.
    if (dynamic_cast<const LetStmt*>(&stmt))
        return current_->enclosing != nullptr || current_->scope_depth > 0;
    if (dynamic_cast<const FnDeclStmt*>(&stmt)) return current_->scope_depth > 0;
    return false;
}

void BytecodeCompiler::compile_body(const Stmt* body) {
    if (!body) return;
    // Decided before begin_scope, which raises the depth: asked afterwards, a top-level let used
    // as a branch body would count as a local instead of defining a global.
    bool own_scope = declares_local(*body);
    if (own_scope) begin_scope();
    body->accept(*this);
    if (own_scope) end_scope();
}

// --- loops ------------------------------------------------------------------

void BytecodeCompiler::begin_loop(int32_t surviving_depth) {
    current_->break_jumps.emplace_back();
    current_->continue_jumps.emplace_back();
    current_->loop_depths.push_back(surviving_depth);
}

void BytecodeCompiler::patch_all(std::vector<unsigned long>& jumps) {
    for (unsigned long offset : jumps) patch_jump(offset);
}

// Call this after the loop's own exit code has been emitted, since the breaks are patched to land
// at the current end of the code. Continue jumps must have been patched earlier; their list is
// dropped here.
void BytecodeCompiler::end_loop_breaks() {
    patch_all(current_->break_jumps.back());
    current_->break_jumps.pop_back();
    current_->continue_jumps.pop_back();
    current_->loop_depths.pop_back();
}

// The loop stacks belong to the current function's context, so a break inside a lambda does not
// see a loop around that lambda and is reported as outside a loop.
void BytecodeCompiler::emit_loop_exit(bool is_break) {
    auto& lists = is_break ? current_->break_jumps : current_->continue_jumps;
    if (lists.empty()) {
        error(is_break ? "break statement outside loop" : "continue statement outside loop");
        return;
    }
    // Discard the locals of the scopes the jump leaves, so the stack keeps
    // matching the slots the compiler numbered.
    int32_t surviving = current_->loop_depths.back();
    // The list itself is left unchanged, because the code after the break is still compiled inside
    // those scopes. With a surviving depth of 1 and two locals at depth 2, two pops are emitted
    // and both entries stay.
    const auto& locals = current_->locals;
    for (size_t i = locals.size(); i-- > 0 && locals[i].depth > surviving;)
        emit_opcode(OpCode::OP_POP);
    lists.back().push_back(emit_jump(OpCode::OP_JUMP));
}

// --- expressions ------------------------------------------------------------

void BytecodeCompiler::visit_literal(const LiteralExpr& node) {
    set_line(node);
    switch (node.kind) {
        case LiteralExpr::Kind::Int:
            emit_constant(Value::make_int(node.int_value));
            break;
        case LiteralExpr::Kind::Float:
            emit_constant(Value::make_float(node.float_value));
            break;
        case LiteralExpr::Kind::String:
            emit_constant(Value::make_string(node.string_value));
            break;
        case LiteralExpr::Kind::Bool:
            emit_opcode(node.bool_value ? OpCode::OP_TRUE : OpCode::OP_FALSE);
            break;
        default:
            emit_opcode(OpCode::OP_NIL);
            break;
    }
}

void BytecodeCompiler::visit_identifier(const IdentifierExpr& node) {
    set_line(node);
    int slot = resolve_local(current_, node.name);
    if (slot >= 0)
        emit_local_op(OpCode::OP_GET_LOCAL, slot);
    else
        emit_global(OpCode::OP_GET_GLOBAL, node.name);
}

void BytecodeCompiler::visit_unary(const UnaryExpr& node) {
    set_line(node);
    compile_expr(node.operand.get());
    // MINUS becomes a negation; any other unary operator is compiled as a logical not.
    emit_opcode(node.op == TokenType::MINUS ? OpCode::OP_NEGATE : OpCode::OP_NOT);
}

void BytecodeCompiler::visit_binary(const BinaryExpr& node) {
    set_line(node);
    // The conditional jump leaves the tested value on the stack. A false left side is therefore
    // the result itself; otherwise it is popped and the right side takes its place, so one value
    // remains on both paths.
    if (node.op == TokenType::KW_AND || node.op == TokenType::AMP_AMP) {
        compile_expr(node.left.get());
        unsigned long end = emit_jump(OpCode::OP_JUMP_IF_FALSE);
        emit_opcode(OpCode::OP_POP);
        compile_expr(node.right.get());
        patch_jump(end);
        return;
    }
    // There is no jump on true, so a true left side falls through to the second jump and skips the
    // right side with its value kept. A false one goes to else_jump's target, where it is popped
    // before the right side runs.
    if (node.op == TokenType::KW_OR || node.op == TokenType::PIPE_PIPE) {
        compile_expr(node.left.get());
        unsigned long else_jump = emit_jump(OpCode::OP_JUMP_IF_FALSE);
        unsigned long end = emit_jump(OpCode::OP_JUMP);
        patch_jump(else_jump);
        emit_opcode(OpCode::OP_POP);
        compile_expr(node.right.get());
        patch_jump(end);
        return;
    }
    compile_expr(node.left.get());
    compile_expr(node.right.get());
    OpCode op;
    if (is_binary_opcode(node.op, op))
        emit_opcode(op);
    else
        error("unsupported binary operator");  // the parser produces none
}

// The callee goes below its arguments, the same order in which compile_function numbers its slots:
// the function in slot 0, the parameters from 1.
void BytecodeCompiler::visit_call(const CallExpr& node) {
    set_line(node);
    compile_expr(node.callee.get());
    for (const auto& argument : node.arguments) compile_expr(argument.get());
    emit_count(OpCode::OP_CALL, node.arguments.size(), "arguments in one call");
}

void BytecodeCompiler::visit_index(const IndexExpr& node) {
    set_line(node);
    compile_expr(node.target.get());
    compile_expr(node.index.get());
    emit_opcode(OpCode::OP_INDEX_GET);
}

// Parts left out of the slice are null and compile to NIL, so OP_SLICE finds four values whichever
// parts were written.
void BytecodeCompiler::visit_slice(const SliceExpr& node) {
    set_line(node);
    compile_expr(node.target.get());
    compile_expr(node.start.get());
    compile_expr(node.end.get());
    compile_expr(node.step.get());
    emit_opcode(OpCode::OP_SLICE);
}

void BytecodeCompiler::visit_array(const ArrayExpr& node) {
    set_line(node);
    for (const auto& element : node.elements) compile_expr(element.get());
    emit_count(OpCode::OP_BUILD_ARRAY, node.elements.size(), "elements in one array literal");
}

void BytecodeCompiler::visit_object(const ObjectExpr& node) {
    set_line(node);
    for (const auto& [key, value] : node.entries) {
        emit_constant(Value::make_string(key));
        compile_expr(value.get());
    }
    // The count is in entries, not stack values: three entries leave six values, each key directly
    // below its value.
    emit_count(OpCode::OP_BUILD_OBJECT, node.entries.size(), "entries in one object literal");
}

void BytecodeCompiler::visit_pipe(const PipeExpr& node) {
    set_line(node);
    // A call on the receiving side gets the input as an extra first argument: x piped into f(a)
    // compiles as f(x, a), with an argument count of 1 + 1 = 2. Other transforms are called with
    // the input alone.
    if (auto call = dynamic_cast<const CallExpr*>(node.transform.get())) {
        compile_expr(call->callee.get());
        compile_expr(node.input.get());
        for (const auto& argument : call->arguments) compile_expr(argument.get());
        emit_count(OpCode::OP_CALL, call->arguments.size() + 1, "arguments in one call");
        return;
    }
    compile_expr(node.transform.get());
    compile_expr(node.input.get());
    emit_count(OpCode::OP_CALL, 1, "arguments in one call");
}

void BytecodeCompiler::visit_assign(const AssignExpr& node) {
    set_line(node);
    bool compound = node.op != TokenType::EQUAL;
    if (node.target) {
        // For an index expression, container and index are compiled separately instead of through
        // visit_index, which would read the element. The store instructions then find container,
        // index and value in that order.
        auto index = dynamic_cast<const IndexExpr*>(node.target.get());
        compile_expr(index ? index->target.get() : node.target.get());
        compile_expr(index ? index->index.get() : nullptr);
        compile_expr(node.value.get());
        // The container and index are evaluated once; the old element is read
        // after the value, as the tree-walker reads it.
        if (compound)
            emit_bytes(static_cast<uint8_t>(OpCode::OP_COMPOUND_SET),
                       static_cast<uint8_t>(node.op));
        else
            emit_opcode(OpCode::OP_INDEX_SET);
        return;
    }
    int slot = resolve_local(current_, node.name);
    if (slot >= 0) {
        // For a plain name the old value is pushed before the right side is evaluated, so it
        // becomes the left operand of the arithmetic opcode.
        if (compound) emit_local_op(OpCode::OP_GET_LOCAL, slot);
        compile_expr(node.value.get());
        if (compound) emit_opcode(compound_opcode(node.op));
        if (!current_->locals[slot].is_mutable)
            engine_.error("cannot reassign to immutable variable '" + node.name + "'", node.span, "",
                          "QV1002");
        // Emitted even after the immutability error. The store leaves the assigned value on the
        // stack as the result of the expression, which is why statements pop it.
        emit_local_op(OpCode::OP_SET_LOCAL, slot);
        return;
    }
    if (compound) emit_global(OpCode::OP_GET_GLOBAL, node.name);
    compile_expr(node.value.get());
    if (compound) emit_opcode(compound_opcode(node.op));
    emit_global(OpCode::OP_SET_GLOBAL, node.name);
}

// --- statements -------------------------------------------------------------

void BytecodeCompiler::visit_expr_stmt(const ExprStmt& node) {
    set_line(node);
    compile_expr(node.expression.get());
    emit_opcode(OpCode::OP_POP);
}

void BytecodeCompiler::visit_let_stmt(const LetStmt& node) {
    set_line(node);
    // The initializer is compiled before the name is added, so in an inner scope let x = x reads
    // the outer x.
    compile_expr(node.initializer.get());
    // Only the outermost level of the script defines globals. In a function even depth 0 makes a
    // local, whose value simply stays on the stack.
    if (!current_->enclosing && current_->scope_depth == 0)
        emit_global(OpCode::OP_DEFINE_GLOBAL, node.name);
    else
        add_local(node.name, node.is_mutable);
}

void BytecodeCompiler::visit_block_stmt(const BlockStmt& node) {
    set_line(node);
    begin_scope();
    for (const auto& stmt : node.statements)
        if (stmt) stmt->accept(*this);
    end_scope();
}

void BytecodeCompiler::visit_if_stmt(const IfStmt& node) {
    set_line(node);
    compile_expr(node.condition.get());
    // The jump does not remove the condition, so both paths begin with their own OP_POP. The one
    // for the false path is needed even without an else branch.
    unsigned long then_jump = emit_jump(OpCode::OP_JUMP_IF_FALSE);
    emit_opcode(OpCode::OP_POP);
    compile_body(node.then_branch.get());
    unsigned long else_jump = emit_jump(OpCode::OP_JUMP);
    patch_jump(then_jump);
    emit_opcode(OpCode::OP_POP);
    compile_body(node.else_branch.get());
    patch_jump(else_jump);
}

void BytecodeCompiler::visit_while_stmt(const WhileStmt& node) {
    set_line(node);
    // Taken before the condition, so that every pass evaluates it again.
    unsigned long loop_start = current_chunk().code.size();
    begin_loop(current_->scope_depth);
    compile_expr(node.condition.get());
    unsigned long exit_jump = emit_jump(OpCode::OP_JUMP_IF_FALSE);
    emit_opcode(OpCode::OP_POP);
    compile_body(node.body.get());
    // Continue jumps land on the OP_LOOP below, with the body's locals already popped by
    // emit_loop_exit.
    patch_all(current_->continue_jumps.back());
    emit_loop(loop_start);
    patch_jump(exit_jump);
    // Pops the false condition on normal exit. Breaks are patched after this pop, because on their
    // path the condition was removed at the start of the body.
    emit_opcode(OpCode::OP_POP);
    end_loop_breaks();
}

void BytecodeCompiler::visit_return_stmt(const ReturnStmt& node) {
    set_line(node);
    // A return without a value has a null expression, which compiles to NIL, so OP_RETURN finds a
    // value either way.
    compile_expr(node.value.get());
    emit_opcode(OpCode::OP_RETURN);
}

void BytecodeCompiler::visit_break_stmt(const BreakStmt& node) {
    set_line(node);
    emit_loop_exit(true);
}

void BytecodeCompiler::visit_continue_stmt(const ContinueStmt& node) {
    set_line(node);
    emit_loop_exit(false);
}

void BytecodeCompiler::visit_import_stmt(const ImportStmt& node) { set_line(node); }

void BytecodeCompiler::visit_export_stmt(const ExportStmt& node) {
    if (node.declaration) node.declaration->accept(*this);
}

// --- functions, ranges, for-in ----------------------------------------------

void BytecodeCompiler::compile_function(std::shared_ptr<CompiledFunction> function, Local self,
                                        const std::vector<std::string>& params,
                                        const Expr* expr_body, const BlockStmt* block_body) {
    CompilerContext context;
    context.function = function;
    context.enclosing = current_;
    context.locals.push_back(std::move(self));
    // Parameters follow the function's own slot at depth 0 and may be reassigned. As the search
    // runs backwards, a parameter with the function's name hides the function.
    for (const auto& param : params) context.locals.push_back(Local{param, 0, true});
    current_ = &context;
    if (context.locals.size() > kMaxLocals) error("too many local variables in scope");
    if (expr_body) {
        compile_expr(expr_body);
        emit_opcode(OpCode::OP_RETURN);
    } else {
        if (block_body)
            for (const auto& stmt : block_body->statements)
                if (stmt) stmt->accept(*this);
        // Covers a body that runs off its end without a return; the result is then NIL.
        emit_opcode(OpCode::OP_NIL);
        emit_opcode(OpCode::OP_RETURN);
    }
    // The outer context must be current again before emit_constant, so that the function lands in
    // the constants of the chunk that uses it and current_ does not keep pointing at this call's
    // local.
    current_ = context.enclosing;
    emit_constant(Value::make_compiled_function(std::move(function)));
}

void BytecodeCompiler::visit_fn_decl_stmt(const FnDeclStmt& node) {
    set_line(node);
    auto function = std::make_shared<CompiledFunction>();
    function->name = node.name;
    function->arity = node.params.size();
    std::vector<std::string> params;
    params.reserve(node.params.size());
    for (const auto& param : node.params) params.push_back(param.name);
    // Slot 0 carries the function's own name, so a recursive call resolves to that local without a
    // global lookup. It is immutable, so assigning to the name inside the body is an error.
    compile_function(function, Local{node.name, 0, false}, params, node.expr_body.get(),
                     node.body.get());
    // Unlike a let, a function declared at depth 0 of another function's body is defined as a
    // global; only a nested scope makes it a local.
    if (current_->scope_depth == 0)
        emit_global(OpCode::OP_DEFINE_GLOBAL, node.name);
    else
        add_local(node.name, false);
}

void BytecodeCompiler::visit_lambda(const LambdaExpr& node) {
    set_line(node);
    auto function = std::make_shared<CompiledFunction>();
    function->name = "anonymous";
    function->arity = node.params.size();
    compile_function(function, Local{"", 0, false}, node.params, node.body_expr.get(),
                     node.body_block.get());
}

void BytecodeCompiler::visit_range(const RangeExpr& node) {
    set_line(node);
    if (node.inclusive)
        emit_constant(inclusive_range_function());
    else
        emit_global(OpCode::OP_GET_GLOBAL, "range");
    // A missing start or end counts as the constant 0.
    if (node.start)
        compile_expr(node.start.get());
    else
        emit_constant(Value::make_int(0));
    if (node.end)
        compile_expr(node.end.get());
    else
        emit_constant(Value::make_int(0));
    if (node.inclusive) {
        // Start and end, then the exclusive form's start and end + 1: an Int end is counted
        // from itself, since end + 1 wraps at the top of the Int range.
        emit_opcode(OpCode::OP_DUP2);
        emit_constant(Value::make_int(1));
        emit_opcode(OpCode::OP_ADD);
    }
    emit_count(OpCode::OP_CALL, node.inclusive ? 4 : 2, "arguments in one call");
}

void BytecodeCompiler::visit_for_in_stmt(const ForInStmt& node) {
    set_line(node);
    if (auto range = dynamic_cast<const RangeExpr*>(node.iterable.get()))
        compile_for_range(node, *range);
    else
        compile_for_list(node);
}

// Adds one to the local in the slot: the step of a range loop.
void BytecodeCompiler::compile_count_step(int slot) {
    emit_local_op(OpCode::OP_GET_LOCAL, slot);
    emit_constant(Value::make_int(1));
    emit_opcode(OpCode::OP_ADD);
    emit_local_op(OpCode::OP_SET_LOCAL, slot);
    // OP_SET_LOCAL leaves the value on the stack, and a step must leave the stack as it found it.
    emit_opcode(OpCode::OP_POP);
}

// The bounds are evaluated once, and each pass has its variable afresh. A
// body that never assigns the variable runs with the variable as the counter;
// one that does gets a hidden counter and a copy of it for each pass, so the
// assignment changes neither the number of passes nor the next value.
void BytecodeCompiler::compile_for_range(const ForInStmt& node, const RangeExpr& range) {
    const bool hidden_counter = assigns(node.body.get(), node.variable);
    begin_scope();
    if (range.start)
        compile_expr(range.start.get());
    else
        emit_constant(Value::make_int(0));
    // Nested loops may each have a local with this name; the backward search in resolve_local
    // picks the innermost, which is the one just added.
    const std::string counter_name = hidden_counter ? "$next" : node.variable;
    add_local(counter_name, true);
    int counter = resolve_local(current_, counter_name);
    if (range.end)
        compile_expr(range.end.get());
    else
        emit_constant(Value::make_int(0));
    add_local("$end", false);
    int end = resolve_local(current_, "$end");

    unsigned long loop_start = current_chunk().code.size();
    begin_loop(current_->scope_depth);
    emit_local_op(OpCode::OP_GET_LOCAL, counter);
    emit_local_op(OpCode::OP_GET_LOCAL, end);
    // Tested before each pass, so a range from 5 to 3 runs no pass. From 0 to 3 the exclusive form
    // runs 0, 1, 2, and the inclusive form also runs 3.
    emit_opcode(range.inclusive ? OpCode::OP_LESS_EQUAL : OpCode::OP_LESS);
    unsigned long exit_jump = emit_jump(OpCode::OP_JUMP_IF_FALSE);
    emit_opcode(OpCode::OP_POP);
    begin_scope();
    // The copy becomes a local of the inner scope, so end_scope drops it after each pass and the
    // next pass takes a new one from the counter.
    if (hidden_counter) {
        emit_local_op(OpCode::OP_GET_LOCAL, counter);
        add_local(node.variable, true);
    }
    compile_body(node.body.get());
    end_scope();
    // Both continue and the normal end of the body arrive here with just the counter and the end
    // left of this loop's values, so the step runs in either case.
    patch_all(current_->continue_jumps.back());
    if (range.inclusive) {
        // Leave after the end's own pass: one step more would wrap at the top of the Int range.
        emit_local_op(OpCode::OP_GET_LOCAL, counter);
        emit_local_op(OpCode::OP_GET_LOCAL, end);
        emit_opcode(OpCode::OP_EQUAL);
        unsigned long go_on = emit_jump(OpCode::OP_JUMP_IF_FALSE);
        emit_opcode(OpCode::OP_POP);
        // Joins the break list because the comparison result is already popped on this path;
        // landing at exit_jump's target would pop one value too many. For 1 to 3, the pass with 3
        // leaves here and the counter never becomes 4.
        current_->break_jumps.back().push_back(emit_jump(OpCode::OP_JUMP));
        patch_jump(go_on);
        emit_opcode(OpCode::OP_POP);
    }
    compile_count_step(counter);
    emit_loop(loop_start);
    patch_jump(exit_jump);
    emit_opcode(OpCode::OP_POP);
    end_loop_breaks();
    end_scope();
}

// The loop's state is three hidden locals, the top values whenever FOR_EACH
// runs: the iterable, its bound (what the first pass takes of it: its length,
// or an Object's keys) and the position. FOR_EACH pushes the next item as the
// loop variable or jumps past the loop.
void BytecodeCompiler::compile_for_list(const ForInStmt& node) {
    begin_scope();
    compile_expr(node.iterable.get());
    add_local("$iter", false);
    // These two NILs only reserve the slots for the bound and the position, in the order in which
    // FOR_EACH expects its state.
    emit_opcode(OpCode::OP_NIL);
    add_local("$bound", false);
    emit_opcode(OpCode::OP_NIL);
    add_local("$idx", true);

    unsigned long loop_start = current_chunk().code.size();
    begin_loop(current_->scope_depth);
    unsigned long exit_jump = emit_jump(OpCode::OP_FOR_EACH);
    begin_scope();
    // No push is emitted for the variable: FOR_EACH has just put the item on top, and this only
    // gives that slot its name. It is dropped after each pass by end_scope.
    add_local(node.variable, true);
    compile_body(node.body.get());
    end_scope();
    patch_all(current_->continue_jumps.back());
    emit_loop(loop_start);
    // No OP_POP follows, unlike in the other loops: FOR_EACH leaves no condition behind when it
    // jumps. Exit and breaks meet at the same point with just the three state values, which the
    // last end_scope pops.
    patch_jump(exit_jump);
    end_loop_breaks();
    end_scope();
}

}  // namespace quorvel
