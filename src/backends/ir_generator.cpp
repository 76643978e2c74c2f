// IR generation: construction, the pre-pass over the top-level functions, generate and the
// function epilogue, the lowering helpers, then the statements in the visitor's order.
// The expressions are lowered in ir_expressions.cpp, the checks and reports are in ir_checks.cpp.
// Register and label numbers are taken in a fixed order, which the IR text shows.
#include "backends/ir_generator.h"

#include "backends/ir_lowering.h"

namespace quorvel {

using namespace ir_lowering;

IRGenerator::IRGenerator(DiagnosticEngine& engine_) : engine(engine_) {
    last_value.kind = IROperandKind::Register;
}

// The counter belongs to the generator and not to FunctionState, so numbering runs on from main
// into a function and back; no two functions share a register number.
int32_t IRGenerator::alloc_reg() { return next_reg++; }

// One counter serves every prefix, so the number alone makes a label unique: the first if of a
// program takes if_then_0, if_else_1 and if_merge_2.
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
            // An expression body yields a value by its form. A block body counts when it holds no
            // bare return and cannot run off its end.
            bool returns = fn->expr_body != nullptr ||
                           (!has_bare_return(fn->body.get()) && always_returns_value(fn->body.get()));
            // emplace keeps the first declaration of a name and ignores later ones;
            // visit_fn_decl_stmt relies on this to tell a repeated declaration from the original.
            functions_.emplace(fn->name, FunctionInfo{fn, i, returns});
        } else if (auto let = dynamic_cast<const LetStmt*>(stmt)) {
            global_names_.insert(let->name);
        } else if (auto expr = dynamic_cast<const ExprStmt*>(stmt)) {
            // A plain assignment statement can also introduce a global. One with a target
            // expression is left out, and so are assignments nested in blocks, since this loop
            // looks at top-level statements alone.
            if (auto assign = dynamic_cast<const AssignExpr*>(expr->expression.get()))
                if (!assign->target) global_names_.insert(assign->name);
        }
    }
}

// The pre-pass must come before lowering so that a body can refer to a function declared further
// down. The order check comes last, when the statements have been visited and their calls are
// known.
std::unique_ptr<IRModule> IRGenerator::generate(const Program& program) {
    module = std::make_unique<IRModule>();
    module->name = "main_module";
    state_ = FunctionState{};
    state_.function = module->create_function("main", IRTypeKind::I64);
    state_.block = state_.function->create_block("entry");
    // This is the root scope. at_root_scope() tests for exactly one scope in main, so function
    // declarations are accepted only while nothing else has been pushed.
    state_.scopes.emplace_back();
    collect_top_level(program);
    for (size_t i = 0; i < program.statements.size(); ++i) {
        statement_index_ = i;
        if (program.statements[i]) program.statements[i]->accept(*this);
    }
    close_function();
    check_declaration_order();
    // The explicit move is needed because module is a member: a unique_ptr cannot be copied, and a
    // member is not moved implicitly on return. The generator holds no module afterwards.
    return std::move(module);
}

// Gives the current block a final "return 0" unless it already ends in Ret. Only this last block
// is examined: when both branches of a closing if return, the empty merge block still receives its
// own return.
void IRGenerator::close_function() {
    IRBasicBlock* block = state_.block;
    if (!block) return;
    if (!block->instructions.empty() && block->instructions.back().opcode == IROpcode::Ret) return;
    int32_t r = alloc_reg();
    emit(IROpcode::ConstI64, r, IRTypeKind::I64, {IROperand::make_int(0)}, default_span());
    emit(IROpcode::Ret, -1, IRTypeKind::Void, {IROperand::make_register(r)}, default_span());
}

// Expression visitors hand their result back through this pair of fields. The next lowering
// overwrites them, so a caller that needs two values must copy the first before lowering the
// second.
void IRGenerator::set_result(IROperand value, IRTypeKind type) {
    last_value = std::move(value);
    last_type = type;
}

