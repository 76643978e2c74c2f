// Builds the VM's private form of a function's code (see vm_internal_form.h).
// Ordered: the table from a sequence's shape to its fused instruction, the
// check that the code has the compiler's plain shape, then the matcher, which
// tries the longer sequences first at every instruction.
#include "backends/vm_internal_form.h"

#include <optional>

namespace quorvel {

namespace {

// The opcodes a fused instruction's name is made of; NONE where its shape has none.
namespace token {
constexpr uint8_t op(OpCode code) {
    return static_cast<uint8_t>(code);
}
constexpr uint8_t NONE = 0xFF;
// The shapes of a value (vm_internal_form.h), which are no opcodes.
constexpr uint8_t SOURCE = 0xFE;
constexpr uint8_t PAIR = 0xFD;
constexpr uint8_t GET_LOCAL = op(OpCode::OP_GET_LOCAL);
constexpr uint8_t CONSTANT = op(OpCode::OP_CONSTANT);
constexpr uint8_t GET_GLOBAL = op(OpCode::OP_GET_GLOBAL);
constexpr uint8_t SET_LOCAL = op(OpCode::OP_SET_LOCAL);
constexpr uint8_t TRUE = op(OpCode::OP_TRUE);
constexpr uint8_t FALSE = op(OpCode::OP_FALSE);
constexpr uint8_t ADD = op(OpCode::OP_ADD);
constexpr uint8_t SUBTRACT = op(OpCode::OP_SUBTRACT);
constexpr uint8_t MULTIPLY = op(OpCode::OP_MULTIPLY);
constexpr uint8_t DIVIDE = op(OpCode::OP_DIVIDE);
constexpr uint8_t MODULO = op(OpCode::OP_MODULO);
constexpr uint8_t EQUAL = op(OpCode::OP_EQUAL);
constexpr uint8_t NOT_EQUAL = op(OpCode::OP_NOT_EQUAL);
constexpr uint8_t GREATER = op(OpCode::OP_GREATER);
constexpr uint8_t GREATER_EQUAL = op(OpCode::OP_GREATER_EQUAL);
constexpr uint8_t LESS = op(OpCode::OP_LESS);
constexpr uint8_t LESS_EQUAL = op(OpCode::OP_LESS_EQUAL);
constexpr uint8_t INDEX_GET = op(OpCode::OP_INDEX_GET);
constexpr uint8_t INDEX_SET = op(OpCode::OP_INDEX_SET);
constexpr uint8_t JUMP_IF_FALSE = op(OpCode::OP_JUMP_IF_FALSE);
constexpr uint8_t LOOP = op(OpCode::OP_LOOP);
constexpr uint8_t POP = op(OpCode::OP_POP);
constexpr uint8_t COMPOUND_SET = op(OpCode::OP_COMPOUND_SET);
constexpr uint8_t CALL = op(OpCode::OP_CALL);
}  // namespace token

struct FusedShape {
    FusedFamily family;
    uint8_t source;
    uint8_t op;
};

// In the order of FusedOp.
constexpr FusedShape kShapes[] = {
#define QUORVEL_FUSED_SHAPE(family, source, op) {FusedFamily::family, token::source, token::op},
    QUORVEL_FUSED_OPS(QUORVEL_FUSED_SHAPE)
#undef QUORVEL_FUSED_SHAPE
};
static_assert(sizeof(kShapes) / sizeof(kShapes[0]) == kLastFusedOp - kLastOpCode,
              "one shape per fused instruction");

std::optional<uint8_t> fused(FusedFamily family, uint8_t source, uint8_t op) {
    for (size_t i = 0; i < sizeof(kShapes) / sizeof(kShapes[0]); ++i)
        if (kShapes[i].family == family && kShapes[i].source == source && kShapes[i].op == op)
            return static_cast<uint8_t>(kLastOpCode + 1 + i);
    return std::nullopt;
}

bool is_arithmetic(uint8_t op) {
    return op >= token::ADD && op <= token::MODULO;
}
bool is_comparison(uint8_t op) {
    return op >= token::EQUAL && op <= token::LESS_EQUAL;
}
bool is_source(uint8_t op) {
    return is_operand_source(op);
}
// The sources of the arithmetic and comparison families, which also read globals.
bool is_any_source(uint8_t op) {
    return is_source(op) || op == token::GET_GLOBAL;
}

class Matcher {
  public:
    explicit Matcher(const Chunk& chunk) : code_(chunk.code), constants_(chunk.constants) {}

