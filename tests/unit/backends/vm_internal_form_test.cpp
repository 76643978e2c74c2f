// The VM's private form of compiled code: it changes opcode bytes only, each
// into a fused instruction, keeps every operand byte and offset, and is not
// made for code of any other shape than the compiler's.
#include "backends/vm_internal_form.h"
#include "backend_test_support.h"

namespace quorvel {
namespace {

using testing_support::holds_fused;

using testing_support::Source;

// Builds the VM's internal form from chunks and compares it byte by byte with the code it came
// from. Compiled programs go through expect_every_function, which checks a function, descends into
// the functions among its constants and adds up the changed bytes, so that a test can also demand
// that something was fused. Malformed chunks, put together by hand with chunk_of, must give an
// empty form instead.
uint8_t op(OpCode code) {
    return static_cast<uint8_t>(code);
}

// Opcodes and operands are written alike, one byte at a time, so a case can lay out code that the
// compiler would not produce.
Chunk chunk_of(std::initializer_list<uint8_t> code) {
    Chunk chunk;
    for (uint8_t byte : code) chunk.write(byte, 1);
    chunk.add_constant(Value::make_int(1));
    return chunk;
}

void expect_same_but_opcodes(const Chunk& chunk, const std::string& name) {
    std::vector<uint8_t> form = build_internal_form(chunk);
    // An empty form for code that has bytes fails here, before the loop indexes into it.
    ASSERT_EQ(form.size(), chunk.code.size()) << name;
    for (size_t p = 0; p < chunk.code.size();) {
        uint8_t original = chunk.code[p];
        EXPECT_TRUE(form[p] == original || form[p] > kLastOpCode) << name << " at " << p;
        EXPECT_LE(form[p], kLastFusedOp) << name << " at " << p;
        // The length comes from the original opcode, so the walk also stops at the later
        // instructions of a fused sequence and checks that they keep their places.
        size_t length = instruction_length(original);
        for (size_t k = 1; k < length; ++k) EXPECT_EQ(form[p + k], chunk.code[p + k]) << name;
        p += length;
    }
}

void expect_every_function(const CompiledFunction& function, int& fused) {
    expect_same_but_opcodes(function.chunk, function.name);
    std::vector<uint8_t> form = build_internal_form(function.chunk);
    // Each differing byte adds one. The total runs on through nested functions, so the caller sets
    // it to zero first.
    for (size_t p = 0; p < form.size(); ++p) fused += form[p] != function.chunk.code[p];
    for (const Value& c : function.chunk.constants)
        if (c.kind == Value::Kind::CompiledFunction && c.compiled_function_value())
            expect_every_function(*c.compiled_function_value(), fused);
}

TEST(VMInternalForm, CompiledCodeKeepsEveryOperandAndOffset) {
    const char* programs[] = {
        "fn f(a, n) {\n let mut s = 0\n for i in 0..n { s = s + a[i] * 2 }\n"
        " while s > 10 { s -= 3 }\n return s\n}\nprint(f([1, 2, 3], 3))",
        "fn g(p) {\n if p == nil { return 0 }\n p.x = p.y\n let q = p.x\n return q < 2.5\n}",
        "fn h(xs) {\n for x in xs { xs[0] = x }\n let b = [0]\n b[0] = xs[0]\n return b\n}",
        "let g = 2\nlet t = [1]\nfn k(a) {\n if a < g and t[0] { return g + 1 }\n"
        " while a != nil and g * 2 > a { a = nil }\n let c = a\n return c\n}",
    };
    for (const char* text : programs) {
        Source source(text);
        auto function = source.compile();
        ASSERT_EQ(source.engine.error_count, 0u) << text;
        int fused = 0;
        expect_every_function(*function, fused);
        // A form equal to the code would pass each byte check above, so at least one change is
        // required.
        EXPECT_GT(fused, 0) << text;
    }
}

TEST(VMInternalForm, FieldStepsUpdatesAndElementArithmeticAreOneInstruction) {
    const struct {
        const char* body;  // of a function of o, a, i, x and y
        FusedOp op;
    } cases[] = {
        {"o.v -= x * y", FusedOp::COMPOUND_PAIR_COMPOUND_SET},
        {"a[i] += 1", FusedOp::COMPOUND_SOURCE_COMPOUND_SET},
        {"o.x += x * o.v", FusedOp::COMPOUND_NONE_COMPOUND_SET},
        {"o.v = o.v - x * y", FusedOp::UPDATE_PAIR_INDEX_SET},
        {"a[3] = a[3] + x", FusedOp::UPDATE_SOURCE_INDEX_SET},
        {"a[i] = a[i] * a[0]", FusedOp::UPDATE_NONE_INDEX_SET},
        {"let d = o.x - a.x", FusedOp::OPERANDS_GET_LOCAL_NONE},
        {"let d = o.m * x", FusedOp::OPERANDS_GET_LOCAL_NONE},
        {"let d = x * o.m", FusedOp::OPERANDS_GET_LOCAL_NONE},
        {"let d = 2.5 * a[i]", FusedOp::OPERANDS_CONSTANT_NONE},
        {"o[x] -= 1", FusedOp::COMPOUND_SOURCE_COMPOUND_SET},
        {"let d = sqrt(x)", FusedOp::GLOBAL_CALL_GET_LOCAL_CALL},
        {"if not a[i] { x = 1 }", FusedOp::NOT_ELEMENT_BRANCH_GET_LOCAL_INDEX_GET},
    };
    for (const auto& c : cases) {
        // The names in the bodies are parameters and therefore locals, except sqrt, which stays a
        // global as its case needs.
        Source source(std::string("fn f(o, a, i, x, y) {\n ") + c.body + "\n}");
        auto function = source.compile();
        ASSERT_EQ(source.engine.error_count, 0u) << c.body;
        EXPECT_TRUE(holds_fused(*function, c.op)) << c.body;
        int fused = 0;
        expect_every_function(*function, fused);
    }
    // The same key on both sides only: another key is a plain store of arithmetic.
    Source other("fn f(o, x) {\n o.v = o.w - x\n}");
    EXPECT_FALSE(holds_fused(*other.compile(), FusedOp::UPDATE_SOURCE_INDEX_SET));
}

TEST(VMInternalForm, CodeOfAnyOtherShapeRunsAsItStands) {
    const struct {
        const char* name;
        Chunk chunk;
    } cases[] = {
        {"an unknown opcode", chunk_of({op(OpCode::OP_GET_LOCAL), 0, op(OpCode::OP_GET_LOCAL), 0,
                                        40, op(OpCode::OP_RETURN)})},
        {"a jump onto an operand byte",
         chunk_of({op(OpCode::OP_JUMP), 0, 1, op(OpCode::OP_GET_LOCAL), 0, op(OpCode::OP_GET_LOCAL),
                   0, op(OpCode::OP_ADD), op(OpCode::OP_RETURN)})},
        {"a jump past the end", chunk_of({op(OpCode::OP_JUMP), 0, 9, op(OpCode::OP_RETURN)})},
        {"a loop before the start", chunk_of({op(OpCode::OP_NIL), op(OpCode::OP_LOOP), 0, 9})},
        {"an operand past the end",
         chunk_of({op(OpCode::OP_GET_LOCAL), 0, op(OpCode::OP_GET_LOCAL)})},
    };
    for (const auto& c : cases) EXPECT_TRUE(build_internal_form(c.chunk).empty()) << c.name;
}

}  // namespace
}  // namespace quorvel
