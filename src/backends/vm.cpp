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
#include <limits>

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

// `x = x + y` (and `x += y`) stores the sum straight back into x. When the
// variable the next instruction stores into holds the same record as the left
// operand, it lets go of it first, so that the String or Array may be extended
// in place instead of copied: nothing runs between the addition and the store.
inline void release_store_target(const Value& left, const uint8_t* ip, const CallFrame& frame,
                                 Value* slots) {
    if (left.is_unshared()) return;
    Value* target = nullptr;
    if (static_cast<OpCode>(ip[0]) == OpCode::OP_SET_LOCAL)
        target = &slots[ip[1]];
    else if (static_cast<OpCode>(ip[0]) == OpCode::OP_SET_GLOBAL && frame.global_cache)
        target = frame.global_cache[ip[1]];
    if (target && target->shares_record_with(left)) *target = Value();
}

inline int64_t integer_reading(const Value& v) {
    return v.kind == Kind::Int ? v.int_value : 0;
}

// Position after counting a negative index from the end; -1 when outside.
inline int64_t element_position(int64_t index, size_t length) {
    int64_t position = index < 0 ? wrap_add(index, static_cast<int64_t>(length)) : index;
    return position >= 0 && static_cast<uint64_t>(position) < length ? position : -1;
}

// Visits start, start + step, ... while before `end` in the step's direction,
// stopping before a position would leave the 64-bit range.
template <typename Visit>
void for_each_slice_position(int64_t start, int64_t end, int64_t step, Visit visit) {
    for (int64_t i = start; step > 0 ? i < end : i > end; i += step) {
        visit(i);
        if (step > 0 ? i > std::numeric_limits<int64_t>::max() - step
                     : i < std::numeric_limits<int64_t>::min() - step)
            break;
    }
}

inline SourceSpan fixed_span() {
    return SourceSpan{{1, 1, 0}, {1, 1, 0}, ""};
}

// Clamps a slice bound: negative counts from the end, then into 0..length.
inline int64_t clamp_bound(int64_t bound, int64_t length) {
    if (bound < 0) bound += length;
    if (bound < 0) bound = 0;
    return bound > length ? length : bound;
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
    push(Value::make_compiled_function(function));
    frames[0].function = std::move(function);
    frames[0].ip = frames[0].function->chunk.code.data();
    frames[0].slots = stack;
    frames[0].global_cache = nullptr;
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
}

