// IR generation, the expressions: the visit operations in the visitor's order with their
// helpers (arithmetic, power, logical operators, calls of functions and built-ins, assignments).
// Register and label numbers are taken in a fixed order, which the IR text shows.
#include <map>

#include "backends/ir_generator.h"
#include "backends/ir_lowering.h"

namespace quorvel {

using namespace ir_lowering;

// --- expressions ------------------------------------------------------------------------------

void IRGenerator::visit_literal(const LiteralExpr& node) {
    // Taken before the kind is looked at, so a refused string uses up a register number too.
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
                // The report leaves a result of type Any, which usable() turns down silently, so
                // the enclosing expression adds no second message.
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
            // There is only one nil, so the instruction has no operand. Its type Ptr is the one
            // that messages call "nil".
            emit(IROpcode::ConstNil, r, IRTypeKind::Ptr, {}, node.span);
            set_result(IROperand::make_register(r), IRTypeKind::Ptr);
            return;
    }
}

void IRGenerator::visit_identifier(const IdentifierExpr& node) {
    // Variables are looked up first, so a visible variable hides a function or built-in of the
    // same name.
    if (const Variable* variable = find_variable(node.name)) {
        if (variable->type == IRTypeKind::Any) {  // its declaration was reported
            // The type Any makes each user of this value stop without a message of its own, so one
            // bad declaration is not reported again at every use.
            set_result(IROperand::make_int(0), IRTypeKind::Any);
            return;
        }
        int32_t r = alloc_reg();
        // The variable's slot is the register that its alloca defined. Each read loads into a new
        // register, because a register is written only once.
        emit(IROpcode::Load, r, variable->type, {IROperand::make_register(variable->slot)},
             node.span);
        set_result(IROperand::make_register(r), variable->type);
        return;
    }
    // The tests only choose the wording, as each branch reports an error. At the top level a
    // global name that find_variable did not find falls through to the later branches.
    if (!in_main() && global_names_.count(node.name))
        unsupported("using the global variable " + quoted(node.name) + " inside a function",
                    node.span);
    else if (functions_.count(node.name) || is_builtin(node.name))
        unsupported("using the function " + quoted(node.name) + " as a value", node.span);
    else
        unsupported("the undefined name " + quoted(node.name), node.span);
    // Has to follow the report, which sets the result to the Int 0. Only the operand is replaced
    // here; the type stays Any, so the value still counts as unusable.
    last_value = IROperand::make_symbol(node.name);
}

void IRGenerator::visit_unary(const UnaryExpr& node) {
    // Anything that is not a minus is lowered as a logical not.
    bool is_not = node.op != TokenType::MINUS;
    if (is_not)
        lower_condition(node.operand.get());  // only the operand's truth matters
    else
        lower(node.operand.get());
    // Copied out because last_value and last_type are shared by all the visit operations and are
    // overwritten by the next result.
    IROperand operand = last_value;
    IRTypeKind type = last_type;
    if (!usable(type, node.span)) return;
    if (!is_not && !is_number(type)) {
        unsupported("unary '-' on " + a_type(type) + " value", node.span);
        return;
    }
    int32_t r = alloc_reg();
    // A Not carries its operand's type, although its result is a Bool: `not` on an Int operand is
    // emitted as i64. For a minus the two types are the same.
    emit(is_not ? IROpcode::Not : IROpcode::Neg, r, type, {std::move(operand)}, node.span);
    set_result(IROperand::make_register(r), is_not ? IRTypeKind::Bool : type);
}

