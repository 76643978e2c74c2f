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

#include "backends/compiler.h"
#include "runtime/numeric.h"

namespace quorvel {

namespace {

using Kind = Value::Kind;

inline void set_int(Value& slot, int64_t n) {
    slot.assign_scalar(Kind::Int, false, n, 0.0);
}
inline void set_float(Value& slot, double d) {
    slot.assign_scalar(Kind::Float, false, 0, d);
}
inline void set_bool(Value& slot, bool b) {
    slot.assign_scalar(Kind::Bool, b, 0, 0.0);
}

inline SourceSpan fixed_span() {
    return SourceSpan{{1, 1, 0}, {1, 1, 0}, ""};
}

}  // namespace

// --- state and primitives ---------------------------------------------------

VM::VM(DiagnosticEngine& engine) : engine(engine) {
    init_builtins();
}

VM::~VM() = default;

void VM::reset_stack() {
    stack_top = stack;
    frame_count = 0;
}

bool VM::push(Value value) {
    if (stack_top == stack + kStackMax) {
        runtime_error("stack overflow");
        return false;
    }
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
    global_cache_.clear();
    recent_caches_.fill({});
    push(Value::make_compiled_function(function));
    frames[0].function = std::move(function);
    frames[0].ip = frames[0].function->chunk.code.data();
    frames[0].slots = stack;
    frames[0].global_cache = nullptr;
    frames[0].field_sites = nullptr;
    frame_count = 1;
    int status = run_interpreter(0);
    if (status == kOk) stack_top = stack;
    return status;
}

int VM::execute(const Program& program) {
    BytecodeCompiler compiler(engine);
    auto function = compiler.compile(program);
    if (engine.error_count != 0 || !function) return kCompileError;
    return run(std::move(function));
}

Value VM::call_value(const Value& callee, const std::vector<Value>& args) {
    if (callee.kind == Kind::NativeFunction && callee.native_function_value()) {
        const NativeFunctionObject& native = *callee.native_function_value();
        if (native.arity != -1 && static_cast<size_t>(native.arity) != args.size()) {
            runtime_error("native function '" + native.name + "' expected " +
                          std::to_string(native.arity) + " arguments");
            return Value();
        }
        return native.fn(args, fixed_span());
    }
    if (callee.kind != Kind::CompiledFunction || !callee.compiled_function_value()) return Value();
    const auto& function = callee.compiled_function_value();
    if (function->arity != args.size()) {
        runtime_error("expected " + std::to_string(function->arity) + " arguments but got " +
                      std::to_string(args.size()));
        return Value();
    }
    if (frame_count == kFramesMax) {
        runtime_error("call stack overflow");
        return Value();
    }
    uint64_t base = frame_count;
    Value* callee_slot = stack_top;
    if (!push(callee)) return Value();
    for (const Value& arg : args) {
        if (!push(arg)) {
            stack_top = callee_slot;
            return Value();
        }
    }
    enter_frame(function, callee_slot);
    if (run_interpreter(base) != kOk) {
        frame_count = base;
        stack_top = callee_slot;
        return Value();
    }
    return pop();
}

// --- calls ------------------------------------------------------------------

void VM::enter_frame(const std::shared_ptr<CompiledFunction>& function, Value* slots) {
    CallFrame& frame = frames[frame_count++];
    if (frame.function != function) frame.function = function;
    frame.ip = function->chunk.code.data();
    frame.slots = slots;
    frame.global_cache = nullptr;
    frame.field_sites = nullptr;
}

VM::GlobalCache& VM::cache_of(const std::shared_ptr<CompiledFunction>& function) {
    auto& recent =
        recent_caches_[(reinterpret_cast<uintptr_t>(function.get()) >> 4) % kRecentCaches];
    if (recent.first == function.get()) return *recent.second;
    auto [it, inserted] = global_cache_.try_emplace(function.get());
    if (inserted) {
        it->second.function = function;
        it->second.slots.assign(function->chunk.constants.size(), nullptr);
    }
    recent = {function.get(), &it->second};
    return it->second;
}

Value** VM::global_cache_for(const std::shared_ptr<CompiledFunction>& function) {
    return cache_of(function).slots.data();
}

Value* VM::field_of(CallFrame& frame, const uint8_t* at, const Value& object, const Value& key) {
    if (!frame.field_sites) {
        GlobalCache& cache = cache_of(frame.function);
        if (cache.fields.empty()) cache.fields.resize(frame.function->chunk.code.size());
        frame.field_sites = cache.fields.data();
    }
    ValueMap* map = object.object_value();
    if (!map) return nullptr;
    KeySite& entry = frame.field_sites[at - frame.function->chunk.code.data()];
    if (entry.key == key.record_identity()) return map->find_at(key.string_value(), entry.site);
    return uncached_field(entry, frame, object, key);
}

Value* VM::direct_slot(CallFrame& frame, const uint8_t* at, const Value& container,
                       const Value& index) {
    if (container.kind == Kind::Array && index.kind == Kind::Int) {
        ValueArray* elements = container.array_value();
        const uint64_t position = static_cast<uint64_t>(static_cast<int64_t>(index.int_value));
        return elements && position < elements->size() ? &(*elements)[position] : nullptr;
    }
    if (container.kind == Kind::Object && index.kind == Kind::String)
        return field_of(frame, at, container, index);
    return nullptr;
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
        Value result = native.fn(args, fixed_span());
        *stack_top++ = std::move(result);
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

// --- the instruction loop ---------------------------------------------------

// The loop's vocabulary: reading operands, leaving on an error, checking the
// stack, and dispatch. Each instruction jumps straight to the next one's code
// through a table of label addresses with GCC or Clang (one indirect branch per
// instruction, which predicts far better than one shared switch); other
// compilers get the same loop as a switch.
#define READ_BYTE() (*ip++)
#define READ_SHORT() (ip += 2, static_cast<uint16_t>((ip[-2] << 8) | ip[-1]))
#define SAVE_IP() (frame->ip = ip)
#define LOAD_FRAME()                                         \
    do {                                                     \
        frame = &frames[frame_count - 1];                    \
        ip = frame->ip;                                      \
        slots = frame->slots;                                \
        constants = frame->function->chunk.constants.data(); \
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
#define GLOBAL_CACHE()                         \
    (frame->global_cache ? frame->global_cache \
                         : (frame->global_cache = global_cache_for(frame->function)))
// Stores the top into `target`; an assignment statement pops it at once, so it may move.
#define STORE_TOP(target)                                 \
    do {                                                  \
        Value& store_target = (target);                   \
        if (static_cast<OpCode>(*ip) == OpCode::OP_POP) { \
            store_target = std::move(sp[-1]);             \
            --sp;                                         \
            ++ip;                                         \
        } else {                                          \
            store_target = sp[-1];                        \
        }                                                 \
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
#define NEXT()                                          \
    do {                                                \
        TRACE();                                        \
        instruction = READ_BYTE();                      \
        if (instruction > kLastOpCode) goto op_unknown; \
        goto* kLabels[instruction];                     \
    } while (0)
#define DISPATCH_LOOP NEXT();
#define CASE(op) op_##op:
#define DEFAULT_CASE \
    op_unknown:
#else
#define NEXT() goto dispatch
#define DISPATCH_LOOP          \
    dispatch:                  \
    TRACE();                   \
    instruction = READ_BYTE(); \
    switch (static_cast<OpCode>(instruction))
#define CASE(op) case OpCode::op:
#define DEFAULT_CASE default:
#endif

#define COMPARE(op, int_op)                                        \
    {                                                              \
        ENSURE_DEPTH(2);                                           \
        Value& a = sp[-2];                                         \
        const Value& b = sp[-1];                                   \
        bool result = (a.kind == Kind::Int && b.kind == Kind::Int) \
                          ? (a.int_value int_op b.int_value)       \
                          : (op);                                  \
        set_bool(a, result);                                       \
        --sp;                                                      \
        NEXT();                                                    \
    }
// Int with Int wraps; with a Float the result is a Float.
#define ARITHMETIC(wrap, op, message)                     \
    {                                                     \
        ENSURE_DEPTH(2);                                  \
        Value& a = sp[-2];                                \
        const Value& b = sp[-1];                          \
        if (a.kind == Kind::Int && b.kind == Kind::Int)   \
            set_int(a, wrap(a.int_value, b.int_value));   \
        else if (a.is_number() && b.is_number())          \
            set_float(a, a.as_double() op b.as_double()); \
        else                                              \
            FAIL(message);                                \
        --sp;                                             \
        NEXT();                                           \
    }

int VM::run_interpreter(uint64_t base_frame_count) {
    CallFrame* frame = &frames[frame_count - 1];
    const uint8_t* ip = frame->ip;
    Value* slots = frame->slots;
    const Value* constants = frame->function->chunk.constants.data();
    Value* const stack_end = stack + kStackMax;
    // The stack top lives in a register; it is written back wherever code
    // outside the loop may look at it (native calls, errors, the return).
    Value* sp = stack_top;

    uint8_t instruction;
#if defined(__GNUC__)
#define QUORVEL_LABEL_ADDRESS(name) &&op_##name,
    static void* const kLabels[] = {QUORVEL_OPCODES(QUORVEL_LABEL_ADDRESS)};
#undef QUORVEL_LABEL_ADDRESS
#endif

    DISPATCH_LOOP {
        CASE(OP_CONSTANT) {
            ENSURE_ROOM(1);
            *sp++ = constants[READ_BYTE()];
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
            *sp++ = slots[READ_BYTE()];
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
            *sp++ = *global;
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

        CASE(OP_EQUAL) COMPARE(a == b, ==);
        CASE(OP_NOT_EQUAL) COMPARE(!(a == b), !=);
        CASE(OP_GREATER) COMPARE(a > b, >);
        CASE(OP_GREATER_EQUAL) COMPARE(a >= b, >=);
        CASE(OP_LESS) COMPARE(a < b, <);
        CASE(OP_LESS_EQUAL) COMPARE(a <= b, <=);
        CASE(OP_ADD) {
            ENSURE_DEPTH(2);
            Value& a = sp[-2];
            const Value& b = sp[-1];
            if (a.kind == Kind::Int && b.kind == Kind::Int) {
                set_int(a, wrap_add(a.int_value, b.int_value));
            } else if (a.is_number() && b.is_number()) {
                set_float(a, a.as_double() + b.as_double());
            } else if (!add_non_numbers(a, b, ip, *frame, slots)) {
                FAIL_RECORDED();
            }
            --sp;
            NEXT();
        }
        CASE(OP_SUBTRACT) ARITHMETIC(wrap_sub, -, "operands must be numbers for '-'");
        CASE(OP_MULTIPLY) ARITHMETIC(wrap_mul, *, "operands must be numbers for '*'");
        CASE(OP_DIVIDE) {
            ENSURE_DEPTH(2);
            if (!divide_into(sp[-2], sp[-1])) FAIL_RECORDED();
            --sp;
            NEXT();
        }
        CASE(OP_MODULO) {
            ENSURE_DEPTH(2);
            Value& a = sp[-2];
            int64_t divisor = integer_reading(sp[-1]);
            if (divisor == 0) FAIL("modulo by zero");
            int64_t dividend = integer_reading(a);
            set_int(a, int_remainder(dividend, divisor));
            --sp;
            NEXT();
        }
        CASE(OP_POWER) {
            ENSURE_DEPTH(2);
            Value& a = sp[-2];
            const Value& b = sp[-1];
            if (a.kind == Kind::Int && b.kind == Kind::Int && b.int_value >= 0)
                set_int(a, int_power(a.int_value, b.int_value));
            else
                set_float(a, std::pow(a.as_double(), b.as_double()));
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
            const Value& top = sp[-1];
            bool falsy = top.kind == Kind::Bool ? !top.bool_value : !top.is_truthy();
            if (falsy) ip += distance;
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
                     frame_count == kFramesMax) &&
                    !may_enter(*function, arg_count))
                    FAIL_RECORDED();
                SAVE_IP();
                enter_frame(function, &callee);
                LOAD_FRAME();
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
            if (result != frame->slots) *frame->slots = std::move(*result);
            sp = frame->slots + 1;
            // The caller takes the result from the top: call_value keeps it,
            // run drops it.
            if (frame_count == base_frame_count) {
                stack_top = sp;
                return kOk;
            }
            LOAD_FRAME();
            NEXT();
        }
        CASE(OP_BUILD_ARRAY) {
            int count = READ_BYTE();
            ENSURE_DEPTH(count);
            if (count == 0) ENSURE_ROOM(1);
            Value* first = sp - count;
            *first = Value::make_array(
                std::vector<Value>(std::make_move_iterator(first), std::make_move_iterator(sp)));
            sp = first + 1;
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
            if (const Value* slot = direct_slot(*frame, ip - 1, sp[-2], sp[-1]))
                sp[-2] = *slot;
            else if (!index_into(sp[-2], sp[-1]))
                FAIL_RECORDED();
            --sp;
            NEXT();
        }
        CASE(OP_INDEX_SET) {
            ENSURE_DEPTH(3);
            if (Value* slot = direct_slot(*frame, ip - 1, sp[-3], sp[-2]))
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

}  // namespace quorvel
