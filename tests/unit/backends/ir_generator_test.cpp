// The IR generator on small programs: register and label order, lowerings of the constructs
// that the native road adds, and the reports of those it refuses.
#include <gtest/gtest.h>

#include "backend_test_support.h"
#include "backends/ir_generator.h"

namespace quorvel {
namespace {

using testing_support::Source;

std::string ir_of(const std::string& text) {
    Source source(text);
    std::string ir = IRGenerator(source.engine).generate(*source.program)->to_string();
    EXPECT_EQ(source.engine.error_count, 0u) << text;
    return ir;
}

std::string main_body(const std::string& text) {
    std::string ir = ir_of(text);
    size_t start = ir.find("entry:\n");
    return ir.substr(start, ir.find("}\n", start) - start);
}

TEST(IRGenerator, EmptyProgram) {
    EXPECT_EQ(ir_of(""),
              "; ModuleID = 'main_module'\n\nfn @main() -> i64 {\nentry:\n"
              "  %r0 : i64 = const_i64 0\n  ret %r0\n}\n\n");
}

TEST(IRGenerator, Lowerings) {
    struct Case {
        const char* program;
        const char* body;  // main's blocks, without the closing tail where noted
    };
    const Case cases[] = {
        // A let without a value holds nil.
        {"let x\n", "entry:\n  %r0 : ptr = alloca @x\n  %r1 : i64 = const_i64 0\n  ret %r1\n"},
        // Comparisons are typed as their left operand.
        {"let b = 1.5 < 2\n",
         "entry:\n  %r1 : f64 = const_f64 1.5000\n  %r2 : i64 = const_i64 2\n"
         "  %r3 : f64 = lt %r1, %r2\n  %r0 : bool = alloca @b\n  store %r0, %r3\n"
         "  %r4 : i64 = const_i64 0\n  ret %r4\n"},
        // Compound assignment: the value, then the variable, the operator, the store.
        {"let mut x = 1\nx += 2\n",
         "entry:\n  %r1 : i64 = const_i64 1\n  %r0 : i64 = alloca @x\n  store %r0, %r1\n"
         "  %r2 : i64 = const_i64 2\n  %r3 : i64 = load %r0\n  %r4 : i64 = add %r3, %r2\n"
         "  store %r0, %r4\n  %r5 : i64 = const_i64 0\n  ret %r5\n"},
        // `**` of two Ints with a constant exponent is an Int power.
        {"print(2 ** 3)\n",
         "entry:\n  %r0 : i64 = const_i64 2\n  %r1 : i64 = const_i64 3\n"
         "  %r2 : i64 = call @$pow, %r0, %r1\n  print %r2\n  %r3 : i64 = const_i64 0\n"
         "  ret %r3\n"},
        // and: the right operand in a block of its own, the deciding value in a slot.
        {"print(1 and 2)\n",
         "entry:\n  %r0 : i64 = const_i64 1\n  %r1 : i64 = alloca @$and\n  store %r1, %r0\n"
         "  jmp_if_true %r0, $and_rhs_0\n  jmp $and_end_1\nand_rhs_0:\n"
         "  %r2 : i64 = const_i64 2\n  store %r1, %r2\n  jmp $and_end_1\nand_end_1:\n"
         "  %r3 : i64 = load %r1\n  print %r3\n  %r4 : i64 = const_i64 0\n  ret %r4\n"},
        // break and continue jump to the loop's exit and condition.
        {"while true {\n  break\n  continue\n}\n",
         "entry:\n  jmp $while_cond_0\nwhile_cond_0:\n  %r0 : bool = const_bool true\n"
         "  jmp_if_true %r0, $while_body_1\n  jmp $while_exit_2\nwhile_body_1:\n"
         "  jmp $while_exit_2\n  jmp $while_cond_0\n  jmp $while_cond_0\nwhile_exit_2:\n"
         "  %r1 : i64 = const_i64 0\n  ret %r1\n"},
        // print with no arguments still prints (a newline); two ifs number labels 0-2, 3-5.
        {"if true {\n  print()\n}\nif false {\n}\n",
         "entry:\n  %r0 : bool = const_bool true\n  jmp_if_true %r0, $if_then_0\n"
         "  jmp $if_merge_2\nif_then_0:\n  print\n  jmp $if_merge_2\nif_merge_2:\n"
         "  %r1 : bool = const_bool false\n  jmp_if_true %r1, $if_then_3\n"
         "  jmp $if_merge_5\nif_then_3:\n  jmp $if_merge_5\nif_merge_5:\n"
         "  %r2 : i64 = const_i64 0\n  ret %r2\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(main_body(c.program), c.body) << c.program;
}

TEST(IRGenerator, ExpressionBodyReturnsItsValue) {
    std::string ir = ir_of("fn double(x) => x * 2\nprint(double(4))\n");
    EXPECT_NE(ir.find("  %r3 : i64 = mul %r1, %r2\n  ret %r3\n}"), std::string::npos) << ir;
}

TEST(IRGenerator, BlocksOpenScopes) {
    // The inner x is a slot of its own; the print after the block loads the outer one.
    std::string body = main_body("let x = 1\nif true {\n  let x = 2.5\n}\nprint(x)\n");
    EXPECT_NE(body.find("%r0 : i64 = alloca @x"), std::string::npos) << body;
    EXPECT_NE(body.find("%r3 : f64 = alloca @x"), std::string::npos) << body;
    EXPECT_NE(body.find("%r5 : i64 = load %r0\n  print %r5"), std::string::npos) << body;
}

TEST(IRGenerator, ReportsAtTheConstruct) {
    Source source("let ok = 1\nprint(ok, [1, 2])\n");
    IRGenerator(source.engine).generate(*source.program);
    ASSERT_EQ(source.engine.diagnostics.size(), 1u);
    const Diagnostic& d = source.engine.diagnostics[0];
    EXPECT_EQ(d.level, DiagnosticLevel::Error);
    EXPECT_EQ(d.code, "QV1002");
    EXPECT_EQ(d.message, "native compilation does not support arrays");
    EXPECT_EQ(d.span.start.line, 2u);
    EXPECT_EQ(d.span.start.column, 11u);
}

TEST(IRGenerator, OneReportPerConstruct) {
    // The unusable value of the array does not cause a second report where it is used.
    Source source("let a = [1]\nlet b = {k: 1}\nprint(a)\n");
    IRGenerator(source.engine).generate(*source.program);
    EXPECT_EQ(source.messages(),
              (std::vector<std::string>{"native compilation does not support arrays",
                                        "native compilation does not support objects"}));
}

TEST(IRGenerator, EmitWithoutBlockAddsNothing) {
    Source source("");
    IRGenerator generator(source.engine);
    generator.emit(IROpcode::Print, -1, IRTypeKind::Void, {}, SourceSpan{});
    EXPECT_EQ(generator.generate(*source.program)->functions[0]->blocks[0]->instructions.size(),
              2u);
}

}  // namespace
}  // namespace quorvel