    // Every instruction start and every jump target, or false when the code
    // holds an unknown opcode, runs past its end or jumps between instructions.
    bool plain_shape() {
        std::vector<bool> starts(code_.size(), false);
        std::vector<size_t> targets;
        for (size_t p = 0; p < code_.size();) {
            uint8_t op = code_[p];
            if (op > kLastOpCode) return false;
            size_t length = instruction_length(op);
            if (p + length > code_.size()) return false;
            starts[p] = true;
            if (length == 3) {
                std::optional<size_t> target = jump_target(p);
                if (!target) return false;
                targets.push_back(*target);
            }
            p += length;
        }
        for (size_t target : targets)
            if (target >= code_.size() || !starts[target]) return false;
        starts_ = std::move(starts);
        return true;
    }

    bool is_start(size_t p) const { return starts_[p]; }

    // The fused instruction for the sequence that begins at p, if any.
    std::optional<uint8_t> match(size_t p) const {
        const uint8_t first = at(p);
        if (first == token::GET_LOCAL) {
            if (auto op = for_step(p)) return op;
            if (updates(p)) return fused(FusedFamily::UPDATE, value_shape(p + 9), token::INDEX_SET);
            if (compounds(p))
                return fused(FusedFamily::COMPOUND, value_shape(p + 4), token::COMPOUND_SET);
        }
        if (is_source(first) && operands(p))
            return fused(FusedFamily::OPERANDS, first, token::NONE);
        if (first == token::GET_LOCAL) {
            if (auto op = local_then_source(p)) return op;
            if (stores_local(p + 2))
                return fused(FusedFamily::MOVE, token::GET_LOCAL, token::SET_LOCAL);
            if (is(p + 2, OpCode::OP_NIL) &&
                (at(p + 3) == token::EQUAL || at(p + 3) == token::NOT_EQUAL) &&
                branches_to_pop(p + 4))
                return fused(FusedFamily::NIL_BRANCH, token::GET_LOCAL, at(p + 3));
        }
        if (calls_global(p)) return fused(FusedFamily::GLOBAL_CALL, token::GET_LOCAL, token::CALL);
        if (first == token::GET_GLOBAL)
            if (auto op = global_then_source(p)) return op;
        if (first == static_cast<uint8_t>(OpCode::OP_NIL) &&
            (at(p + 1) == token::EQUAL || at(p + 1) == token::NOT_EQUAL) && branches_to_pop(p + 2))
            return fused(FusedFamily::TOP_NIL_BRANCH, token::NONE, at(p + 1));
        if (first == static_cast<uint8_t>(OpCode::OP_POP) && is(p + 1, OpCode::OP_LOOP))
            return fused(FusedFamily::POP_LOOP, token::NONE, token::LOOP);
        if (first == token::CONSTANT && is(p + 2, OpCode::OP_GET_LOCAL) && is_arithmetic(at(p + 4)))
            return fused(FusedFamily::CONSTANT_PUSH, token::GET_LOCAL, at(p + 4));
        if (is_any_source(first)) return on_top(p, first);
        if (is_arithmetic(first) && stores_local(p + 1))
            return fused(FusedFamily::STACK_STORE, token::NONE, first);
        if (is_arithmetic(first) && stores_global(p + 1))
            return fused(FusedFamily::STACK_GLOBAL_STORE, token::NONE, first);
        if (is_comparison(first) && branches_to_pop(p + 1))
            return fused(FusedFamily::STACK_BRANCH, token::NONE, first);
        if (first == token::INDEX_SET && is(p + 1, OpCode::OP_POP))
            return fused(FusedFamily::STORE_ELEMENT, token::NONE, token::INDEX_SET);
        return std::nullopt;
    }

  private:
    uint8_t at(size_t q) const { return q < code_.size() ? code_[q] : token::NONE; }
    bool is(size_t q, OpCode op) const { return at(q) == static_cast<uint8_t>(op); }
    uint16_t distance(size_t q) const {
        return static_cast<uint16_t>((at(q + 1) << 8) | at(q + 2));
    }
    // Where the jump at q lands; none before the code's start.
    std::optional<size_t> jump_target(size_t q) const {
        size_t next = q + 3;
        if (!is(q, OpCode::OP_LOOP)) return next + distance(q);
        if (distance(q) > next) return std::nullopt;
        return next - distance(q);
    }
    // A JUMP_IF_FALSE at q whose both ways begin with a POP, the way of a false
    // value through the JUMP_IF_FALSEs of enclosing `and`s (which it takes as well).
    bool branches_to_pop(size_t q) const {
        if (!is(q, OpCode::OP_JUMP_IF_FALSE) || !is(q + 3, OpCode::OP_POP)) return false;
        std::optional<size_t> target = jump_target(q);
        // Forward jumps only, so the walk ends.
        while (target && is(*target, OpCode::OP_JUMP_IF_FALSE)) target = jump_target(*target);
        return target && is(*target, OpCode::OP_POP);
    }
    bool stores_local(size_t q) const {
        return is(q, OpCode::OP_SET_LOCAL) && is(q + 2, OpCode::OP_POP);
    }