void IRGenerator::visit_binary(const BinaryExpr& node) {
    switch (node.op) {
        // These leave before the left operand is lowered, since lower_logical lowers both operands
        // itself and puts the right one in a block of its own.
        case TokenType::KW_AND:
        case TokenType::AMP_AMP:
            lower_logical(node, true);
            return;
        case TokenType::KW_OR:
        case TokenType::PIPE_PIPE:
            lower_logical(node, false);
            return;
        default:
            break;
    }
    // The left operand is kept in locals because lowering the right one overwrites the shared
    // result.
    lower(node.left.get());
    IROperand left = last_value;
    IRTypeKind left_type = last_type;
    // After an unusable left operand the right one is not lowered at all, so problems inside it
    // are not reported in this run.
    if (!usable(left_type, node.left ? node.left->span : node.span)) return;
    static const std::map<TokenType, IROpcode> kComparisons = {
        {TokenType::EQUAL_EQUAL, IROpcode::Eq}, {TokenType::BANG_EQUAL, IROpcode::Ne},
        {TokenType::LESS, IROpcode::Lt},        {TokenType::LESS_EQUAL, IROpcode::Le},
        {TokenType::GREATER, IROpcode::Gt},     {TokenType::GREATER_EQUAL, IROpcode::Ge}};
    static const std::map<TokenType, IROpcode> kArithmetic = {{TokenType::PLUS, IROpcode::Add},
                                                              {TokenType::MINUS, IROpcode::Sub},
                                                              {TokenType::STAR, IROpcode::Mul},
                                                              {TokenType::SLASH, IROpcode::Div},
                                                              {TokenType::PERCENT, IROpcode::Mod}};
    // Kept out of the arithmetic table because its result type depends on the exponent's value and
    // it is emitted as a call.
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
        // Lowered for the reports it may raise itself; its result is then replaced by the one that
        // the report below sets.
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
    // The right operand only has to be usable; its type is not compared with the left one's. So `1
    // < 2.5` gives an `lt` typed i64, and the expression is a Bool.
    emit(comparison->second, r, left_type, {std::move(left), std::move(right)}, node.span);
    set_result(IROperand::make_register(r), IRTypeKind::Bool);
}

// + - * / % on numbers, as the interpreter computes them on the operands' kinds.
void IRGenerator::lower_arithmetic(const BinaryExpr& node, IROpcode opcode, IROperand left,
                                   IRTypeKind left_type) {
    // visit_binary has already lowered the left operand, so the operands' code runs from left to
    // right.
    lower(node.right.get());
    IROperand right = last_value;
    IRTypeKind right_type = last_type;
    if (!usable(right_type, node.right ? node.right->span : node.span)) return;
    std::string op(token_type_to_string(node.op));
    if (!is_number(left_type) || !is_number(right_type)) {
        // One String is enough for the special message: `"a" + 1` is reported as joining strings,
        // while `"a" - 1` names the operator and both types.
        bool strings = left_type == IRTypeKind::Str || right_type == IRTypeKind::Str;
        unsupported(strings && opcode == IROpcode::Add
                        ? "joining strings with '+'"
                        : quoted(op) + " between " + a_type(left_type) + " and " +
                              a_type(right_type) + " value",
                    node.span);
        return;
    }
    bool both_ints = left_type == IRTypeKind::I64 && right_type == IRTypeKind::I64;
    // A register has one type, fixed here, but 6 / 3 would have to be an Int and 7 / 2 a Float.
    // With at least one Float operand the quotient is a Float in any case.
    if (opcode == IROpcode::Div && both_ints) {
        // Its result is an Int when the division is exact and a Float otherwise.
        unsupported("'/' between two Int values", node.span);
        return;
    }
    if (opcode == IROpcode::Mod && !both_ints) {
        unsupported("'%' on a Float value", node.span);
        return;
    }
    // 2 + 3 is typed i64 and 2 + 0.5 is typed f64. No conversion is emitted, so an f64 instruction
    // can have an operand register that holds an i64; whoever reads the instruction must look at
    // the operands' types as well.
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
        unsupported("'**' between " + a_type(left_type) + " and " + a_type(right_type) + " value",
                    node.span);
        return;
    }
    IRTypeKind type = IRTypeKind::F64;
    // With a Float on either side the result is a Float whatever the exponent, so only two Ints
    // need the exponent's value.
    if (left_type == IRTypeKind::I64 && right_type == IRTypeKind::I64) {
        int64_t exponent = 0;
        if (!constant_int(node.right.get(), exponent)) {
            unsupported("'**' with an Int exponent that is not a constant", node.span);
            return;
        }
        // 2 ** 3 finds the exponent 3 and becomes an Int; 2 ** -1 finds -1 through the unary minus
        // and stays a Float.
        if (exponent >= 0) type = IRTypeKind::I64;
    }
    int32_t r = alloc_reg();
    // The power has no opcode of its own. It is a call whose first operand is the callee's symbol,
    // followed by the base and the exponent, the same layout that finish_call builds.
    emit(IROpcode::Call, r, type,
         {IROperand::make_symbol(kPowerOperator), std::move(left), std::move(right)}, node.span);
    set_result(IROperand::make_register(r), type);
}

