// The IR's text form: operands, instructions, functions and modules, and out-of-range values.
#include <gtest/gtest.h>

#include "backends/ir.h"

namespace quorvel {
namespace {

// Renders IR values built with the make_ and create_ helpers and compares the text exactly, from
// single operands through instructions to a whole module. Because the comparison is exact,
// spacing, line breaks and number format are all part of what is fixed here. Enum values cast from
// plain integers must still print, as ? or unknown.
TEST(IRText, Operands) {
    struct Case {
        IROperand operand;
        const char* text;
    };
    // Only the kind is replaced on an otherwise ordinary operand, so the expected ? comes from the
    // kind and not from the stored 0.
    IROperand unknown = IROperand::make_int(0);
    unknown.kind = static_cast<IROperandKind>(42);
    // Floats print in fixed notation with four decimals, so 1e20 has no exponent. Strings gain
    // outer quotes but no escapes: the inner quote, newline and backslash come out raw.
    const Case cases[] = {
        {IROperand::make_register(12), "%r12"},
        {IROperand::make_register(-1), "%r-1"},
        {IROperand::make_int(-7), "-7"},
        {IROperand::make_float(2.5), "2.5000"},
        {IROperand::make_float(-0.125), "-0.1250"},
        {IROperand::make_float(0.1), "0.1000"},
        {IROperand::make_float(1e20), "100000000000000000000.0000"},
        {IROperand::make_float(-2.0), "-2.0000"},
        {IROperand::make_bool(true), "true"},
        {IROperand::make_string("a\"b\nc\\"), "\"a\"b\nc\\\""},
        {IROperand::make_symbol("math_sqrt"), "@math_sqrt"},
        {IROperand::make_label("if_then_0"), "$if_then_0"},
        {unknown, "?"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.operand.to_string(), c.text);
}

TEST(IRText, OperandDefaults) {
    IROperand op = IROperand::make_symbol("x");
    EXPECT_EQ(op.reg, -1);
    EXPECT_EQ(op.int_value, 0);
    EXPECT_EQ(op.float_value, 0.0);
    EXPECT_FALSE(op.bool_value);
}

TEST(IRText, Instructions) {
    IRInstruction print = IRInstruction::make(IROpcode::Print);
    // With no result given, the register, the type and the equals sign are all left out.
    EXPECT_EQ(print.to_string(), "  print");
    IRInstruction add = IRInstruction::make(IROpcode::Add, 3, IRTypeKind::I64,
                      {IROperand::make_register(1), IROperand::make_register(2)});
    EXPECT_EQ(add.to_string(), "  %r3 : i64 = add %r1, %r2");
    IRInstruction odd = IRInstruction::make(static_cast<IROpcode>(99), 1, static_cast<IRTypeKind>(9));
    EXPECT_EQ(odd.to_string(), "  %r1 : unknown = unknown");
}

TEST(IRText, ModuleAndFunctions) {
    IRModule module;
    module.name = "m";
    EXPECT_EQ(module.to_string(), "; ModuleID = 'm'\n\n");
    IRFunction* f = module.create_function("f", IRTypeKind::I64);
    f->create_block("entry");
    IRFunction* g = module.create_function("g", IRTypeKind::Void);
    g->params = {{"a", IRTypeKind::I64}, {"b", IRTypeKind::F64}};
    g->create_block("entry")->instructions.push_back(IRInstruction::make(IROpcode::Ret));
    EXPECT_EQ(module.to_string(),
              "; ModuleID = 'm'\n\n"
              "fn @f() -> i64 {\nentry:\n}\n\n"
              "fn @g(a: i64, b: f64) -> void {\nentry:\n  ret\n}\n\n");
}

}  // namespace
}  // namespace quorvel
