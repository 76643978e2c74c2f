// The VM's own state on hand-made bytecode: the stack's two ends, unknown
// opcodes, PRINT and DUP, and how errors are recorded.
#include <gtest/gtest.h>

#include <memory>

#include "backends/vm.h"

namespace quorvel {
namespace {

// Each test assembles bytecode by hand, runs it or drives the stack directly, and then inspects
// the VM's public state and the engine's diagnostics. No parser or compiler takes part, so operand
// bytes and constant indexes must agree by hand. Members are constructed in declaration order, so
// the engine exists before the VM built on it and outlives it.
class VMState : public ::testing::Test {
protected:
    SourceManager sources;
    DiagnosticEngine engine{sources, false};
    std::unique_ptr<VM> vm = std::make_unique<VM>(engine);

    static std::shared_ptr<CompiledFunction> function_of(std::initializer_list<uint8_t> code,
                                                         std::vector<Value> constants = {}) {
        auto function = std::make_shared<CompiledFunction>();
        function->name = "<script>";
        for (uint8_t byte : code) function->chunk.write(byte, 1);
        for (Value& v : constants) function->chunk.add_constant(std::move(v));
        return function;
    }

    static uint8_t op(OpCode code) { return static_cast<uint8_t>(code); }

    // Demands exactly one recorded error, so a test that provokes several must clear the engine in
    // between. The check for an empty list keeps front() valid, since a failed EXPECT does not
    // leave the function.
    std::string only_error() const {
        EXPECT_EQ(engine.error_count, 1u);
        if (engine.diagnostics.empty()) return "";
        const Diagnostic& d = engine.diagnostics.front();
        EXPECT_EQ(d.code, "QV1002");
        EXPECT_EQ(d.help, "");
        EXPECT_EQ(d.span.start.line, 1u);
        EXPECT_EQ(d.span.start.column, 1u);
        EXPECT_EQ(d.span.file, "");
        return d.message;
    }
};

TEST_F(VMState, FreshMachineHoldsTheBuiltinsAndAnEmptyStack) {
    // Adding or removing a builtin changes this count.
    EXPECT_EQ(vm->globals.size(), 32u);
    for (const char* name : {"print", "len", "range", "map", "reduce", "clock", "float"})
        EXPECT_EQ(vm->globals.at(name).kind, Value::Kind::NativeFunction) << name;
    EXPECT_EQ(vm->run(function_of({op(OpCode::OP_NIL), op(OpCode::OP_RETURN)})), VM::kOk);
    EXPECT_EQ(vm->stack_top, vm->stack);
    EXPECT_EQ(vm->frame_count, 0u);
    EXPECT_EQ(engine.error_count, 0u);
}

TEST_F(VMState, PushRefusesTheValueAfterTheLastSlot) {
    for (size_t i = 0; i < VM::kStackMax; ++i) ASSERT_TRUE(vm->push(Value::make_int(1)));
    EXPECT_FALSE(vm->push(Value::make_int(2)));
    EXPECT_EQ(vm->stack_top, vm->stack + VM::kStackMax);
    // Still 1, so the refused 2 did not overwrite the last slot.
    EXPECT_EQ(vm->stack[VM::kStackMax - 1].int_value, 1);
    EXPECT_EQ(only_error(), "stack overflow");
}

TEST_F(VMState, PopOfAnEmptyStackGivesNil) {
    EXPECT_EQ(vm->pop().kind, Value::Kind::Nil);
    EXPECT_EQ(only_error(), "stack underflow");
    vm->push(Value::make_int(4));
    EXPECT_EQ(vm->peek(0).int_value, 4);
    EXPECT_EQ(vm->pop().int_value, 4);
    EXPECT_EQ(vm->stack[0].int_value, 4);  // the slot keeps its value
}

TEST_F(VMState, TheRunEndsAtTheValueAfterTheLastSlot) {
    // NIL, LOOP back over it: the function's own slot and 4095 nils fill the stack.
    auto function = function_of({op(OpCode::OP_NIL), op(OpCode::OP_LOOP), 0, 4});
    // LOOP's operand 0, 4 is a distance of 4 counted from the byte after it: from offset 4 back to
    // offset 0, the NIL.
    EXPECT_EQ(vm->run(function), VM::kRuntimeError);
    EXPECT_EQ(only_error(), "stack overflow");
    EXPECT_EQ(vm->stack_top, vm->stack + VM::kStackMax);
}

TEST_F(VMState, ClosureAndBytesAboveTheSetAreRefused) {
    for (uint8_t byte : {uint8_t{29}, uint8_t{40}, uint8_t{255}}) {
        // The same VM and engine serve all three bytes; without this the second pass would count
        // two errors.
        engine.clear();
        EXPECT_EQ(vm->run(function_of({byte})), VM::kRuntimeError);
        EXPECT_EQ(only_error(), "unknown bytecode opcode: " + std::to_string(byte));
    }
}

TEST_F(VMState, PopInstructionOnAnEmptyFrameUnderflows) {
    // The function's own slot is still on the stack, so the first POP takes that and the second
    // finds nothing.
    auto function = function_of({op(OpCode::OP_POP), op(OpCode::OP_POP), op(OpCode::OP_RETURN)});
    EXPECT_EQ(vm->run(function), VM::kRuntimeError);
    EXPECT_EQ(only_error(), "stack underflow");
}

TEST_F(VMState, PrintWritesTheTopValueFirst) {
    // PRINT 3 takes x, 2 and 1 and leaves nil; PRINT 0 writes nothing, not even a newline, but
    // also leaves nil. BUILD_ARRAY 2 gathers those two nils, and DUP supplies the second copy for
    // PRINT 2.
    auto function = function_of({op(OpCode::OP_CONSTANT), 0, op(OpCode::OP_CONSTANT), 1,
                                 op(OpCode::OP_CONSTANT), 2, op(OpCode::OP_PRINT), 3,
                                 op(OpCode::OP_PRINT), 0, op(OpCode::OP_BUILD_ARRAY), 2,
                                 op(OpCode::OP_DUP), op(OpCode::OP_PRINT), 2, op(OpCode::OP_RETURN)},
                                {Value::make_int(1), Value::make_int(2), Value::make_string("x")});
    testing::internal::CaptureStdout();
    EXPECT_EQ(vm->run(function), VM::kOk);
    // Pushes out what the stream still buffers before the capture is read.
    std::cout.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x 2 1\n[nil, nil] [nil, nil]\n");
    EXPECT_EQ(engine.error_count, 0u);
}

TEST_F(VMState, GlobalsSurviveFromOneRunToTheNext) {
    auto define = function_of({op(OpCode::OP_CONSTANT), 0, op(OpCode::OP_DEFINE_GLOBAL), 1,
                               op(OpCode::OP_NIL), op(OpCode::OP_RETURN)},
                              {Value::make_int(7), Value::make_string("x")});
    // Each function has its own constant table: the name is constant 1 in define but 0 here. Only
    // the name links the two runs.
    auto read = function_of({op(OpCode::OP_GET_GLOBAL), 0, op(OpCode::OP_RETURN)},
                            {Value::make_string("x")});
    EXPECT_EQ(vm->run(define), VM::kOk);
    // An undefined name would be a run-time error, so kOk shows that x was found.
    EXPECT_EQ(vm->run(read), VM::kOk);
    EXPECT_EQ(vm->globals.at("x").int_value, 7);
    EXPECT_EQ(engine.error_count, 0u);
}

}  // namespace
}  // namespace quorvel
