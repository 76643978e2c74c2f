// The typed register IR of the native back end: value types, operands, instructions, blocks,
// functions and modules, and their text form.
// Ordered: the enumerations, IROperand, IRInstruction, IRBasicBlock, IRFunction, IRModule.
// A module owns its functions, a function its blocks, a block its instructions (by value).
// Registers are written once; variables live in stack slots made by `alloca` and are read
// with `load` and written with `store`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/diagnostic.h"

namespace quorvel {

enum class IRTypeKind { Void = 0, I64 = 1, F64 = 2, Bool = 3, Str = 4, Ptr = 5, Any = 6 };

std::string ir_type_name(IRTypeKind type);

enum class IROperandKind { Register = 0, ImmInt = 1, ImmFloat = 2, ImmBool = 3, ImmString = 4,
                           Symbol = 5, Label = 6 };

// The instructions in enumeration order, each with the name the IR text shows.
#define QUORVEL_IR_OPCODES(X)     \
    X(ConstI64, "const_i64")      \
    X(ConstF64, "const_f64")      \
    X(ConstBool, "const_bool")    \
    X(ConstStr, "const_str")      \
    X(ConstNil, "const_nil")      \
    X(Alloca, "alloca")           \
    X(Load, "load")               \
    X(Store, "store")             \
    X(Add, "add")                 \
    X(Sub, "sub")                 \
    X(Mul, "mul")                 \
    X(Div, "div")                 \
    X(Mod, "mod")                 \
    X(Neg, "neg")                 \
    X(Not, "not")                 \
    X(Eq, "eq")                   \
    X(Ne, "ne")                   \
    X(Lt, "lt")                   \
    X(Le, "le")                   \
    X(Gt, "gt")                   \
    X(Ge, "ge")                   \
    X(Jmp, "jmp")                 \
    X(JmpIfTrue, "jmp_if_true")   \
    X(JmpIfFalse, "jmp_if_false") \
    X(Call, "call")               \
    X(Print, "print")             \
    X(Ret, "ret")

enum class IROpcode {
#define QUORVEL_IR_OPCODE_ENUMERATOR(name, text) name,
    QUORVEL_IR_OPCODES(QUORVEL_IR_OPCODE_ENUMERATOR)
#undef QUORVEL_IR_OPCODE_ENUMERATOR
};

std::string ir_opcode_name(IROpcode opcode);

// A plain aggregate: only the member that belongs to `kind` is meaningful; every operand that
// is not a register keeps `reg` at -1.
struct IROperand {
    IROperandKind kind;
    int32_t reg = -1;
    int64_t int_value = 0;
    double float_value = 0.0;
    bool bool_value = false;
    std::string string_value;

    static IROperand make_register(int32_t reg);
    static IROperand make_int(int64_t value);
    static IROperand make_float(double value);
    static IROperand make_bool(bool value);
    static IROperand make_string(std::string value);
    static IROperand make_symbol(std::string name);
    static IROperand make_label(std::string label);

    std::string to_string() const;
};

struct IRInstruction {
    IROpcode opcode;
    int32_t dest = -1;  // negative: defines no register
    IRTypeKind type = IRTypeKind::Void;
    std::vector<IROperand> operands;
    SourceSpan span;
    // Made for a compound assignment (x /= y): its run-time error reads as the assignment's,
    // not as the operator's. Not part of the text form.
    bool compound = false;

    static IRInstruction make(IROpcode opcode, int32_t dest = -1,
                              IRTypeKind type = IRTypeKind::Void,
                              std::vector<IROperand> operands = {}, SourceSpan span = {});
    std::string to_string() const;
};

struct IRBasicBlock {
    std::string label;
    std::vector<IRInstruction> instructions;

    std::string to_string() const;
};

struct IRFunction {
    std::string name;
    IRTypeKind return_type = IRTypeKind::I64;
    std::vector<std::pair<std::string, IRTypeKind>> params;
    std::vector<std::unique_ptr<IRBasicBlock>> blocks;  // the first is the entry block

    IRBasicBlock* create_block(std::string label);
    std::string to_string() const;
};

struct IRModule {
    std::string name;
    std::vector<std::unique_ptr<IRFunction>> functions;

    IRFunction* create_function(std::string name, IRTypeKind return_type);
    const IRFunction* find_function(const std::string& name) const;
    std::string to_string() const;
};

}  // namespace quorvel
