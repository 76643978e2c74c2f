// Constant folding and dead-code removal over the stored order of a function's blocks, which
// is the order of lowering: every register is defined, once, before it is read.
// Folding follows the language: wrapping integer arithmetic, division only where it cannot
// fail, and comparisons folded to Bool constants so that they print and compare as Bools.
#include "backends/ir_optimizer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

#include "runtime/numeric.h"

namespace quorvel {

namespace {

// A fold's outcome: `is_bool` decides whether the instruction is rewritten to ConstBool or
// ConstI64, and a Bool travels in `value` as 0 or 1.
struct Folded {
    bool is_bool;
    int64_t value;
};

// An empty result means the instruction stays as it is, which covers every opcode without a case
// here.
std::optional<Folded> fold(IROpcode opcode, int64_t l, int64_t r) {
    switch (opcode) {
        case IROpcode::Add: return Folded{false, wrap_add(l, r)};
        case IROpcode::Sub: return Folded{false, wrap_sub(l, r)};
        case IROpcode::Mul: return Folded{false, wrap_mul(l, r)};
        case IROpcode::Div:
            // A zero divisor is left to fail at run time.
            if (r == 0) return std::nullopt;
            // INT64_MIN / -1 overflows in C++, which is undefined behaviour here in the compiler
            // itself; wrap_neg gives INT64_MIN instead.
            if (r == -1) return Folded{false, wrap_neg(l)};
            return Folded{false, l / r};
        case IROpcode::Eq: return Folded{true, l == r};
        case IROpcode::Ne: return Folded{true, l != r};
        case IROpcode::Lt: return Folded{true, l < r};
        case IROpcode::Le: return Folded{true, l <= r};
        case IROpcode::Gt: return Folded{true, l > r};
        case IROpcode::Ge: return Folded{true, l >= r};
        default: return std::nullopt;
    }
}

// Div is kept even when nothing reads its result, because a zero divisor must still fail at run
// time. Opcodes not listed stay, so a new one is kept until it is added here.
bool removable(IROpcode opcode) {
    switch (opcode) {
        case IROpcode::ConstI64:
        case IROpcode::ConstF64:
        case IROpcode::Load:
        case IROpcode::Add:
        case IROpcode::Sub:
        case IROpcode::Mul: return true;
        default: return false;
    }
}

}  // namespace

void IROptimizer::optimize(IRModule& module) {
    for (auto& function : module.functions) {
        for (int pass = 0; pass < kMaxOptimizerPasses; ++pass) {
            // Folding goes first, so that constants it leaves unread are removed in the same pass.
            // Both results are stored before the test, since joining the calls with || would skip
            // removal whenever something folded.
            bool folded = run_constant_folding(*function);
            bool removed = run_dead_code_elimination(*function);
            if (!folded && !removed) break;
        }
    }
}

bool IROptimizer::run_constant_folding(IRFunction& function) {
    // Known Int registers, kept across blocks; this holds only because each register is defined
    // once, before its reads.
    std::map<int32_t, int64_t> constants;
    bool changed = false;
    for (auto& block : function.blocks) {
        for (IRInstruction& in : block->instructions) {
            if (in.opcode == IROpcode::ConstI64 && in.operands.size() == 1 &&
                in.operands[0].kind == IROperandKind::ImmInt) {
                constants[in.dest] = in.operands[0].int_value;
                continue;
            }
            if (in.operands.size() != 2) continue;
            // These refer into `in.operands`, which the rewrite below replaces, so they must not
            // be read after it.
            const IROperand& a = in.operands[0];
            const IROperand& b = in.operands[1];
            if (a.kind != IROperandKind::Register || b.kind != IROperandKind::Register) continue;
            auto left = constants.find(a.reg);
            auto right = constants.find(b.reg);
            if (left == constants.end() || right == constants.end()) continue;
            std::optional<Folded> result = fold(in.opcode, left->second, right->second);
            if (!result) continue;
            if (result->is_bool) {
                in.opcode = IROpcode::ConstBool;
                in.operands = {IROperand::make_bool(result->value != 0)};
            } else {
                in.opcode = IROpcode::ConstI64;
                in.operands = {IROperand::make_int(result->value)};
                // Recording the result lets chains fold in one pass: with 2, 3 and 4 known, 2 + 3
                // becomes 5 and then 5 * 4 becomes 20. Bool results are not recorded, so they
                // never pass for Ints.
                constants[in.dest] = result->value;
            }
            changed = true;
        }
    }
    return changed;
}

// Reads by dead instructions still count, so an unread chain x, y = x + x, z = y + y loses z, then
// y, then x over three passes.
bool IROptimizer::run_dead_code_elimination(IRFunction& function) {
    // Collected over the whole function first, as a register may be read in another block than its
    // own.
    std::unordered_set<int32_t> read;
    for (const auto& block : function.blocks)
        for (const IRInstruction& in : block->instructions)
            for (const IROperand& op : in.operands)
                if (op.kind == IROperandKind::Register) read.insert(op.reg);
    bool changed = false;
    for (auto& block : function.blocks) {
        auto& list = block->instructions;
        auto dead = [&](const IRInstruction& in) {
            return in.dest >= 0 && !read.count(in.dest) && removable(in.opcode);
        };
        auto end = std::remove_if(list.begin(), list.end(), dead);
        // Compared before the erase, which invalidates `end`.
        changed = changed || end != list.end();
        list.erase(end, list.end());
    }
    return changed;
}

}  // namespace quorvel
