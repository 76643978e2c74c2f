// The stack virtual machine that runs compiled functions: its fixed value
// stack and call frames, the globals table, the entry points, and call_value
// and call_back, through which native code and the built-ins call back into
// compiled code.
// Run-time errors never leave the VM as exceptions: they are recorded in the
// engine ("QV1002") and end the run with status 2.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "backends/chunk.h"
#include "frontend/diagnostic.h"
#include "frontend/token.h"
#include "runtime/value.h"

namespace quorvel {

struct Program;

// What an inclusive range value calls, as a constant of the compiled code: it takes start, end,
// start and end + 1 (see BytecodeCompiler::visit_range).
Value inclusive_range_function();

// A field access site of compiled code: the constant key it was last run
// with (a record the function's constants keep alive) and what the object map
// remembers for it. `key` is kDynamicKey once the site met a key that is no
// constant: such a site searches every time.
struct KeySite {
    const void* key = nullptr;
    FieldSite site;
};

// Thrown through a built-in when a function it called back failed: the
// callee's error is recorded already, and the call of the built-in ends the
// run with it. No std::exception, so no handler turns it into a second message.
struct CallbackFailure {};

struct CallFrame {
    // The running function, kept alive by the VM's cache of it for the whole run, so
    // that entering a frame touches no count.
    const CompiledFunction* function = nullptr;
    const uint8_t* ip = nullptr;
    Value* slots = nullptr;
    // The code that runs: the function's own or the VM's private form of it
    // (vm_internal_form.h), at the same offsets; and its highest opcode.
    const uint8_t* code = nullptr;
    uint8_t last_opcode = kLastOpCode;
    // The loop's jump table for that code (vm.cpp), one entry per byte.
    void* const* labels = nullptr;
    const Value* constants = nullptr;  // the function's constant pool
    // Resolved globals of this function's name constants, filled on first use.
    Value** global_cache = nullptr;
    // One per byte of its code.
    KeySite* field_sites = nullptr;

    // The function's own code, from which some fused instructions read their shape; not
    // kept in the frame, which a call fills.
    const uint8_t* compiled() const { return function->chunk.code.data(); }
};

class VM {
public:
    // Deep enough for ordinary recursion, small enough to live inside the VM.
    static constexpr size_t kFramesMax = 256;
    // Values on the stack at once, across every frame.
    static constexpr size_t kStackMax = 4096;

    // Status codes of run, execute and run_interpreter.
    static constexpr int kOk = 0;
    static constexpr int kCompileError = 1;
    static constexpr int kRuntimeError = 2;

    // The message of a failed allocation, as the tree-walker reports it.
    static constexpr const char* kOutOfMemory = "out of memory";

    explicit VM(DiagnosticEngine& engine);
    ~VM();
    VM(const VM&) = delete;
    VM& operator=(const VM&) = delete;

    void reset_stack();
    // False, after recording "stack overflow", when the stack is full.
    bool push(Value value);
    // False, after recording "stack overflow", when fewer than `count` slots are free.
    bool has_room(size_t count);
    // Nil, after recording "stack underflow", when the stack is empty.
    Value pop();
    Value peek(int distance) const;
    void runtime_error(const std::string& message);
    void define_global(const std::string& name, Value value);
    void define_native(const std::string& name, int arity, NativeFn callable);
    void define_builtin(const char* name, NativeFn callable);
    void init_builtins();

    int run(std::shared_ptr<CompiledFunction> function);
    int run_interpreter(uint64_t base_frame_count);
    int execute(const Program& program);
    Value call_value(const Value& callee, const std::vector<Value>& args) {
        return call_function(callee, args, false);
    }
    // As call_value for a built-in that calls back: a call that fails throws
    // CallbackFailure, so the built-in stops at the failing element.
    Value call_back(const Value& callee, const std::vector<Value>& args) {
        return call_function(callee, args, true);
    }

    // Whether functions run in their private form with fused instructions (vm_internal_form.h);
    // off, every instruction runs as compiled. Set before the first run; QUORVEL_VM_FUSION=off
    // gives its default.
    void set_fusion(bool on) { fusion_ = on; }
    bool fusion() const { return fusion_; }

    DiagnosticEngine& engine;
    CallFrame frames[kFramesMax];
    uint64_t frame_count = 0;
    Value stack[kStackMax];
    Value* stack_top = stack;
    std::unordered_map<std::string, Value> globals;

private:
    bool fusion_;
    struct GlobalCache {
        std::shared_ptr<CompiledFunction> function;  // pins the key's address
        std::vector<Value*> slots;                   // one per constant of its chunk
        std::vector<KeySite> fields;                 // one per byte of its code
        std::vector<uint8_t> form;                   // the private form; empty when none
        CallFrame entry;  // a frame of this function, all but its ip and slots
    };