// a and b, a or b: the right operand only when the left one does not decide, and the deciding
// operand's own value as the result. In a condition only the truth of the result counts, so
// operands of different types are taken as Bools there.
void IRGenerator::lower_logical(const BinaryExpr& node, bool is_and) {
    // Read before any operand is lowered, so that both operands and the result follow the same
    // choice, whatever the nested lowering does to the flag.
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
    // Both labels are taken before the right operand is lowered, so an `and` or `or` nested in it
    // takes its labels later. Changing this order changes the IR text.
    std::string rhs_label = new_block_label(prefix + "_rhs");
    std::string end_label = new_block_label(prefix + "_end");
    if (truth_only) {
        left = truth_of(std::move(left), type, span);
        type = IRTypeKind::Bool;
    }
    // The result comes from two paths, but a register can be written only once, so it travels
    // through a stack slot. The left value is stored before the branch, which leaves the short
    // path with nothing to do but jump to the end.
    int32_t slot = alloc_reg();
    emit(IROpcode::Alloca, slot, type, {IROperand::make_symbol("$" + prefix)}, span);
    emit(IROpcode::Store, -1, type, {IROperand::make_register(slot), left}, span);
    // For `false and x` the conditional jump is not taken and the next jump goes to the end, where
    // the slot still holds false. For `true or x` the conditional jump itself goes to the end, and
    // x never runs.
    emit(IROpcode::JmpIfTrue, -1, IRTypeKind::Void,
         {left, IROperand::make_label(is_and ? rhs_label : end_label)}, span);
    emit(IROpcode::Jmp, -1, IRTypeKind::Void,
         {IROperand::make_label(is_and ? end_label : rhs_label)}, span);
    // From here on, instructions go into the block of the right operand. The end block is created
    // only after that operand, so blocks that it makes itself stand between the two.
    state_.block = state_.function->create_block(rhs_label);
    if (truth_only)
        lower_condition(node.right.get());
    else
        lower(node.right.get());
    IROperand right = last_value;
    IRTypeKind right_type = last_type;
    if (!usable(right_type, node.right ? node.right->span : span)) return;
    if (truth_only) {
        // The conversion belongs to the right operand's path and must come before the store, since
        // in this mode the slot is typed as a Bool.
        right = truth_of(std::move(right), right_type, span);
    } else if (right_type != type) {
        // The slot has a single type, so `1 and "a"` is refused as a value. As a condition the
        // same expression passes, because both sides are first reduced to Bools.
        unsupported(
            quoted(prefix) + " between " + a_type(type) + " and " + a_type(right_type) + " value",
            span);
        return;
    }
    emit(IROpcode::Store, -1, type, {IROperand::make_register(slot), std::move(right)}, span);
    // This goes into whichever block is current now. After a nested `and` or `or` that is the
    // inner end block, not the one created for this right operand.
    emit(IROpcode::Jmp, -1, IRTypeKind::Void, {IROperand::make_label(end_label)}, span);
    state_.block = state_.function->create_block(end_label);
    int32_t r = alloc_reg();
    emit(IROpcode::Load, r, type, {IROperand::make_register(slot)}, span);
    set_result(IROperand::make_register(r), type);
}

