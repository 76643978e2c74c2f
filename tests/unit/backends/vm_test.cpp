// The VM running compiled programs: the results of its instructions at their
// edges, every run-time error message, call_value's outcomes, callbacks, and
// running out of memory.
#include <unistd.h>

#include <new>

#include "backend_test_support.h"

namespace quorvel {
namespace {

using testing_support::run_vm;
using testing_support::Source;

struct Case {
    const char* source;
    const char* expected;
};

constexpr const char* kMinInt = "(-9223372036854775807 - 1)";

std::string with_min(const std::string& text) {
    std::string out = text;
    for (size_t at; (at = out.find("MIN")) != std::string::npos;) out.replace(at, 3, kMinInt);
    return out;
}

TEST(VMInstructions, ResultsAtTheEdges) {
    const Case cases[] = {
        // division and modulo
        {"print(6 / 3, typeof(6 / 3), 7 / 2, \"a\" / 2)", "2 Int 3.5 0.0\n"},
        {"print(-7 % 3, 7 % -3, 7.5 % 2)", "-1 1 0\n"},
        {"print(MIN / -1 == MIN, MIN % -1, -MIN == MIN)", "true 0 true\n"},
        {"print(9223372036854775807 + 1 == MIN)", "true\n"},
        // power
        {"print(2 ** 10, 2 ** 0, 2 ** -1, 2 ** 64, 2.0 ** 3, \"a\" ** 2)",
         "1024 1 0.5 0 8.0 0.0\n"},
        {"print(3 ** 1000000000000)", "8078920949372764161\n"},  // found quickly, wrapped
        // addition and its string and array forms
        {"print(1 + \"a\", \"a\" + nil, nil + \"a\", 1.5 + \"x\", [1] + \"x\")",
         "1a anil nila 1.5x [1]x\n"},
        {"let a = [1]\nlet b = [2, 3]\nprint(a + b, a, b)", "[1, 2, 3] [1] [2, 3]\n"},
        {"print(1 + 2.5, 2.5 - 1, 2 * 1.5, 3 - 5)", "3.5 1.5 3.0 -2\n"},
        // comparisons
        {"print(1 < 2.5, \"a\" < \"b\", 1 < \"a\", 1 == 1.0, 1 > \"a\", nil >= nil)",
         "true true false true true true\n"},
        {"print(9007199254740993 > 9007199254740992, 9007199254740992 < 9007199254740993)",
         "true true\n"},
        // negation and not
        {"print(-2.5, not 0, !\"\", not [1])", "-2.5 true true false\n"},
        // logical operators give the deciding operand
        {"print(0 and 1, nil or \"x\", 2 && 3, 0 || 4)", "0 x 3 4\n"},
        // indexing
        {"let a = [1, 2, 3]\nprint(a[-1], \"abc\"[1], \"abc\"[-3])", "3 b a\n"},
        {"let o = {b: 1, a: 2}\nprint(o[0], o[1], o[2], o[\"a\"], o.zz, o[nil])",
         "a b nil 2 nil nil\n"},
        {"let a = [1, 2, 3]\nprint(a[-1] = 9, a)", "9 [1, 2, 9]\n"},
        {"let o = {}\no[0] = 5\no.k = 6\nprint(o)", "{\"\": 5, \"k\": 6}\n"},
        {"let a = [1, 2]\nlet b = a\nb[0] = 7\nprint(a)", "[7, 2]\n"},
        // compound assignment to elements evaluates target and index once
        {"let a = [1, 2]\na[0] += 4\na[-1] -= 5\nprint(a)", "[5, -3]\n"},
        {"let log = []\nfn idx() { push(log, 1)\n return 0 }\nlet a = [10]\na[idx()] -= "
         "3\nprint(a, len(log))",
         "[7] 1\n"},
        {"let o = {n: 1}\no.n += 1\no.m = o.n * 10\nprint(o)", "{\"m\": 20, \"n\": 2}\n"},
        // slicing
        {"let a = [0, 1, 2, 3, 4]\nprint(a[1:4], a[-2:], a[0:5:2], a[4:0:-1], a[::-1])",
         "[1, 2, 3] [3, 4] [0, 2, 4] [4, 3, 2, 1] []\n"},
        {"let a = [0, 1, 2, 3, 4]\nprint(a[9:0:-1], a[5:0:-2], a[5::-1], a[-9:2], a[3:1])",
         "[4, 3, 2, 1] [4, 2] [] [0, 1] []\n"},
        {"print(\"hello\"[1:3], \"hello\"[9:0:-1], \"\"[::-1], \"abc\"[::9223372036854775807])",
         "el olle  a\n"},
        // objects keep the first of two equal keys
        {"print({a: 1, a: 2}, {})", "{\"a\": 1} {}\n"},
        // globals
        {"y = 5\nprint(y)\nlet len = 3\nprint(len)", "5\n3\n"},
        {"let x = 1\nlet x = 2\nprint(x)", "2\n"},
        // functions, recursion, lambdas and pipes
        {"fn fib(n) {\n if n < 2 { return n }\n return fib(n - 1) + fib(n - 2)\n}\nprint(fib(20))",
         "6765\n"},
        {"let twice = fn (x) => x * 2\nprint(twice(4), 3 |> twice, [1, 2] |> len)", "8 6 2\n"},
        {"fn add(a, b) => a + b\nprint(1 |> add(2))", "3\n"},
        {"{\n fn local(n) => n + 1\n print(local(1), typeof(local))\n}", "2 CompiledFunction\n"},
        {"fn f() { }\nprint(f(), f)", "nil <compiled fn f>\n"},
        // loops
        {"for i in 0..3 { print_raw(i) }\nfor i in 0..=3 { print_raw(i) }\nfor i in 3..0 { "
         "print_raw(i) }\nprint()",
         "0120123\n"},
        {"for c in \"ab\" { print_raw(c) }\nfor k in {b: 1, a: 2} { print_raw(k) }\nfor x in 5 { "
         "print_raw(x) }\nprint()",
         "abab\n"},
        {"let mut n = 0\nfor i in 0..5 {\n if i == 1 { continue }\n if i == 3 { break }\n n += "
         "i\n}\nprint(n)",
         "2\n"},
        {"for i in 0..3 { i = i + 1\n print_raw(i) }\nprint()", "123\n"},
        {"let r = 1..=3\nprint(r, 1..3, 3..)", "[1, 2, 3] [1, 2] []\n"},
        // a counting loop whose body assigns its variable, to an Int and to a Float: each pass
        // gets a fresh variable and the number of passes stays
        {"fn f() {\n let out = []\n for i in 0..6 {\n  if i % 3 == 0 { i = i + 1 }\n  push(out, "
         "i)\n }\n"
         " for i in 0..3 {\n  i = i + 0.5\n  push(out, i)\n }\n return out\n}\nprint(f())",
         "[1, 1, 2, 4, 4, 5, 0.5, 1.5, 2.5]\n"},
        {"fn f(a) {\n let i = 3\n let j = -1\n return [a[j], a[-3], a[i - 1]]\n}\nprint(f([1, 2, "
         "3]))",
         "[3, 1, 3]\n"},
        // len, push and append, also through another name and after their names are rebound
        {"fn f() {\n let a = []\n let p = push\n p(a, 1)\n append(a, 7)\n"
         " return [len(a), len(\"abc\"), len({x: 1}), len(p(a, "
         "2))]\n}\nprint(f())",
         "[2, 3, 1, 3]\n"},
        {"let push = fn (a, b) => 7\nfn len(x) => 42\nprint(push([], 1), len([]))", "7 42\n"},
        // a for-in loop over an Array walks the elements present when it starts, whatever the
        // body appends and whatever the global len is
        {"fn f() {\n let grow = [1]\n for g in grow {\n  if g < 5 { push(grow, g + 1) }\n }\n "
         "return grow\n}\n"
         "print(f())",
         "[1, 2]\n"},
        {"fn len(x) => 2\nfor x in [5, 6, 7, 8] { print_raw(x) }\nprint()", "5678\n"},
        // compound assignments to elements of locals, and sqrt through another name
        {"fn f() {\n let a = [1, 2]\n a[0] += 3\n a[-1] -= 5\n let s = sqrt\n"
         " return [a, sqrt(-1) == sqrt(-1), s(9)]\n}\nprint(f())",
         "[[4, -3], false, 3.0]\n"},
        // a return at the top level ends the program
        {"print(1)\nreturn 5\nprint(2)", "1\n"},
    };
    for (const Case& c : cases) {
        auto run = run_vm(with_min(c.source));
        EXPECT_EQ(run.status, VM::kOk) << c.source;
        EXPECT_EQ(run.out, c.expected) << c.source;
        EXPECT_TRUE(run.errors.empty()) << c.source << ": " << (run.errors.empty() ? "" : run.errors[0]);
    }
}

TEST(VMInstructions, EveryRunTimeErrorStopsTheRun) {
    const Case cases[] = {
        {"print(1)\nlet x = 7 / 0\nprint(2)", "division by zero"},
        {"7 / 0.0", "division by zero"},
        {"7 / nil", "division by zero"},
        {"7 % 0", "modulo by zero"},
        {"7 % 2.5", "modulo by zero"},
        {"1 + nil", "operands must be numbers, strings, or arrays"},
        {"[1] + 1", "operands must be numbers, strings, or arrays"},
        {"\"a\" - 1", "operands must be numbers for '-'"},
        {"\"ab\" * 2", "operands must be numbers for '*'"},
        {"-\"a\"", "operand must be a number for '-'"},
        {"nope", "undefined variable 'nope'"},
        {"let a = [1, 2, 3]\na[3]", "array index out of bounds: 3"},
        {"let a = [1, 2, 3]\na[-4]", "array index out of bounds: -4"},
        {"let a = [1, 2, 3]\na[-10]", "array index out of bounds: -10"},
        {"\"abc\"[3]", "string index out of bounds"},
        {"let n = 5\nn[0]", "cannot index into Int"},
        {"nil.x", "cannot index into Nil"},
        {"let a = [1, 2, 3]\na[3] = 1", "array index out of bounds on assign"},
        {"let s = \"ab\"\ns[0] = \"x\"", "cannot set index on String"},
        {"let n = 5\nn[1:2]", "slicing requires list or string, got Int"},
        {"[1][1.5:]", "slice start must be integer"},
        {"[1][:\"x\"]", "slice end must be integer"},
        {"[1][::nil == nil]", "slice step must be integer"},
        {"[1][::0]", "slice step cannot be zero"},
        {"fn f(a, b) => a\nf(1)", "expected 2 arguments but got 1"},
        {"let n = 5\nn(1)", "can only call functions, got Int"},
        {"\"f\"()", "can only call functions, got String"},
        {"len(1, 2)", "len takes 1 argument (got 2)"},
        {"push([])", "push takes 2 arguments (got 1): value is missing"},
        {"append([], 1, 2)", "append takes 2 arguments (got 3)"},
        {"clock(1)", "clock takes no arguments (got 1)"},
        {"assert(false)", "assertion failed"},
        {"assert()", "assert takes 1 to 2 arguments (got 0): condition is missing"},
        // len, push and sqrt refuse what they do not take, also where the VM answers them itself
        {"fn f() {\n return len(5)\n}\nf()",
         "len: value must be a String, an Array or an Object (got 5)"},
        {"fn f() {\n return push(3, 4)\n}\nf()", "push: array must be an Array (got 3)"},
        {"fn f() {\n return sqrt(\"x\")\n}\nf()", "sqrt: x must be a number (got String \"x\")"},
        {"assert(0, \"boom\")", "boom"},
        {"assert(0, 42)", "42"},
        {"range(0, 10000001)",
         "range() element count (10000001) exceeds maximum allowed limit (10,000,000)"},
        {"fn down(n) => down(n + 1)\ndown(0)", "call stack overflow"},
        {"fn a(n) => b(n + 1)\nfn b(n) => a(n + 1)\na(0)", "call stack overflow"},
        // the same inside functions, where one instruction may stand for several
        {"fn f(a) {\n let i = 3\n return a[i]\n}\nf([1, 2, 3])", "array index out of bounds: 3"},
        {"fn f(a) {\n let mut s = 0\n for i in 0..5 { s = s + a[i] }\n}\nf([1])",
         "array index out of bounds: 1"},
        {"fn f(a) {\n for i in 0..5 { a[i] = 0 }\n}\nf([1])",
         "array index out of bounds on assign"},
        {"fn f(a) {\n for i in 0..5 { a[i] = true }\n}\nf([1])",
         "array index out of bounds on assign"},
        {"fn f(x, y) {\n let z = x / y\n}\nf(1, 0)", "division by zero"},
        {"fn f(x, y) {\n let mut z = 0\n z = x % y\n}\nf(1, 0)", "modulo by zero"},
        {"fn f(x) {\n let mut z = 0\n z = x - 1\n}\nf(\"a\")", "operands must be numbers for '-'"},
        {"fn f(x) {\n let mut z = nil\n z = z + x\n}\nf(1)",
         "operands must be numbers, strings, or arrays"},
        {"fn f(p) => p.x\nf(nil)", "cannot index into Nil"},
        {"fn f(a) => a[0][1]\nf([5])", "cannot index into Int"},
        {"fn f(s) {\n s[0] = \"x\"\n}\nf(\"ab\")", "cannot set index on String"},
        {"fn f(a) {\n a[5] += 1\n}\nf([1])", "array index out of bounds on assignment"},
        {"sqrt(1, 2)", "sqrt takes 1 argument (got 2)"},
        // fields and elements stepped, updated and read in one instruction: each kind
        // that instruction does not take stops with the message of the general way
        {"fn f(o, x) {\n o.q -= x * 2\n}\nf({p: 1}, 1)",
         "undefined key 'q' in compound assignment"},
        {"fn f(o, x) {\n o.p /= x - x\n}\nf({p: 1}, 1)", "division by zero in '/='"},
        {"fn f(o, x) {\n o.p %= x\n}\nf({p: 1.5}, 1)",
         "operator '%' requires integers, got Float and Int"},
        {"fn f(o, x) {\n o.p -= x\n}\nf({p: \"s\"}, 1)", "invalid operands for '-='"},
        {"fn f(a, i) {\n a[i] += 0.5\n}\nf([1], 0)",
         "compound assignment unsupported on array element"},
        {"fn f(a, i) {\n a[i] *= 2\n}\nf([1], 0)",
         "compound assignment unsupported on array element"},
        {"fn f(a, i) {\n a[i] += a[1]\n}\nf([1], 0)", "array index out of bounds: 1"},
        {"fn f(o, d, m) {\n o.s = o.s - d * m\n}\nf({s: \"s\"}, 1, 2)",
         "operands must be numbers for '-'"},
        {"fn f(o, d) {\n o.s = o.s + d\n}\nf({}, 1)",
         "operands must be numbers, strings, or arrays"},
        {"fn f(a, i) {\n a[i] = a[i] + 1\n}\nf([1], 5)", "array index out of bounds: 5"},
        {"fn f(a, i) {\n a[i] = a[i] / (i - i)\n}\nf([1], 0)", "division by zero"},
        {"fn f(p, q) {\n let d = p.x - q.x\n}\nf({x: 1}, {})", "operands must be numbers for '-'"},
        {"fn f(p, q) {\n let d = p.x / q.x\n}\nf({x: 1}, {x: 0})", "division by zero"},
        {"fn f(p, k) {\n let d = k * p[2]\n}\nf([1], 2)", "array index out of bounds: 2"},
        {"fn f(p, k) {\n let d = 2 % p.x\n}\nf({x: 0}, 2)", "modulo by zero"},
    };
    for (const Case& c : cases) {
        auto run = run_vm(c.source);
        EXPECT_EQ(run.status, VM::kRuntimeError) << c.source;
        EXPECT_EQ(run.errors, std::vector<std::string>{c.expected}) << c.source;
    }
    // Output before the error stays; nothing after it runs.
    EXPECT_EQ(run_vm(cases[0].source).out, "1\n");
}

TEST(VMInstructions, FramesDeeperThanTheStackOverflowIt) {
    // 23 slots a frame: the stack fills before the 256 frames do.
    std::string locals;
    for (int i = 0; i < 21; ++i) locals += " let l" + std::to_string(i) + " = n\n";
    auto run = run_vm("fn deep(n) {\n" + locals + " return deep(n + 1)\n}\ndeep(0)");
    EXPECT_EQ(run.status, VM::kRuntimeError);
    EXPECT_EQ(run.errors, std::vector<std::string>{"stack overflow"});
}

TEST(VMInstructions, TheStackFillsAtWhicheverInstructionMeetsItsEnd) {
    // Frames of 17 to 40 slots: the last push falls on a different instruction
    // of the body each time, single or part of a longer sequence.
    for (int count = 15; count <= 38; ++count) {
        std::string locals;
        for (int i = 0; i < count; ++i)
            locals += " let l" + std::to_string(i) + (i % 3 ? " = n" : " = l + n") + "\n";
        auto run =
            run_vm("fn deep(n) {\n let l = n\n" + locals + " return deep(n + 1)\n}\ndeep(0)");
        EXPECT_EQ(run.status, VM::kRuntimeError) << count;
        EXPECT_EQ(run.errors, std::vector<std::string>{"stack overflow"}) << count;
    }
}

TEST(VMInstructions, CallDepthIsTwoHundredFiftySixFrames) {
    // The top level is frame 1, so 255 nested calls fit and the 256th does not.
    const char* text = "fn down(n) {\n if n == 0 { return 0 }\n return down(n - 1)\n}\nprint(down(%d))";
    char fits[200], over[200];
    std::snprintf(fits, sizeof fits, text, 254);
    std::snprintf(over, sizeof over, text, 255);
    EXPECT_EQ(run_vm(fits).out, "0\n");
    EXPECT_EQ(run_vm(over).errors, std::vector<std::string>{"call stack overflow"});
    // The same when two functions take turns in the frames.
    const char* turns =
        "fn a(n) {\n if n == 0 { return 0 }\n return b(n - 1)\n}\n"
        "fn b(n) {\n if n == 0 { return 1 }\n return a(n - 1)\n}\nprint(a(%d))";
    std::snprintf(fits, sizeof fits, turns, 254);
    std::snprintf(over, sizeof over, turns, 255);
    EXPECT_EQ(run_vm(fits).out, "0\n");
    EXPECT_EQ(run_vm(over).errors, std::vector<std::string>{"call stack overflow"});
}

TEST(VMInstructions, ExecuteRefusesWhenTheEngineHoldsAnError) {
    Source source("print(1)");
    source.engine.error("earlier", SourceSpan{});
    auto refusing = std::make_unique<VM>(source.engine);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(refusing->execute(*source.program), VM::kCompileError);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    Source clean("print(1)");
    auto vm = std::make_unique<VM>(clean.engine);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(vm->execute(*clean.program), VM::kOk);
    std::cout.flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "1\n");
}

TEST(VMInstructions, AFunctionOfAnEarlierRunIsCalledAfresh) {
    // The second run calls, from a loop, a function that the first run defined
    // and called at the same depth; the VM's caches of the first run are gone.
    Source first("fn twice(x) {\n let k = x * 2\n return k\n}\nprint(twice(1))");
    Source second("let mut s = 0\nfor i in 0..3 { s = s + twice(i) }\nprint(s, twice(0.5))");
    auto vm = std::make_unique<VM>(first.engine);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(vm->run(first.compile()), VM::kOk);
    EXPECT_EQ(vm->run(second.compile()), VM::kOk);
    std::cout.flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "2\n6 1.0\n");
    EXPECT_EQ(first.engine.error_count, 0u);
}

