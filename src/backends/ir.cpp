// The IR's names and text form, and the few constructors of its containers.
// Ordered: type and opcode names, operands, instructions, blocks, functions, modules.
#include "backends/ir.h"

#include <array>
#include <cstdio>
#include <iterator>

namespace quorvel {

namespace {

// Indexed by the numeric value of IRTypeKind, so the order must follow that enumeration: Bool is 3
// and finds "bool". A new kind needs its word at the same position here, or the text form shows
// "unknown" or another kind's word.
constexpr std::array<const char*, 7> kTypeNames = {"void", "i64", "f64", "bool",
                                                   "str",  "ptr", "any"};

// Expanded from the same macro list as IROpcode, so each name sits at its enumerator's index and a
// new instruction is added in the list alone.
constexpr const char* kOpcodeNames[] = {
#define QUORVEL_IR_OPCODE_NAME(name, text) text,
    QUORVEL_IR_OPCODES(QUORVEL_IR_OPCODE_NAME)
#undef QUORVEL_IR_OPCODE_NAME
};

// Fixed-point with four decimals: 2.5 gives 2.5000, 1e20 gives twenty-one digits and .0000.
std::string fixed4(double value) {
    // With a null buffer and size 0 the call only measures: it returns the length without the
    // terminator, 6 for 2.5. A negative return signals an error and leads to an empty string.
    int n = std::snprintf(nullptr, 0, "%.4f", value);
    std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
    // The extra 1 makes room for the terminator, which lands on the string's own closing NUL.
    // Without it the last decimal would be cut off.
    std::snprintf(text.data(), text.size() + 1, "%.4f", value);
    return text;
}

// The empty braces matter: `kind` has no default of its own, while the other members take theirs,
// so reg stays -1 unless make_register sets it.
IROperand with_kind(IROperandKind kind) {
    IROperand op{};
    op.kind = kind;
    return op;
}

}  // namespace

std::string ir_type_name(IRTypeKind type) {
    // The cast to an unsigned type turns a negative value into a huge index, so one comparison
    // rejects values on both sides of the table.
    auto index = static_cast<size_t>(type);
    return index < kTypeNames.size() ? kTypeNames[index] : "unknown";
}

std::string ir_opcode_name(IROpcode opcode) {
    auto index = static_cast<size_t>(opcode);
    return index < std::size(kOpcodeNames) ? kOpcodeNames[index] : "unknown";
}

// --- operands ---------------------------------------------------------------------------------

IROperand IROperand::make_register(int32_t reg) {
    IROperand op = with_kind(IROperandKind::Register);
    op.reg = reg;
    return op;
}

IROperand IROperand::make_int(int64_t value) {
    IROperand op = with_kind(IROperandKind::ImmInt);
    op.int_value = value;
    return op;
}

IROperand IROperand::make_float(double value) {
    IROperand op = with_kind(IROperandKind::ImmFloat);
    op.float_value = value;
    return op;
}

IROperand IROperand::make_bool(bool value) {
    IROperand op = with_kind(IROperandKind::ImmBool);
    op.bool_value = value;
    return op;
}

IROperand IROperand::make_string(std::string value) {
    IROperand op = with_kind(IROperandKind::ImmString);
    op.string_value = std::move(value);
    return op;
}

IROperand IROperand::make_symbol(std::string name) {
    IROperand op = with_kind(IROperandKind::Symbol);
    op.string_value = std::move(name);
    return op;
}

IROperand IROperand::make_label(std::string label) {
    IROperand op = with_kind(IROperandKind::Label);
    op.string_value = std::move(label);
    return op;
}

std::string IROperand::to_string() const {
    switch (kind) {
        case IROperandKind::Register: return "%r" + std::to_string(reg);
        case IROperandKind::ImmInt: return std::to_string(int_value);
        case IROperandKind::ImmFloat: return fixed4(float_value);
        case IROperandKind::ImmBool: return bool_value ? "true" : "false";
        case IROperandKind::ImmString: return "\"" + string_value + "\"";
        case IROperandKind::Symbol: return "@" + string_value;
        case IROperandKind::Label: return "$" + string_value;
    }
    // The switch names each of the seven kinds, so only a value outside the enumeration gets here.
    return "?";
}

// --- instructions, blocks, functions, modules -------------------------------------------------

IRInstruction IRInstruction::make(IROpcode opcode, int32_t dest, IRTypeKind type,
                                  std::vector<IROperand> operands, SourceSpan span) {
    IRInstruction in;
    in.opcode = opcode;
    in.dest = dest;
    in.type = type;
    in.operands = std::move(operands);
    in.span = std::move(span);
    return in;
}

// An add with dest 3 reads `  %r3 : i64 = add %r1, %r2`. A negative dest drops everything up to
// the equals sign, so the type of a store does not appear in the text.
std::string IRInstruction::to_string() const {
    std::string text = "  ";
    if (dest >= 0) text += "%r" + std::to_string(dest) + " : " + ir_type_name(type) + " = ";
    text += ir_opcode_name(opcode);
    for (size_t i = 0; i < operands.size(); ++i) {
        text += i == 0 ? " " : ", ";
        text += operands[i].to_string();
    }
    return text;
}

std::string IRBasicBlock::to_string() const {
    std::string text = label + ":\n";
    for (const IRInstruction& instruction : instructions) text += instruction.to_string() + "\n";
    return text;
}

// The function keeps ownership and the caller gets a plain pointer. It stays valid when more
// blocks are added, because the vector then moves the owning pointers and not the blocks. Labels
// are not checked for duplicates.
IRBasicBlock* IRFunction::create_block(std::string label) {
    auto block = std::make_unique<IRBasicBlock>();
    block->label = std::move(label);
    blocks.push_back(std::move(block));
    return blocks.back().get();
}

std::string IRFunction::to_string() const {
    std::string text = "fn @" + name + "(";
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0) text += ", ";
        text += params[i].first + ": " + ir_type_name(params[i].second);
    }
    text += ") -> " + ir_type_name(return_type) + " {\n";
    for (const auto& block : blocks) text += block->to_string();
    text += "}\n";
    return text;
}

// As with create_block, the returned pointer survives later additions and the module stays the
// owner. A name that is already taken is accepted.
IRFunction* IRModule::create_function(std::string function_name, IRTypeKind return_type) {
    auto function = std::make_unique<IRFunction>();
    function->name = std::move(function_name);
    function->return_type = return_type;
    functions.push_back(std::move(function));
    return functions.back().get();
}

// Searches in creation order, so the first of two functions with the same name is found. The
// result is null when there is none, which the caller has to test.
const IRFunction* IRModule::find_function(const std::string& function_name) const {
    for (const auto& function : functions)
        if (function->name == function_name) return function.get();
    return nullptr;
}

std::string IRModule::to_string() const {
    std::string text = "; ModuleID = '" + name + "'\n\n";
    // A function's text already ends in a line break, so the one added here leaves an empty line
    // after each function.
    for (const auto& function : functions) text += function->to_string() + "\n";
    return text;
}

}  // namespace quorvel