    std::optional<uint8_t> for_step(size_t p) const {
        const uint8_t slot = at(p + 1);
        if (!is(p + 2, OpCode::OP_CONSTANT) || !is(p + 4, OpCode::OP_ADD) || !stores_local(p + 5) ||
            at(p + 6) != slot || !is(p + 8, OpCode::OP_LOOP))
            return std::nullopt;
        std::optional<size_t> test = jump_target(p + 8);
        if (!test || !is(*test, OpCode::OP_GET_LOCAL) || at(*test + 1) != slot ||
            !is(*test + 2, OpCode::OP_GET_LOCAL) || !branches_to_pop(*test + 5))
            return std::nullopt;
        const uint8_t compare = at(*test + 4);
        if (compare != token::LESS && compare != token::LESS_EQUAL) return std::nullopt;
        return fused(FusedFamily::FOR_STEP, token::GET_LOCAL, compare);
    }

    // The shapes that the loop reads again from the compiled code (vm_internal_form.h).
    auto reader() const {
        return [this](size_t q) { return at(q); };
    }
    size_t operand(size_t q) const { return operand_length(reader(), q); }
    // The bytes of the value at q, P or P Q op2; 0 when none opens there.
    size_t value(size_t q) const {
        const size_t first = operand(q);
        if (first == 0 || !value_goes_on(reader(), q + first)) return first;
        const size_t second = operand(q + first);
        if (second == 0 || !is_arithmetic(at(q + first + second))) return 0;
        return first + second + 1;
    }
    // The shape of the value at q, as the source of a fused instruction.
    uint8_t value_shape(size_t q) const {
        const size_t length = value(q);
        if (length == 2) return token::SOURCE;
        return length == 5 && operand(q) == 2 ? token::PAIR : token::NONE;
    }
    // P Q op, one of them an element: two plain sources have families of their own.
    bool operands(size_t p) const {
        const size_t first = operand(p);
        const size_t second = first == 0 ? 0 : operand(p + first);
        return second != 0 && first + second > 4 && is_arithmetic(at(p + first + second));
    }
    // The same local, or constants of one Int or String, at q and r.
    bool same_source(size_t q, size_t r) const {
        if (at(q) != at(r) || !is_source(at(q))) return false;
        if (at(q) == token::GET_LOCAL) return at(q + 1) == at(r + 1);
        if (at(q + 1) >= constants_.size() || at(r + 1) >= constants_.size()) return false;
        const Value& a = constants_[at(q + 1)];
        const Value& b = constants_[at(r + 1)];
        if (a.kind != b.kind) return false;
        if (a.kind == Value::Kind::Int) return a.int_value == b.int_value;
        return a.kind == Value::Kind::String && a.string_value() == b.string_value();
    }
    // a s a s INDEX_GET V op INDEX_SET POP.
    bool updates(size_t p) const {
        if (!is_source(at(p + 2)) || !is(p + 4, OpCode::OP_GET_LOCAL) || at(p + 5) != at(p + 1) ||
            !same_source(p + 2, p + 6) || !is(p + 8, OpCode::OP_INDEX_GET))
            return false;
        const size_t length = value(p + 9);
        const size_t end = p + 9 + length;
        return length != 0 && is_arithmetic(at(end)) && is(end + 1, OpCode::OP_INDEX_SET) &&
               is(end + 2, OpCode::OP_POP);
    }
    // a s V COMPOUND_SET t POP.
    bool compounds(size_t p) const {
        if (!is_source(at(p + 2))) return false;
        const size_t length = value(p + 4);
        const size_t end = p + 4 + length;
        return length != 0 && is(end, OpCode::OP_COMPOUND_SET) && is(end + 2, OpCode::OP_POP);
    }

    // GET_GLOBAL g; GET_LOCAL a; CALL 1.
    bool calls_global(size_t q) const {
        return is(q, OpCode::OP_GET_GLOBAL) && is(q + 2, OpCode::OP_GET_LOCAL) &&
               is(q + 4, OpCode::OP_CALL) && at(q + 5) == 1;
    }