// call_value on functions that a program defined.
class CallValue : public ::testing::Test {
protected:
    void SetUp() override {
        source = std::make_unique<Source>(
            "fn inc(x) => x + 1\nfn pair(a, b) => a\nfn broken(x) => x / 0\n");
        vm = std::make_unique<VM>(source->engine);
        ASSERT_EQ(vm->run(source->compile()), VM::kOk);
    }

    Value global(const char* name) { return vm->globals.at(name); }

    void expect_unchanged(uint64_t frames, Value* top) {
        EXPECT_EQ(vm->frame_count, frames);
        EXPECT_EQ(vm->stack_top, top);
    }

    std::unique_ptr<Source> source;
    std::unique_ptr<VM> vm;
};

TEST_F(CallValue, CompiledFunctionReturnsItsResultAndRestoresTheStack) {
    Value* top = vm->stack_top;
    EXPECT_EQ(vm->call_value(global("inc"), {Value::make_int(4)}).int_value, 5);
    expect_unchanged(0, top);
    EXPECT_EQ(source->engine.error_count, 0u);
}

TEST_F(CallValue, ArityAndKindFailuresGiveNil) {
    Value result = vm->call_value(global("pair"), {Value::make_int(1)});
    EXPECT_EQ(result.kind, Value::Kind::Nil);
    Value native = vm->call_value(global("min"), {Value::make_int(1)});
    EXPECT_EQ(native.kind, Value::Kind::Nil);
    EXPECT_EQ(source->messages(),
              (std::vector<std::string>{"expected 2 arguments but got 1",
                                        "min takes 2 arguments (got 1): b is missing"}));
    EXPECT_EQ(vm->call_value(Value::make_int(3), {}).kind, Value::Kind::Nil);
    EXPECT_EQ(source->engine.error_count, 2u);
    testing::internal::CaptureStdout();
    vm->call_value(global("print"), {Value::make_int(1), Value::make_int(2), Value::make_int(3)});
    std::cout.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 2 3\n");
}

