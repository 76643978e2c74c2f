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

// One byte per opcode; the numbers are part of the format.
enum class OpCode : uint8_t {
    OP_CONSTANT,
    OP_NIL,
    OP_TRUE,
    OP_FALSE,
    OP_POP,
    OP_DUP,
    OP_GET_LOCAL,
    OP_SET_LOCAL,
    OP_GET_GLOBAL,
    OP_SET_GLOBAL,
    OP_DEFINE_GLOBAL,
    OP_EQUAL,
    OP_NOT_EQUAL,
    OP_GREATER,
    OP_GREATER_EQUAL,
    OP_LESS,
    OP_LESS_EQUAL,
    OP_ADD,
    OP_SUBTRACT,
    OP_MULTIPLY,
    OP_DIVIDE,
    OP_MODULO,
    OP_POWER,
    OP_NEGATE,
    OP_NOT,
    OP_JUMP,
    OP_JUMP_IF_FALSE,
    OP_LOOP,
    OP_CALL,
    OP_CLOSURE,
    OP_RETURN,
    OP_BUILD_ARRAY,
    OP_BUILD_OBJECT,
    OP_INDEX_GET,
    OP_INDEX_SET,
    OP_SLICE,
    OP_PRINT,
    // Pushes copies of the two top values (container and index) so that a
    // compound assignment to an element reads it without evaluating twice.
    OP_DUP2,
};

// The highest byte that names an opcode.
constexpr uint8_t kLastOpCode = static_cast<uint8_t>(OpCode::OP_DUP2);

// The largest distance a two-byte jump operand can hold.
constexpr unsigned long kMaxJumpDistance = 65535;

std::string_view opcode_to_string(OpCode op);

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
