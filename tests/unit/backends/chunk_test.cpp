// Chunk writing and the disassembler's column layout, jump targets, constant
// forms, unknown bytes and operands cut off by the end of the code.
#include <gtest/gtest.h>

#include <sstream>

#include "backends/chunk.h"
#include "frontend/token.h"

namespace quorvel {
namespace {

// Goes through Chunk::disassemble, so the text opens with the "== name ==" header; a test that
// calls disassemble_instruction itself gets the bare instruction line.
std::string listing(const Chunk& chunk, std::string_view name = "t") {
    std::ostringstream out;
    chunk.disassemble(name, out);
    return out.str();
}

void op(Chunk& chunk, OpCode code, unsigned long line = 1) { chunk.write_opcode(code, line); }

TEST(Chunk, EmptyChunkPrintsOnlyItsHeader) {
    EXPECT_EQ(listing(Chunk{}, "<script>"), "== <script> ==\n");
}

// The constants take indexes 0, 1 and 2, since the second "x" gets an entry of its own. An
// instruction with a one-byte operand takes two bytes, hence the offsets 0, 2, 4 and 6, and the
// line number shows again at offset 4, where the line changes from 1 to 2.
TEST(Chunk, GlobalDefinitionListingKeepsItsColumns) {
    Chunk chunk;
    op(chunk, OpCode::OP_CONSTANT);
    chunk.write(static_cast<unsigned char>(chunk.add_constant(Value::make_int(1))), 1);
    op(chunk, OpCode::OP_DEFINE_GLOBAL);
    chunk.write(static_cast<unsigned char>(chunk.add_constant(Value::make_string("x"))), 1);
    op(chunk, OpCode::OP_GET_GLOBAL, 2);
    chunk.write(static_cast<unsigned char>(chunk.add_constant(Value::make_string("x"))), 2);
    op(chunk, OpCode::OP_POP, 2);
    op(chunk, OpCode::OP_NIL, 2);
    op(chunk, OpCode::OP_RETURN, 2);
    EXPECT_EQ(listing(chunk, "<script>"),
              "== <script> ==\n"
              "0000    1 OP_CONSTANT      0    '1'\n"
              "0002    | OP_DEFINE_GLOBAL 1    'x'\n"
              "0004    2 OP_GET_GLOBAL    2    'x'\n"
              "0006    | OP_POP\n"
              "0007    | OP_NIL\n"
              "0008    | OP_RETURN\n");
}

// A bar stands for the same line as the instruction before. Offset 0 has nothing before it, so its
// number has to print without looking back.
TEST(Chunk, FirstInstructionAlwaysShowsItsLine) {
    Chunk chunk;
    op(chunk, OpCode::OP_NIL, 1);
    op(chunk, OpCode::OP_RETURN, 1);
    EXPECT_EQ(listing(chunk), "== t ==\n0000    1 OP_NIL\n0001    | OP_RETURN\n");
}

// The operand is two bytes, high byte first, counted from the byte after the three-byte
// instruction. OP_LOOP at 40 goes back: 40 + 3 - 30 = 13. The others go forward: the bytes 1 and 2
// make 258, so the jump at 0 reaches 0 + 3 + 258 = 261.
TEST(Chunk, JumpTargetsCountFromTheFollowingByte) {
    struct Case {
        OpCode code;
        unsigned long offset;
        uint8_t high, low;
        const char* line;
    } cases[] = {
        {OpCode::OP_LOOP, 40, 0, 30, "0040    | OP_LOOP          40   -> 13\n"},
        {OpCode::OP_JUMP, 5, 0, 0, "0005    | OP_JUMP          5    -> 8\n"},
        {OpCode::OP_JUMP_IF_FALSE, 0, 1, 2, "0000    1 OP_JUMP_IF_FALSE 0    -> 261\n"},
        {OpCode::OP_FOR_EACH, 4, 0, 9, "0004    | OP_FOR_EACH      4    -> 16\n"},
    };
    for (const Case& c : cases) {
        Chunk chunk;
        for (unsigned long i = 0; i < c.offset; ++i) op(chunk, OpCode::OP_NIL);
        op(chunk, c.code);
        chunk.write(c.high, 1);
        chunk.write(c.low, 1);
        std::ostringstream out;
        EXPECT_EQ(chunk.disassemble_instruction(c.offset, out), c.offset + 3);
        EXPECT_EQ(out.str(), c.line);
    }
}

// Both instructions name the same constant, so the difference in the text comes from the opcode
// alone: a value is quoted and escaped, a name is printed raw.
TEST(Chunk, ConstantsShowInspectTextAndNamesShowDisplayText) {
    Chunk chunk;
    size_t index = chunk.add_constant(Value::make_string("a\"b"));
    op(chunk, OpCode::OP_CONSTANT);
    chunk.write(static_cast<unsigned char>(index), 1);
    op(chunk, OpCode::OP_GET_GLOBAL);
    chunk.write(static_cast<unsigned char>(index), 1);
    EXPECT_EQ(listing(chunk),
              "== t ==\n"
              "0000    1 OP_CONSTANT      0    '\"a\\\"b\"'\n"
              "0002    | OP_GET_GLOBAL    0    'a\"b'\n");
}

// The value 200 lies above 127, so a byte printed as signed would show up as a negative number. No
// padding follows the operand, as nothing is printed after it.
TEST(Chunk, ByteOperandsPrintWithoutFill) {
    Chunk chunk;
    for (OpCode code : {OpCode::OP_GET_LOCAL, OpCode::OP_CALL, OpCode::OP_BUILD_OBJECT}) {
        op(chunk, code);
        chunk.write(200, 1);
    }
    EXPECT_EQ(listing(chunk),
              "== t ==\n"
              "0000    1 OP_GET_LOCAL     200\n"
              "0002    | OP_CALL          200\n"
              "0004    | OP_BUILD_OBJECT  200\n");
}

// A compound store names its operator by the token's text.
TEST(Chunk, OperatorOperandsPrintTheirToken) {
    Chunk chunk;
    for (TokenType token : {TokenType::PLUS_EQUAL, TokenType::PERCENT_EQUAL}) {
        op(chunk, OpCode::OP_COMPOUND_SET);
        chunk.write(static_cast<uint8_t>(token), 1);
    }
    op(chunk, OpCode::OP_POP);
    EXPECT_EQ(listing(chunk),
              "== t ==\n"
              "0000    1 OP_COMPOUND_SET  +=\n"
              "0002    | OP_COMPOUND_SET  %=\n"
              "0004    | OP_POP\n");
}

// An unknown byte counts as a one-byte instruction, which lets the listing pick up again at the
// next byte.
TEST(Chunk, UnknownBytesPrintAndTheListingGoesOn) {
    Chunk chunk;
    chunk.write(40, 3);
    chunk.write(255, 3);
    op(chunk, OpCode::OP_DUP2, 4);
    op(chunk, OpCode::OP_CLOSURE, 4);
    EXPECT_EQ(listing(chunk),
              "== t ==\n"
              "0000    3 UNKNOWN_OPCODE\n"
              "0001    | UNKNOWN_OPCODE\n"
              "0002    4 OP_DUP2\n"
              "0003    | OP_CLOSURE\n");
}

TEST(Chunk, OperandsPastTheEndAreNotRead) {
    for (OpCode code : {OpCode::OP_CONSTANT, OpCode::OP_CALL, OpCode::OP_LOOP}) {
        Chunk chunk;
        op(chunk, code);
        if (code == OpCode::OP_LOOP) chunk.write(0, 1);  // one of two operand bytes
        std::ostringstream out;
        // The returned offset stops at the end of the code: 1 for the two lone opcodes and 2 for
        // OP_LOOP, where the full instructions would end at 2 and 3.
        EXPECT_EQ(chunk.disassemble_instruction(0, out), chunk.code.size());
        EXPECT_NE(out.str().find("<truncated>"), std::string::npos) << out.str();
    }
    // A constant index naming no constant prints an empty constant.
    Chunk chunk;
    op(chunk, OpCode::OP_CONSTANT);
    chunk.write(7, 1);
    EXPECT_EQ(listing(chunk), "== t ==\n0000    1 OP_CONSTANT      7    ''\n");
}

// The lines vector runs parallel to the code, so an operand byte has an entry as well. The chunk
// itself sets no limit on constants: 300 equal ones take 0 to 299 and the next gets 300, although
// a one-byte operand could not name it.
TEST(Chunk, WritingKeepsOneLinePerByteAndConstantsAreNotShared) {
    Chunk chunk;
    op(chunk, OpCode::OP_CONSTANT, 9);
    chunk.write(0, 9);
    EXPECT_EQ(chunk.lines, (std::vector<uint64_t>{9, 9}));
    for (int i = 0; i < 300; ++i) chunk.add_constant(Value::make_int(1));
    EXPECT_EQ(chunk.add_constant(Value::make_int(1)), 300u);
}

TEST(Chunk, MnemonicsByNumber) {
    EXPECT_EQ(opcode_to_string(OpCode::OP_CONSTANT), "OP_CONSTANT");
    EXPECT_EQ(opcode_to_string(OpCode::OP_GREATER_EQUAL), "OP_GREATER_EQUAL");
    EXPECT_EQ(opcode_to_string(OpCode::OP_CLOSURE), "OP_CLOSURE");
    EXPECT_EQ(opcode_to_string(OpCode::OP_PRINT), "OP_PRINT");
    // Pins the number itself, so that an opcode inserted before OP_PRINT fails here.
    EXPECT_EQ(static_cast<int>(OpCode::OP_PRINT), 36);
    EXPECT_EQ(opcode_to_string(OpCode::OP_FOR_EACH), "OP_FOR_EACH");
    EXPECT_EQ(opcode_to_string(static_cast<OpCode>(kLastOpCode + 1)), "UNKNOWN_OPCODE");
}

}  // namespace
}  // namespace quorvel