// Lowers an expression for its value. The condition flag is cleared meanwhile, so an operand
// inside a condition is not treated as a condition itself, and then put back for the enclosing
// visitor. A null expression gives 0 of type Any.
void IRGenerator::lower(const Expr* expr) {
    bool saved = condition_context_;
    condition_context_ = false;
    if (expr)
        expr->accept(*this);
    else
        set_result(IROperand::make_int(0), IRTypeKind::Any);
    condition_context_ = saved;
}

// Counterpart of lower() for if and while. The result is left in last_value and need not be a
// Bool, so callers pass it straight to JmpIfTrue.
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
    // Searching from the innermost scope outwards makes inner names shadow outer ones. While a
    // function is lowered main's scopes are swapped out, so globals are not found here. The
    // returned pointer is valid only until its scope is popped.
    for (auto scope = state_.scopes.rbegin(); scope != state_.scopes.rend(); ++scope) {
        auto found = scope->find(name);
        if (found != scope->end()) return &found->second;
    }
    return nullptr;
}

// `x` as a Bool: itself when it is one, else `not not x`.
IROperand IRGenerator::truth_of(IROperand value, IRTypeKind type, const SourceSpan& span) {
    if (type == IRTypeKind::Bool) return value;
    int32_t negated = alloc_reg();
    // This Not is tagged with the operand's type, the next one with Bool, because by then the
    // operand is a truth value.
    emit(IROpcode::Not, negated, type, {std::move(value)}, span);
    int32_t truth = alloc_reg();
    emit(IROpcode::Not, truth, IRTypeKind::Bool, {IROperand::make_register(negated)}, span);
    return IROperand::make_register(truth);
}

// --- statements -------------------------------------------------------------------------------

void IRGenerator::visit_expr_stmt(const ExprStmt& node) { lower(node.expression.get()); }

void IRGenerator::visit_let_stmt(const LetStmt& node) {
    // The slot number is taken before the initializer is lowered, so it is lower than the
    // registers the initializer uses. The name itself enters the scope later: in "let x = x + 1"
    // the right-hand x cannot mean the new variable.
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
    // Indexing overwrites an entry of the same name in this scope, so later lookups get the new
    // slot and type.
    state_.scopes.back()[node.name] = Variable{slot, type, node.is_mutable};
    if (node.initializer)
        emit(IROpcode::Store, -1, type, {IROperand::make_register(slot), std::move(value)},
             node.span);
}

void IRGenerator::visit_block_stmt(const BlockStmt& node) {
    // Besides hiding the block's names afterwards, the extra scope makes at_root_scope() false,
    // which is how a function declared inside a block is noticed.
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

// The three labels are taken up front, so numbering is the same with or without an else. Without
// one, the if_else label goes unused and the false path jumps to the merge block. Jumps name their
// target by label, so they can be emitted before that block exists.
void IRGenerator::visit_if_stmt(const IfStmt& node) {
    std::string then_label = new_block_label("if_then");
    std::string else_label = new_block_label("if_else");
    std::string merge_label = new_block_label("if_merge");
    lower_condition(node.condition.get());
    // An unusable condition ends the lowering here: no jump or block is made, and the branches are
    // not visited, so nothing inside them is reported.
    if (!usable(last_type, node.condition ? node.condition->span : node.span)) return;
    // The two jumps work as a pair: when the condition is false, control falls through to the
    // plain Jmp below, so their order matters.
    emit(IROpcode::JmpIfTrue, -1, IRTypeKind::Void,
         {last_value, IROperand::make_label(then_label)}, node.span);
    emit(IROpcode::Jmp, -1, IRTypeKind::Void,
         {IROperand::make_label(node.else_branch ? else_label : merge_label)}, node.span);
    state_.block = state_.function->create_block(then_label);
    lower_body(node.then_branch.get());
    // Nested statements may have moved state_.block, so this jump closes whichever block the
    // branch ended in, not necessarily if_then. It is added even after a Ret, where it is simply
    // not reached.
    emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(merge_label)},
         default_span());
    if (node.else_branch) {
        state_.block = state_.function->create_block(else_label);
        lower_body(node.else_branch.get());
        emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(merge_label)},
             default_span());
    }
    // The merge block is created even when both branches return, so that following statements have
    // a block to go into.
    state_.block = state_.function->create_block(merge_label);
}

