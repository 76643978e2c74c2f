// The VM's built-in functions: their results at the edges, and the refusals, in the
// interpreter's one form, of arguments they do not take.
#include "backend_test_support.h"
#include "frontend/builtins.h"
#include "support/builtin_rows.h"

namespace quorvel {
namespace {

using testing_support::run_vm;

// Runs short scripts on the VM and compares what comes back with literal text. A case pairs a
// script with either its whole printed output or its first error message: expect_outputs demands a
// clean finish, expect_refusals a failing status. One test runs no script and instead compares the
// globals of a fresh VM with the language's table of builtins.
struct Case {
    const char* source;
    const char* expected;
};

void expect_outputs(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        auto run = run_vm(c.source);
        // EXPECT rather than ASSERT, so one failing script does not hide the results of those
        // after it.
        EXPECT_EQ(run.status, VM::kOk) << c.source;
        EXPECT_EQ(run.out, c.expected) << c.source;
        EXPECT_TRUE(run.errors.empty())
            << c.source << ": " << (run.errors.empty() ? "" : run.errors[0]);
    }
}

// Each source stops with the refusal given.
void expect_refusals(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        auto run = run_vm(c.source);
        EXPECT_NE(run.status, VM::kOk) << c.source;
        // ASSERT leaves this helper when there is no error, which keeps errors[0] below from
        // reading an empty list.
        ASSERT_FALSE(run.errors.empty()) << c.source;
        EXPECT_EQ(run.errors[0], c.expected) << c.source;
    }
}

// Every row of the language's table but input (the VM reads no standard input), and no more.
TEST(VMBuiltins, DefinesTheTableOfBuiltins) {
    // The declaration order matters: locals are destroyed in reverse, so the VM goes before the
    // engine it was given, and the engine before its sources.
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    VM vm(engine);
    for (const BuiltinSpec& spec : kBuiltins) {
        const std::string name(spec.name);
        auto found = vm.globals.find(name);
        if (name == "input") {
            EXPECT_EQ(found, vm.globals.end());
            continue;
        }
        // Both ASSERTs must come before the dereference below: the first rules out the end
        // iterator, the second a value of another kind.
        ASSERT_NE(found, vm.globals.end()) << name;
        ASSERT_EQ(found->second.kind, Value::Kind::NativeFunction) << name;
        testing_support::expect_counts_of_row(*found->second.native_function_value(), spec);
    }
    // The loop shows that each row but input is present; the equal size then shows that no further
    // global is defined.
    EXPECT_EQ(vm.globals.size(), kBuiltins.size() - 1);
}

TEST(VMBuiltins, PrintingAndKinds) {
    // print puts spaces between its arguments and ends the line, while print_raw ends none, so the
    // | follows x y directly. Strings are quoted inside an array but bare as arguments. len counts
    // bytes: h and a two-byte UTF-8 character make 3.
    expect_outputs({
        {"print(\"a\", 1, 2.5, nil, true, [1, \"a\"])\nprint()\nprintln(1)",
         "a 1 2.5 nil true [1, \"a\"]\n\n1\n"},
        {"print_raw(\"x\", \"y\")\nprint_raw()\nprint(\"|\")", "x y|\n"},
        {"print(typeof(len), typeof(fn () => 1), typeof(nil), typeof(1.0), typeof({}))",
         "NativeFunction CompiledFunction Nil Float Object\n"},
        {"print(len(\"h\xc3\xa9\"), len([]), len({a: 1}))", "3 0 1\n"},
        {"print(str(1.0), str([\"a\"]), typeof(str(nil)))", "1.0 [\"a\"] String\n"},
    });
}

TEST(VMBuiltins, Ranges) {
    // The end bound is left out. A step of 0 acts as 1, and range(5, 0) is empty because a missing
    // step does not turn downwards. In the last case 9223372036854775802 + 10 would overflow an
    // Int, so the range must stop after one element instead of wrapping round.
    expect_outputs({
        {"print(range(5), range(2, 5), range(0, 10, 3), range(5, 0, -2))",
         "[0, 1, 2, 3, 4] [2, 3, 4] [0, 3, 6, 9] [5, 3, 1]\n"},
        {"print(range(0, 3, 0), range(5, 0), range(-3))", "[0, 1, 2] [] []\n"},
        {"print(range(9223372036854775802, 9223372036854775807, 10))", "[9223372036854775802]\n"},
    });
}

