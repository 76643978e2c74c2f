// The two engines side by side. Every program of the corpus in
// differential/ stays within what the tree-walking interpreter and the VM
// share, and must print the same on both; those of differential/failing/ must
// also stop at the same point on both, each with the VM message that its
// "// vm error: " line names. The table below lists where the engines are
// meant to differ, each with the reason, and checks that they still differ
// exactly so. Those of differential/expected_to_differ/ are faults found by generated programs
// and not yet mended, each naming its finding: they agree on the tree-walker and the VM as
// compiled, and the fused VM still differs; once it does not, the program moves into the
// corpus.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backend_test_support.h"
#include "engine_comparison.h"
#include "runtime/interpreter.h"

namespace quorvel {
namespace {

using testing_support::AddressSpaceCap;
using testing_support::run_vm;
using testing_support::Source;

struct InterpreterRun {
    bool ok = false;
    std::string out;
    std::string errors;
    std::vector<std::string> messages;  // the diagnostics' texts alone
};

InterpreterRun run_interpreter(const std::string& text) {
    Source source(text);
    InterpreterRun result;
    ::testing::internal::CaptureStdout();
    {
        Interpreter interpreter(source.engine);
        result.ok = interpreter.execute(*source.program);
    }
    std::cout.flush();
    result.out = ::testing::internal::GetCapturedStdout();
    for (const Diagnostic& d : source.engine.diagnostics) {
        result.errors += d.message + " (line " + std::to_string(d.span.start.line) + ")\n";
        result.messages.push_back(d.message);
    }
    return result;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Differential, CorpusPrintsTheSameOnBothEngines) {
    auto dir = std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests/unit/backends/differential";
    int programs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".qv") continue;
        ++programs;
        std::string text = read_text(entry.path());
        InterpreterRun tree = run_interpreter(text);
        auto vm = run_vm(text);
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(tree.ok) << name << ": " << tree.errors;
        EXPECT_EQ(vm.status, VM::kOk) << name;
        EXPECT_TRUE(vm.errors.empty()) << name << ": " << (vm.errors.empty() ? "" : vm.errors[0]);
        EXPECT_FALSE(vm.out.empty()) << name;
        EXPECT_EQ(vm.out, tree.out) << name;
    }
    EXPECT_GE(programs, 8);
}

TEST(Differential, FailingCorpusStopsAtTheSamePointOnBothEngines) {
    auto dir =
        std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests/unit/backends/differential/failing";
    const std::string marker = "// vm error: ";
    int programs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".qv") continue;
        ++programs;
        std::string text = read_text(entry.path());
        std::string name = entry.path().filename().string();
        size_t at = text.find(marker);
        ASSERT_NE(at, std::string::npos) << name;
        std::string message = text.substr(at + marker.size());
        message = message.substr(0, message.find('\n'));
#ifdef QUORVEL_UNDER_ASAN
        if (message == "out of memory") continue;  // the sanitizer's allocator ends the process
#endif
        AddressSpaceCap cap;
        InterpreterRun tree = run_interpreter(text);
        auto vm = run_vm(text);
        EXPECT_FALSE(tree.ok) << name;
        EXPECT_EQ(vm.status, VM::kRuntimeError) << name;
        EXPECT_EQ(vm.errors, std::vector<std::string>{message}) << name;
        EXPECT_FALSE(vm.out.empty()) << name;
        EXPECT_EQ(vm.out, tree.out) << name;
    }
    EXPECT_GE(programs, 4);
}

TEST(Differential, OpenFindingsStillDifferOnlyWhenFused) {
    namespace ep = engine_programs;
    auto dir = std::filesystem::path(QUORVEL_SOURCE_DIR) /
               "tests/unit/backends/differential/expected_to_differ";
    const std::string marker = "// finding: ";
    // With every finding mended the folder is empty, and git keeps no empty folder.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no open finding in " << dir;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".qv") continue;
        const std::string text = read_text(entry.path());
        const std::string name = entry.path().filename().string();
        const size_t at = text.find(marker);
        ASSERT_NE(at, std::string::npos) << name << " names no finding";
        const std::string finding =
            text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
        const ep::EngineRun tree = ep::run_tree_walker(text, false);
        const ep::EngineRun plain = ep::run_vm(text, false);
        const ep::EngineRun fused = ep::run_vm(text, true);
        EXPECT_EQ(plain.out, tree.out) << name;
        EXPECT_EQ(plain.failed, tree.failed) << name;
        EXPECT_FALSE(ep::same_run(plain, fused))
            << finding << " is mended: move " << name
            << " into the corpus and drop its exclusion from engine_program_generator.h";
    }
}