    Value call_function(const Value& callee, const std::vector<Value>& args, bool failure_throws);
    bool call_native(const NativeFunctionObject& native, int arg_count);
    // The slow paths of the instruction loop (vm_slow_paths.cpp). Those that
    // may fail record the error and return false.
    static int64_t integer_reading(const Value& v) {
        return v.kind == Value::Kind::Int ? static_cast<int64_t>(v.int_value) : 0;
    }
    bool add_non_numbers(Value& a, const Value& b, const uint8_t* ip, const CallFrame& frame,
                         Value* slots);
    bool divide_into(Value& a, const Value& b);
    // The remainder of the integer readings of a by b, into a; false for a zero divisor.
    [[gnu::always_inline]] static inline bool remainder_into(Value& a, const Value& b);
    // Checks the argument count and the frame limit before a compiled call.
    bool may_enter(const CompiledFunction& function, int arg_count);
    // The literals: an Array of the values in [first, end), an Object of their key/value
    // pairs, into *first.
    static void build_array(Value* first, Value* end);
    static void build_object(Value* first, Value* end);
    bool index_into(Value& container, const Value& index);
    bool store_index(Value& container, const Value& index, const Value& value);
    // A compound assignment to the element or member that the container and
    // index from `operands` on name, with the value above them; the stored
    // value replaces the container.
    bool compound_into(Value* operands, TokenType op);
    // The sequence and its start, end and step, from `operands` on.
    bool slice_into(Value* operands);
    static void print_values(const Value* top, int count);
    // The next item of a for-in loop whose iterable, bound and position are
    // the three values from `state` on, into `item`; false when the loop is done.
    static bool next_item(Value* state, Value& item);
    bool call_non_compiled(Value& callee, int arg_count);
    // Runs the call of `len`, `push`, `append` or `sqrt` (by their records) with its
    // callee and arguments on the top of the stack, as the built-in would,
    // without an argument vector; false, with nothing done, for any other call.
    bool run_intrinsic(const NativeFunctionObject& native, int arg_count);
    // What `len` or `sqrt` (by their records) gives for one argument they take, into
    // `result`; false, with nothing done, for any other call.
    bool intrinsic_of_one(const NativeFunctionObject& native, const Value& argument, Value& result);
    // Finds a global by name and keeps its address in the cache slot.
    Value* resolve_global(Value** cache_slot, const Value& name);
    inline void enter_frame(const std::shared_ptr<CompiledFunction>& function, Value* slots);
    // Makes `frame` run the function from its start with the given slots.
    [[gnu::always_inline]] inline void fill_frame(CallFrame& frame,
                                                  const std::shared_ptr<CompiledFunction>& function,
                                                  Value* slots);
    // The function's cache, from the recent ones without a search when it ran lately.
    [[gnu::always_inline]] inline GlobalCache& cache_of(
        const std::shared_ptr<CompiledFunction>& function);
    using RecentCache = std::pair<const CompiledFunction*, GlobalCache*>;
    GlobalCache& cache_from_table(const std::shared_ptr<CompiledFunction>& function,
                                  RecentCache& recent);
    // The field of an Object under a String key for the instruction at `at`;
    // null when the key is absent.
    [[gnu::always_inline]] inline Value* field_of(CallFrame& frame, const uint8_t* at,
                                                  const Value& object, const Value& key);
    // The element or field that indexing reads or stores, for an Array with an
    // Int in range and an Object with a String; null for every other case,
    // which the slow paths take.
    [[gnu::always_inline]] inline Value* direct_slot(CallFrame& frame, const uint8_t* at,
                                                     const Value& container, const Value& index);
    // The operand of a fused instruction that opens at `at` in the frame's compiled
    // code (a local, a constant, or an element or field that direct_slot finds), `at`
    // moved past it; null when indexing would take a slow path.
    [[gnu::always_inline]] inline const Value* operand_at(CallFrame& frame, Value* slots,
                                                          const uint8_t*& at);
    // The value that opens at `at`, its operand or the two operands' result in
    // `scratch`, `at` moved past it; null for a slow path or arithmetic that is not of numbers.
    [[gnu::always_inline]] inline const Value* value_at(CallFrame& frame, Value* slots,
                                                        const uint8_t*& at, Value& scratch);
    Value* uncached_field(KeySite& entry, const CallFrame& frame, const Value& object,
                          const Value& key);
    // Before each instruction in a QUORVEL_VM_TRACE build: the stack, then the instruction.
    void trace_instruction(const CallFrame& frame, const uint8_t* ip, const Value* sp) const;

    // Bindings never leave `globals`, so pointers to them stay valid.
    std::unordered_map<const CompiledFunction*, GlobalCache> global_cache_;
    // The caches of the functions called last, by address, in front of the
    // table: a call finds its function's cache without a table look-up. Entries point
    // into the table's nodes, which never move.
    // Sets of two ways, so that two functions whose addresses meet in one set (a
    // caller and its callee, say) do not push each other out on every call.
    static constexpr unsigned kRecentSetBits = 5;
    using RecentWays = std::array<RecentCache, 2>;
    std::array<RecentWays, size_t{1} << kRecentSetBits> recent_caches_{};
    // Argument vectors of the native calls in progress, one per nesting level;
    // a deque, so that a nested call's growth leaves outer vectors in place.
    std::deque<std::vector<Value>> native_args_;
    size_t native_depth_ = 0;
    // The records of the built-ins that run_intrinsic runs; a script that
    // rebinds their names calls its own values instead.
    const NativeFunctionObject* len_builtin_ = nullptr;
    const NativeFunctionObject* push_builtin_ = nullptr;
    const NativeFunctionObject* append_builtin_ = nullptr;
    const NativeFunctionObject* sqrt_builtin_ = nullptr;
};

}  // namespace quorvel