TEST(VMBuiltins, ArraysInPlace) {
    // push returns the same array, so appending to b shows in a. insert accepts the length as an
    // index, counts -1 from the end and ignores 3 on two elements. remove(a, 1) takes 1 as an
    // index and gives 20; 30 is no index of three elements and is removed as a value; 99 is
    // neither and gives nil.
    expect_outputs({
        {"let a = [1]\nlet b = push(a, 2)\nappend(b, 3)\nprint(a)", "[1, 2, 3]\n"},
        {"print(insert([1, 2], 2, 9), insert([1, 2], -1, 9), insert([1, 2], 3, 9))",
         "[1, 2, 9] [1, 9, 2] [1, 2]\n"},
        {"let a = [1, 2, 3]\nprint(pop([]), pop(a, -1), a, pop(a, 5), a)",
         "nil 3 [1, 2] nil [1, 2]\n"},
        {"let a = [10, 20, 30]\nprint(remove(a, 1), a)", "20 [10, 30]\n"},
        {"print(remove([10, 20, 30], 30), remove([10, 20, 30], 99), remove([1, 2], -1))",
         "30 nil 2\n"},
        {"let o = {k: 1, j: 2}\nprint(remove(o, \"k\"), o, remove(o, \"zz\"))",
         "1 {\"j\": 2} nil\n"},
    });
}

TEST(VMBuiltins, ObjectsAndMembership) {
    // keys, values and entries follow key order, not the order of writing. Membership compares
    // numbers across kinds, so 2.0 finds 2, and an Int looked up in an object matches its text as
    // a key.
    expect_outputs({
        {"let o = {b: 1, a: 2}\nprint(keys(o), values(o), entries(o))",
         "[\"a\", \"b\"] [2, 1] [[\"a\", 2], [\"b\", 1]]\n"},
        {"print(contains(\"abc\", \"b\"), contains(\"abc\", \"\"), contains([1, 2], 2.0), "
         "contains({\"1\": 0}, 1))",
         "true true true true\n"},
        {"print(has([1], 1), has({a: 1}, \"b\"))", "true false\n"},
    });
}

TEST(VMBuiltins, JoiningAndReordering) {
    // reverse and sort return new arrays, hence a prints unchanged after each. Mixed kinds sort as
    // numbers, Bools, Strings, then nil, and upper case comes before lower case. Arrays compare
    // element by element with a prefix first, so [1] precedes [1, "a"].
    expect_outputs({
        {"print(join([1, 2]), join([1, \"a\", true], \"-\"))", "12 1-a-true\n"},
        {"let a = [1, 2, 3]\nprint(reverse(a), a, reverse(\"abc\"))", "[3, 2, 1] [1, 2, 3] cba\n"},
        {"let a = [3, 1, 2]\nprint(sort(a), a, sort([2.5, 1, 3]), sort([\"b\", \"B\", \"a\"]))",
         "[1, 2, 3] [3, 1, 2] [1, 2.5, 3] [\"B\", \"a\", \"b\"]\n"},
        {"print(sort([\"x\", 2, nil, true, 1]))", "[1, 2, true, \"x\", nil]\n"},
        {"print(sort([[2, \"b\"], [1, \"a\"], [2, \"a\"], [1], []]), sort([{b: 1}, {a: 2}, {a: "
         "1}]))",
         "[[], [1], [1, \"a\"], [2, \"a\"], [2, \"b\"]] [{\"a\": 1}, {\"a\": 2}, {\"b\": 1}]\n"},
    });
}

TEST(VMBuiltins, HigherOrderFunctions) {
    // filter drops 0 because it counts as false. Without a start value reduce begins with the
    // first element, and an empty array gives nil. In the last case the first step makes 1 + 0 + 2
    // while popping the 3, so the walk ends at 3 and not 6.
    expect_outputs({
        {"print(map([1, 2, 3], fn (x) => x * 2), map([1, 2], str))", "[2, 4, 6] [\"1\", \"2\"]\n"},
        {"print(filter([0, 1, 2], fn (x) => x))", "[1, 2]\n"},
        {"let add = fn (a, b) => a + b\nprint(reduce([], add), reduce([], add, 7), reduce([1, 2, "
         "3], add), reduce([1, 2, 3], add, 10))",
         "nil 7 6 16\n"},
        // the walk covers the elements present at the start
        {"let a = [1, 2]\nprint(map(a, fn (x) => push(a, x)), a)",
         "[[1, 2, 1, 2], [1, 2, 1, 2]] [1, 2, 1, 2]\n"},
        // reduce reads the length anew at each step
        {"let a = [1, 2, 3]\nprint(reduce(a, fn (acc, x) => acc + pop(a) * 0 + x))", "3\n"},
    });
}

TEST(VMBuiltins, Arithmetic) {
    // The smallest Int has no positive counterpart, so abs returns it unchanged. pow on Ints
    // wraps, which makes 2 to the 64th 0, but a negative exponent gives a Float. The two square
    // roots of -1 are NaN, which is unequal even to itself.
    expect_outputs({
        {"print(abs(-5), abs(-2.5), abs(-9223372036854775807 - 1))",
         "5 2.5 -9223372036854775808\n"},
        {"print(min(1, 1.0), max(2, 1))", "1.0 2\n"},
        {"print(pow(2, 10), pow(2, -1), pow(2.0, 3), pow(2, 64), pow(0, 0))", "1024 0.5 8.0 0 1\n"},
        {"print(sqrt(16), sqrt(2.25), sqrt(-1) == sqrt(-1))", "4.0 1.5 false\n"},
        {"let t = clock()\nprint(typeof(t), t > 1600000000)", "Float true\n"},
        {"print(assert(1), assert(\"x\", \"never\"))", "true true\n"},
    });
}