struct Difference {
    const char* program;
    const char* interpreter_out;  // standard output of the tree walker
    const char* vm_out;           // standard output of the VM
    const char* reason;
};

// Where the engines part ways by design. Each program prints what it can
// before a failure, so a failure shows as a shorter output.
const Difference kDifferences[] = {
    {"fn make(n) => fn () => n\nprint(make(1)())", "1\n", "",
     "the compiler resolves a name among the current function's locals only; "
     "a lambda's free variable is a global, here undefined"},
    {"print([1, 2].len())", "2\n", "",
     "the VM has no methods of values: a member name indexes the value (here element 0) "
     "and the call fails"},
    {"let c = {has: 1, len: 5}\nprint(c.has(\"x\"), c.len())", "false 2\n", "",
     "the VM has no methods of values: a call of a key that holds no function calls the key "
     "and fails, where the interpreter runs the method of that name"},
    {"print(\"ab\" * 2)", "abab\n", "", "the VM's MULTIPLY has no String form"},
    {"let mut x = 6\nx /= 3\nprint(x)", "2.0\n", "2\n",
     "the interpreter's /= always gives a Float; the VM compiles it to DIVIDE"},
    {"print(7.5 % 2)", "", "0\n",
     "the VM's MODULO reads Floats as 0; the interpreter rejects them"},
    {"print({a: 1, a: 2})", "{\"a\": 2}\n", "{\"a\": 1}\n",
     "BUILD_OBJECT keeps the first of two equal keys, the interpreter the later"},
    {"fn f() => 1\nprint(typeof(f), f)", "Function <fn f>\n", "CompiledFunction <compiled fn f>\n",
     "functions are a different kind of value on each engine"},
    {"print(reduce([], fn (a, b) => a), sqrt(-1) == sqrt(-1))", "", "nil false\n",
     "the same: reduce of an empty array and sqrt of a negative number"},
    {"let x = 1\nx = 2\nprint(x)", "", "2\n", "VM globals carry no mutability"},
    {"print(1)\nreturn;\nprint(2)", "1\n", "1\n",
     "both print 1, but only the interpreter fails (return outside function); "
     "the VM's top-level return ends the run"},
    {"fn deep(n) {\n if n == 0 { return 0 }\n return deep(n - 1)\n}\nprint(deep(300))", "0\n", "",
     "the VM has 256 call frames, the interpreter 1000 calls"},
    {"for i in 0..2.5 { print_raw(i) }\nprint()", "", "012\n",
     "the interpreter's range loop requires Int bounds; the VM compares any values"},
    {"for x in 5 { print(x) }\nprint(\"done\")", "", "done\n",
     "the VM's list loop finds no items in an Int; the interpreter rejects it"},
    {"let o = {k: 1}\nprint(o[0])", "", "k\n", "the VM indexes an Object by position with an Int"},
    {"fn f(x: int) => x\nprint(f(\"s\"))", "", "s\n", "the VM ignores type annotations"},
    {"print(range(0, 3, 0))", "", "[0, 1, 2]\n", "the VM's range takes a zero step as 1"},
    {"print(0)\nwhile true {\n fn f() { break }\n f()\n}\nprint(\"out\")", "0\n", "",
     "a break in a function called from a loop: the interpreter fails when it runs, "
     "the VM refuses to compile it and runs nothing"},
    {"print(\"abc\"[5:0:-1], [1, 2][9:0:-1])", "cb [2]\n", "cb [2]\n",
     "the same output: a negative step from past the end starts at the last position on both"},
};

TEST(Differential, DocumentedDifferencesHold) {
    for (const Difference& d : kDifferences) {
        InterpreterRun tree = run_interpreter(d.program);
        Source source(d.program);
        source.compile();
        std::string vm_out;
        if (source.engine.error_count == 0) vm_out = run_vm(d.program).out;
        EXPECT_EQ(tree.out, d.interpreter_out) << d.program << "\n(" << d.reason << ")\n" << tree.errors;
        EXPECT_EQ(vm_out, d.vm_out) << d.program << "\n(" << d.reason << ")";
    }
}

