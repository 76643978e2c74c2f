// Constant folding and dead-code removal on hand-built functions.
#include <gtest/gtest.h>

#include "backends/ir.h"
#include "backends/ir_optimizer.h"

namespace quorvel {
namespace {

// main: r0 = const L; r1 = const R; r2 = op r0, r1; print r2.
IRModule binary_module(IROpcode opcode, int64_t left, int64_t right) {
    IRModule module;
    IRBasicBlock* block = module.create_function("main", IRTypeKind::I64)->create_block("entry");
    // The print reads r2, which keeps the result alive through dead-code removal. The two
    // constants have no reader but the operation, so they become dead as soon as it is folded.
    block->instructions = {
        IRInstruction::make(IROpcode::ConstI64, 0, IRTypeKind::I64, {IROperand::make_int(left)}),
        IRInstruction::make(IROpcode::ConstI64, 1, IRTypeKind::I64, {IROperand::make_int(right)}),
        IRInstruction::make(opcode, 2, IRTypeKind::I64,
                            {IROperand::make_register(0), IROperand::make_register(1)}),
        IRInstruction::make(IROpcode::Print, -1, IRTypeKind::Void, {IROperand::make_register(2)}),
    };
    return module;
}

// Covers the first block of the first function only, label line included, which is all that
// binary_module builds.
std::string body(const IRModule& module) { return module.functions[0]->blocks[0]->to_string(); }

TEST(IROptimizer, FoldsWhatCannotFail) {
    struct Case {
        IROpcode opcode;
        int64_t left, right;
        const char* folded;  // the instruction that r2 becomes
    };
    // Division truncates toward zero, so 7 / -2 is -3, not -4. Overflow wraps in two's complement:
    // INT64_MAX * 2 is 2^64 - 2, which reads back as -2, and INT64_MIN / -1 stays INT64_MIN. The
    // Eq pair is 2^53 + 1 and 2^53, which are equal once converted to double, so the case fails if
    // folding compares through floats.
    const Case cases[] = {
        {IROpcode::Div, 7, -2, "  %r2 : i64 = const_i64 -3"},
        {IROpcode::Div, -7, 2, "  %r2 : i64 = const_i64 -3"},
        {IROpcode::Div, INT64_MIN, -1, "  %r2 : i64 = const_i64 -9223372036854775808"},
        {IROpcode::Add, INT64_MAX, 1, "  %r2 : i64 = const_i64 -9223372036854775808"},
        {IROpcode::Mul, INT64_MAX, 2, "  %r2 : i64 = const_i64 -2"},
        {IROpcode::Sub, INT64_MIN, 1, "  %r2 : i64 = const_i64 9223372036854775807"},
        // Comparisons become Bools, keeping the type the generator gave them.
        {IROpcode::Lt, 1, 2, "  %r2 : i64 = const_bool true"},
        {IROpcode::Ge, 1, 2, "  %r2 : i64 = const_bool false"},
        {IROpcode::Eq, 9007199254740993, 9007199254740992, "  %r2 : i64 = const_bool false"},
    };
    for (const Case& c : cases) {
        IRModule module = binary_module(c.opcode, c.left, c.right);
        IROptimizer().optimize(module);
        // The expected text has no r0 or r1: optimize must fold the operation and then also drop
        // the constants that lost their reader.
        EXPECT_EQ(body(module), "entry:\n" + std::string(c.folded) + "\n  print %r2\n")
            << ir_opcode_name(c.opcode) << " " << c.left << " " << c.right;
    }
}

TEST(IROptimizer, LeavesFailingAndUnfoldableOperations) {
    // A zero divisor fails at run time, and % is never folded: both keep their operands.
    for (IROpcode opcode : {IROpcode::Div, IROpcode::Mod}) {
        // The pairs are 10 / 0 and 7 % 2. The remainder gets a harmless divisor, so what keeps it
        // unfolded is the operator and not its operands.
        IRModule module = binary_module(opcode, opcode == IROpcode::Div ? 10 : 7,
                                        opcode == IROpcode::Div ? 0 : 2);
        std::string before = body(module);
        IROptimizer().optimize(module);
        EXPECT_EQ(body(module), before);
    }
}

TEST(IROptimizer, FloatsAreNotFolded) {
    IRModule module;
    IRBasicBlock* block = module.create_function("main", IRTypeKind::I64)->create_block("entry");
    block->instructions = {
        IRInstruction::make(IROpcode::ConstF64, 0, IRTypeKind::F64, {IROperand::make_float(1.5)}),
        IRInstruction::make(IROpcode::ConstF64, 1, IRTypeKind::F64, {IROperand::make_float(2.5)}),
        IRInstruction::make(IROpcode::Add, 2, IRTypeKind::F64, {IROperand::make_register(0), IROperand::make_register(1)}),
        IRInstruction::make(IROpcode::Print, -1, IRTypeKind::Void, {IROperand::make_register(2)}),
    };
    IROptimizer optimizer;
    // Each pass returns whether it changed the function. Here both must say no: the operands are
    // floats, and every register is read, r0 and r1 by the add and r2 by the print.
    EXPECT_FALSE(optimizer.run_constant_folding(*module.functions[0]));
    EXPECT_FALSE(optimizer.run_dead_code_elimination(*module.functions[0]));
}

TEST(IROptimizer, DeadChainLosesOneLinkPerPass) {
    // let x = 5; x + 1: the add goes first, then the load and the constant 1.
    IRModule module;
    IRFunction& f = *module.create_function("main", IRTypeKind::I64);
    f.create_block("entry")->instructions = {
        IRInstruction::make(IROpcode::ConstI64, 1, IRTypeKind::I64, {IROperand::make_int(5)}),
        IRInstruction::make(IROpcode::Alloca, 0, IRTypeKind::I64, {IROperand::make_symbol("x")}),
        IRInstruction::make(IROpcode::Store, -1, IRTypeKind::I64, {IROperand::make_register(0), IROperand::make_register(1)}),
        IRInstruction::make(IROpcode::Load, 2, IRTypeKind::I64, {IROperand::make_register(0)}),
        IRInstruction::make(IROpcode::ConstI64, 3, IRTypeKind::I64, {IROperand::make_int(1)}),
        IRInstruction::make(IROpcode::Add, 4, IRTypeKind::I64, {IROperand::make_register(2), IROperand::make_register(3)}),
    };
    IROptimizer optimizer;
    // Only r4 is unread when this pass starts. Removing the add leaves r2 and r3 without a reader,
    // but that is seen only by the next pass, so the count goes from 6 to 5 and then to 3.
    EXPECT_TRUE(optimizer.run_dead_code_elimination(f));
    EXPECT_EQ(f.blocks[0]->instructions.size(), 5u);
    EXPECT_TRUE(optimizer.run_dead_code_elimination(f));
    EXPECT_EQ(f.blocks[0]->instructions.size(), 3u);  // alloca, store and the stored constant
    // The store yields no register and is kept, and it reads both r0 and r1, so nothing more can
    // go.
    EXPECT_FALSE(optimizer.run_dead_code_elimination(f));
}

TEST(IROptimizer, StopsAfterTenPasses) {
    // A chain of loads feeding adds: r(k+1) = add r(k), r(k); only the last link is unread.
    IRModule module;
    IRFunction& f = *module.create_function("main", IRTypeKind::I64);
    // A reference to the block's own list, so the size read after optimize is the optimized one.
    auto& list = f.create_block("entry")->instructions;
    list.push_back(IRInstruction::make(IROpcode::Alloca, 0, IRTypeKind::I64, {IROperand::make_symbol("x")}));
    list.push_back(IRInstruction::make(IROpcode::Load, 1, IRTypeKind::I64, {IROperand::make_register(0)}));
    // Makes r2 to r21, 20 adds, which with the alloca and the load gives 22 instructions.
    for (int32_t r = 1; r <= 20; ++r)
        list.push_back(IRInstruction::make(IROpcode::Add, r + 1, IRTypeKind::I64,
                        {IROperand::make_register(r), IROperand::make_register(r)}));
    IROptimizer().optimize(module);
    // Each round takes off just the last unread add, so ten rounds remove r21 down to r12.
    // Clearing the whole chain would take 22 rounds, which is why the limit shows here.
    EXPECT_EQ(list.size(), 22u - 10u);
}

TEST(IROptimizer, EmptyFunctionsStayUnchanged) {
    IRModule module;
    IRFunction& f = *module.create_function("main", IRTypeKind::I64);
    IROptimizer optimizer;
    // At this point the function has no blocks at all; the block added next has no instructions.
    // Both passes must cope with an empty list and report no change.
    EXPECT_FALSE(optimizer.run_constant_folding(f));
    f.create_block("entry");
    EXPECT_FALSE(optimizer.run_dead_code_elimination(f));
}

}  // namespace
}  // namespace quorvel
