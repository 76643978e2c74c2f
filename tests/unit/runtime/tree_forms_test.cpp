// The tree-walker's forms against its general paths: each program of the table runs once with
// the forms on and once with them off (Interpreter::set_forms), in interpreters of their own,
// and must print the same and stop with the same diagnostics (code, message, span). The
// programs run each form more than once, with the kinds of its values changing between runs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/source_file.h"
#include "runtime/interpreter.h"
#include "runtime/tree_forms.h"

namespace quorvel {
namespace {

// Compares two ways of evaluating the same source text through everything a user could observe.
// Text goes through run_program, which lexes, parses and executes it and condenses the result into
// an Outcome; the parameterised test takes two Outcomes per table row and compares them field by
// field. Two further tests look at the switch itself: one reads the form left on the tree nodes
// after a run, the other the default under an environment variable. Runs share no tree or
// interpreter, but they do share the process's stdout and environment, so captures must not
// overlap and the variable is put back at the end.
struct Outcome {
    bool ok = false;
    std::string output;
    std::vector<std::string> diagnostics;  // code, message and span of each, in order
};

// Builds the sources, diagnostics, tree and interpreter anew on each call, so nothing a first run
// leaves behind in them can reach the second. A failing program is an ordinary result here: its
// false return and its diagnostics go into the Outcome for the caller to compare.
Outcome run_program(const std::string& text, bool forms) {
    SourceManager sources;
    DiagnosticEngine diagnostics(sources, false);
    sources.add_file("<forms>", text);
    auto program =
        Parser(Lexer(text, "<forms>", diagnostics, false).tokenize(), diagnostics).parse_program();
    // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions returning
    // void. A program with a parse error is therefore reported and still executed.
    EXPECT_EQ(diagnostics.error_count, 0u) << diagnostics.render_to_string();
    Interpreter interpreter(diagnostics);
    // Must come before execute, and replaces whatever default the environment gave the
    // interpreter, so the comparison does not depend on how the tests were launched.
    interpreter.set_forms(forms);
    Outcome outcome;
    // gtest allows one stdout capture at a time, so this is paired with the Get call below before
    // run_program returns, also when execute reports failure. Only the run is captured, which
    // keeps the parse check above out of the output.
    testing::internal::CaptureStdout();
    outcome.ok = interpreter.execute(*program);
    outcome.output = testing::internal::GetCapturedStdout();
    // Each diagnostic is flattened to one string of the shape "code message at 1:5-1:9", so two
    // lists compare with plain vector equality and a mismatch prints readably. A form that fails
    // with the right message but at another column still differs.
    for (const Diagnostic& d : diagnostics.diagnostics)
        outcome.diagnostics.push_back(
            d.code + " " + d.message + " at " + std::to_string(d.span.start.line) + ":" +
            std::to_string(d.span.start.column) + "-" + std::to_string(d.span.end.line) + ":" +
            std::to_string(d.span.end.column));
    return outcome;
}

// The name labels the row in test listings and failures, so it must stay distinct from the other
// rows' names even after punctuation and spaces are replaced. Both pointers refer to string
// literals, which live as long as the process, so copies of a Case stay valid.
struct Case {
    const char* name;
    const char* program;
};

// One row per form family; the last statement of a failing program is the one that fails.
const Case kCases[] = {
    {"assignments to names",
     "fn f(k, e) {\n"
     "  let mut i = 0\n  let mut s = k\n  let mut t = 0\n  let a = [k, e]\n  let o = {x: e}\n"
     "  for r in 0..3 {\n"
     "    i = i + 1\n    i = i - r\n    s = s + e\n    t = i * 2 + r\n    t = o.x\n"
     "    t = a[r % 2]\n    t = a[0]\n    t = s\n    t = [r]\n    i += 2\n    i -= r\n"
     "    s += e\n    t *= 2\n  }\n  return [i, s, t]\n}\n"
     "print(f(1, 2))\nprint(f(0.5, 1.5))\nprint(f('a', 'b'))\nprint(f([1], [2]))\n"},
    {"assignments to elements and fields",
     "fn g(a, b, i, j, x) {\n"
     "  for r in 0..2 {\n"
     "    a[i] = x\n    a[j] = 7\n    a[j] = b[i]\n    a[i] = x + r\n  }\n"
     "  let kept = [(a[i] = x), (a[j] = 0.5), (a[i] = b[j])]\n  return [a, kept]\n}\n"
     "print(g([1, 2, 3], [4, 5, 6], 0, 1, 2))\nprint(g([1, 2, 3], [4, 5, 6], -1, -3, 2.5))\n"
     "print(g({k: 1, m: 2}, {k: 3, m: 4}, 'k', 'm', 1))\n"
     "let p = {n: 1, s: 'a', t: {u: [0, 0]}}\n"
     "for r in 0..3 { p.n += r\n p.n -= 1\n p.s += 'b'\n p.t.u[1] = r\n p.t.u[0] += p.n }\n"
     "print(p)\n"},
    {"compound store refused on an element", "let a = [1, 2]\na[0] += 1\na[0] *= 2\n"},
    {"store out of bounds", "let a = [1]\nlet i = 1\nfor r in 0..2 { a[i - r] = r }\n"},
    {"store into an immutable name", "fn f() { let i = 1\n i = i + 1 }\nf()\n"},
    {"step of an undefined name", "fn f() { y += 1 }\nf()\n"},
    {"lets",
     "fn h(a, o, v) {\n"
     "  let out = []\n"
     "  for i in 0..2 {\n"
     "    let e = a[i]\n    let z = a[0]\n    let f = o.x\n    let n = v\n    let l = 3\n"
     "    let m = v * 2 + i\n    let s = str(i) + ','\n    let t: int = v\n"
     "    push(out, [e, z, f, n, l, m, s, t])\n  }\n  return out\n}\n"
     "print(h([1, 2], {x: 3}, 4))\nprint(h(['a', 'b'], {y: 1}, 0.5))\nprint(h('ab', {x: nil}, "
     "'v'))\n"},
    {"let of arithmetic refused",
     "fn h(v) { let m = v * 2 + 1\n return m }\nprint(h(1))\nprint(h('a'))\nh(nil)\n"},
    {"conditions",
     "fn c(x, y, s) {\n"
     "  let out = []\n"
     "  for i in 0..3 {\n"
     "    if x == nil { push(out, 'nil') }\n    if x != nil { push(out, 'some') }\n"
     "    if i < y { push(out, 'lt') }\n    if x > 1.5 { push(out, 'gt') }\n"
     "    if s[i] == 'b' { push(out, 'b') }\n    if s <= 'b' and i >= 1 { push(out, 'and') }\n"
     "    if x or nil { push(out, 'or') }\n    if not x { push(out, 'not') }\n"
     "    if i + 1 { push(out, 'sum') }\n    if len(s) - i > 1 { push(out, 'len') }\n"
     "    while y > 10 { y = y - 1 }\n  }\n  return out\n}\n"
     "print(c(nil, 2, 'abc'))\nprint(c(2, 1.5, 'bcd'))\nprint(c('z', 'q', 'a b'))\n"},
    {"condition comparing unordered kinds",
     "let x = [1]\nif x < 2 { print(1) } else { print(2) }\n"},
    {"reads",
     "fn r(a, o, k) {\n"
     "  let t = {piles: [a, a], w: o}\n  let out = []\n"
     "  for i in 0..2 {\n"
     "    push(out, a[i])\n    push(out, a[-1])\n    push(out, a[0])\n    push(out, o.x)\n"
     "    push(out, o['x'])\n    push(out, o[k])\n    push(out, t.piles[i][i])\n"
     "    push(out, a[i + 1 - 1])\n    push(out, a[len(a) - 1])\n    push(out, t.w.x)\n"
     "    push(out, o.missing)\n    push(out, o.keys)\n  }\n  return out\n}\n"
     "print(r([1, 2], {x: 3}, 'x'))\nprint(r('ab', {x: 'y', keys: 1}, 'keys'))\n"},
    {"read out of bounds", "let a = [1, 2]\nfor i in 0..3 { print(a[i]) }\n"},
    {"read by a Float", "let a = [1, 2]\nlet i = 0.0\nprint(a[i])\n"},
    {"read of a String's member", "let s = 'abc'\nprint(s.foo)\n"},
    {"read of an Int", "let n = 5\nprint(n[0])\n"},
    {"calls",
     "fn add(a, b) => a + b\n"
     "fn typed(a: int) -> int { return a }\n"
     "let rec = {f: fn (x) => x * 2, g: 5}\n"
     "let out = []\n"
     "for i in 0..3 {\n"
     "  push(out, add(i, 1))\n  push(out, typed(i))\n  push(out, rec.f(i))\n"
     "  push(out, len(out))\n  push(out, str(i * 2))\n  append(out, len('abc'))\n"
     "  push(out, [1, 2, 3].map(fn (x) => x + i))\n  push(out, reverse([i, 1]))\n"
     "  push(out, reverse(out[0:2]))\n  push(out, pop([i, 9]))\n  push(out, (fn (x) => x)(i))\n"
     "}\nprint(out)\n"},
    {"calls of rebound built-ins",
     "let mut n = 0\n"
     "for i in 0..3 {\n"
     "  if i == 1 { len = fn (x) => 42 }\n  if i == 2 { push = fn (a, x) => a }\n"
     "  n = n + len([1, 2])\n  push([], 1)\n"
     "}\nprint(n)\n"},
    {"len of an Int", "for i in 0..2 { print(len('ab')) }\nprint(len(5))\n"},
    {"pop of an empty Array", "let a = [1]\nfor i in 0..2 { print(pop(a)) }\n"},
    {"push onto a String", "let a = 'x'\npush(a, 1)\n"},
    {"str of too many arguments", "print(str(1, 2))\n"},
    {"call of a missing method", "let o = {a: 1}\no.nothing(1)\n"},
    {"call with too few arguments", "fn f(a, b) { return a }\nfor i in 0..2 { f(i) }\n"},
    {"call of an Int", "let f = 3\nf(1)\n"},
    {"operations",
     "fn ops(a, b) {\n"
     "  return [a + b * 2, (a - b) * (a + b), a / b, a % b, a ** 2, a + b + 'x', 'x' + a + b,\n"
     "          a < b, a == b, a != nil, a and b, a or b, -a, not a]\n}\n"
     "print(ops(7, 2))\nprint(ops(7.5, 2))\nprint(ops(6, 3))\nprint(ops(9223372036854775807, 1))\n"
     "let mut xs = [1]\nfor i in 0..3 { xs = xs + [i] + xs[0:1] }\nprint(xs)\n"
     "let mut s = ''\nfor i in 0..3 { s = s + str(i) + ',' }\nprint(s)\n"},
    {"division by zero in arithmetic",
     "fn d(a, b) => a * 2 / (b - 1)\nprint(d(1, 2))\nprint(d(1, 1))\n"},
    {"modulo by zero", "let a = 5\nlet b = 0\nprint(a % b)\n"},
    {"sum of mismatched kinds", "fn s(a, b) => a + b * 2\nprint(s(1, 2))\nprint(s([1], 2))\n"},
    {"slices",
     "let xs = [1, 2, 3, 4, 5]\nlet t = {s: 'hello'}\nlet out = []\n"
     "for i in 0..3 {\n"
     "  push(out, xs[i:i + 2])\n  push(out, xs[::-1])\n  push(out, xs[3:0:-1])\n"
     "  push(out, t.s[1:-1])\n  push(out, 'abc'[i:])\n"
     "}\nprint(out)\n"
     "let mut ys = [1, 2, 3, 4]\nfn shrink() { pop(ys)\n pop(ys)\n return 4 }\n"
     "print(ys[0:shrink()])\nprint(ys)\n"},
    {"slice by a String", "let xs = [1, 2]\nlet a = 'a'\nprint(xs[a:])\n"},
    {"slice of zero step",
     "let xs = [1, 2]\nlet z = 0\nfor i in 0..2 { print(xs[::z + 1 - i]) }\n"},
    {"slice of an Object", "let o = {a: 1}\nprint(o[0:1])\n"},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be shown as the raw bytes of the struct, not by its name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class TreeForms : public testing::TestWithParam<Case> {};

// The general run is the reference: no expected output is written down, so a mistake that both
// paths share passes unnoticed here.
TEST_P(TreeForms, RunAsTheGeneralPaths) {
    const Case& c = GetParam();
    const Outcome with_forms = run_program(c.program, true);
    const Outcome general = run_program(c.program, false);
    // Guards against an empty comparison: a row that neither prints nor fails would match
    // trivially. Checking one run is enough, since the expectations below require the other to be
    // equal.
    EXPECT_FALSE(with_forms.output.empty() && with_forms.diagnostics.empty()) << "shows nothing";
    EXPECT_EQ(with_forms.ok, general.ok);
    EXPECT_EQ(with_forms.output, general.output);
    EXPECT_EQ(with_forms.diagnostics, general.diagnostics);
}

// Each row becomes a test of its own, so one failing program does not hide the rest and can be run
// alone with a filter.
INSTANTIATE_TEST_SUITE_P(EveryForm, TreeForms, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             // gtest accepts only letters, digits and underscores in a parameter's
                             // name and requires names to be unique. "len of an Int" becomes
                             // "len_of_an_Int"; two names differing only in punctuation would
                             // collide.
                             std::string name;
                             // The cast matters because isalnum is undefined for negative values,
                             // which a plain char can hold.
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// With the forms off, every node that ran took the general row; with them on, its own.
TEST(TreeFormsSwitch, OffKeepsEveryNodeGeneral) {
    // One short program reaches a let, a sum, two element reads, a condition, a store and a call.
    // x starts as 1 + 2 = 3, so 3 > 1 takes the branch and the nodes inside it run as well.
    const std::string text = "let a = [1, 2]\nlet mut x = a[0] + a[1]\nif x > 1 { x = len(a) }\n";
    // The text is parsed again for each setting because the forms are read from the tree's own
    // nodes; a shared tree would bring the first pass's forms into the second.
    for (bool forms : {true, false}) {
        SourceManager sources;
        DiagnosticEngine diagnostics(sources, false);
        auto program = Parser(Lexer(text, "<forms>", diagnostics, false).tokenize(), diagnostics)
                           .parse_program();
        Interpreter interpreter(diagnostics);
        interpreter.set_forms(forms);
        // The nodes are inspected only after a successful run, and a failure ends the test before
        // the checks below.
        ASSERT_TRUE(interpreter.execute(*program));
        // These casts are unchecked and follow the program text position by position: statement 1
        // is the let, statement 2 the if. Changing the text without changing them gives undefined
        // behaviour, not a failed expectation.
        const auto& let = static_cast<const LetStmt&>(*program->statements[1]);
        const auto& sum = static_cast<const BinaryExpr&>(*let.initializer);
        const auto& read = static_cast<const IndexExpr&>(*sum.left);
        const auto& branch = static_cast<const IfStmt&>(*program->statements[2]);
        // A condition's form is held in test_form, apart from the form field that the sum, also a
        // BinaryExpr, is checked by.
        const auto& test = static_cast<const BinaryExpr&>(*branch.condition);
        const auto& body = static_cast<const BlockStmt&>(*branch.then_branch);
        const auto& store = static_cast<const AssignExpr&>(
            *static_cast<const ExprStmt&>(*body.statements[0]).expression);
        const auto& call = static_cast<const CallExpr&>(*store.value);
        // Comparing two bools checks both directions at once: General is required with the forms
        // off and forbidden with them on.
        EXPECT_EQ(let.form == LetForm::General, !forms);
        EXPECT_EQ(sum.form == OperationForm::General, !forms);
        EXPECT_EQ(read.form == ReadForm::General, !forms);
        EXPECT_EQ(test.test_form == TestForm::General, !forms);
        EXPECT_EQ(store.form == AssignForm::General, !forms);
        EXPECT_EQ(call.form == CallForm::General, !forms);
        // Stricter than the line above: with the forms on, the call must have taken the row for
        // len, not just some row other than General.
        EXPECT_EQ(call.form == CallForm::Len, forms);
        // len(a) is 2, while a skipped branch would leave x at 3, so this confirms under both
        // settings that the store and the call ran.
        EXPECT_EQ(interpreter.globals()->get("x")->int_value, 2);
    }
}

// The setting's default comes from the environment.
TEST(TreeFormsSwitch, DefaultFollowsTheEnvironment) {
    SourceManager sources;
    DiagnosticEngine diagnostics(sources, false);
    const char* before = std::getenv("QUORVEL_TREE_FORMS");
    // Copied because the pointer from getenv may stop being valid once setenv or unsetenv changes
    // the variable. The pointer itself is later tested only for null, which tells an unset
    // variable from one set to an empty string.
    const std::string kept = before ? before : "";
    setenv("QUORVEL_TREE_FORMS", "off", 1);
    // A fresh interpreter is built after each change of the variable, so a default read once and
    // kept for the whole process would fail one of the two expectations.
    EXPECT_FALSE(Interpreter(diagnostics).forms());
    unsetenv("QUORVEL_TREE_FORMS");
    EXPECT_TRUE(Interpreter(diagnostics).forms());
    // Restores the caller's value for tests that run later in this process; if there was none, the
    // unsetenv above has already left the right state. The checks are EXPECTs, so a failure still
    // reaches this line.
    if (before) setenv("QUORVEL_TREE_FORMS", kept.c_str(), 1);
}

}  // namespace
}  // namespace quorvel