struct Agreement {
    const char* program;
    const char* out;    // standard output of both engines
    const char* error;  // the message both stop with; empty when both finish
};

// A compound assignment to an element or member: every operator on each kind of
// old and right value, at the top level (globals) and in a function (locals,
// where the VM runs fused instructions), with the index checks and the order of
// evaluation. Both engines store the same and stop with the same message; only
// the value of the expression differs (the VM's is the stored value).
const Agreement kCompoundStores[] = {
    // Array elements: Int sums and differences only, wrapping
    {"let a = [1, 2]\na[0] += 4\na[-1] -= 5\nprint(a)", "[5, -3]\n", ""},
    {"let a = [9223372036854775807]\na[0] += 1\nprint(a)", "[-9223372036854775808]\n", ""},
    {"let a = [1]\nlet b = a\nb[0] += 1\nprint(a)", "[2]\n", ""},
    {"let g = [[1, 2]]\ng[0][1] -= 3\nprint(g)", "[[1, -1]]\n", ""},
    {"fn f() {\n let a = [1, 2]\n let i = 1\n a[0] += 3\n a[i] -= 1\n return a\n}\nprint(f())",
     "[4, 1]\n", ""},
    {"let a = [1]\na[0] += 0.5", "", "compound assignment unsupported on array element"},
    {"let a = [1.5]\na[0] += 1", "", "compound assignment unsupported on array element"},
    {"let a = [1.5]\na[0] -= 1.5", "", "compound assignment unsupported on array element"},
    {"let words = [\"x\"]\nwords[0] += \"y\"", "",
     "compound assignment unsupported on array element"},
    {"let a = [1]\na[0] += \"y\"", "", "compound assignment unsupported on array element"},
    {"let a = [[1]]\na[0] += [2]", "", "compound assignment unsupported on array element"},
    {"let a = [nil]\na[0] += 1", "", "compound assignment unsupported on array element"},
    {"let a = [nil]\na[0] += \"x\"", "", "compound assignment unsupported on array element"},
    {"let a = [6]\na[0] *= 2", "", "compound assignment unsupported on array element"},
    {"let a = [6]\na[0] /= 2", "", "compound assignment unsupported on array element"},
    {"let a = [6]\na[0] %= 4", "", "compound assignment unsupported on array element"},
    {"let a = [6]\na[0] %= 0", "", "compound assignment unsupported on array element"},
    {"fn f(a) {\n a[0] *= 3\n}\nprint(1)\nf([1])", "1\n",
     "compound assignment unsupported on array element"},
    {"fn f(a) {\n a[0] += \"t\"\n}\nf([\"s\"])", "",
     "compound assignment unsupported on array element"},
    // Object members: the rules of a variable, on a member that exists
    {"let o = {n: 7}\no.n += 1\no[\"n\"] -= 2\nprint(o)\no.n *= 3\nprint(o)\no.n %= 4\nprint(o)",
     "{\"n\": 6}\n{\"n\": 18}\n{\"n\": 2}\n", ""},
    {"let o = {n: 6}\no.n /= 3\nprint(o)", "{\"n\": 2.0}\n", ""},
    {"let o = {f: 1.5}\no.f += 1\no.f *= 2\no.f -= 0.5\nprint(o)", "{\"f\": 4.5}\n", ""},
    {"let o = {n: 1}\no.n += 0.5\nprint(o)", "{\"n\": 1.5}\n", ""},
    {"let o = {s: \"a\"}\no.s += 1\no.s += nil\no.s += [2]\nprint(o)", "{\"s\": \"a1nil[2]\"}\n",
     ""},
    {"let o = {n: 1}\no.n += \"x\"\nprint(o)", "{\"n\": \"1x\"}\n", ""},
    {"let o = {z: nil}\no.z += \"x\"\nprint(o)", "{\"z\": \"nilx\"}\n", ""},
    {"let o = {a: [1]}\no.a += [2]", "", "invalid operands for '+='"},
    {"let o = {z: nil}\no.z += 1", "", "invalid operands for '+='"},
    {"let o = {s: \"a\"}\no.s -= 1", "", "invalid operands for '-='"},
    {"let o = {s: \"ab\"}\no.s *= 2", "", "invalid operands for '*='"},
    {"let o = {s: \"6\"}\no.s /= 2", "", "invalid operands for '/='"},
    {"let o = {n: 6}\no.n /= 0", "", "division by zero in '/='"},
    {"let o = {n: 6.5}\no.n %= 2", "", "operator '%' requires integers, got Float and Int"},
    {"let o = {n: 6}\no.n %= 0", "", "division by zero"},
    {"let o = {}\no.s += \"x\"", "", "undefined key 's' in compound assignment"},
    {"fn f(o) {\n o.n += 1\n o.n *= 2\n return o\n}\nprint(f({n: 1}))\nf({})", "{\"n\": 4}\n",
     "undefined key 'n' in compound assignment"},
    // one site over objects whose keys differ, the member in another place each time
    {"fn f(o) {\n o.n += 1\n return o\n}\nprint(f({n: 1}))\nprint(f({m: 0, n: 5}))\n"
     "print(f({n: 2.5, z: 0}))\nprint(f({a: 1, n: 1}))\nf({m: 1})",
     "{\"n\": 2}\n{\"m\": 0, \"n\": 6}\n{\"n\": 3.5, \"z\": 0}\n{\"a\": 1, \"n\": 2}\n",
     "undefined key 'n' in compound assignment"},
    // the container and the index
    {"let a = [1]\na[1] += 1", "", "array index out of bounds on assignment"},
    {"let a = [1]\na[-2] -= 1", "", "array index out of bounds on assignment"},
    {"let a = [1]\na[\"k\"] += 1", "", "array index must be an integer"},
    {"let o = {}\no[1] += 1", "", "object key must be a string"},
    {"let s = \"ab\"\ns[0] += \"x\"", "", "cannot assign index to type String"},
    {"let n = 5\nn[0] += 1", "", "cannot assign index to type Int"},
    // the old value is read after the value on the right
    {"let a = [1]\nfn f() {\n a[0] = 10\n return 1\n}\na[0] += f()\nprint(a)", "[11]\n", ""},
    {"let o = {n: 1}\nfn f() {\n o.n = \"s\"\n return 1\n}\no.n += f()\nprint(o)",
     "{\"n\": \"s1\"}\n", ""},
};