    bool stores_global(size_t q) const {
        return is(q, OpCode::OP_SET_GLOBAL) && is(q + 2, OpCode::OP_POP);
    }

    // GET_GLOBAL g, then a GET_LOCAL or CONSTANT, then an arithmetic or a comparison.
    std::optional<uint8_t> global_then_source(size_t p) const {
        const uint8_t source = at(p + 2);
        if (!is_source(source)) return std::nullopt;
        const uint8_t next = at(p + 4);
        if (is_arithmetic(next))
            return fused(
                stores_global(p + 5) ? FusedFamily::GLOBAL_STORE : FusedFamily::GLOBAL_PUSH, source,
                next);
        if (is_comparison(next) && branches_to_pop(p + 5))
            return fused(FusedFamily::GLOBAL_BRANCH, source, next);
        if (next == token::INDEX_GET) return fused(FusedFamily::GLOBAL_ELEMENT, source, next);
        return std::nullopt;
    }

    // GET_LOCAL a, then a GET_LOCAL, CONSTANT or GET_GLOBAL, then what follows.
    std::optional<uint8_t> local_then_source(size_t p) const {
        const uint8_t source = at(p + 2);
        if (!is_any_source(source)) return std::nullopt;
        const uint8_t next = at(p + 4);
        if (is_arithmetic(next))
            return fused(stores_local(p + 5) ? FusedFamily::STORE : FusedFamily::PUSH, source,
                         next);
        if (is_comparison(next) && branches_to_pop(p + 5))
            return fused(FusedFamily::BRANCH, source, next);
        if (next == token::INDEX_GET && branches_to_pop(p + 5))
            return fused(FusedFamily::ELEMENT_BRANCH, source, next);
        if (next == token::INDEX_GET && is(p + 5, OpCode::OP_NOT) && branches_to_pop(p + 6))
            return fused(FusedFamily::NOT_ELEMENT_BRANCH, source, next);
        if (next == token::INDEX_GET)
            return fused(stores_local(p + 5) ? FusedFamily::ELEMENT_STORE : FusedFamily::ELEMENT,
                         source, next);
        if (next == token::GET_LOCAL && is_source(at(p + 6)) && is(p + 8, OpCode::OP_INDEX_GET) &&
            is(p + 9, OpCode::OP_INDEX_SET) && is(p + 10, OpCode::OP_POP))
            return fused(FusedFamily::COPY_ELEMENT, source, at(p + 6));
        if (is_source(next) && is(p + 6, OpCode::OP_INDEX_SET) && is(p + 7, OpCode::OP_POP))
            return fused(FusedFamily::SET_ELEMENT, source, next);
        if ((next == token::TRUE || next == token::FALSE) && is(p + 5, OpCode::OP_INDEX_SET) &&
            is(p + 6, OpCode::OP_POP))
            return fused(FusedFamily::SET_ELEMENT, source, next);
        // A call of one argument fuses better from the global on, and a sequence that the
        // second source opens better from there.
        if (source == token::GET_GLOBAL && calls_global(p + 2)) return std::nullopt;
        if (match(p + 2)) return std::nullopt;
        return fused(FusedFamily::PUSH_TWO, source, token::NONE);
    }

    // A source that the next instruction applies to the top.
    std::optional<uint8_t> on_top(size_t p, uint8_t source) const {
        const uint8_t next = at(p + 2);
        if (is_arithmetic(next) && stores_local(p + 3))
            if (auto op = fused(FusedFamily::TOP_STORE, source, next)) return op;
        if (is_arithmetic(next)) return fused(FusedFamily::TOP, source, next);
        if (is_comparison(next) && branches_to_pop(p + 3))
            return fused(FusedFamily::TOP_BRANCH, source, next);
        if (next == token::INDEX_GET) return fused(FusedFamily::TOP_ELEMENT, source, next);
        return std::nullopt;
    }

    const std::vector<uint8_t>& code_;
    const std::vector<Value>& constants_;
    std::vector<bool> starts_;
};

}  // namespace

std::vector<uint8_t> build_internal_form(const Chunk& chunk) {
    Matcher matcher(chunk);
    if (!matcher.plain_shape()) return {};
    std::vector<uint8_t> form = chunk.code;
    for (size_t p = 0; p < form.size(); ++p)
        if (matcher.is_start(p))
            if (std::optional<uint8_t> op = matcher.match(p)) form[p] = *op;
    return form;
}

}  // namespace quorvel