TEST_F(CallValue, AFailingCalleeGivesNilAndLeavesFramesAsTheyWere) {
    Value* top = vm->stack_top;
    EXPECT_EQ(vm->call_value(global("broken"), {Value::make_int(1)}).kind, Value::Kind::Nil);
    expect_unchanged(0, top);
    EXPECT_EQ(source->messages(), std::vector<std::string>{"division by zero"});
}

TEST_F(CallValue, AllFramesInUseIsACallStackOverflow) {
    vm->frame_count = VM::kFramesMax;
    EXPECT_EQ(vm->call_value(global("inc"), {Value::make_int(1)}).kind, Value::Kind::Nil);
    EXPECT_EQ(source->messages(), std::vector<std::string>{"call stack overflow"});
    vm->frame_count = 0;
}

TEST_F(CallValue, AFullStackAbandonsTheCall) {
    Value* top = vm->stack_top;
    vm->stack_top = vm->stack + VM::kStackMax - 1;  // room for the callee only
    EXPECT_EQ(vm->call_value(global("inc"), {Value::make_int(1)}).kind, Value::Kind::Nil);
    EXPECT_EQ(vm->stack_top, vm->stack + VM::kStackMax - 1);
    EXPECT_EQ(source->messages(), std::vector<std::string>{"stack overflow"});
    vm->stack_top = top;
}