// A built-in given what its row does not take: both engines stop with the one refusal.
const Agreement kBuiltinRefusals[] = {
    {"print(1)\nprint(len(5))", "1\n",
     "len: value must be a String, an Array or an Object (got 5)"},
    {"print(range(1.5))", "", "range: bound must be an Int (got 1.5)"},
    {"print(join(5))", "", "join: items must be an Array (got 5)"},
    {"print(join([\"a\", \"b\"], 2))", "", "join: separator must be a String (got 2)"},
    {"print(min(1, \"a\"))", "", "min: b must be a number (got String \"a\")"},
    {"print(abs(\"s\"))", "", "abs: x must be a number (got String \"s\")"},
    {"print(has(\"abc\", \"a\"))", "",
     "has: container must be an Array or an Object (got String \"abc\")"},
    {"print(keys(1))", "", "keys: object must be an Object (got 1)"},
    {"print(sort(1))", "", "sort: items must be an Array (got 1)"},
    {"print(map([1, 2], 7))", "", "map: callback must be a function (got 7)"},
    {"print(int(1e30))", "", "int: value must be at most 9223372036854775807 (got 1e+30)"},
    {"print(int(float(\"inf\")))", "", "int: value must be a finite number (got inf.0)"},
    {"print(int(-9223372036854775808.0), int(true))", "-9223372036854775808 1\n", ""},
};

// Both engines print the same and stop with the same message, or run to the end.
void expect_agreement(const Agreement& c) {
    InterpreterRun tree = run_interpreter(c.program);
    auto vm = run_vm(c.program);
    std::vector<std::string> expected;
    if (*c.error) expected.push_back(c.error);
    EXPECT_EQ(tree.out, c.out) << c.program;
    EXPECT_EQ(tree.messages, expected) << c.program;
    EXPECT_EQ(vm.out, c.out) << c.program;
    EXPECT_EQ(vm.errors, expected) << c.program;
    EXPECT_EQ(vm.status, *c.error ? VM::kRuntimeError : VM::kOk) << c.program;
}

TEST(Differential, BuiltinRefusalsAgree) {
    for (const Agreement& c : kBuiltinRefusals) expect_agreement(c);
}

TEST(Differential, CompoundStoresAgree) {
    for (const Agreement& c : kCompoundStores) expect_agreement(c);
}

}  // namespace
}  // namespace quorvel
