// The VM's private form of a compiled function: a copy of its code in which
// the first opcode of a common instruction sequence is replaced by one fused
// instruction that does the whole sequence (local-local arithmetic, compare
// and branch, element reads and stores, the step of a counting loop). Ordered:
// the fused instruction list, its lookup key, then the builder.
//
// Only opcode bytes change and offsets stay, so jumps, saved return points
// and per-byte caches mean the same in both forms, and a jump into the middle
// of a sequence runs its original instructions. A fused instruction reads its
// operands from the sequence's own operand bytes and computes through the rule
// functions of the plain instructions; when its fast case does not apply (a kind
// it does not take, a global not looked up yet, a stack near full, an index out
// of range) it runs the sequence's first original instruction instead, and every
// error and message then comes from the original instructions as before. The
// oracle test (vm_fusion_oracle_test.cpp) holds each to its plain sequence.
#pragma once

#include <cstdint>
#include <vector>

#include "backends/chunk.h"

namespace quorvel {

// X(family, source, op): the family says the sequence's shape, the other two
// name the opcodes that vary in it (a source is GET_LOCAL, CONSTANT or GET_GLOBAL).
#define QUORVEL_FUSED_ARITHMETIC(X, family, source) \
    X(family, source, ADD)                          \
    X(family, source, SUBTRACT)                     \
    X(family, source, MULTIPLY)                     \
    X(family, source, DIVIDE)                       \
    X(family, source, MODULO)
#define QUORVEL_FUSED_COMPARISONS(X, family, source) \
    X(family, source, EQUAL)                         \
    X(family, source, NOT_EQUAL)                     \
    X(family, source, GREATER)                       \
    X(family, source, GREATER_EQUAL)                 \
    X(family, source, LESS)                          \
    X(family, source, LESS_EQUAL)
#define QUORVEL_FUSED_BOTH_SOURCES(X, family, ops) \
    ops(X, family, GET_LOCAL) ops(X, family, CONSTANT)
#define QUORVEL_FUSED_ALL_SOURCES(X, family, ops) \
    QUORVEL_FUSED_BOTH_SOURCES(X, family, ops) ops(X, family, GET_GLOBAL)

// The families, a = GET_LOCAL a, g = GET_GLOBAL g, k = CONSTANT k, s = the source
// instruction, op = the varying opcode:
//   PUSH          a s op                         pushes the result
//   STORE         a s op SET_LOCAL c POP         stores the result in c
//   TOP           s op                           the top becomes top op s
//   TOP_STORE     s op SET_LOCAL c POP           stores top op s in c and pops the top
//   STACK_STORE   op SET_LOCAL c POP             stores the two top values' result in c
//   STACK_GLOBAL_STORE op SET_GLOBAL h POP       the same into the global h
//   CONSTANT_PUSH k a op                         pushes k op a
//   GLOBAL_PUSH   g s op                         pushes g op s
//   GLOBAL_STORE  g s op SET_GLOBAL h POP        stores g op s in the global h
//   BRANCH        a s op JUMP_IF_FALSE POP       compares and branches
//   TOP_BRANCH    s op JUMP_IF_FALSE POP         compares the top, pops it, branches
//   GLOBAL_BRANCH g s op JUMP_IF_FALSE POP       compares g with s and branches
//   STACK_BRANCH  op JUMP_IF_FALSE POP           compares the two top values
//   NIL_BRANCH    a NIL op JUMP_IF_FALSE POP     tests a against nil
//   TOP_NIL_BRANCH NIL op JUMP_IF_FALSE POP      tests the top against nil, pops it
//   ELEMENT       a s INDEX_GET                  pushes element or field s of a
//   ELEMENT_STORE a s INDEX_GET SET_LOCAL c POP  stores it in c
//   ELEMENT_BRANCH a s INDEX_GET JUMP_IF_FALSE POP tests it and branches
//   NOT_ELEMENT_BRANCH a s INDEX_GET NOT JUMP_IF_FALSE POP tests that it is not truthy
//   GLOBAL_ELEMENT g s INDEX_GET                 pushes element or field s of g
//   TOP_ELEMENT   s INDEX_GET                    the top becomes its element s
//   SET_ELEMENT   a s v INDEX_SET POP            v (op: GET_LOCAL, CONSTANT, TRUE, FALSE)
//   STORE_ELEMENT INDEX_SET POP                  stores and drops the value
//   COPY_ELEMENT  a s GET_LOCAL b op INDEX_GET INDEX_SET POP: a[s] = b[op]
//   FOR_STEP      a CONSTANT ADD SET_LOCAL a POP LOOP, back to
//                 a GET_LOCAL op JUMP_IF_FALSE POP: a counting loop's step and test
//   PUSH_TWO      a s                            pushes both, unless s opens a sequence
//   MOVE          a SET_LOCAL b POP              copies local a into b
//   POP_LOOP      POP LOOP                       drops the top and loops
//   GLOBAL_CALL   g a CALL 1                     a call of len or sqrt answered in place
// Three families read the rest of their shape from the compiled code, in the
// terms of the functions below: an operand P or Q is a local, a constant or an
// element or field `a s INDEX_GET`; a value V is P, or P Q op2.
//   OPERANDS      P Q op, one of them an element  pushes the result (source: P's opcode)
//   UPDATE        a s a s INDEX_GET V op INDEX_SET POP: a[s] = a[s] op V
//   COMPOUND      a s V COMPOUND_SET t POP       a[s] t= V
// where the source names V's shape: SOURCE one local or constant, PAIR two of
// them and op2, NONE any other.
// A jump that a sequence takes must land on a POP, which the fused form skips, or
// on the JUMP_IF_FALSE of an enclosing `and`, which a false value then takes on.
#define QUORVEL_FUSED_OPS(X)                                                \
    QUORVEL_FUSED_ALL_SOURCES(X, PUSH, QUORVEL_FUSED_ARITHMETIC)            \
    QUORVEL_FUSED_ALL_SOURCES(X, STORE, QUORVEL_FUSED_ARITHMETIC)           \
    QUORVEL_FUSED_ALL_SOURCES(X, TOP, QUORVEL_FUSED_ARITHMETIC)             \
    QUORVEL_FUSED_BOTH_SOURCES(X, TOP_STORE, QUORVEL_FUSED_ARITHMETIC)      \
    QUORVEL_FUSED_ARITHMETIC(X, CONSTANT_PUSH, GET_LOCAL)                   \
    QUORVEL_FUSED_ARITHMETIC(X, STACK_STORE, NONE)                          \
    QUORVEL_FUSED_ARITHMETIC(X, STACK_GLOBAL_STORE, NONE)                   \
    QUORVEL_FUSED_BOTH_SOURCES(X, GLOBAL_PUSH, QUORVEL_FUSED_ARITHMETIC)    \
    QUORVEL_FUSED_BOTH_SOURCES(X, GLOBAL_STORE, QUORVEL_FUSED_ARITHMETIC)   \
    QUORVEL_FUSED_ALL_SOURCES(X, BRANCH, QUORVEL_FUSED_COMPARISONS)         \
    QUORVEL_FUSED_ALL_SOURCES(X, TOP_BRANCH, QUORVEL_FUSED_COMPARISONS)     \
    QUORVEL_FUSED_BOTH_SOURCES(X, GLOBAL_BRANCH, QUORVEL_FUSED_COMPARISONS) \
    QUORVEL_FUSED_COMPARISONS(X, STACK_BRANCH, NONE)                        \
    X(NIL_BRANCH, GET_LOCAL, EQUAL)                                         \
    X(NIL_BRANCH, GET_LOCAL, NOT_EQUAL)                                     \
    X(TOP_NIL_BRANCH, NONE, EQUAL)                                          \
    X(TOP_NIL_BRANCH, NONE, NOT_EQUAL)                                      \
    X(ELEMENT, GET_LOCAL, INDEX_GET)                                        \
    X(ELEMENT, CONSTANT, INDEX_GET)                                         \
    X(ELEMENT_STORE, GET_LOCAL, INDEX_GET)                                  \
    X(ELEMENT_STORE, CONSTANT, INDEX_GET)                                   \
    X(ELEMENT_BRANCH, GET_LOCAL, INDEX_GET)                                 \
    X(ELEMENT_BRANCH, CONSTANT, INDEX_GET)                                  \
    X(NOT_ELEMENT_BRANCH, GET_LOCAL, INDEX_GET)                             \
    X(NOT_ELEMENT_BRANCH, CONSTANT, INDEX_GET)                              \
    X(GLOBAL_ELEMENT, GET_LOCAL, INDEX_GET)                                 \
    X(GLOBAL_ELEMENT, CONSTANT, INDEX_GET)                                  \
    X(TOP_ELEMENT, GET_LOCAL, INDEX_GET)                                    \
    X(TOP_ELEMENT, CONSTANT, INDEX_GET)                                     \
    X(SET_ELEMENT, GET_LOCAL, GET_LOCAL)                                    \
    X(SET_ELEMENT, GET_LOCAL, CONSTANT)                                     \
    X(SET_ELEMENT, CONSTANT, GET_LOCAL)                                     \
    X(SET_ELEMENT, CONSTANT, CONSTANT)                                      \
    X(SET_ELEMENT, GET_LOCAL, TRUE)                                         \
    X(SET_ELEMENT, GET_LOCAL, FALSE)                                        \
    X(STORE_ELEMENT, NONE, INDEX_SET)                                       \
    X(COPY_ELEMENT, GET_LOCAL, GET_LOCAL)                                   \
    X(COPY_ELEMENT, GET_LOCAL, CONSTANT)                                    \
    X(COPY_ELEMENT, CONSTANT, GET_LOCAL)                                    \
    X(COPY_ELEMENT, CONSTANT, CONSTANT)                                     \
    X(FOR_STEP, GET_LOCAL, LESS)                                            \
    X(FOR_STEP, GET_LOCAL, LESS_EQUAL)                                      \
    X(PUSH_TWO, GET_LOCAL, NONE)                                            \
    X(PUSH_TWO, CONSTANT, NONE)                                             \
    X(MOVE, GET_LOCAL, SET_LOCAL)                                           \
    X(POP_LOOP, NONE, LOOP)                                                 \
    X(GLOBAL_CALL, GET_LOCAL, CALL)                                         \
    X(OPERANDS, GET_LOCAL, NONE)                                            \
    X(OPERANDS, CONSTANT, NONE)                                             \
    X(UPDATE, SOURCE, INDEX_SET)                                            \
    X(UPDATE, PAIR, INDEX_SET)                                              \
    X(UPDATE, NONE, INDEX_SET)                                              \
    X(COMPOUND, SOURCE, COMPOUND_SET)                                       \
    X(COMPOUND, PAIR, COMPOUND_SET)                                         \
    X(COMPOUND, NONE, COMPOUND_SET)

enum class FusedFamily : uint8_t {
    PUSH,
    STORE,
    TOP,
    TOP_STORE,
    CONSTANT_PUSH,
    STACK_STORE,
    STACK_GLOBAL_STORE,
    GLOBAL_PUSH,
    GLOBAL_STORE,
    BRANCH,
    TOP_BRANCH,
    GLOBAL_BRANCH,
    STACK_BRANCH,
    NIL_BRANCH,
    TOP_NIL_BRANCH,
    ELEMENT,
    ELEMENT_STORE,
    ELEMENT_BRANCH,
    NOT_ELEMENT_BRANCH,
    GLOBAL_ELEMENT,
    TOP_ELEMENT,
    SET_ELEMENT,
    STORE_ELEMENT,
    COPY_ELEMENT,
    FOR_STEP,
    PUSH_TWO,
    MOVE,
    POP_LOOP,
    GLOBAL_CALL,
    OPERANDS,
    UPDATE,
    COMPOUND,
};

// The fused instructions take the bytes after the last opcode.
enum class FusedOp : uint8_t {
    kBeforeFirst = kLastOpCode,
#define QUORVEL_FUSED_ENUMERATOR(family, source, op) family##_##source##_##op,
    QUORVEL_FUSED_OPS(QUORVEL_FUSED_ENUMERATOR)
#undef QUORVEL_FUSED_ENUMERATOR
        kAfterLast,
};

// The highest byte of the private form.
constexpr uint8_t kLastFusedOp = static_cast<uint8_t>(FusedOp::kAfterLast) - 1;

// The grammar of operands and values above, shared by the builder, which reads
// bytes through `at` (any byte past the code's end reads as no opcode), and the
// loop, which reads the compiled code of a sequence the builder took.
inline bool is_operand_source(uint8_t byte) {
    return byte == static_cast<uint8_t>(OpCode::OP_GET_LOCAL) ||
           byte == static_cast<uint8_t>(OpCode::OP_CONSTANT);
}
// Whether the operand at q is an element or field, `GET_LOCAL a; s; INDEX_GET`.
template <typename At>
inline bool is_element_operand(At at, size_t q) {
    return at(q) == static_cast<uint8_t>(OpCode::OP_GET_LOCAL) && is_operand_source(at(q + 2)) &&
           at(q + 4) == static_cast<uint8_t>(OpCode::OP_INDEX_GET);
}
// The bytes of the operand at q; 0 when none opens there.
template <typename At>
inline size_t operand_length(At at, size_t q) {
    if (is_element_operand(at, q)) return 5;
    return is_operand_source(at(q)) ? 2 : 0;
}
// Whether a second operand and its arithmetic follow the first operand of a value, at q.
template <typename At>
inline bool value_goes_on(At at, size_t q) {
    return is_operand_source(at(q));
}

// The private form of `chunk`'s code, or an empty vector when the code is not
// the compiler's plain shape (an unknown opcode, a jump between instructions)
// and must run as it stands.
std::vector<uint8_t> build_internal_form(const Chunk& chunk);

}  // namespace quorvel