// The callee's error ends the run at the failing element, recorded once, as
// on the tree-walker; nested callbacks stop all the way out.
TEST(VMCallbacks, AFailingCallbackEndsTheRun) {
    const struct {
        const char* program;
        const char* out;
        const char* error;
    } cases[] = {
        {"fn f(x) {\n print(x)\n return 10 / x\n}\nprint(map([1, 0, 2], f))\nprint(\"after\")",
         "1\n0\n", "division by zero"},
        {"fn f(x) => x.y\nprint(filter([{y: 1}, 5, {y: 2}], f))\nprint(\"after\")", "",
         "cannot index into Int"},
        {"print(reduce([1, \"a\", 3], fn (a, b) => a - b, 0))\nprint(\"after\")", "",
         "operands must be numbers for '-'"},
        {"print(map([1, 2], fn (x, y) => x))\nprint(\"after\")", "",
         "expected 2 arguments but got 1"},
        {"fn inner(x) => map([x], fn (y) => y % 0)\nprint(map([1, 2], inner))\nprint(\"after\")",
         "", "modulo by zero"},
    };
    for (const auto& c : cases) {
        auto run = run_vm(c.program);
        EXPECT_EQ(run.status, VM::kRuntimeError) << c.program;
        EXPECT_EQ(run.out, c.out) << c.program;
        EXPECT_EQ(run.errors, std::vector<std::string>{c.error}) << c.program;
    }
}