TEST(VMBuiltins, Conversions) {
    // Text is read up to the first character that does not fit, so 42abc gives 42. Floats are cut
    // towards zero: -3.9 becomes -3. The Float -9223372036854775808.0 is exactly the smallest Int
    // and must still convert.
    expect_outputs({
        {"print(int(\"42abc\"), int(\" -7\"), int(-3.9), int(3.99), int(true))", "42 -7 -3 3 1\n"},
        {"print(int(\"+5\"), int(-9223372036854775808.0))", "5 -9223372036854775808\n"},
        {"print(float(\"1e3\"), float(2), float(\"0x10\"))", "1000.0 2.0 16.0\n"},
        {"print(float(\" 2.5x\"), float(1.5), float(\"inf\"))", "2.5 1.5 inf.0\n"},
    });
}

// The interpreter's refusals: what a row does not take, and conversions nothing can hold.
TEST(VMBuiltins, RefuseWhatTheTableDoesNotTake) {
    // Whole-valued Floats such as 3.0 and 0.0 are refused where an Int is required.
    expect_refusals({
        {"len(5)", "len: value must be a String, an Array or an Object (got 5)"},
        {"range(3.0)", "range: bound must be an Int (got 3.0)"},
        {"range()", "range takes 1 to 3 arguments (got 0): bound is missing"},
        {"push(5, 1)", "push: array must be an Array (got 5)"},
        {"insert([1], 0.0, 9)", "insert: index must be an Int (got 0.0)"},
        {"pop(7)", "pop: array must be an Array (got 7)"},
        {"remove(5, 1)", "remove: container must be an Array or an Object (got 5)"},
        {"keys(5)", "keys: object must be an Object (got 5)"},
        {"has(\"abc\", \"a\")",
         "has: container must be an Array or an Object (got String \"abc\")"},
        {"join([1, 2], 0)", "join: separator must be a String (got 0)"},
        {"join(\"ab\")", "join: items must be an Array (got String \"ab\")"},
        {"reverse(5)", "reverse: value must be an Array or a String (got 5)"},
        {"sort(5)", "sort: items must be an Array (got 5)"},
        {"map([1], 7)", "map: callback must be a function (got 7)"},
        {"reduce(5, str, 1)", "reduce: items must be an Array (got 5)"},
        {"abs(\"s\")", "abs: x must be a number (got String \"s\")"},
        {"max(1, \"a\")", "max: b must be a number (got String \"a\")"},
        {"sqrt(\"x\")", "sqrt: x must be a number (got String \"x\")"},
        {"int(1e30)", "int: value must be at most 9223372036854775807 (got 1e+30)"},
        {"int(-1e30)", "int: value must be at least -9223372036854775808 (got -1e+30)"},
        {"int(float(\"nan\"))", "int: value must be a finite number (got nan.0)"},
        {"int(nil)", "int: value must be a number, a Bool or a String (got nil)"},
        {"int(\"abc\")", "cannot convert string 'abc' to Int"},
        {"float(\"1e400\")", "cannot convert string '1e400' to Float"},
    });
}

// map, filter and reduce walk the elements present when it begins, never past the array's current
// end.
TEST(VMBuiltins, MapFilterAndReduceWalkTheElementsPresentAtTheStart) {
    // In the first case the pushes give lengths 4, 5 and 6, which sum to 15. The second starts
    // from 1 and takes two steps: 1 + 2 + 4 = 7, then 7 + 3 + 5 = 15. With pop the walk meets the
    // shrunken end after two elements. The last case shows that elements are read when reached: 3
    // has become 30 by then.
    expect_outputs({
        {"let a = [1, 2, 3]\nprint(reduce(a, fn (s, x) => s + len(push(a, x)), 0), len(a))",
         "15 6\n"},
        {"let a = [1, 2, 3]\nprint(reduce(a, fn (s, x) => s + x + len(push(a, x))), len(a))",
         "15 5\n"},
        {"let a = [1, 2, 3, 4]\nprint(map(a, fn (x) => pop(a)), a)", "[4, 3] [1, 2]\n"},
        {"let a = [1, 2, 3]\nprint(filter(a, fn (x) => len(push(a, x)) > 4), len(a))",
         "[2, 3] 6\n"},
        {"let a = [1, 2, 3]\nprint(map(a, fn (x) {\n a[2] = 30\n return x\n}))", "[1, 2, 30]\n"},
    });
}

// A rebound len is what the script calls; a for-in loop walks its Array all the same.
TEST(VMBuiltins, AScriptMayRebindABuiltin) {
    // A loop that asked the script's len for its bound would get 3 for an array of two elements.
    auto run = run_vm("fn len(x) => 3\nprint(len([1]))\nfor x in [1, 2] { print(x) }");
    EXPECT_EQ(run.status, VM::kOk);
    EXPECT_EQ(run.out, "3\n1\n2\n");
    EXPECT_TRUE(run.errors.empty());
}

}  // namespace
}  // namespace quorvel