void IRGenerator::visit_while_stmt(const WhileStmt& node) {
    std::string cond_label = new_block_label("while_cond");
    std::string body_label = new_block_label("while_body");
    std::string exit_label = new_block_label("while_exit");
    // The condition gets a block of its own because the loop jumps back to it. The preceding block
    // therefore has to end with a jump into it.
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
    // Pushed after the condition is lowered and popped after the body, so break and continue bind
    // to this loop only within its body. The innermost loop is at the back.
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
    // Main has no FunctionInfo, which is what in_main() tests. Its return comes from
    // close_function alone.
    if (in_main()) {
        unsupported("return outside a function", node.span);
        return;
    }
    if (!node.value) {
        // Functions are created with an I64 result, so a bare return still has to deliver a
        // number, here 0.
        int32_t r = alloc_reg();
        emit(IROpcode::ConstI64, r, IRTypeKind::I64, {IROperand::make_int(0)}, default_span());
        emit(IROpcode::Ret, -1, IRTypeKind::Void, {IROperand::make_register(r)}, node.span);
        return;
    }
    lower(node.value.get());
    if (!usable(last_type, node.value->span)) return;
    // No conversion is attempted: returning a Float is reported, not truncated.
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
    // The current block stays the same after the jump, so statements following a break are still
    // lowered into it but not reached.
    emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(state_.loops.back().exit_label)},
         node.span);
}

void IRGenerator::visit_continue_stmt(const ContinueStmt& node) {
    if (state_.loops.empty()) {
        unsupported("continue outside a loop", node.span);
        return;
    }
    // The continue label is the while_cond block, so the condition is tested again before the next
    // round.
    emit(IROpcode::Jmp, -1, IRTypeKind::Void,
         {IROperand::make_label(state_.loops.back().continue_label)}, node.span);
}

// The checks come first and return early, so a rejected declaration adds no function to the module
// and its body is not lowered.
void IRGenerator::visit_fn_decl_stmt(const FnDeclStmt& node) {
    if (!at_root_scope()) {
        unsupported("a function declared inside a block or function", node.span);
        return;
    }
    auto known = functions_.find(node.name);
    // Compares addresses, not names: with two declarations of f, functions_ holds the first, so
    // the second one is reported.
    if (known == functions_.end() || known->second.decl != &node) {
        unsupported("declaring the function " + quoted(node.name) + " twice", node.span);
        return;
    }
    const FunctionInfo& info = known->second;
    // The names were gathered over the whole program, so a global declared after the function
    // clashes too.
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
    // The annotation must accept an Int. If some way out gives no value, it must also accept Ptr,
    // the type that stands for nil.
    if (!annotation_accepts(node.return_type, IRTypeKind::I64) ||
        (!info.returns_value && !annotation_accepts(node.return_type, IRTypeKind::Ptr))) {
        unsupported("the return type " + quoted(node.return_type) + " (results are Ints)",
                    node.span);
        return;
    }

    // Moving the state aside hides main's scopes and loops from the body. last_value is not saved,
    // which is fine because a declaration is a statement and leaves no result to read.
    FunctionState saved = std::move(state_);
    state_ = FunctionState{};
    // A non-null info makes in_main() false, so return is accepted and nested declarations are
    // refused. The pointer stays valid because map entries do not move.
    state_.info = &info;
    state_.function = module->create_function(node.name, IRTypeKind::I64);
    state_.block = state_.function->create_block("entry");
    state_.scopes.emplace_back();
    for (const auto& param : node.params) {
        state_.function->params.emplace_back(param.name, IRTypeKind::I64);
        // The incoming argument is copied into a slot, so a parameter is read and assigned like an
        // ordinary mutable variable.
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
    // Must run before the saved state is restored, since it writes to state_.block; afterwards the
    // return would land in main. It also supplies the return when the expression body was
    // reported.
    close_function();
    state_ = std::move(saved);
}

void IRGenerator::visit_import_stmt(const ImportStmt& node) {
    unsupported("import statements", node.span);
}

void IRGenerator::visit_export_stmt(const ExportStmt& node) {
    // Visits the declaration without adding a scope, so an exported function still counts as being
    // at the root.
    if (node.declaration) node.declaration->accept(*this);
}

}  // namespace quorvel
