// Chunk writing and the disassembler. The disassembler prints one line per
// instruction in fixed columns: offset, line (or "|"), mnemonic and operand.
#include "backends/chunk.h"

#include <array>
#include <iomanip>
#include <iostream>
#include <ostream>

#include "frontend/token.h"

namespace quorvel {

namespace {

// Turns bytecode into readable text and holds the small write helpers that fill a chunk. The
// opcode list expands into a mnemonic table indexed by opcode byte, and operand_kind decides for
// each byte how its operand is sized and printed. disassemble walks the code by feeding each
// returned offset back into disassemble_instruction, so the lengths given here must match what the
// compiler emits. An opcode that operand_kind does not list is taken to have no operand.
constexpr std::array<std::string_view, kLastOpCode + 1> kMnemonics = {
#define QUORVEL_OPCODE_MNEMONIC(name) #name,
    QUORVEL_OPCODES(QUORVEL_OPCODE_MNEMONIC)
#undef QUORVEL_OPCODE_MNEMONIC
};
#define QUORVEL_OPCODE_COUNT(name) +1
// Each opcode of the list adds +1 after the 0, so three names would give 0 +1 +1 +1 == 3. The
// build stops if an opcode is appended without moving kLastOpCode.
static_assert(0 QUORVEL_OPCODES(QUORVEL_OPCODE_COUNT) == kLastOpCode + 1,
              "kLastOpCode names the last opcode of the list");
#undef QUORVEL_OPCODE_COUNT

// Width of the mnemonic column of instructions with an operand.
constexpr int kMnemonicWidth = 16;

enum class OperandKind { None, Constant, GlobalName, Byte, Jump, Operator };

OperandKind operand_kind(uint8_t byte) {
    switch (static_cast<OpCode>(byte)) {
    case OpCode::OP_CONSTANT: return OperandKind::Constant;
    case OpCode::OP_GET_GLOBAL:
    case OpCode::OP_SET_GLOBAL:
    case OpCode::OP_DEFINE_GLOBAL: return OperandKind::GlobalName;
    case OpCode::OP_GET_LOCAL:
    case OpCode::OP_SET_LOCAL:
    case OpCode::OP_CALL:
    case OpCode::OP_BUILD_ARRAY:
    case OpCode::OP_BUILD_OBJECT:
    case OpCode::OP_PRINT: return OperandKind::Byte;
    case OpCode::OP_JUMP:
    case OpCode::OP_JUMP_IF_FALSE:
    case OpCode::OP_LOOP:
    case OpCode::OP_FOR_EACH:
        return OperandKind::Jump;
    case OpCode::OP_COMPOUND_SET:
        return OperandKind::Operator;
    default: return OperandKind::None;
    }
}

unsigned long operand_length(OperandKind kind) {
    switch (kind) {
    case OperandKind::None: return 0;
    case OperandKind::Jump: return 2;
    default: return 1;
    }
}

// An index past the constant pool prints as empty quotes instead of reading outside the vector.
// The alignment flag stays set on the stream, hence the return to std::right.
void print_constant(const Chunk& chunk, uint8_t index, bool as_name, std::ostream& out) {
    out << std::left << std::setw(4) << static_cast<int>(index) << std::right << " '";
    if (index < chunk.constants.size()) {
        const Value& value = chunk.constants[index];
        out << (as_name ? value.to_string() : value.inspect());
    }
    out << "'";
}

}  // namespace

std::string_view opcode_to_string(OpCode op) {
    auto byte = static_cast<uint8_t>(op);
    return byte <= kLastOpCode ? kMnemonics[byte] : "UNKNOWN_OPCODE";
}

// OP_JUMP gives 1 + 2 = 3, OP_CALL 2 and OP_ADD 1; an unknown byte counts as 1.
unsigned long instruction_length(uint8_t byte) {
    return 1 + operand_length(operand_kind(byte));
}

// Both vectors grow together, which keeps lines[i] the source line of code[i], operand bytes
// included.
void Chunk::write(unsigned char byte, unsigned long line) {
    code.push_back(byte);
    lines.push_back(line);
}

void Chunk::write_opcode(OpCode op, unsigned long line) {
    write(static_cast<unsigned char>(op), line);
}

size_t Chunk::add_constant(Value value) {
    constants.push_back(std::move(value));
    return constants.size() - 1;
}

unsigned long Chunk::disassemble_instruction(unsigned long offset) const {
    return disassemble_instruction(offset, std::cout);
}

unsigned long Chunk::disassemble_instruction(unsigned long offset, std::ostream& out) const {
    // Returning the code size for an offset at or past the end lets a caller's walk terminate.
    if (offset >= code.size()) return code.size();
    out << std::setfill('0') << std::setw(4) << offset << std::setfill(' ') << ' ';
    if (offset > 0 && lines[offset] == lines[offset - 1])
        out << "   | ";
    else
        out << std::setw(4) << lines[offset] << ' ';

    uint8_t byte = code[offset];
    std::string_view name = opcode_to_string(static_cast<OpCode>(byte));
    OperandKind kind = operand_kind(byte);
    unsigned long length = operand_length(kind);
    if (kind == OperandKind::None) {
        out << name << '\n';
        return offset + 1;
    }
    out << std::left << std::setw(kMnemonicWidth) << name << std::right << ' ';
    // The last operand byte sits at offset + length: a jump at 10 needs a code size of at least
    // 13, and with 12 it is reported as truncated.
    if (offset + length >= code.size()) {
        // The operand would lie past the end; print what there is and stop.
        out << "<truncated>\n";
        return code.size();
    }
    switch (kind) {
    case OperandKind::Constant:
    case OperandKind::GlobalName:
        print_constant(*this, code[offset + 1], kind == OperandKind::GlobalName, out);
        break;
    case OperandKind::Byte: out << static_cast<int>(code[offset + 1]); break;
    case OperandKind::Operator:
        out << token_type_to_string(static_cast<TokenType>(code[offset + 1]));
        break;
    default: {
        // The distance is stored high byte first and counts from the next instruction. An OP_LOOP
        // at 20 with bytes 0 and 18 has next = 23 and so goes back to 5.
        unsigned long distance = (static_cast<unsigned long>(code[offset + 1]) << 8) | code[offset + 2];
        unsigned long next = offset + 3;
        bool backward = static_cast<OpCode>(byte) == OpCode::OP_LOOP;
        long target = backward ? static_cast<long>(next) - static_cast<long>(distance)
                               : static_cast<long>(next + distance);
        out << std::left << std::setw(4) << offset << std::right << " -> " << target;
        break;
    }
    }
    out << '\n';
    return offset + 1 + length;
}

void Chunk::disassemble(std::string_view name) const { disassemble(name, std::cout); }

void Chunk::disassemble(std::string_view name, std::ostream& out) const {
    out << "== " << name << " ==\n";
    for (unsigned long offset = 0; offset < code.size();)
        offset = disassemble_instruction(offset, out);
}

}  // namespace quorvel
