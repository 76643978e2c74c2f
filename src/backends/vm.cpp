// The VM's state, entry points and calls, then the instruction loop.
// Ordered: value helpers of the loop, construction and stack primitives,
// run / execute / call_value, the call paths, and run_interpreter.
//
// The loop keeps ip, the frame's slots and the constant pool in locals and
// writes ip back to the frame only where another frame may run (calls,
// returns, errors). Two-operand instructions overwrite the lower operand in
// place. Instructions dispatch straight to the next one (see run_interpreter);
// a QUORVEL_VM_TRACE build prints each one with the stack before it.
#include "backends/vm.h"

#include <cmath>
#include <iostream>
#include <optional>

#include "backends/compiler.h"
#include "backends/vm_internal_form.h"
#include "platform/fast_path_switch.h"
#include "runtime/compound_assignment.h"
#include "runtime/native_signature.h"
#include "runtime/numeric.h"

namespace quorvel {

namespace {

using Kind = Value::Kind;

[[gnu::always_inline]] inline void set_int(Value& slot, int64_t n) {
    slot.assign_scalar(Kind::Int, false, n, 0.0);
}
[[gnu::always_inline]] inline void set_float(Value& slot, double d) {
    slot.assign_scalar(Kind::Float, false, 0, d);
}
[[gnu::always_inline]] inline void set_bool(Value& slot, bool b) {
    slot.assign_scalar(Kind::Bool, b, 0, 0.0);
}

inline SourceSpan fixed_span() {
    return SourceSpan{{1, 1, 0}, {1, 1, 0}, ""};
}

// A copy of `from` into `to`, without a call when `from` holds no record
// (Nil, Bool, Int and Float, what number loops move about).
[[gnu::always_inline]] inline void copy_value(Value& to, const Value& from) {
    if (!from.record_identity())
        to.assign_scalar(from.kind, from.bool_value, from.int_value, from.float_value);
    else
        to = from;
}

// What the arithmetic instruction `op` gives for two numbers, written to
// `out`; false, with `out` untouched, for every pair the instruction treats
// otherwise (other kinds, a zero divisor, a Float in a remainder), which then
// runs as compiled.
template <OpCode op>
[[gnu::always_inline]] inline bool numeric_result(const Value& a, const Value& b, Value& out) {
    if (a.kind == Kind::Int && b.kind == Kind::Int) {
        const int64_t x = a.int_value, y = b.int_value;
        if constexpr (op == OpCode::OP_ADD) {
            set_int(out, wrap_add(x, y));
        } else if constexpr (op == OpCode::OP_SUBTRACT) {
            set_int(out, wrap_sub(x, y));
        } else if constexpr (op == OpCode::OP_MULTIPLY) {
            set_int(out, wrap_mul(x, y));
        } else if constexpr (op == OpCode::OP_DIVIDE) {
            if (y == 0) return false;
            if (std::optional<int64_t> q = exact_int_quotient(x, y))
                set_int(out, *q);
            else
                set_float(out, static_cast<double>(x) / static_cast<double>(y));
        } else {
            static_assert(op == OpCode::OP_MODULO);
            if (y == 0) return false;
            set_int(out, int_remainder(x, y));
        }
        return true;
    }
    if constexpr (op == OpCode::OP_MODULO) {
        return false;
    } else {
        if (!a.is_number() || !b.is_number()) return false;
        const double x = a.as_double(), y = b.as_double();
        if constexpr (op == OpCode::OP_ADD) {
            set_float(out, x + y);
        } else if constexpr (op == OpCode::OP_SUBTRACT) {
            set_float(out, x - y);
        } else if constexpr (op == OpCode::OP_MULTIPLY) {
            set_float(out, x * y);
        } else {
            if (y == 0.0) return false;
            set_float(out, x / y);
        }
        return true;
    }
}

// numeric_result for the arithmetic opcode `op` read from the code.
[[gnu::always_inline]] inline bool arithmetic_result(uint8_t op, const Value& a, const Value& b,
                                                     Value& out) {
    switch (static_cast<OpCode>(op)) {
        case OpCode::OP_ADD:
            return numeric_result<OpCode::OP_ADD>(a, b, out);
        case OpCode::OP_SUBTRACT:
            return numeric_result<OpCode::OP_SUBTRACT>(a, b, out);
        case OpCode::OP_MULTIPLY:
            return numeric_result<OpCode::OP_MULTIPLY>(a, b, out);
        case OpCode::OP_DIVIDE:
            return numeric_result<OpCode::OP_DIVIDE>(a, b, out);
        case OpCode::OP_MODULO:
            return numeric_result<OpCode::OP_MODULO>(a, b, out);
        default:
            return false;
    }
}

// `slot op= right` for a compound assignment of numbers into an element (`of_array`) or a
// field that exists, as the shared rule combines them: an element takes only Int sums and
// differences, a field every operator but %, a division always giving a Float. False, with
// `slot` untouched, for every other case, which then runs as compiled.
[[gnu::always_inline]] inline bool compound_number(TokenType op, bool of_array, Value& slot,
                                                   const Value& right) {
    if (of_array) {
        if (slot.kind != Kind::Int || right.kind != Kind::Int ||
            (op != TokenType::PLUS_EQUAL && op != TokenType::MINUS_EQUAL))
            return false;
        step_int(slot, op, right.int_value);
        return true;
    }
    switch (op) {
        case TokenType::PLUS_EQUAL:
            return numeric_result<OpCode::OP_ADD>(slot, right, slot);
        case TokenType::MINUS_EQUAL:
            return numeric_result<OpCode::OP_SUBTRACT>(slot, right, slot);
        case TokenType::STAR_EQUAL:
            return numeric_result<OpCode::OP_MULTIPLY>(slot, right, slot);
        case TokenType::SLASH_EQUAL:
            if (!slot.is_number() || !right.is_number() || right.as_double() == 0.0) return false;
            set_float(slot, slot.as_double() / right.as_double());
            return true;
        default:
            return false;
    }
}

// Element `index` of an Array when it is an Int in range from the front; null
// otherwise. Inline in every fused instruction: the element loops live on it.
[[gnu::always_inline]] inline Value* array_element(const Value& container, const Value& index) {
    if (container.kind != Kind::Array || index.kind != Kind::Int) return nullptr;
    const uint64_t position = static_cast<uint64_t>(static_cast<int64_t>(index.int_value));
    return container.array_element(position);
}

template <OpCode op, typename T>
inline bool ordered(T x, T y) {
    if constexpr (op == OpCode::OP_EQUAL) return x == y;
    if constexpr (op == OpCode::OP_NOT_EQUAL) return x != y;
    if constexpr (op == OpCode::OP_GREATER) return x > y;
    if constexpr (op == OpCode::OP_GREATER_EQUAL) return x >= y;
    if constexpr (op == OpCode::OP_LESS) return x < y;
    if constexpr (op == OpCode::OP_LESS_EQUAL) return x <= y;
}

// The comparison `op` of a and b through the Value operators, for the pairs that the
// inline cases of `comparison` leave.
template <OpCode op>
[[gnu::noinline]] bool value_comparison(const Value& a, const Value& b) {
    if constexpr (op == OpCode::OP_EQUAL) return a == b;
    if constexpr (op == OpCode::OP_NOT_EQUAL) return !(a == b);
    if constexpr (op == OpCode::OP_GREATER) return a > b;
    if constexpr (op == OpCode::OP_GREATER_EQUAL) return a >= b;
    if constexpr (op == OpCode::OP_LESS) return a < b;
    if constexpr (op == OpCode::OP_LESS_EQUAL) return a <= b;
}

// What EQUAL or NOT_EQUAL answers when one side is nil: whether both are.
template <OpCode op>
[[gnu::always_inline]] inline bool nil_test(Value::Kind a, Value::Kind b) {
    return (a == b) == (op == OpCode::OP_EQUAL);
}

// The comparison `op` of a and b: the one rule of the comparison instructions and of every
// fused test. Two Ints compare exactly, numbers without a NaN as doubles, a test against
// nil by kind, all without a call; every other pair as the Value operators answer.
template <OpCode op>
[[gnu::always_inline]] inline bool comparison(const Value& a, const Value& b) {
    if (a.kind == Kind::Int && b.kind == Kind::Int)
        return ordered<op>(static_cast<int64_t>(a.int_value), static_cast<int64_t>(b.int_value));
    if constexpr (op == OpCode::OP_EQUAL || op == OpCode::OP_NOT_EQUAL) {
        if (a.kind == Kind::Nil || b.kind == Kind::Nil) return nil_test<op>(a.kind, b.kind);
    }
    if (a.is_number() && b.is_number()) {
        const double x = a.as_double(), y = b.as_double();
        if (!std::isnan(x) && !std::isnan(y)) return ordered<op>(x, y);
    }
    return value_comparison<op>(a, b);
}

// The same for the plain instructions, whose loop stays small with it out of line.
template <OpCode op>
[[gnu::noinline]] bool comparison_out_of_line(const Value& a, const Value& b) {
    return comparison<op>(a, b);
}

// Whether JUMP_IF_FALSE goes on, a Bool without a call.
[[gnu::always_inline]] inline bool truthy(const Value& v) {
    return v.kind == Kind::Bool ? static_cast<bool>(v.bool_value) : v.is_truthy();
}

// Past the POP where a false test's JUMP_IF_FALSE lands at `target`, through the
// JUMP_IF_FALSEs of enclosing `and`s, which the false value takes as well.
[[gnu::always_inline]] inline const uint8_t* past_false_exit(const uint8_t* target) {
    if (*target == static_cast<uint8_t>(OpCode::OP_POP)) [[likely]]
        return target + 1;
    while (*target == static_cast<uint8_t>(OpCode::OP_JUMP_IF_FALSE))
        target += 3 + static_cast<uint16_t>((target[1] << 8) | target[2]);
    return target + 1;
}

// a ** b into a: Ints with a non-negative exponent wrap, every other pair is a Float power.
inline void power_into(Value& a, const Value& b) {
    if (a.kind == Kind::Int && b.kind == Kind::Int && b.int_value >= 0)
        set_int(a, int_power(a.int_value, b.int_value));
    else
        set_float(a, std::pow(a.as_double(), b.as_double()));
}

// The next item of a for-in loop over an Array after its first pass, into `item`, whose
// iterable, bound and position are the three values from `state` on: 1, with the position
// moved on, or 0 when the walk is done; -1 for every other loop (the first pass, Strings and
// Objects), which the slow path takes. Through the element path the other instructions share.
[[gnu::always_inline]] inline int next_array_item(Value* state, Value& item) {
    const Value& walked = state[0];
    const Value& bound = state[1];
    Value& position = state[2];
    if (walked.kind != Kind::Array || bound.kind != Kind::Int) return -1;
    const Value* element =
        position.int_value < bound.int_value ? array_element(walked, position) : nullptr;
    if (!element) return 0;
    copy_value(item, *element);
    set_int(position, position.int_value + 1);
    return 1;
}

// The instruction loop's jump tables, one entry per byte: the code of each
// opcode, and of each fused one for the private form; every other byte runs
// the unknown-opcode error, so a dispatch needs no range check.
// A frame keeps the address of its table; the loop fills them on its first run.
struct DispatchTables {
    void* fused[256];
    void* plain[256];
    bool fill(std::initializer_list<void*> labels, void* unknown) {
        size_t i = 0;
        for (void* label : labels) {
            fused[i] = label;
            plain[i] = i <= kLastOpCode ? label : unknown;
            ++i;
        }
        for (; i < 256; ++i) fused[i] = plain[i] = unknown;
        return true;
    }
};
DispatchTables dispatch_tables;

}  // namespace

// --- state and primitives ---------------------------------------------------

VM::VM(DiagnosticEngine& engine) : engine(engine) {
    fusion_ = fast_paths_enabled(kVmFusionVariable);
    init_builtins();
}

VM::~VM() = default;

void VM::reset_stack() {
    stack_top = stack;
    frame_count = 0;
}

bool VM::has_room(size_t count) {
    if (static_cast<size_t>(stack + kStackMax - stack_top) >= count) return true;
    runtime_error("stack overflow");
    return false;
}

bool VM::push(Value value) {
    if (!has_room(1)) return false;
    *stack_top++ = std::move(value);
    return true;
}

Value VM::pop() {
    if (stack_top == stack) {
        runtime_error("stack underflow");
        return Value();
    }
    --stack_top;
    return *stack_top;
}

Value VM::peek(int distance) const {
    return stack_top[-1 - distance];
}

void VM::runtime_error(const std::string& message) {
    engine.error(message, fixed_span(), "", "QV1002");
}

void VM::define_global(const std::string& name, Value value) {
    globals[name] = std::move(value);
}

void VM::define_native(const std::string& name, int arity, NativeFn callable) {
    define_global(name, Value::make_native_fn(name, arity, std::move(callable)));
}

// --- entry points -----------------------------------------------------------

int VM::run(std::shared_ptr<CompiledFunction> function) {
    reset_stack();
    // The frames point into the caches: they are set up again.
    for (CallFrame& frame : frames) frame.function = nullptr;
    global_cache_.clear();
    recent_caches_.fill({});
    push(Value::make_compiled_function(function));
    enter_frame(function, stack);
    int status;
    try {
        status = run_interpreter(0);
    } catch (const std::bad_alloc&) {
        runtime_error(kOutOfMemory);
        status = kRuntimeError;
    }
    if (status == kOk) stack_top = stack;
    return status;
}

int VM::execute(const Program& program) {
    BytecodeCompiler compiler(engine);
    auto function = compiler.compile(program);
    if (engine.error_count != 0 || !function) return kCompileError;
    return run(std::move(function));
}

// A call that records its failure gives Nil, or throws CallbackFailure for call_back.
Value VM::call_function(const Value& callee, const std::vector<Value>& args, bool failure_throws) {
    auto failed = [failure_throws] {
        if (failure_throws) throw CallbackFailure{};
        return Value();
    };
    if (callee.kind == Kind::NativeFunction && callee.native_function_value()) {
        const NativeFunctionObject& native = *callee.native_function_value();
        if (native.arity != -1 && static_cast<size_t>(native.arity) != args.size()) {
            runtime_error("native function '" + native.name + "' expected " +
                          std::to_string(native.arity) + " arguments");
            return failed();
        }
        // A refusal of the arguments, their count included, is recorded as any failure is.
        try {
            return checked_call(native, args, fixed_span());
        } catch (const RuntimeError& refusal) {
            runtime_error(refusal.message);
            return failed();
        }
    }
    if (callee.kind != Kind::CompiledFunction || !callee.compiled_function_value()) return Value();
    const auto& function = callee.compiled_function_value();
    if (function->arity != args.size()) {
        runtime_error("expected " + std::to_string(function->arity) + " arguments but got " +
                      std::to_string(args.size()));
        return failed();
    }
    if (frame_count == kFramesMax) {
        runtime_error("call stack overflow");
        return failed();
    }
    uint64_t base = frame_count;
    Value* callee_slot = stack_top;
    // The room of every push at once: a full stack fails as the first push that finds it would.
    if (!has_room(args.size() + 1)) return failed();
    *stack_top++ = callee;
    for (const Value& arg : args) *stack_top++ = arg;
    enter_frame(function, callee_slot);
    int status;
    try {
        status = run_interpreter(base);
    } catch (...) {
        // An allocation that failed in the loop: the frames go back all the same.
        frame_count = base;
        stack_top = callee_slot;
        throw;
    }
    if (status != kOk) {
        frame_count = base;
        stack_top = callee_slot;
        return failed();
    }
    return std::move(*--stack_top);
}

// --- calls ------------------------------------------------------------------

VM::GlobalCache& VM::cache_of(const std::shared_ptr<CompiledFunction>& function) {
    // Functions lie a few allocations apart, so the address is spread over the
    // entries by a multiplicative hash rather than its low bits.
    const uint64_t spread = reinterpret_cast<uintptr_t>(function.get()) * 0x9E3779B97F4A7C15ull;
    auto& ways = recent_caches_[spread >> (64 - kRecentSetBits)];
    if (ways[0].first == function.get()) return *ways[0].second;
    if (ways[1].first == function.get()) return *ways[1].second;
    // Two functions that meet in one set both stay: the older moves to the second way.
    ways[1] = ways[0];
    return cache_from_table(function, ways[0]);
}

void VM::enter_frame(const std::shared_ptr<CompiledFunction>& function, Value* slots) {
    fill_frame(frames[frame_count++], function, slots);
}

void VM::fill_frame(CallFrame& frame, const std::shared_ptr<CompiledFunction>& function,
                    Value* slots) {
    // The frame ran this function last (a loop's calls, recursion at this depth):
    // all but where it starts and its slots still holds.
    if (frame.function != function.get()) frame = cache_of(function).entry;
    frame.slots = slots;
    frame.ip = frame.code;
}

VM::GlobalCache& VM::cache_from_table(const std::shared_ptr<CompiledFunction>& function,
                                      RecentCache& recent) {
    auto [it, inserted] = global_cache_.try_emplace(function.get());
    if (inserted) {
        GlobalCache& cache = it->second;
        cache.function = function;
        cache.slots.assign(function->chunk.constants.size(), nullptr);
        cache.fields.resize(function->chunk.code.size());
#ifndef QUORVEL_VM_TRACE
        // A traced run shows the instructions as compiled.
        if (fusion_) cache.form = build_internal_form(function->chunk);
#endif
        const bool fused = !cache.form.empty();
        CallFrame& entry = cache.entry;
        entry.function = function.get();
        entry.code = fused ? cache.form.data() : function->chunk.code.data();
        entry.last_opcode = fused ? kLastFusedOp : kLastOpCode;
        entry.labels = fused ? dispatch_tables.fused : dispatch_tables.plain;
        entry.constants = function->chunk.constants.data();
        entry.global_cache = cache.slots.data();
        entry.field_sites = cache.fields.data();
    }
    recent = {function.get(), &it->second};
    return it->second;
}

Value* VM::field_of(CallFrame& frame, const uint8_t* at, const Value& object, const Value& key) {
    ValueMap* map = object.object_value();
    if (!map) return nullptr;
    KeySite& entry = frame.field_sites[at - frame.code];
    if (entry.key == key.record_identity()) return map->find_at(key.string_value(), entry.site);
    return uncached_field(entry, frame, object, key);
}

Value* VM::direct_slot(CallFrame& frame, const uint8_t* at, const Value& container,
                       const Value& index) {
    if (container.kind == Kind::Array) return array_element(container, index);
    if (container.kind == Kind::Object && index.kind == Kind::String)
        return field_of(frame, at, container, index);
    return nullptr;
}

const Value* VM::operand_at(CallFrame& frame, Value* slots, const uint8_t*& at) {
    const uint8_t* operand = at;
    auto source = [&](const uint8_t* code) -> const Value& {
        return code[0] == static_cast<uint8_t>(OpCode::OP_CONSTANT) ? frame.constants[code[1]]
                                                                    : slots[code[1]];
    };
    if (is_element_operand([operand](size_t q) { return operand[q]; }, 0)) {
        at += 5;
        const Value& container = slots[operand[1]];
        const Value& index = source(operand + 2);
        if (Value* element = array_element(container, index)) return element;
        return direct_slot(frame, frame.code + (operand + 4 - frame.compiled()), container, index);
    }
    at += 2;
    return &source(operand);
}

const Value* VM::value_at(CallFrame& frame, Value* slots, const uint8_t*& at, Value& scratch) {
    const Value* first = operand_at(frame, slots, at);
    if (!first || !value_goes_on([at](size_t q) { return at[q]; }, 0)) return first;
    const Value* second = operand_at(frame, slots, at);
    const uint8_t op = *at++;
    if (!second || !arithmetic_result(op, *first, *second, scratch)) return nullptr;
    return &scratch;
}

// Calls a native function whose callee and arguments are the top arg_count + 1
// values; its result replaces them. False after a recorded error.
bool VM::call_native(const NativeFunctionObject& native, int arg_count) {
    if (native.arity != -1 && native.arity != arg_count) {
        runtime_error("native function '" + native.name + "' expected " +
                      std::to_string(native.arity) + " arguments");
        return false;
    }
    // One argument vector per nesting level, reused, so a call allocates
    // nothing once the vectors have grown.
    if (native_depth_ == native_args_.size()) native_args_.emplace_back();
    std::vector<Value>& args = native_args_[native_depth_];
    Value* callee_slot = stack_top - arg_count - 1;
    args.assign(std::make_move_iterator(callee_slot + 1), std::make_move_iterator(stack_top));
    stack_top = callee_slot;
    ++native_depth_;
    bool ok = true;
    try {
        Value result = checked_call(native, args, fixed_span());
        *stack_top++ = std::move(result);
    } catch (const CallbackFailure&) {
        ok = false;
    } catch (const std::bad_alloc&) {
        runtime_error(kOutOfMemory);
        ok = false;
    } catch (const std::exception& e) {
        runtime_error(e.what());
        ok = false;
    }
    --native_depth_;
    args.clear();
    return ok;
}

void VM::trace_instruction(const CallFrame& frame, const uint8_t* ip, const Value* sp) const {
    std::cerr << "          ";
    for (const Value* v = stack; v < sp; ++v) std::cerr << "[ " << v->inspect() << " ]";
    std::cerr << "\n";
    const Chunk& chunk = frame.function->chunk;
    chunk.disassemble_instruction(static_cast<unsigned long>(ip - chunk.code.data()), std::cerr);
}

bool VM::remainder_into(Value& a, const Value& b) {
    const int64_t divisor = integer_reading(b);
    if (divisor == 0) return false;
    set_int(a, int_remainder(integer_reading(a), divisor));
    return true;
}

// --- the instruction loop ---------------------------------------------------

// The loop's vocabulary: reading operands, leaving on an error, checking the
// stack, and dispatch. Each instruction jumps straight to the next one's code
// through a table of label addresses with GCC or Clang (one indirect branch per
// instruction, which predicts far better than one shared switch); other
// compilers get the same loop as a switch.
#define READ_BYTE() (*ip++)
#define READ_SHORT() (ip += 2, static_cast<uint16_t>((ip[-2] << 8) | ip[-1]))
#define SAVE_IP() (frame->ip = ip)
// Takes up `next` as the current frame, the one above or below the current one (a call
// or a return), without reading frame_count again.
#define LOAD_FRAME(next)              \
    do {                              \
        frame = (next);               \
        ip = frame->ip;               \
        slots = frame->slots;         \
        constants = frame->constants; \
        LOAD_LABELS();                \
    } while (0)
#define FAIL(message)           \
    do {                        \
        SAVE_IP();              \
        stack_top = sp;         \
        runtime_error(message); \
        return kRuntimeError;   \
    } while (0)
// After a slow path that recorded its own error.
#define FAIL_RECORDED()       \
    do {                      \
        SAVE_IP();            \
        stack_top = sp;       \
        return kRuntimeError; \
    } while (0)
// The resolved globals of the running function, made on its first use.
#define GLOBAL_CACHE() (frame->global_cache)
// Stores the top into `target`; an assignment statement pops it at once, so it may
// move (a POP that a LOOP follows is fused, and the LOOP then runs alone).
#define STORE_TOP(target)                                                \
    do {                                                                 \
        Value& store_target = (target);                                  \
        if (static_cast<OpCode>(*ip) == OpCode::OP_POP ||                \
            (*ip == static_cast<uint8_t>(FusedOp::POP_LOOP_NONE_LOOP) && \
             frame->last_opcode == kLastFusedOp)) {                      \
            store_target = std::move(sp[-1]);                            \
            --sp;                                                        \
            ++ip;                                                        \
        } else {                                                         \
            copy_value(store_target, sp[-1]);                            \
        }                                                                \
    } while (0)
#define ENSURE_ROOM(n) \
    if (stack_end - sp < (n)) FAIL("stack overflow")
#define ENSURE_DEPTH(n) \
    if (sp - stack < (n)) FAIL("stack underflow")
#ifdef QUORVEL_VM_TRACE
#define TRACE() trace_instruction(*frame, ip, sp)
#else
#define TRACE() ((void)0)
#endif

#if defined(__GNUC__)
// Every byte has an entry, those past the frame's last opcode the unknown one.
#define LOAD_LABELS() (labels = frame->labels)
#define NEXT()                     \
    do {                           \
        TRACE();                   \
        instruction = READ_BYTE(); \
        goto* labels[instruction]; \
    } while (0)
#define DISPATCH_LOOP NEXT();
#define CASE(op) op_##op:
#define FUSED_CASE_LABEL(family, source, op) op_fused_##family##_##source##_##op:
#define DEFAULT_CASE \
    op_unknown:
#else
#define LOAD_LABELS() ((void)0)
#define NEXT() goto dispatch
#define DISPATCH_LOOP                                      \
    dispatch:                                              \
    TRACE();                                               \
    instruction = READ_BYTE();                             \
    if (instruction > frame->last_opcode) goto op_unknown; \
    switch (instruction)
#define CASE(op)                           \
    case static_cast<uint8_t>(OpCode::op): \
        op_##op:
#define FUSED_CASE_LABEL(family, source, op)                      \
    case static_cast<uint8_t>(FusedOp::family##_##source##_##op): \
        op_fused_##family##_##source##_##op:
#define DEFAULT_CASE \
    default:         \
    op_unknown:
#endif

// Two Ints inline, every other pair by the one rule out of line: an inline rule in each
// of the six cases costs the whole loop registers.
#define COMPARE(op)                                                              \
    {                                                                            \
        ENSURE_DEPTH(2);                                                         \
        Value& a = sp[-2];                                                       \
        const Value& b = sp[-1];                                                 \
        set_bool(a, a.kind == Kind::Int && b.kind == Kind::Int                   \
                        ? ordered<OpCode::op>(static_cast<int64_t>(a.int_value), \
                                              static_cast<int64_t>(b.int_value)) \
                        : comparison_out_of_line<OpCode::op>(a, b));             \
        --sp;                                                                    \
        NEXT();                                                                  \
    }
// Numbers by the one arithmetic rule; any other pair is the instruction's error.
#define ARITHMETIC(op, message)                                                 \
    {                                                                           \
        ENSURE_DEPTH(2);                                                        \
        if (!numeric_result<OpCode::op>(sp[-2], sp[-1], sp[-2])) FAIL(message); \
        --sp;                                                                   \
        NEXT();                                                                 \
    }

// The fused instructions of the private form (vm_internal_form.h). ip points
// past the fused opcode, at the first operand of the sequence it stands for;
// FALLBACK runs the sequence's first instruction as compiled. Each checks the
// stack room the sequence would have needed at its deepest.
#define FALLBACK(op) goto op_OP_##op
// Sets `element` to the element or field that indexing reaches without a slow
// path, the common Array case inline; false when there is none.
#define FIND_SLOT(element, at, container, index)      \
    (((element) = array_element(container, index)) || \
     ((element) = direct_slot(*frame, at, container, index)))
#define ROOM(n) (stack_end - sp >= (n))
#define JUMP_DISTANCE(at) static_cast<uint16_t>(((at)[0] << 8) | (at)[1])
#define FUSED_SOURCE_GET_LOCAL(index) slots[index]
#define FUSED_SOURCE_CONSTANT(index) constants[index]
// The value a source of the arithmetic and comparison families reads, and whether it is
// missing: a global not looked up yet is, and its sequence then runs as compiled, whose
// GET_GLOBAL looks the name up or reports it. No value stands for "not looked up".
#define SOURCE_OF_GET_LOCAL(index) (&slots[index])
#define SOURCE_OF_CONSTANT(index) (&constants[index])
#define SOURCE_OF_GET_GLOBAL(index) static_cast<const Value*>(GLOBAL_CACHE()[index])
#define SOURCE_MISSING_GET_LOCAL(value) false
#define SOURCE_MISSING_CONSTANT(value) false
#define SOURCE_MISSING_GET_GLOBAL(value) (!(value))
// After a fused test: on to `end`, past the sequence's POP, when it holds; else past
// the POP where the JUMP_IF_FALSE whose distance lies at `distance` lands.
#define BRANCH_TO(end, distance, holds) \
    ip = (holds) ? (end) : past_false_exit((end)-1 + JUMP_DISTANCE(distance))
#define FUSED_PUSH(source, op)                                           \
    {                                                                    \
        const Value* right = SOURCE_OF_##source(ip[2]);                  \
        if (SOURCE_MISSING_##source(right) || !ROOM(2) ||                \
            !numeric_result<OpCode::OP_##op>(slots[ip[0]], *right, *sp)) \
            FALLBACK(GET_LOCAL);                                         \
        ++sp;                                                            \
        ip += 4;                                                         \
        NEXT();                                                          \
    }
#define FUSED_STORE(source, op)                                                   \
    {                                                                             \
        const Value* right = SOURCE_OF_##source(ip[2]);                           \
        if (SOURCE_MISSING_##source(right) || !ROOM(2) ||                         \
            !numeric_result<OpCode::OP_##op>(slots[ip[0]], *right, slots[ip[5]])) \
            FALLBACK(GET_LOCAL);                                                  \
        ip += 7;                                                                  \
        NEXT();                                                                   \
    }
#define FUSED_TOP(source, op)                                            \
    {                                                                    \
        const Value* right = SOURCE_OF_##source(ip[0]);                  \
        if (SOURCE_MISSING_##source(right) || sp == stack || !ROOM(1) || \
            !numeric_result<OpCode::OP_##op>(sp[-1], *right, sp[-1]))    \
            FALLBACK(source);                                            \
        ip += 2;                                                         \
        NEXT();                                                          \
    }
#define FUSED_TOP_STORE(source, op)                                         \
    {                                                                       \
        const Value* right = SOURCE_OF_##source(ip[0]);                     \
        if (SOURCE_MISSING_##source(right) || sp == stack || !ROOM(1) ||    \
            !numeric_result<OpCode::OP_##op>(sp[-1], *right, slots[ip[3]])) \
            FALLBACK(source);                                               \
        --sp;                                                               \
        ip += 5;                                                            \
        NEXT();                                                             \
    }
#define FUSED_STACK_STORE(source, op)                                                         \
    {                                                                                         \
        if (sp - stack < 2 || !numeric_result<OpCode::OP_##op>(sp[-2], sp[-1], slots[ip[1]])) \
            FALLBACK(op);                                                                     \
        sp -= 2;                                                                              \
        ip += 3;                                                                              \
        NEXT();                                                                               \
    }
#define FUSED_STACK_GLOBAL_STORE(source, op)                           \
    {                                                                  \
        Value* target = GLOBAL_CACHE()[ip[1]];                         \
        if (sp - stack < 2 || !target ||                               \
            !numeric_result<OpCode::OP_##op>(sp[-2], sp[-1], *target)) \
            FALLBACK(op);                                              \
        sp -= 2;                                                       \
        ip += 3;                                                       \
        NEXT();                                                        \
    }
#define FUSED_CONSTANT_PUSH(source, op)                                                        \
    {                                                                                          \
        if (!ROOM(2) || !numeric_result<OpCode::OP_##op>(constants[ip[0]], slots[ip[2]], *sp)) \
            FALLBACK(CONSTANT);                                                                \
        ++sp;                                                                                  \
        ip += 4;                                                                               \
        NEXT();                                                                                \
    }
#define FUSED_GLOBAL_PUSH(source, op)                              \
    {                                                              \
        const Value* left = SOURCE_OF_GET_GLOBAL(ip[0]);           \
        const Value* right = SOURCE_OF_##source(ip[2]);            \
        if (!left || SOURCE_MISSING_##source(right) || !ROOM(2) || \
            !numeric_result<OpCode::OP_##op>(*left, *right, *sp))  \
            FALLBACK(GET_GLOBAL);                                  \
        ++sp;                                                      \
        ip += 4;                                                   \
        NEXT();                                                    \
    }
#define FUSED_GLOBAL_STORE(source, op)                                        \
    {                                                                         \
        Value* target = GLOBAL_CACHE()[ip[5]];                                \
        const Value* left = SOURCE_OF_GET_GLOBAL(ip[0]);                      \
        const Value* right = SOURCE_OF_##source(ip[2]);                       \
        if (!left || SOURCE_MISSING_##source(right) || !ROOM(2) || !target || \
            !numeric_result<OpCode::OP_##op>(*left, *right, *target))         \
            FALLBACK(GET_GLOBAL);                                             \
        ip += 7;                                                              \
        NEXT();                                                               \
    }
#define FUSED_GLOBAL_BRANCH(source, op)                                                \
    {                                                                                  \
        const Value* left = SOURCE_OF_GET_GLOBAL(ip[0]);                               \
        const Value* right = SOURCE_OF_##source(ip[2]);                                \
        if (!left || SOURCE_MISSING_##source(right) || !ROOM(2)) FALLBACK(GET_GLOBAL); \
        BRANCH_TO(ip + 8, ip + 5, comparison<OpCode::OP_##op>(*left, *right));         \
        NEXT();                                                                        \
    }
#define FUSED_BRANCH(source, op)                                                      \
    {                                                                                 \
        const Value* right = SOURCE_OF_##source(ip[2]);                               \
        if (SOURCE_MISSING_##source(right) || !ROOM(2)) FALLBACK(GET_LOCAL);          \
        BRANCH_TO(ip + 8, ip + 5, comparison<OpCode::OP_##op>(slots[ip[0]], *right)); \
        NEXT();                                                                       \
    }
#define FUSED_TOP_BRANCH(source, op)                                                     \
    {                                                                                    \
        const Value* right = SOURCE_OF_##source(ip[0]);                                  \
        if (SOURCE_MISSING_##source(right) || sp == stack || !ROOM(1)) FALLBACK(source); \
        const bool holds = comparison<OpCode::OP_##op>(sp[-1], *right);                  \
        --sp;                                                                            \
        BRANCH_TO(ip + 6, ip + 3, holds);                                                \
        NEXT();                                                                          \
    }
#define FUSED_STACK_BRANCH(source, op)                                  \
    {                                                                   \
        if (sp - stack < 2) FALLBACK(op);                               \
        const bool holds = comparison<OpCode::OP_##op>(sp[-2], sp[-1]); \
        sp -= 2;                                                        \
        BRANCH_TO(ip + 4, ip + 1, holds);                               \
        NEXT();                                                         \
    }
#define FUSED_NIL_BRANCH(source, op)                                                \
    {                                                                               \
        if (!ROOM(2)) FALLBACK(GET_LOCAL);                                          \
        const bool holds = nil_test<OpCode::OP_##op>(slots[ip[0]].kind, Kind::Nil); \
        BRANCH_TO(ip + 7, ip + 4, holds);                                           \
        NEXT();                                                                     \
    }
// Element s of local a, copied to `target`; the sequence ends `length` bytes on.
#define FUSED_ELEMENT_TO(source, target, length)                                                 \
    {                                                                                            \
        const Value* element;                                                                    \
        if (!ROOM(2) || !FIND_SLOT(element, ip + 3, slots[ip[0]], FUSED_SOURCE_##source(ip[2]))) \
            FALLBACK(GET_LOCAL);                                                                 \
        copy_value(target, *element);                                                            \
        ip += length;                                                                            \
        NEXT();                                                                                  \
    }
#define FUSED_ELEMENT(source, op) FUSED_ELEMENT_TO(source, *sp++, 4)
#define FUSED_ELEMENT_STORE(source, op) FUSED_ELEMENT_TO(source, slots[ip[5]], 7)
#define FUSED_TOP_ELEMENT(source, op)                                          \
    {                                                                          \
        const Value* element;                                                  \
        if (sp == stack || !ROOM(1) ||                                         \
            !FIND_SLOT(element, ip + 1, sp[-1], FUSED_SOURCE_##source(ip[0]))) \
            FALLBACK(source);                                                  \
        sp[-1] = *element;                                                     \
        ip += 2;                                                               \
        NEXT();                                                                \
    }
// The value instruction of a SET_ELEMENT sequence: its length and the store.
#define FUSED_VALUE_LENGTH_GET_LOCAL 2
#define FUSED_VALUE_LENGTH_CONSTANT 2
#define FUSED_VALUE_LENGTH_TRUE 1
#define FUSED_VALUE_LENGTH_FALSE 1
#define FUSED_SET_VALUE_GET_LOCAL(target) copy_value(target, slots[ip[4]])
#define FUSED_SET_VALUE_CONSTANT(target) copy_value(target, constants[ip[4]])
#define FUSED_SET_VALUE_TRUE(target) set_bool(target, true)
#define FUSED_SET_VALUE_FALSE(target) set_bool(target, false)
#define FUSED_SET_ELEMENT(source, value)                                                       \
    {                                                                                          \
        Value* element;                                                                        \
        if (!ROOM(3) || !FIND_SLOT(element, ip + 3 + FUSED_VALUE_LENGTH_##value, slots[ip[0]], \
                                   FUSED_SOURCE_##source(ip[2])))                              \
            FALLBACK(GET_LOCAL);                                                               \
        FUSED_SET_VALUE_##value(*element);                                                     \
        ip += 5 + FUSED_VALUE_LENGTH_##value;                                                  \
        NEXT();                                                                                \
    }
#define FUSED_STORE_ELEMENT(source, op)                                                         \
    {                                                                                           \
        Value* element;                                                                         \
        if (sp - stack < 3 || !FIND_SLOT(element, ip - 1, sp[-3], sp[-2])) FALLBACK(INDEX_SET); \
        *element = std::move(sp[-1]);                                                           \
        sp -= 3;                                                                                \
        ip += 1;                                                                                \
        NEXT();                                                                                 \
    }
// The compiled code of the sequence whose fused opcode was just read, and the
// form's code from where the compiled code `at` goes on.
#define COMPILED_SEQUENCE() (frame->compiled() + (ip - 1 - frame->code))
#define RESUME_AT(at) (ip = frame->code + ((at)-frame->compiled()))
#define COMPILED_SOURCE(at) \
    ((at)[0] == static_cast<uint8_t>(OpCode::OP_CONSTANT) ? constants[(at)[1]] : slots[(at)[1]])
#define FUSED_OPERANDS(source, op)                                  \
    {                                                               \
        const uint8_t* at = COMPILED_SEQUENCE();                    \
        const Value* first;                                         \
        const Value* second;                                        \
        if (!ROOM(3) || !(first = operand_at(*frame, slots, at)) || \
            !(second = operand_at(*frame, slots, at)) ||            \
            !arithmetic_result(*at, *first, *second, *sp))          \
            FALLBACK(source);                                       \
        ++sp;                                                       \
        RESUME_AT(at + 1);                                          \
        NEXT();                                                     \
    }
// The value of an UPDATE or COMPOUND sequence at `at` by its shape, `at` moved past it;
// the result of two operands goes to the free slot above the top.
#define VALUE_OF_SOURCE(at) ((at) += 2, &COMPILED_SOURCE((at)-2))
#define VALUE_OF_PAIR(at)                                                                          \
    ((at) += 5, arithmetic_result((at)[-1], COMPILED_SOURCE((at)-5), COMPILED_SOURCE((at)-3), *sp) \
                    ? sp                                                                           \
                    : nullptr)
#define VALUE_OF_NONE(at) value_at(*frame, slots, at, *sp)
#define FUSED_UPDATE(source, op)                                                             \
    {                                                                                        \
        const uint8_t* at = COMPILED_SEQUENCE();                                             \
        const uint8_t* value = at + 9;                                                       \
        Value* target;                                                                       \
        const Value* right;                                                                  \
        if (!ROOM(6) || !FIND_SLOT(target, ip + 7, slots[at[1]], COMPILED_SOURCE(at + 2)) || \
            !(right = VALUE_OF_##source(value)) ||                                           \
            !arithmetic_result(*value, *target, *right, *target))                            \
            FALLBACK(GET_LOCAL);                                                             \
        RESUME_AT(value + 3);                                                                \
        NEXT();                                                                              \
    }
#define FUSED_COMPOUND(source, op)                                                            \
    {                                                                                         \
        const uint8_t* at = COMPILED_SEQUENCE();                                              \
        const uint8_t* value = at + 4;                                                        \
        Value* target;                                                                        \
        const Value* right;                                                                   \
        const Value& container = slots[at[1]];                                                \
        if (!ROOM(5) || !(right = VALUE_OF_##source(value)) ||                                \
            !FIND_SLOT(target, frame->code + (value - frame->compiled()), container,          \
                       COMPILED_SOURCE(at + 2)) ||                                            \
            !compound_number(static_cast<TokenType>(value[1]), container.kind == Kind::Array, \
                             *target, *right))                                                \
            FALLBACK(GET_LOCAL);                                                              \
        RESUME_AT(value + 3);                                                                 \
        NEXT();                                                                               \
    }
#define FUSED_COPY_ELEMENT(source, op)                                                      \
    {                                                                                       \
        const Value* from;                                                                  \
        Value* to;                                                                          \
        if (!ROOM(4) || !FIND_SLOT(from, ip + 7, slots[ip[4]], FUSED_SOURCE_##op(ip[6])) || \
            !FIND_SLOT(to, ip + 8, slots[ip[0]], FUSED_SOURCE_##source(ip[2])))             \
            FALLBACK(GET_LOCAL);                                                            \
        copy_value(*to, *from);                                                             \
        ip += 10;                                                                           \
        NEXT();                                                                             \
    }
// The step jumps back to the loop's test, whose operands it reads there.
#define FUSED_FOR_STEP(source, op)                                                           \
    {                                                                                        \
        Value& counter = slots[ip[0]];                                                       \
        const Value& step = constants[ip[2]];                                                \
        const uint8_t* test = ip + 10 - JUMP_DISTANCE(ip + 8);                               \
        const Value& end = slots[test[3]];                                                   \
        if (!ROOM(2) || counter.kind != Kind::Int || step.kind != Kind::Int ||               \
            end.kind != Kind::Int)                                                           \
            FALLBACK(GET_LOCAL);                                                             \
        set_int(counter, wrap_add(counter.int_value, step.int_value));                       \
        const bool holds = ordered<OpCode::OP_##op>(static_cast<int64_t>(counter.int_value), \
                                                    static_cast<int64_t>(end.int_value));    \
        BRANCH_TO(test + 9, test + 6, holds);                                                \
        NEXT();                                                                              \
    }
#define FUSED_PUSH_TWO(source, op)                       \
    {                                                    \
        if (!ROOM(2)) FALLBACK(GET_LOCAL);               \
        copy_value(sp[0], slots[ip[0]]);                 \
        copy_value(sp[1], FUSED_SOURCE_##source(ip[2])); \
        sp += 2;                                         \
        ip += 3;                                         \
        NEXT();                                          \
    }
#define FUSED_MOVE(source, op)                  \
    {                                           \
        if (!ROOM(1)) FALLBACK(GET_LOCAL);      \
        copy_value(slots[ip[2]], slots[ip[0]]); \
        ip += 4;                                \
        NEXT();                                 \
    }
#define FUSED_TOP_NIL_BRANCH(source, op)                                      \
    {                                                                         \
        if (sp == stack || !ROOM(1)) FALLBACK(NIL);                           \
        const bool holds = nil_test<OpCode::OP_##op>(sp[-1].kind, Kind::Nil); \
        --sp;                                                                 \
        BRANCH_TO(ip + 5, ip + 2, holds);                                     \
        NEXT();                                                               \
    }
#define FUSED_POP_LOOP(source, op)       \
    {                                    \
        if (sp == stack) FALLBACK(POP);  \
        --sp;                            \
        ip += 3 - JUMP_DISTANCE(ip + 1); \
        NEXT();                          \
    }
// Only while the global holds the built-in and the argument is of a kind it takes.
#define FUSED_GLOBAL_CALL(source, op)                                               \
    {                                                                               \
        const Value* callee = GLOBAL_CACHE()[ip[0]];                                \
        if (!ROOM(2) || !callee || callee->kind != Kind::NativeFunction ||          \
            !callee->native_function_value() ||                                     \
            !intrinsic_of_one(*callee->native_function_value(), slots[ip[2]], *sp)) \
            FALLBACK(GET_GLOBAL);                                                   \
        ++sp;                                                                       \
        ip += 5;                                                                    \
        NEXT();                                                                     \
    }
#define FUSED_ELEMENT_BRANCH(source, op)                                                         \
    {                                                                                            \
        const Value* element;                                                                    \
        if (!ROOM(2) || !FIND_SLOT(element, ip + 3, slots[ip[0]], FUSED_SOURCE_##source(ip[2]))) \
            FALLBACK(GET_LOCAL);                                                                 \
        BRANCH_TO(ip + 8, ip + 5, truthy(*element));                                             \
        NEXT();                                                                                  \
    }
#define FUSED_NOT_ELEMENT_BRANCH(source, op)                                                     \
    {                                                                                            \
        const Value* element;                                                                    \
        if (!ROOM(2) || !FIND_SLOT(element, ip + 3, slots[ip[0]], FUSED_SOURCE_##source(ip[2]))) \
            FALLBACK(GET_LOCAL);                                                                 \
        BRANCH_TO(ip + 9, ip + 6, !truthy(*element));                                            \
        NEXT();                                                                                  \
    }
#define FUSED_GLOBAL_ELEMENT(source, op)                                        \
    {                                                                           \
        const Value* global = GLOBAL_CACHE()[ip[0]];                            \
        const Value* element;                                                   \
        if (!ROOM(2) || !global ||                                              \
            !FIND_SLOT(element, ip + 3, *global, FUSED_SOURCE_##source(ip[2]))) \
            FALLBACK(GET_GLOBAL);                                               \
        copy_value(*sp++, *element);                                            \
        ip += 4;                                                                \
        NEXT();                                                                 \
    }
#define FUSED_CASE(family, source, op) \
    FUSED_CASE_LABEL(family, source, op) FUSED_##family(source, op)

int VM::run_interpreter(uint64_t base_frame_count) {
    CallFrame* frame = &frames[frame_count - 1];
    const uint8_t* ip = frame->ip;
    Value* slots = frame->slots;
    const Value* constants = frame->constants;
    Value* const stack_end = stack + kStackMax;
    // The stack top lives in a register; it is written back wherever code
    // outside the loop may look at it (native calls, errors, the return).
    Value* sp = stack_top;

    uint8_t instruction;
#if defined(__GNUC__)
#define QUORVEL_LABEL_ADDRESS(name) &&op_##name,
#define QUORVEL_FUSED_LABEL_ADDRESS(family, source, op) &&op_fused_##family##_##source##_##op,
    static const bool kTablesFilled = dispatch_tables.fill(
        {QUORVEL_OPCODES(QUORVEL_LABEL_ADDRESS) QUORVEL_FUSED_OPS(QUORVEL_FUSED_LABEL_ADDRESS)},
        &&op_unknown);
    (void)kTablesFilled;
#undef QUORVEL_LABEL_ADDRESS
#undef QUORVEL_FUSED_LABEL_ADDRESS
    void* const* labels;
    LOAD_LABELS();
#endif

    DISPATCH_LOOP {
        CASE(OP_CONSTANT) {
            ENSURE_ROOM(1);
            copy_value(*sp++, constants[READ_BYTE()]);
            NEXT();
        }
        CASE(OP_NIL) {
            ENSURE_ROOM(1);
            *sp++ = Value();
            NEXT();
        }
        CASE(OP_TRUE) {
            ENSURE_ROOM(1);
            set_bool(*sp++, true);
            NEXT();
        }
        CASE(OP_FALSE) {
            ENSURE_ROOM(1);
            set_bool(*sp++, false);
            NEXT();
        }
        CASE(OP_POP) {
            ENSURE_DEPTH(1);
            --sp;
            NEXT();
        }
        CASE(OP_DUP) {
            ENSURE_DEPTH(1);
            ENSURE_ROOM(1);
            *sp = sp[-1];
            ++sp;
            NEXT();
        }
        CASE(OP_GET_LOCAL) {
            ENSURE_ROOM(1);
            copy_value(*sp++, slots[READ_BYTE()]);
            NEXT();
        }
        CASE(OP_SET_LOCAL) {
            ENSURE_DEPTH(1);
            STORE_TOP(slots[READ_BYTE()]);
            NEXT();
        }
        CASE(OP_GET_GLOBAL) {
            uint8_t index = READ_BYTE();
            Value* global = GLOBAL_CACHE()[index];
            if (!global && !(global = resolve_global(&GLOBAL_CACHE()[index], constants[index])))
                FAIL_RECORDED();
            ENSURE_ROOM(1);
            copy_value(*sp++, *global);
            NEXT();
        }
        CASE(OP_SET_GLOBAL) {
            uint8_t index = READ_BYTE();
            Value*& global = GLOBAL_CACHE()[index];
            if (!global) global = &globals[constants[index].string_value()];
            ENSURE_DEPTH(1);
            STORE_TOP(*global);
            NEXT();
        }
        CASE(OP_DEFINE_GLOBAL) {
            uint8_t index = READ_BYTE();
            ENSURE_DEPTH(1);
            --sp;
            globals[constants[index].string_value()] = *sp;
            NEXT();
        }

        CASE(OP_EQUAL) COMPARE(OP_EQUAL);
        CASE(OP_NOT_EQUAL) COMPARE(OP_NOT_EQUAL);
        CASE(OP_GREATER) COMPARE(OP_GREATER);
        CASE(OP_GREATER_EQUAL) COMPARE(OP_GREATER_EQUAL);
        CASE(OP_LESS) COMPARE(OP_LESS);
        CASE(OP_LESS_EQUAL) COMPARE(OP_LESS_EQUAL);
        CASE(OP_ADD) {
            ENSURE_DEPTH(2);
            if (!numeric_result<OpCode::OP_ADD>(sp[-2], sp[-1], sp[-2]) &&
                !add_non_numbers(sp[-2], sp[-1], ip, *frame, slots))
                FAIL_RECORDED();
            --sp;
            NEXT();
        }
        CASE(OP_SUBTRACT) ARITHMETIC(OP_SUBTRACT, "operands must be numbers for '-'");
        CASE(OP_MULTIPLY) ARITHMETIC(OP_MULTIPLY, "operands must be numbers for '*'");
        CASE(OP_DIVIDE) {
            ENSURE_DEPTH(2);
            if (!divide_into(sp[-2], sp[-1])) FAIL_RECORDED();
            --sp;
            NEXT();
        }
        CASE(OP_MODULO) {
            ENSURE_DEPTH(2);
            if (!remainder_into(sp[-2], sp[-1])) FAIL("modulo by zero");
            --sp;
            NEXT();
        }
        CASE(OP_POWER) {
            ENSURE_DEPTH(2);
            power_into(sp[-2], sp[-1]);
            --sp;
            NEXT();
        }
        CASE(OP_NEGATE) {
            ENSURE_DEPTH(1);
            Value& x = sp[-1];
            if (x.kind == Kind::Int)
                set_int(x, wrap_neg(x.int_value));
            else if (x.kind == Kind::Float)
                set_float(x, -x.float_value);
            else
                FAIL("operand must be a number for '-'");
            NEXT();
        }
        CASE(OP_NOT) {
            ENSURE_DEPTH(1);
            Value& x = sp[-1];
            set_bool(x, !x.is_truthy());
            NEXT();
        }
        CASE(OP_JUMP) {
            uint16_t distance = READ_SHORT();
            ip += distance;
            NEXT();
        }
        CASE(OP_JUMP_IF_FALSE) {
            uint16_t distance = READ_SHORT();
            ENSURE_DEPTH(1);
            if (!truthy(sp[-1])) ip += distance;
            NEXT();
        }
        CASE(OP_LOOP) {
            uint16_t distance = READ_SHORT();
            ip -= distance;
            NEXT();
        }
        CASE(OP_CALL) {
            int arg_count = READ_BYTE();
            ENSURE_DEPTH(arg_count + 1);
            Value& callee = sp[-1 - arg_count];
            if (callee.kind == Kind::CompiledFunction && callee.compiled_function_value()) {
                const auto& function = callee.compiled_function_value();
                if ((function->arity != static_cast<uint64_t>(arg_count) ||
                     frame == &frames[kFramesMax - 1]) &&
                    !may_enter(*function, arg_count))
                    FAIL_RECORDED();
                SAVE_IP();
                ++frame_count;
                fill_frame(frame[1], function, &callee);
                LOAD_FRAME(frame + 1);
                NEXT();
            }
            SAVE_IP();
            stack_top = sp;
            if (!call_non_compiled(callee, arg_count)) return kRuntimeError;
            sp = stack_top;
            NEXT();
        }
        CASE(OP_RETURN) {
            ENSURE_DEPTH(1);
            Value* result = sp - 1;
            --frame_count;
            if (result != slots) *slots = std::move(*result);
            sp = slots + 1;
            // The caller takes the result from the top: call_value keeps it,
            // run drops it.
            if (frame_count == base_frame_count) {
                stack_top = sp;
                return kOk;
            }
            LOAD_FRAME(frame - 1);
            NEXT();
        }
        CASE(OP_BUILD_ARRAY) {
            int count = READ_BYTE();
            ENSURE_DEPTH(count);
            if (count == 0) ENSURE_ROOM(1);
            build_array(sp - count, sp);
            sp = sp - count + 1;
            NEXT();
        }
        CASE(OP_BUILD_OBJECT) {
            int count = READ_BYTE();
            ENSURE_DEPTH(2 * count);
            if (count == 0) ENSURE_ROOM(1);
            Value* first = sp - 2 * count;
            build_object(first, sp);
            sp = first + 1;
            NEXT();
        }
        CASE(OP_INDEX_GET) {
            ENSURE_DEPTH(2);
            if (const Value * slot; FIND_SLOT(slot, ip - 1, sp[-2], sp[-1]))
                copy_value(sp[-2], *slot);
            else if (!index_into(sp[-2], sp[-1]))
                FAIL_RECORDED();
            --sp;
            NEXT();
        }
        CASE(OP_INDEX_SET) {
            ENSURE_DEPTH(3);
            if (Value * slot; FIND_SLOT(slot, ip - 1, sp[-3], sp[-2]))
                *slot = sp[-1];
            else if (!store_index(sp[-3], sp[-2], sp[-1]))
                FAIL_RECORDED();
            sp[-3] = std::move(sp[-1]);
            sp -= 2;
            NEXT();
        }
        CASE(OP_SLICE) {
            ENSURE_DEPTH(4);
            if (!slice_into(sp - 4)) FAIL_RECORDED();
            sp -= 3;
            NEXT();
        }
        CASE(OP_PRINT) {
            int count = READ_BYTE();
            ENSURE_DEPTH(count);
            if (count == 0) ENSURE_ROOM(1);
            print_values(sp, count);
            sp -= count;
            *sp++ = Value();
            NEXT();
        }
        CASE(OP_DUP2) {
            ENSURE_DEPTH(2);
            ENSURE_ROOM(2);
            sp[0] = sp[-2];
            sp[1] = sp[-1];
            sp += 2;
            NEXT();
        }
        CASE(OP_COMPOUND_SET) {
            const auto op = static_cast<TokenType>(READ_BYTE());
            ENSURE_DEPTH(3);
            // An Int element or field stepped by an Int inline; the rest by the shared rule.
            Value* slot;
            const Value& right = sp[-1];
            if (right.kind == Kind::Int &&
                (op == TokenType::PLUS_EQUAL || op == TokenType::MINUS_EQUAL) &&
                FIND_SLOT(slot, ip - 2, sp[-3], sp[-2]) && slot->kind == Kind::Int) {
                step_int(*slot, op, right.int_value);
                set_int(sp[-3], slot->int_value);
            } else if (!compound_into(sp - 3, op)) {
                FAIL_RECORDED();
            }
            sp -= 2;
            NEXT();
        }
        CASE(OP_FOR_EACH) {
            uint16_t distance = READ_SHORT();
            ENSURE_DEPTH(3);
            ENSURE_ROOM(1);
            int walked = next_array_item(sp - 3, *sp);
            if (walked < 0) walked = next_item(sp - 3, *sp);
            if (walked)
                ++sp;
            else
                ip += distance;
            NEXT();
        }
        QUORVEL_FUSED_OPS(FUSED_CASE)
        // Part of the instruction set, but no compiler emits it yet.
        CASE(OP_CLOSURE)
        DEFAULT_CASE {
            FAIL("unknown bytecode opcode: " + std::to_string(instruction));
        }
    }
}

#undef READ_BYTE
#undef READ_SHORT
#undef SAVE_IP
#undef LOAD_FRAME
#undef LOAD_LABELS
#undef FAIL
#undef FAIL_RECORDED
#undef GLOBAL_CACHE
#undef STORE_TOP
#undef ENSURE_ROOM
#undef ENSURE_DEPTH
#undef CASE
#undef DEFAULT_CASE
#undef NEXT
#undef DISPATCH_LOOP
#undef TRACE
#undef COMPARE
#undef ARITHMETIC
#undef FALLBACK
#undef FIND_SLOT
#undef ROOM
#undef JUMP_DISTANCE
#undef FUSED_SOURCE_GET_LOCAL
#undef FUSED_SOURCE_CONSTANT
#undef SOURCE_OF_GET_LOCAL
#undef SOURCE_OF_CONSTANT
#undef SOURCE_OF_GET_GLOBAL
#undef SOURCE_MISSING_GET_LOCAL
#undef SOURCE_MISSING_CONSTANT
#undef SOURCE_MISSING_GET_GLOBAL
#undef BRANCH_TO
#undef FUSED_TOP_STORE
#undef FUSED_CONSTANT_PUSH
#undef FUSED_STACK_STORE
#undef FUSED_STACK_GLOBAL_STORE
#undef FUSED_GLOBAL_PUSH
#undef FUSED_GLOBAL_STORE
#undef FUSED_GLOBAL_BRANCH
#undef FUSED_MOVE
#undef FUSED_TOP_NIL_BRANCH
#undef FUSED_POP_LOOP
#undef FUSED_GLOBAL_CALL
#undef FUSED_NOT_ELEMENT_BRANCH
#undef COMPILED_SEQUENCE
#undef RESUME_AT
#undef COMPILED_SOURCE
#undef FUSED_OPERANDS
#undef FUSED_UPDATE
#undef VALUE_OF_SOURCE
#undef VALUE_OF_PAIR
#undef VALUE_OF_NONE
#undef FUSED_COMPOUND
#undef FUSED_ELEMENT_BRANCH
#undef FUSED_GLOBAL_ELEMENT
#undef FUSED_PUSH
#undef FUSED_STORE
#undef FUSED_TOP
#undef FUSED_BRANCH
#undef FUSED_TOP_BRANCH
#undef FUSED_STACK_BRANCH
#undef FUSED_NIL_BRANCH
#undef FUSED_ELEMENT
#undef FUSED_ELEMENT_STORE
#undef FUSED_ELEMENT_TO
#undef FUSED_TOP_ELEMENT
#undef FUSED_VALUE_LENGTH_GET_LOCAL
#undef FUSED_VALUE_LENGTH_CONSTANT
#undef FUSED_VALUE_LENGTH_TRUE
#undef FUSED_VALUE_LENGTH_FALSE
#undef FUSED_SET_VALUE_GET_LOCAL
#undef FUSED_SET_VALUE_CONSTANT
#undef FUSED_SET_VALUE_TRUE
#undef FUSED_SET_VALUE_FALSE
#undef FUSED_SET_ELEMENT
#undef FUSED_STORE_ELEMENT
#undef FUSED_FOR_STEP
#undef FUSED_COPY_ELEMENT
#undef FUSED_PUSH_TWO
#undef FUSED_CASE
#undef FUSED_CASE_LABEL

}  // namespace quorvel
