// The bytecode of the stack VM: the instruction set, the chunk that holds one
// function's instructions, constants and lines, the compiled function, and the
// disassembler. Ordered: OpCode, Chunk, CompiledFunction.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace quorvel {

// The instruction set in byte order (the numbers are part of the format); each
// enumerator's name is also its mnemonic.
#define QUORVEL_OPCODES(X)                                                      \
    X(OP_CONSTANT)                                                              \
    X(OP_NIL)                                                                   \
    X(OP_TRUE)                                                                  \
    X(OP_FALSE)                                                                 \
    X(OP_POP)                                                                   \
    X(OP_DUP)                                                                   \
    X(OP_GET_LOCAL)                                                             \
    X(OP_SET_LOCAL)                                                             \
    X(OP_GET_GLOBAL)                                                            \
    X(OP_SET_GLOBAL)                                                            \
    X(OP_DEFINE_GLOBAL)                                                         \
    X(OP_EQUAL)                                                                 \
    X(OP_NOT_EQUAL)                                                             \
    X(OP_GREATER)                                                               \
    X(OP_GREATER_EQUAL)                                                         \
    X(OP_LESS)                                                                  \
    X(OP_LESS_EQUAL)                                                            \
    X(OP_ADD)                                                                   \
    X(OP_SUBTRACT)                                                              \
    X(OP_MULTIPLY)                                                              \
    X(OP_DIVIDE)                                                                \
    X(OP_MODULO)                                                                \
    X(OP_POWER)                                                                 \
    X(OP_NEGATE)                                                                \
    X(OP_NOT)                                                                   \
    X(OP_JUMP)                                                                  \
    X(OP_JUMP_IF_FALSE)                                                         \
    X(OP_LOOP)                                                                  \
    X(OP_CALL)                                                                  \
    X(OP_CLOSURE)                                                               \
    X(OP_RETURN)                                                                \
    X(OP_BUILD_ARRAY)                                                           \
    X(OP_BUILD_OBJECT)                                                          \
    X(OP_INDEX_GET)                                                             \
    X(OP_INDEX_SET)                                                             \
    X(OP_SLICE)                                                                 \
    X(OP_PRINT)                                                                 \
    /* Pushes copies of the two top values (container and index) so that a   */ \
    /* compound assignment to an element reads it without evaluating twice. */  \
    X(OP_DUP2)                                                                  \
    /* The next item of a for-in loop over a collection, pushed as its     */   \
    /* variable, or a jump past the loop; its state is the three top values.*/  \
    X(OP_FOR_EACH)                                                              \
    /* A compound assignment to an element or member, its operator token the */ \
    /* operand: pops value, index and container, stores the combined value   */ \
    /* by the tree-walker's rule and pushes it.                              */ \
    X(OP_COMPOUND_SET)

// One byte per opcode.
enum class OpCode : uint8_t {
#define QUORVEL_OPCODE_ENUMERATOR(name) name,
    QUORVEL_OPCODES(QUORVEL_OPCODE_ENUMERATOR)
#undef QUORVEL_OPCODE_ENUMERATOR
};

// The highest byte that names an opcode.
constexpr uint8_t kLastOpCode = static_cast<uint8_t>(OpCode::OP_COMPOUND_SET);

// The largest distance a two-byte jump operand can hold.
constexpr unsigned long kMaxJumpDistance = 65535;

std::string_view opcode_to_string(OpCode op);
// The bytes of the instruction that `byte` opens, its operands included: 1, 2 or 3.
unsigned long instruction_length(uint8_t byte);

class Chunk {
public:
    void write(unsigned char byte, unsigned long line);
    void write_opcode(OpCode op, unsigned long line);
    size_t add_constant(Value value);

    // Prints one instruction (or the header and every instruction) to
    // standard output; the stream forms serve tests and other callers.
    unsigned long disassemble_instruction(unsigned long offset) const;
    unsigned long disassemble_instruction(unsigned long offset, std::ostream& out) const;
    void disassemble(std::string_view name) const;
    void disassemble(std::string_view name, std::ostream& out) const;

    std::vector<uint8_t> code;
    std::vector<Value> constants;
    std::vector<uint64_t> lines;  // one entry per byte of code
};

struct CompiledFunction {
    std::string name;
    uint64_t arity = 0;
    Chunk chunk;
};

}  // namespace quorvel