TEST(VMCallbacks, ANativeCallbackThatThrowsEndsTheRun) {
    auto run = run_vm("print(map([1], assert))\nprint(map([0], assert))\nprint(2)");
    EXPECT_EQ(run.status, VM::kRuntimeError);
    EXPECT_EQ(run.out, "[true]\n");
    EXPECT_EQ(run.errors, std::vector<std::string>{"assertion failed"});
}

TEST(VMCallbacks, CallbacksNestThroughTheVM) {
    auto run = run_vm(
        "fn sum(xs) => reduce(xs, fn (a, b) => a + b, 0)\n"
        "print(map([[1, 2], [3], []], sum))\n"
        "print(map([1, 2], fn (x) => map([x, x], fn (y) => y * 2)))");
    EXPECT_EQ(run.out, "[3, 3, 0]\n[[2, 2], [4, 4]]\n");
    EXPECT_TRUE(run.errors.empty());
}

// A failed allocation anywhere in a run ends it as any run-time error does,
// with "out of memory": in a built-in, in one that a callback reaches, and
// in an instruction itself.
TEST(VMMemory, AFailedAllocationInABuiltinIsOutOfMemory) {
    const char* programs[] = {
        "print(1)\nexhaust()\nprint(2)",
        "print(1)\nprint(map([1, 2], fn (x) => exhaust()))\nprint(2)",
        "print(1)\nprint(map([1, 2], exhaust))\nprint(2)",
    };
    for (const char* text : programs) {
        Source source(text);
        auto function = source.compile();
        VM vm(source.engine);
        vm.define_native("exhaust", -1, [](const std::vector<Value>&, SourceSpan) -> Value {
            throw std::bad_alloc();
        });
        ::testing::internal::CaptureStdout();
        int status = vm.run(function);
        std::cout.flush();
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "1\n") << text;
        EXPECT_EQ(status, VM::kRuntimeError) << text;
        EXPECT_EQ(source.messages(), std::vector<std::string>{"out of memory"}) << text;
    }
}

#ifndef QUORVEL_UNDER_ASAN
// Runs the function with the address space capped, then ends the process:
// status 0 when the run reported "out of memory" and nothing else.
[[noreturn]] void run_capped(Source& source, const std::shared_ptr<CompiledFunction>& function) {
    testing_support::AddressSpaceCap cap;
    int status;
    {
        VM vm(source.engine);
        status = vm.run(function);
    }
    _exit(status == VM::kRuntimeError &&
                  source.messages() == std::vector<std::string>{"out of memory"}
              ? 0
              : 1);
}
#endif

// A string that doubles on every pass runs the allocation out inside ADD; the
// run goes on in a child process with a capped address space.
TEST(VMMemory, AnInstructionThatExhaustsMemoryEndsTheRun) {
#ifdef QUORVEL_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's allocator reserves its own address space";
#else
    Source source("let mut s = \"x\"\nwhile true { s = s + s }");
    auto function = source.compile();
    EXPECT_EXIT(run_capped(source, function), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace quorvel