void IRGenerator::visit_call(const CallExpr& node) {
    auto callee = dynamic_cast<const IdentifierExpr*>(node.callee.get());
    if (!callee) {
        // Only a plain name can be called. The test for an index expression just selects the
        // message.
        bool member = dynamic_cast<const IndexExpr*>(node.callee.get()) != nullptr;
        unsupported(member ? "calling a method or module member" : "calling a computed value",
                    node.span);
        return;
    }
    const std::string& name = callee->name;
    // The order of the tests decides what a name means: a variable hides a function, and a
    // declared function hides a built-in.
    if (find_variable(name)) {
        unsupported("calling the variable " + quoted(name), node.span);
    } else if (!in_main() && global_names_.count(name)) {
        unsupported("using the global variable " + quoted(name) + " inside a function", node.span);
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
    // The loop goes on after an unusable argument, so each bad one gets its report. The lists then
    // contain unusable entries too, and callers must drop them when the result is false.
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
    // The callee's symbol goes to the front, so argument i ends up as operand i + 1.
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
    // Checked before the loop below, which uses one index for the arguments and the parameters.
    if (values.size() != params.size()) {
        unsupported("calling " + quoted(name) + " with " + std::to_string(values.size()) +
                        " argument(s) where it takes " + std::to_string(params.size()),
                    node.span);
        return;
    }
    for (size_t i = 0; i < types.size(); ++i) {
        // Only Ints pass; a Bool or a Float is refused and not converted. The first mismatch ends
        // the call, so a second one is not reported.
        if (types[i] != IRTypeKind::I64) {
            unsupported("passing " + a_type(types[i]) + " value to the parameter " +
                            quoted(params[i].name) + " of " + quoted(name) +
                            " (parameters are Ints)",
                        node.arguments[i]->span);
            return;
        }
    }
    // check_declaration_order reads both records later. A top-level call runs at its own
    // statement, so its index is kept. A call in a body runs only when that function is called, so
    // just the link from caller to callee is noted.
    if (in_main())
        top_level_calls_.push_back({name, statement_index_, node.span});
    else
        callees_[state_.function->name].insert(name);
    finish_call(name, std::move(values), IRTypeKind::I64, node.span);
    // Has to come after finish_call, which sets the type to I64. With Void the call still works as
    // a statement, while using its value makes usable() report the reason stored here.
    if (!info.returns_value) {
        last_type = IRTypeKind::Void;
        last_void_reason = "the result of " + quoted(name) + ", which can end without a value";
    }
}

void IRGenerator::lower_builtin_call(const CallExpr& node, const std::string& name) {
    std::vector<IROperand> values;
    std::vector<IRTypeKind> types;
    if (!lower_arguments(node, values, types)) return;
    // The lookup cannot be null here, since visit_call comes this way only after native_builtin
    // has found the name.
    const BuiltinSpec& builtin = *native_builtin(name);
    if (builtin.arity() < 0) {  // print and println
        // Both names give the same instruction, with the arguments as its operands and no register
        // defined. The Void result makes `x = print(1)` a reported error.
        emit(IROpcode::Print, -1, IRTypeKind::Void, std::move(values), node.span);
        set_result(IROperand::make_int(0), IRTypeKind::Void);
        last_void_reason = "the value of " + quoted(name);
        return;
    }
    // Must precede the code below, which reads types[0] and, for min, max and pow, types[1].
    if (static_cast<int>(values.size()) != builtin.arity()) {
        unsupported(
            "calling " + quoted(name) + " with " + std::to_string(values.size()) + " argument(s)",
            node.span);
        return;
    }
    IRTypeKind first = types[0];
    // Void stands for "no rule matched": it is replaced only when the name and the argument types
    // fit one of the cases, and otherwise leads to the report after them.
    IRTypeKind type = IRTypeKind::Void;
    if (name == "abs" && is_number(first)) {
        type = first;
    } else if ((name == "min" || name == "max") && is_number(first) && types[1] == first) {
        type = first;  // mixed kinds give either kind, by the values
    } else if (name == "pow" && is_number(first) && is_number(types[1])) {
        type = IRTypeKind::F64;
        // The same rule as in lower_power: pow(2, 3) is an Int, pow(2, -1) a Float, and pow(2.0,
        // n) a Float without looking at n.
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

// This and the following operations report the construct as a whole without visiting its parts, so
// problems inside them stay unreported. The report itself sets the result to type Any.
void IRGenerator::visit_index(const IndexExpr& node) {
    unsupported("indexing and member access", node.span);
}
void IRGenerator::visit_slice(const SliceExpr& node) {
    unsupported("slices", node.span);
}
void IRGenerator::visit_array(const ArrayExpr& node) {
    unsupported("arrays", node.span);
}
void IRGenerator::visit_object(const ObjectExpr& node) {
    unsupported("objects", node.span);
}
void IRGenerator::visit_pipe(const PipeExpr& node) {
    unsupported("pipes", node.span);
}
void IRGenerator::visit_range(const RangeExpr& node) {
    unsupported("ranges", node.span);
}
void IRGenerator::visit_lambda(const LambdaExpr& node) {
    unsupported("lambdas", node.span);
}

void IRGenerator::visit_assign(const AssignExpr& node) {
    // A target is set for elements and members; an assignment to a plain name has only `name`.
    if (node.target) {
        unsupported("assigning to an element or member", node.span);
        return;
    }
    // The value is lowered before the name is looked up or declared. With no earlier n, `n = n +
    // 1` is therefore reported for the undefined n on the right.
    lower(node.value.get());
    IROperand value = last_value;
    IRTypeKind type = last_type;
    if (!usable(type, node.value ? node.value->span : node.span)) return;
    const std::string& name = node.name;
    if (const Variable* variable = find_variable(name)) {
        // Tested first, so it covers plain and compound assignments alike.
        if (!variable->is_mutable) {
            unsupported("assigning to the immutable variable " + quoted(name), node.span);
        } else if (node.op != TokenType::EQUAL) {
            lower_compound(node, *variable, std::move(value), type);
        } else if (type != variable->type) {
            unsupported("assigning " + a_type(type) + " value to the " + type_word(variable->type) +
                            " variable " + quoted(name),
                        node.span);
        } else {
            // The value is copied into the store because it is needed once more, as the result of
            // the assignment expression; no load is emitted for that.
            emit(IROpcode::Store, -1, variable->type,
                 {IROperand::make_register(variable->slot), value}, node.span);
            set_result(std::move(value), type);
        }
        return;
    }
    // A compound assignment has to read an old value first, so unlike a plain one it cannot create
    // the variable.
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
    // Functions and built-ins with native code were reported just above, so this catches the
    // remaining built-ins.
    if (is_builtin(name)) {
        unsupported("assigning to the built-in " + quoted(name), node.span);
        return;
    }
    // The first plain assignment at the root scope declares the variable. The value's type becomes
    // the slot's type for good, and the entry is marked mutable so that later assignments are
    // accepted.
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
    static const std::map<TokenType, IROpcode> kOps = {{TokenType::PLUS_EQUAL, IROpcode::Add},
                                                       {TokenType::MINUS_EQUAL, IROpcode::Sub},
                                                       {TokenType::STAR_EQUAL, IROpcode::Mul},
                                                       {TokenType::SLASH_EQUAL, IROpcode::Div},
                                                       {TokenType::PERCENT_EQUAL, IROpcode::Mod}};
    auto op = kOps.find(node.op);
    std::string text(token_type_to_string(node.op));
    IRTypeKind old_type = variable.type;
    // The type test must precede the type choice below, which treats everything that is not a pair
    // of Ints as Float arithmetic.
    if (op == kOps.end() || !is_number(old_type) || !is_number(value_type)) {
        unsupported(
            quoted(text) + " between " + a_type(old_type) + " and " + a_type(value_type) + " value",
            node.span);
        return;
    }
    bool both_ints = old_type == IRTypeKind::I64 && value_type == IRTypeKind::I64;
    IRTypeKind type = both_ints ? IRTypeKind::I64 : IRTypeKind::F64;
    // This makes `/=` on an Int variable fail the check further down, even for two Ints, while a
    // Float variable divided by an Int passes.
    if (op->second == IROpcode::Div) type = IRTypeKind::F64;  // always a Float quotient
    if (op->second == IROpcode::Mod && !both_ints) {
        unsupported("'%=' on a Float value", node.span);
        return;
    }
    // With an Int n, `n += 0.5` would need a Float slot and is refused. With a Float x, `x += 1`
    // stays a Float and goes on.
    if (type != old_type) {
        unsupported(quoted(text) + " that turns the " + type_word(old_type) + " variable " +
                        quoted(node.name) + " into " + a_type(type),
                    node.span);
        return;
    }
    // The old value is loaded only after the right side has been lowered, so changes made there
    // count: with x at 1, `x += (x = 5)` stores 5, loads 5 and ends with 10.
    int32_t old_value = alloc_reg();
    emit(IROpcode::Load, old_value, old_type, {IROperand::make_register(variable.slot)}, node.span);
    int32_t r = alloc_reg();
    emit(op->second, r, type, {IROperand::make_register(old_value), std::move(value)}, node.span);
    // Must directly follow the operator's emit: the last instruction of the block is the operator
    // only until the store is added.
    state_.block->instructions.back().compound = true;
    emit(IROpcode::Store, -1, type,
         {IROperand::make_register(variable.slot), IROperand::make_register(r)}, node.span);
    // The new value is still in its register, so the expression's result needs no second load.
    set_result(IROperand::make_register(r), type);
}

}  // namespace quorvel