Value** VM::global_cache_for(const std::shared_ptr<CompiledFunction>& function) {
    auto [it, inserted] = global_cache_.try_emplace(function.get());
    if (inserted) {
        it->second.function = function;
        it->second.slots.assign(function->chunk.constants.size(), nullptr);
    }
    return it->second.slots.data();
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

int VM::run_interpreter(uint64_t base_frame_count) {
    CallFrame* frame = &frames[frame_count - 1];
    const uint8_t* ip = frame->ip;
    Value* slots = frame->slots;
    const Value* constants = frame->function->chunk.constants.data();
    Value* const stack_end = stack + kStackMax;
    // The stack top lives in a register; it is written back wherever code
    // outside the loop may look at it (native calls, errors, the return).
    Value* sp = stack_top;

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
#define ENSURE_ROOM(n) \
    if (stack_end - sp < (n)) FAIL("stack overflow")
#define ENSURE_DEPTH(n) \
    if (sp - stack < (n)) FAIL("stack underflow")
#ifdef QUORVEL_VM_TRACE
#define TRACE() trace_instruction(*frame, ip, sp)
#else
#define TRACE() ((void)0)
#endif

    // Dispatch: with GCC or Clang each instruction jumps straight to the next
    // one's code through a table of label addresses (one indirect branch per
    // instruction, which predicts far better than one shared switch); other
    // compilers get the same loop as a switch.
    uint8_t instruction;
#if defined(__GNUC__)
#define QUORVEL_LABEL_ADDRESS(name) &&op_##name,
    static void* const kLabels[] = {QUORVEL_OPCODES(QUORVEL_LABEL_ADDRESS)};
#undef QUORVEL_LABEL_ADDRESS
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
            Value& local = slots[READ_BYTE()];
            if (static_cast<OpCode>(*ip) == OpCode::OP_POP) {
                local = std::move(sp[-1]);
                --sp;
                ++ip;
            } else {
                local = sp[-1];
            }
            NEXT();
        }
        CASE(OP_GET_GLOBAL) {
            uint8_t index = READ_BYTE();
            if (!frame->global_cache) frame->global_cache = global_cache_for(frame->function);
            Value* global = frame->global_cache[index];
            if (!global) {
                auto it = globals.find(constants[index].string_value());
                if (it == globals.end())
                    FAIL("undefined variable '" + constants[index].string_value() + "'");
                global = frame->global_cache[index] = &it->second;
            }
            ENSURE_ROOM(1);
            *sp++ = *global;
            NEXT();
        }
        CASE(OP_SET_GLOBAL) {
            uint8_t index = READ_BYTE();
            if (!frame->global_cache) frame->global_cache = global_cache_for(frame->function);
            Value* global = frame->global_cache[index];
            if (!global)
                global = frame->global_cache[index] = &globals[constants[index].string_value()];
            ENSURE_DEPTH(1);
            // An assignment statement pops the value at once: it may move.
            if (static_cast<OpCode>(*ip) == OpCode::OP_POP) {
                *global = std::move(sp[-1]);
                --sp;
                ++ip;
            } else {
                *global = sp[-1];
            }
            NEXT();
        }
        CASE(OP_DEFINE_GLOBAL) {
            uint8_t index = READ_BYTE();
            ENSURE_DEPTH(1);
            --sp;
            globals[constants[index].string_value()] = *sp;
            NEXT();
        }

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
        CASE(OP_EQUAL) {
            COMPARE(a == b, ==);
        }
        CASE(OP_NOT_EQUAL) {
            COMPARE(!(a == b), !=);
        }
        CASE(OP_GREATER) {
            COMPARE(a > b, >);
        }
        CASE(OP_GREATER_EQUAL) {
            COMPARE(a >= b, >=);
        }
        CASE(OP_LESS) {
            COMPARE(a < b, <);
        }
        CASE(OP_LESS_EQUAL) {
            COMPARE(a <= b, <=);
        }
#undef COMPARE

        CASE(OP_ADD) {
            ENSURE_DEPTH(2);
            Value& a = sp[-2];
            const Value& b = sp[-1];
            if (a.kind == Kind::Int && b.kind == Kind::Int) {
                a.int_value = wrap_add(a.int_value, b.int_value);
            } else if (a.is_number() && b.is_number()) {
                set_float(a, a.as_double() + b.as_double());
            } else if (a.kind == Kind::String && b.kind == Kind::String) {
                release_store_target(a, ip, *frame, slots);
                a.mutable_string() += b.string_value();
            } else if (a.kind == Kind::String || b.kind == Kind::String) {
                a = Value::make_string(a.to_string() + b.to_string());
            } else if (a.kind == Kind::Array && b.kind == Kind::Array) {
                release_store_target(a, ip, *frame, slots);
                if (a.is_unshared() && a.array_value() && b.array_value()) {
                    // Nobody else can see the left array: it may grow in place.
                    ValueArray& left = *a.array_value();
                    const ValueArray& right = *b.array_value();
                    left.insert(left.end(), right.begin(), right.end());
                    --sp;
                    NEXT();
                }
                std::vector<Value> joined;
                for (const Value* side : std::initializer_list<const Value*>{&a, &b})
                    if (side->array_value())
                        joined.insert(joined.end(), side->array_value()->begin(),
                                      side->array_value()->end());
                a = Value::make_array(std::move(joined));
            } else {
                FAIL("operands must be numbers, strings, or arrays");
            }
            --sp;
            NEXT();
        }
        CASE(OP_SUBTRACT) {
            ENSURE_DEPTH(2);
            Value& a = sp[-2];
            const Value& b = sp[-1];
            if (a.kind == Kind::Int && b.kind == Kind::Int)
                a.int_value = wrap_sub(a.int_value, b.int_value);
            else if (a.is_number() && b.is_number())
                set_float(a, a.as_double() - b.as_double());
            else
                FAIL("operands must be numbers for '-'");
            --sp;
            NEXT();
        }
        CASE(OP_MULTIPLY) {
            ENSURE_DEPTH(2);
            Value& a = sp[-2];
            const Value& b = sp[-1];
            if (a.kind == Kind::Int && b.kind == Kind::Int)
                a.int_value = wrap_mul(a.int_value, b.int_value);
            else if (a.is_number() && b.is_number())
                set_float(a, a.as_double() * b.as_double());
            else
                FAIL("operands must be numbers for '*'");
            --sp;
            NEXT();
        }
        CASE(OP_DIVIDE) {
            ENSURE_DEPTH(2);
            Value& a = sp[-2];
            const Value& b = sp[-1];
            double divisor = b.as_double();
            if (divisor == 0.0) FAIL("division by zero");
            if (a.kind == Kind::Int && b.kind == Kind::Int) {
                if (std::optional<int64_t> q = exact_int_quotient(a.int_value, b.int_value)) {
                    a.int_value = *q;
                    --sp;
                    NEXT();
                }
            }
            set_float(a, a.as_double() / divisor);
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
                a.int_value = int_power(a.int_value, b.int_value);
            else
                set_float(a, std::pow(a.as_double(), b.as_double()));
            --sp;
            NEXT();
        }
        CASE(OP_NEGATE) {
            ENSURE_DEPTH(1);
            Value& x = sp[-1];
            if (x.kind == Kind::Int)
                x.int_value = wrap_neg(x.int_value);
            else if (x.kind == Kind::Float)
                x.float_value = -x.float_value;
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
                if (function->arity != static_cast<uint64_t>(arg_count))
                    FAIL("expected " + std::to_string(function->arity) + " arguments but got " +
                         std::to_string(arg_count));
                if (frame_count == kFramesMax) FAIL("call stack overflow");
                SAVE_IP();
                enter_frame(function, &callee);
                LOAD_FRAME();
                NEXT();
            }
            if (callee.kind == Kind::NativeFunction && callee.native_function_value()) {
                SAVE_IP();
                stack_top = sp;
                {
                    // The callee's slot is overwritten by the result: hold the record.
                    const Value holder = callee;
                    if (!call_native(*holder.native_function_value(), arg_count))
                        return kRuntimeError;
                }
                sp = stack_top;
                NEXT();
            }
            FAIL("can only call functions, got " + callee.type_name());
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
            {
                // In source order, keeping the first of two equal keys.
                ValueMap entries;
                for (Value* pair = first; pair < sp; pair += 2) {
                    std::string key = pair[0].kind == Kind::String ? pair[0].string_value() : "";
                    entries.try_emplace(std::move(key), std::move(pair[1]));
                }
                *first = Value::make_object(std::move(entries));
            }
            sp = first + 1;
            NEXT();
        }
        CASE(OP_INDEX_GET) {
            ENSURE_DEPTH(2);
            Value& container = sp[-2];
            const Value& index = sp[-1];
            if (container.kind == Kind::Array) {
                int64_t i = integer_reading(index);
                size_t length = container.array_value() ? container.array_value()->size() : 0;
                int64_t position = element_position(i, length);
                if (position < 0) FAIL("array index out of bounds: " + std::to_string(i));
                Value element = (*container.array_value())[position];
                container = std::move(element);
            } else if (container.kind == Kind::String) {
                int64_t position =
                    element_position(integer_reading(index), container.string_value().size());
                if (position < 0) FAIL("string index out of bounds");
                container = Value::make_string(std::string(1, container.string_value()[position]));
            } else if (container.kind == Kind::Object) {
                Value found;
                if (container.object_value()) {
                    const auto& map = *container.object_value();
                    if (index.kind == Kind::Int) {
                        if (index.int_value >= 0 &&
                            static_cast<uint64_t>(index.int_value) < map.size())
                            found =
                                Value::make_string(std::next(map.begin(), index.int_value)->first);
                    } else {
                        auto it = map.find(index.string_value());  // "" unless a String
                        if (it != map.end()) found = it->second;
                    }
                }
                container = std::move(found);
            } else {
                FAIL("cannot index into " + container.type_name());
            }
            --sp;
            NEXT();
        }
        CASE(OP_INDEX_SET) {
            ENSURE_DEPTH(3);
            Value& container = sp[-3];
            const Value& index = sp[-2];
            Value& value = sp[-1];
            if (container.kind == Kind::Array && container.array_value()) {
                int64_t position =
                    element_position(integer_reading(index), container.array_value()->size());
                if (position < 0) FAIL("array index out of bounds on assign");
                (*container.array_value())[position] = value;
            } else if (container.kind == Kind::Object && container.object_value()) {
                // A key that is not a String reads as "" (its string_value()), without a copy.
                (*container.object_value())[index.string_value()] = value;
            } else {
                FAIL("cannot set index on " + container.type_name());
            }
            container = std::move(value);
            sp -= 2;
            NEXT();
        }
        CASE(OP_SLICE) {
            ENSURE_DEPTH(4);
            Value& sequence = sp[-4];
            const Value& start_value = sp[-3];
            const Value& end_value = sp[-2];
            const Value& step_value = sp[-1];
            bool is_array = sequence.kind == Kind::Array;
            if (!is_array && sequence.kind != Kind::String)
                FAIL("slicing requires list or string, got " + sequence.type_name());
            int64_t length = static_cast<int64_t>(
                is_array ? (sequence.array_value() ? sequence.array_value()->size() : 0)
                         : sequence.string_value().size());
            int64_t start = 0, end = length, step = 1;
            if (start_value.kind != Kind::Nil) {
                if (start_value.kind != Kind::Int) FAIL("slice start must be integer");
                start = clamp_bound(start_value.int_value, length);
            }
            if (end_value.kind != Kind::Nil) {
                if (end_value.kind != Kind::Int) FAIL("slice end must be integer");
                end = clamp_bound(end_value.int_value, length);
            }
            if (step_value.kind != Kind::Nil) {
                if (step_value.kind != Kind::Int) FAIL("slice step must be integer");
                step = step_value.int_value;
                if (step == 0) FAIL("slice step cannot be zero");
            }
            // A negative step never reads position `length`, one past the end.
            if (step < 0 && start >= length) start = length - 1;
            if (is_array) {
                std::vector<Value> picked;
                if (sequence.array_value()) {
                    const auto& elements = *sequence.array_value();
                    for_each_slice_position(start, end, step,
                                            [&](int64_t i) { picked.push_back(elements[i]); });
                }
                sequence = Value::make_array(std::move(picked));
            } else {
                std::string picked;
                const std::string& text = sequence.string_value();
                for_each_slice_position(start, end, step,
                                        [&](int64_t i) { picked.push_back(text[i]); });
                sequence = Value::make_string(std::move(picked));
            }
            sp -= 3;
            NEXT();
        }
        CASE(OP_PRINT) {
            int count = READ_BYTE();
            ENSURE_DEPTH(count);
            if (count == 0) ENSURE_ROOM(1);
            for (int i = 1; i <= count; ++i) {
                std::cout << sp[-i].to_string();
                std::cout << (i == count ? "\n" : " ");
            }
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

#undef READ_BYTE
#undef READ_SHORT
#undef SAVE_IP
#undef LOAD_FRAME
#undef FAIL
#undef ENSURE_ROOM
#undef ENSURE_DEPTH
#undef CASE
#undef DEFAULT_CASE
#undef NEXT
#undef DISPATCH_LOOP
#undef TRACE
}

}  // namespace quorvel
