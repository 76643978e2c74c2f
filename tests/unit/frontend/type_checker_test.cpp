// Type checker: each diagnostic with its code, help and span; the inferred
// types of expressions; and valid programs that must check clean.
#include "frontend/type_checker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/source_file.h"

namespace quorvel {
namespace {

// Lexes and parses a source text that must be free of syntax errors.
class Source {
  public:
    // The engine is ready when this body runs, because members are initialised before it, so
    // syntax errors from the parse land in the same engine the checker later reports to. The name
    // "test.qv" is the file that every span must carry; the error test compares against it.
    explicit Source(const std::string& text) {
        program = lex_and_parse(text, "test.qv", engine, LexErrors::Parse).program;
    }
    // Call it before the checker runs: both stages count errors in one engine, so a type error
    // would make a sound parse look failed. The null test comes first and covers a parse that
    // produced no program, which the tests would otherwise dereference.
    bool parsed() const { return program && engine.error_count == 0; }
    // Used as the failure message of the assertions, so a row that breaks shows the diagnostics
    // that were actually raised.
    std::string rendered() const { return engine.render_to_string(); }

    // Must stay declared before `engine`, whose initialiser takes it; members are built in
    // declaration order, whatever order an initialiser list might suggest.
    SourceManager sources;
    DiagnosticEngine engine{sources, false};
    std::unique_ptr<Program> program;
};

// Rows fill this by position, so a new field belongs at the end or every row must change. The two
// strings after the source are easily swapped without a compile error: message first, then help.
struct ErrorCase {
    std::string source;
    std::string message;
    std::string help;
    // In the rows, QV1001 goes with an unknown identifier, QV1003 with a type that does not fit an
    // operator, index, annotation, return or assignment, and QV1004 with a call, for its argument
    // count as well as its argument types.
    std::string code;
    uint64_t line;
    // Line and column count from 1. The column shows which node carries the error: for `add("x",
    // 2)` it is 5, the argument itself, while a wrong count in `add(1)` is reported at 1, where
    // the call starts.
    uint64_t column;
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// ErrorCase. With it a failing row is named by its source text instead of a dump of the struct's
// bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.source;
}

// Both the Statements and the Expressions suites below feed this fixture, so a change to the test
// body affects the rows of both.
class CheckerErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Each source yields exactly the one diagnostic of its row.
TEST_P(CheckerErrorTest, ReportsOneDiagnostic) {
    const ErrorCase& c = GetParam();
    Source src(c.source);
    // ASSERT rather than EXPECT: the test must stop here on a syntax error, since the next steps
    // dereference the program and would blame the checker for the parser's diagnostics.
    ASSERT_TRUE(src.parsed()) << src.rendered();
    TypeChecker checker(src.engine);
    EXPECT_FALSE(checker.check(*src.program));
    // Exactly one diagnostic also rules out follow-up errors, so a source that causes a cascade
    // belongs in the Cascades suite instead. The assertion has to be fatal because the next line
    // indexes element 0.
    ASSERT_EQ(src.engine.diagnostics.size(), 1u) << src.rendered();
    const Diagnostic& d = src.engine.diagnostics[0];
    EXPECT_EQ(d.level, DiagnosticLevel::Error);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.help, c.help);
    EXPECT_EQ(d.code, c.code);
    // The start of the span alone is compared; where it ends is not covered by these rows.
    EXPECT_EQ(d.span.start.line, c.line);
    EXPECT_EQ(d.span.start.column, c.column);
    EXPECT_EQ(d.span.file, "test.qv");
}

// These help texts are shared because several rows expect the same one. They are compared for
// equality, so rewording a help in the checker means changing it here, once, rather than in each
// row.
const char* const kLetHelp = "ensure the initializer value matches the annotated type";
const char* const kReturnHelp = "ensure returned expression matches declared function return type";
const char* const kCountHelp = "adjust argument count to match function signature";
const char* const kArgHelp = "pass value matching parameter type";
const char* const kAssignHelp = "check value type or adjust variable declaration";

// Statement rules. `number` is no known type name, so it becomes a custom type that an int does
// not fit. A bad `return` is reported at the statement (2, 3), but an arrow body at the function's
// own start (1, 1). In the last row iterating a string yields strings, so the first loop is
// accepted and the single error comes from the second, where `n` is an int.
INSTANTIATE_TEST_SUITE_P(
    Statements, CheckerErrorTest,
    ::testing::Values(
        ErrorCase{"let x: int = 1.5",
                  "TypeError: type mismatch in variable 'x': expected 'int', found 'float'",
                  kLetHelp, "QV1003", 1, 1},
        ErrorCase{"let n: number = 1",
                  "TypeError: type mismatch in variable 'n': expected 'number', found 'int'",
                  kLetHelp, "QV1003", 1, 1},
        ErrorCase{"let xs: list[int] = [1.5]",
                  "TypeError: type mismatch in variable 'xs': expected 'list[int]', found "
                  "'list[float]'",
                  kLetHelp, "QV1003", 1, 1},
        ErrorCase{"fn f() -> int {\n  return \"s\"\n}",
                  "TypeError: function expected return type 'int', returned 'string'", kReturnHelp,
                  "QV1003", 2, 3},
        ErrorCase{"fn f() -> int {\n  return\n}",
                  "TypeError: function expected return type 'int', returned 'void'", kReturnHelp,
                  "QV1003", 2, 3},
        ErrorCase{"fn f() -> int => \"s\"",
                  "TypeError: function expected return type 'int', returned 'string'", kReturnHelp,
                  "QV1003", 1, 1},
        // a lambda's return is measured against the enclosing function
        ErrorCase{"fn f() -> int {\n  let g = fn() { return \"s\" }\n  return 1\n}",
                  "TypeError: function expected return type 'int', returned 'string'", kReturnHelp,
                  "QV1003", 2, 18},
        // the loop variable and a braced branch's names do not outlive them
        ErrorCase{"for i in [1, 2] { }\ni", "unknown identifier `i`", "declare `i` before using it",
                  "QV1001", 2, 1},
        ErrorCase{"if true { let y = 1 }\ny", "unknown identifier `y`",
                  "declare `y` before using it", "QV1001", 2, 1},
        ErrorCase{"for c in \"ab\" { let s: string = c }\nfor n in [1] { let t: string = n }",
                  "TypeError: type mismatch in variable 't': expected 'string', found 'int'",
                  kLetHelp, "QV1003", 2, 16}));

// Expression rules. A member on a map counts as a string key, so `m.size` fails on a `map[int,
// string]` and the span points at `size`, column 32. In `x += 0.5` the sum of int and float is a
// float, which no longer fits the int variable. A pipe adds its left value to the count: `[1] |>
// push()` has one argument and `[1] |> join("-", 3)` has three, both reported at the call's name,
// column 8.
INSTANTIATE_TEST_SUITE_P(
    Expressions, CheckerErrorTest,
    ::testing::Values(
        ErrorCase{"nope", "unknown identifier `nope`", "declare `nope` before using it", "QV1001",
                  1, 1},
        ErrorCase{"-\"s\"", "TypeError: unary '-' requires numeric type, got 'string'",
                  "ensure operand is an integer or float", "QV1003", 1, 1},
        ErrorCase{"true + 1", "TypeError: operator '+' not supported for 'bool' and 'int'",
                  "convert operand using str() or int()", "QV1003", 1, 1},
        ErrorCase{"3 * \"a\"", "TypeError: operator requires numeric types, got 'int' and 'string'",
                  "ensure both operands are numeric", "QV1003", 1, 1},
        // a function with a result annotation keeps every rule at its calls
        ErrorCase{"fn yes() -> bool => true\nyes() + 1",
                  "TypeError: operator '+' not supported for 'bool' and 'int'",
                  "convert operand using str() or int()", "QV1003", 2, 1},
        ErrorCase{"fn two() -> int { return 2 }\nlet s: string = two()",
                  "TypeError: type mismatch in variable 's': expected 'string', found 'int'",
                  kLetHelp, "QV1003", 2, 1},
        ErrorCase{"fn add(a: int, b: int) -> int => a + b\nadd(1)",
                  "TypeError: function expects 2 argument(s), got 1", kCountHelp, "QV1004", 2, 1},
        ErrorCase{"fn add(a: int, b: int) -> int => a + b\nadd(\"x\", 2)",
                  "TypeError: argument type mismatch for parameter 1: expected 'int', got 'string'",
                  kArgHelp, "QV1004", 2, 5},
        ErrorCase{"sqrt(\"x\")",
                  "TypeError: argument type mismatch for parameter 1: expected 'float', got "
                  "'string'",
                  kArgHelp, "QV1004", 1, 6},
        ErrorCase{"let xs = [1, 2]\nxs[1.5]",
                  "TypeError: list index must be an integer, got 'float'", "use an integer index",
                  "QV1003", 2, 4},
        ErrorCase{"let m = {\"a\": 1}\nm[0]",
                  "TypeError: map key type mismatch: expected 'string', got 'int'",
                  "use a string key", "QV1003", 2, 3},
        ErrorCase{"fn f(m: map[int, string]) => m.size",
                  "TypeError: map key type mismatch: expected 'int', got 'string'",
                  "use a string key", "QV1003", 1, 32},
        ErrorCase{"\"abc\"[1.5:]", "TypeError: slice start must be an integer, got 'float'",
                  "use an integer for slice start", "QV1003", 1, 7},
        ErrorCase{"\"abc\"[:\"x\"]", "TypeError: slice end must be an integer, got 'string'",
                  "use an integer for slice end", "QV1003", 1, 8},
        ErrorCase{"\"abc\"[::true]", "TypeError: slice step must be an integer, got 'bool'",
                  "use an integer for slice step", "QV1003", 1, 9},
        ErrorCase{"x = 1\nx = \"s\"",
                  "TypeError: cannot assign value of type 'string' to variable 'x' of type 'int'",
                  kAssignHelp, "QV1003", 2, 1},
        ErrorCase{"let mut x = 1\nx += 0.5",
                  "TypeError: cannot assign value of type 'float' to variable 'x' of type 'int'",
                  kAssignHelp, "QV1003", 2, 1},
        // built-ins are counted by their rows, in the form a run refuses the call with,
        // whatever the type of their first parameter
        ErrorCase{"range(1, 2, 3, 4)", "TypeError: range takes 1 to 3 arguments (got 4)",
                  kCountHelp, "QV1004", 1, 1},
        ErrorCase{"range()", "TypeError: range takes 1 to 3 arguments (got 0): bound is missing",
                  kCountHelp, "QV1004", 1, 1},
        ErrorCase{"assert(true, \"a\", \"b\")", "TypeError: assert takes 1 to 2 arguments (got 3)",
                  kCountHelp, "QV1004", 1, 1},
        ErrorCase{"join([1, 2], \"-\", 3)", "TypeError: join takes 1 to 2 arguments (got 3)",
                  kCountHelp, "QV1004", 1, 1},
        ErrorCase{"len([1], 2)", "TypeError: len takes 1 argument (got 2)", kCountHelp, "QV1004", 1,
                  1},
        ErrorCase{"clock(1)", "TypeError: clock takes no arguments (got 1)", kCountHelp, "QV1004",
                  1, 1},
        ErrorCase{"push([1])", "TypeError: push takes 2 arguments (got 1): value is missing",
                  kCountHelp, "QV1004", 1, 1},
        ErrorCase{"[1] |> push()", "TypeError: push takes 2 arguments (got 1): value is missing",
                  kCountHelp, "QV1004", 1, 8},
        ErrorCase{"[1] |> join(\"-\", 3)", "TypeError: join takes 1 to 2 arguments (got 3)",
                  kCountHelp, "QV1004", 1, 8},
        ErrorCase{"range(\"a\")",
                  "TypeError: argument type mismatch for parameter 1: expected 'int', got 'string'",
                  kArgHelp, "QV1004", 1, 7},
        // an alias of a built-in keeps the built-in's counts
        ErrorCase{"let r = range\nr(1, 2, 3, 4)", "TypeError: range takes 1 to 3 arguments (got 4)",
                  kCountHelp, "QV1004", 2, 1},
        // a let at top level replaces a built-in's signature
        ErrorCase{"let print = 1\nlet s: string = print",
                  "TypeError: type mismatch in variable 's': expected 'string', found 'int'",
                  kLetHelp, "QV1003", 2, 1}));

// For sources that raise several diagnostics, or none. Just the messages are kept, in the order
// they are reported; an empty vector states that the source must raise nothing.
struct MultiCase {
    std::string source;
    std::vector<std::string> messages;
};

// Separate overload for this row type, needed for the same reason as the one for ErrorCase:
// without it a failure would not show which source it came from.
void PrintTo(const MultiCase& c, std::ostream* os) {
    *os << c.source;
}

class CheckerMultiTest : public ::testing::TestWithParam<MultiCase> {};

// Collects the messages first and then compares whole vectors, so a missing, extra, repeated or
// reordered message each fails the row.
TEST_P(CheckerMultiTest, ReportsInOrder) {
    const MultiCase& c = GetParam();
    Source src(c.source);
    ASSERT_TRUE(src.parsed()) << src.rendered();
    TypeChecker checker(src.engine);
    // The result is left unused on purpose of the table: some rows end with errors and others
    // clean, and the list of messages already tells the two apart.
    checker.check(*src.program);
    std::vector<std::string> messages;
    for (const Diagnostic& d : src.engine.diagnostics) messages.push_back(d.message);
    EXPECT_EQ(messages, c.messages);
}

// An undeclared name is reported and then carries the type `unknown`. Some rules accept that type
// and others report it again: `-nope` and `nope + "s"` stop at one message, while `nope + 1` and a
// list index add a second. Each use is reported anew, so `nope` on two lines gives two messages.
// The rows with an empty list contain `nope` as a probe: if the checker visited that spot, a
// message would appear.
INSTANTIATE_TEST_SUITE_P(
    Cascades, CheckerMultiTest,
    ::testing::Values(
        MultiCase{"nope + 1",
                  {"unknown identifier `nope`",
                   "TypeError: operator '+' not supported for 'unknown' and 'int'"}},
        MultiCase{"-nope", {"unknown identifier `nope`"}},
        MultiCase{"nope + \"s\"", {"unknown identifier `nope`"}},
        MultiCase{"[1, 2][nope]",
                  {"unknown identifier `nope`",
                   "TypeError: list index must be an integer, got 'unknown'"}},
        MultiCase{"nope\nnope", {"unknown identifier `nope`", "unknown identifier `nope`"}},
        // every mismatching argument is reported
        MultiCase{"pow(\"a\", \"b\")",
                  {"TypeError: argument type mismatch for parameter 1: expected 'float', got "
                   "'string'",
                   "TypeError: argument type mismatch for parameter 2: expected 'float', got "
                   "'string'"}},
        // the count error suppresses the argument comparison
        MultiCase{"fn f(a: int, b: int) => a\nf(\"x\")",
                  {"TypeError: function expects 2 argument(s), got 1"}},
        // elements after the first misfit are not visited
        MultiCase{"[1, \"a\", nope]", {}}, MultiCase{"({\"a\": 1, \"b\": \"s\", \"c\": nope})", {}},
        // range bounds are not visited
        MultiCase{"for i in nope..\"z\" { }", {}}));

// The inferred type of the last line's expression, after the lines before it.
std::string type_of(const std::string& text) {
    // Feeds the checker one statement at a time instead of calling `check`, because the type of
    // the last expression is needed and `check` answers with a bool. Rows therefore declare what
    // they use on the lines above.
    Source src(text);
    EXPECT_TRUE(src.parsed()) << src.rendered();
    // A fatal ASSERT cannot be used in a function that returns a value, so the failed parse needs
    // this explicit exit. The placeholder equals no row's expected type, and the empty test
    // protects the `back()` call below.
    if (!src.parsed() || src.program->statements.empty()) return "<no program>";
    TypeChecker checker(src.engine);
    auto& statements = src.program->statements;
    // Stops one short of the end, as the last statement is inferred rather than checked. For `x =
    // 1` followed by `x` it checks index 0; for a one-line row it does nothing. Writing the bound
    // as `i + 1 < size` avoids the unsigned wrap that `size - 1` has at zero.
    for (size_t i = 0; i + 1 < statements.size(); ++i) checker.check_statement(*statements[i]);
    // Gives null for anything but an expression statement. That is why the map and lambda rows are
    // wrapped in parentheses: a line that opens with a brace reads as a block, as the block
    // programs further down show.
    auto* last = dynamic_cast<const ExprStmt*>(statements.back().get());
    if (!last) return "<not an expression>";
    // Diagnostics raised during inference are not looked at. `len("a", 2)` has one argument too
    // many, yet its row still expects `int`, so a row here says nothing about whether its source
    // checks clean.
    return checker.infer_expression(*last->expression)->to_string();
}

// `type` is the text from `to_string`, so these rows depend on the printing rules as well as on
// inference.
struct TypeCase {
    std::string source;
    std::string type;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.source;
}

class CheckerTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(CheckerTypeTest, Infers) {
    EXPECT_EQ(type_of(GetParam().source), GetParam().type);
}

// The first element sets a list's type and later ones must be assignable to it: `[2.5, 1]` stays
// `list[float]` since an int fits a float, while `[1, 2.5]` falls back to `list[any]`. `nil` has
// type `any` and so fits anywhere, which keeps `[1, nil]` a `list[int]`. Division gives a float
// even for two ints, but `%` and `**` keep int. A pipe into a bare name is not a call, hence the
// function type for `[1, 2] |> len`. In the last row `x` is first assigned inside the loop, so it
// is unknown after it.
INSTANTIATE_TEST_SUITE_P(
    Inference, CheckerTypeTest,
    ::testing::Values(
        TypeCase{"nil", "any"}, TypeCase{"null", "any"}, TypeCase{"1", "int"},
        TypeCase{"2.5", "float"}, TypeCase{"\"s\"", "string"}, TypeCase{"false", "bool"},
        TypeCase{"-2.5", "float"}, TypeCase{"not 1", "bool"}, TypeCase{"!\"s\"", "bool"},
        TypeCase{"1 + \"a\"", "string"}, TypeCase{"\"a\" * 3", "string"},
        TypeCase{"7 / 2", "float"}, TypeCase{"7 % 2", "int"}, TypeCase{"2 ** 3", "int"},
        TypeCase{"1 + 2.5", "float"}, TypeCase{"2.5 - 1", "float"}, TypeCase{"1 < \"a\"", "bool"},
        // `and` and `or` give an operand: the type both share, else any
        TypeCase{"1 and \"a\"", "any"}, TypeCase{"1 and 2", "int"},
        TypeCase{"\"a\" or \"b\"", "string"}, TypeCase{"true && false", "bool"},
        TypeCase{"1 || 2.5", "any"}, TypeCase{"nil or 0", "any"},
        TypeCase{"[1] or [2]", "list[int]"}, TypeCase{"[1] or [\"a\"]", "any"},
        TypeCase{"[1] + [\"a\"]", "list[int]"}, TypeCase{"[]", "list[any]"},
        TypeCase{"[1, 2.5]", "list[any]"}, TypeCase{"[2.5, 1]", "list[float]"},
        TypeCase{"[1, nil]", "list[int]"}, TypeCase{"[1, \"a\", nope]", "list[any]"},
        TypeCase{"[[1], [2]]", "list[list[int]]"}, TypeCase{"({})", "map[string, any]"},
        TypeCase{"({\"a\": 1, b: 2})", "map[string, int]"},
        TypeCase{"let m = {\"a\": 1}\nm[\"a\"]", "int"}, TypeCase{"let m = {\"a\": 1}\nm.a", "int"},
        TypeCase{"\"abc\"[0]", "string"}, TypeCase{"\"abc\"[1:]", "string"},
        TypeCase{"let a = nil\na[0]", "any"}, TypeCase{"[1, 2][0]", "int"},
        TypeCase{"[1, 2][nil]", "int"},
        // a String index of a list is a member (a method), not an element
        TypeCase{"[1, 2].push", "any"}, TypeCase{"let xs = [1]\nxs.len()", "any"},
        TypeCase{"[1, 2][\"x\"]", "any"}, TypeCase{"(fn(x) => x * 2)", "fn(any) -> any"},
        TypeCase{"(fn(a, b) { })", "fn(any, any) -> any"}, TypeCase{"(fn() => 1)", "fn() -> int"},
        TypeCase{"1..5", "list[int]"}, TypeCase{"\"a\"..nope", "list[int]"},
        TypeCase{"[1, 2] |> len", "fn(any) -> int"}, TypeCase{"x = 1", "int"},
        TypeCase{"x = 1\nx", "int"}, TypeCase{"let xs = [1]\nxs[0] = \"s\"", "string"},
        // a call of a function without a result annotation is unexamined; its signature shows void
        TypeCase{"fn f() { }\nf()", "any"}, TypeCase{"fn f() { }\nf", "fn() -> void"},
        TypeCase{"fn f() { return 2 }\nlet g = f\ng()", "any"},
        TypeCase{"fn f() -> int => 1\nf()", "int"}, TypeCase{"len(\"a\", 2)", "int"},
        TypeCase{"print", "fn(any) -> void"}, TypeCase{"range(3)", "list[int]"},
        TypeCase{"let f = 1\nf()", "any"}, TypeCase{"let a\na", "any"},
        TypeCase{"let a: list[int]\na", "list[int]"},
        TypeCase{"for i in [1] { x = i }\nx", "unknown"}));

// Pairs one import with one name to look up afterwards. The same import can appear twice, once for
// the name it introduces and once for a name it must not introduce.
struct ImportCase {
    std::string source;
    std::string name;
    std::string type;  // empty: the name is not declared
};

// Prints the probed name too, because the source alone does not identify a row: `import
// "./lib/util.qv" as u` is probed for both `u` and `util`.
void PrintTo(const ImportCase& c, std::ostream* os) {
    *os << c.source << " / " << c.name;
}

class CheckerImportTest : public ::testing::TestWithParam<ImportCase> {};

TEST_P(CheckerImportTest, Declares) {
    const ImportCase& c = GetParam();
    // Appends the name as a line of its own, which makes it the last statement and the import the
    // first. The row's source must therefore be a single statement, since just `statements[0]` is
    // checked below.
    Source src(c.source + "\n" + c.name);
    ASSERT_TRUE(src.parsed()) << src.rendered();
    TypeChecker checker(src.engine);
    auto& statements = src.program->statements;
    checker.check_statement(*statements[0]);
    auto* probe = dynamic_cast<const ExprStmt*>(statements.back().get());
    ASSERT_NE(probe, nullptr);
    // Has to come before the error counts are read: looking the name up is what reports an
    // undeclared one.
    std::string type = checker.infer_expression(*probe->expression)->to_string();
    if (c.type.empty()) {
        // Exactly one error means the import itself was accepted and the lookup alone failed. The
        // inferred type is not compared in this case.
        EXPECT_EQ(src.engine.error_count, 1u);
    } else {
        EXPECT_EQ(type, c.type);
        // Checked beside the type so that a right-looking type reached through a reported error
        // does not pass.
        EXPECT_EQ(src.engine.error_count, 0u) << src.rendered();
    }
}

// The bound name is the last part of the path without its extension, with either slash as
// separator, or the last part of a dotted module. An alias replaces that name instead of adding to
// it. Names taken from `math` have real signatures, while those from `std.math` and `util` come
// out as `any`. The four backslashes are two in the language's source, an escaped single one.
INSTANTIATE_TEST_SUITE_P(
    Imports, CheckerImportTest,
    ::testing::Values(ImportCase{"import \"./lib/util.qv\"", "util", "map[string, any]"},
                      ImportCase{"import \"./lib/util.qv\" as u", "u", "map[string, any]"},
                      ImportCase{"import \"./lib/util.qv\" as u", "util", ""},
                      ImportCase{"import \"lib\\\\win.qv\"", "win", "map[string, any]"},
                      ImportCase{"import std.math", "math", "map[string, any]"},
                      ImportCase{"import json", "json", "map[string, any]"},
                      ImportCase{"from math import sqrt", "sqrt", "fn(float) -> float"},
                      ImportCase{"from math import pi", "pi", "float"},
                      ImportCase{"from math import pow as p", "p", "fn(float, float) -> float"},
                      ImportCase{"from math import floor as fl", "floor", ""},
                      ImportCase{"from std.math import sqrt", "sqrt", "any"},
                      ImportCase{"from util import helper", "helper", "any"}));

// Ordinary programs that run must check clean.
class CheckerValidTest : public ::testing::TestWithParam<std::string> {};

// Wants both a true result and an empty diagnostics list. The second condition is stricter than
// the first, as it also fails on a diagnostic that is not an error.
TEST_P(CheckerValidTest, ChecksClean) {
    Source src(GetParam());
    ASSERT_TRUE(src.parsed()) << src.rendered();
    TypeChecker checker(src.engine);
    EXPECT_TRUE(checker.check(*src.program)) << src.rendered();
    EXPECT_EQ(src.engine.diagnostics.size(), 0u);
}

// Adjacent string literals without a comma form one program, as with `even` and `odd`; a stray
// comma would split it into two rows. Several rows fix what is tolerated: `let x: int = nil`
// passes because nil is `any`, a string may be stored in an element of an int list, and a lambda
// held in a variable is not held to its count, so `f(1, 2)` passes for one parameter. The colon
// form of `if` leaves `z` visible after it, unlike a braced branch.
INSTANTIATE_TEST_SUITE_P(
    Programs, CheckerValidTest,
    ::testing::Values(
        "", "let x: int = nil", "let x: float = 1", "let x: int", "let a: any = \"s\"",
        // methods of lists
        "let xs = [1, 2]\nxs.push(3)\nprint(xs.len())",
        "let mut xs = []\nxs.push(1)\nlet n = xs.pop()",
        // built-ins called with any count their run-time form accepts
        "for i in range(5) { print(i) }", "range(0, 10, 2)", "assert(1 == 1)",
        "assert(true, \"msg\")", "let s = input()", "input(\"> \")", "print(1, 2, 3)", "print()",
        "join([1, 2])", "join([1, 2], \"-\")", "print(1, \"a\", nil, [2])",
        // a name that replaces a built-in is counted as its own declaration says, and takes
        // none of the built-in's counts with it
        "fn len(a, b) => a\nprint(len(1, 2))\nlet join = fn (a, b, c) => a\nprint(join(1, 2, 3))",
        // a call on the right of a pipe is passed the piped value first, as a run passes it
        "let xs = [1]\nlet ys = xs |> push(2)", "print([1, 2] |> join(\"-\"), [1] |> len)",
        "pop([1], 0)", "reduce([1], fn(a, b) => a + b)",
        // functions are known throughout their block
        "fn even(n: int) -> bool {\n  if n == 0 { return true }\n  return odd(n - 1)\n}\n"
        "fn odd(n: int) -> bool {\n  if n == 0 { return false }\n  return even(n - 1)\n}\n"
        "print(even(4))",
        "print(later(1))\nfn later(x: int) -> int => x",
        "fn outer() {\n  fn a() => b()\n  fn b() => 1\n  a()\n}",
        "{\n  fn a() => b()\n  fn b() => 1\n}", "export fn a() => b()\nexport fn b() => 1",
        "fn fact(n: int) -> int {\n  if n <= 1 { return 1 }\n  return n * fact(n - 1)\n}",
        "fn f() -> void { return }", "fn f() { return 1 }", "fn f() -> float { return 1 }",
        "fn two() { return 2 }\nprint(two() + 1)", "fn two() => 2\nlet n: int = two() * 3",
        "fn name() { return \"q\" }\nlet s: string = name()\nprint(-two())\nfn two() { return 2 }",
        "fn f(x: int) -> int => x\nf(1)", "if true { let y = 1 } else { let y = \"s\" }",
        "if true: let z = 1\nprint(z)", "let m = {\"a\": 1}\nm[\"b\"] = 2\nm.c = 3",
        "let xs = [1]\nxs[0] = \"s\"", "let x = 1\nx = 2", "let mut s = \"\"\ns += \"a\"",
        "let f = fn(x) => x + 1\nf(1, 2)", "let p = [1, 2] |> len",
        "from math import sqrt\nlet r: float = sqrt(2)", "import std.math\nmath.sqrt(2)",
        "for i in 0..10 { print(i * 2) }", "for k in {\"a\": 1} { print(k) }",
        "while false { break }\nwhile false { continue }", "let s = \"abc\"[1:2]",
        "let t = [1, 2, 3][::2]", "1 + nil", "nil * 2", "\"a\" + [1]", "[1] + [2]",
        // the default idiom of `or`, and `and` as a guard
        "let counts = {}\nfor k in [\"a\", \"b\"] { counts[k] = (counts[k] or 0) + 1 }",
        "let m = {\"n\": 1}\nlet n: int = (m.n or 0) + 1", "let s: string = (nil or \"x\") + \"y\"",
        "let xs = [1]\nlet n = (xs and xs[0]) * 2", "if 1 and 2 { print(1) }"));

// Builds the Program by hand, so the checker meets one that no parser has touched. The empty
// string among the valid programs covers the parsed counterpart.
TEST(TypeChecker, EmptyProgramIsClean) {
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    Program program;
    TypeChecker checker(engine);
    EXPECT_TRUE(checker.check(program));
    EXPECT_TRUE(engine.diagnostics.empty());
}

// The verdict of `check` reflects the engine's whole state, not just what this run added. A caller
// that reuses an engine gets false for a correct program once an earlier stage has reported an
// error.
TEST(TypeChecker, ErrorsAlreadyInTheEngineFailTheCheck) {
    Source src("let x = 1");
    ASSERT_TRUE(src.parsed());
    // Added after the `parsed()` assertion, which would fail if the error were already counted.
    src.engine.error("earlier", SourceSpan{}, "", "");
    TypeChecker checker(src.engine);
    EXPECT_FALSE(checker.check(*src.program));
    // Still one diagnostic: the checker contributed none, so the false result can come from the
    // earlier error alone.
    EXPECT_EQ(src.engine.diagnostics.size(), 1u);
}

// Deep nesting that the parser admits is walked without trouble.
TEST(TypeChecker, DeepExpressionNesting) {
    // Builds 150 opening brackets followed by 150 closing ones, a list within a list down to an
    // empty innermost one. Checking it descends through each level.
    std::string text = "let x = ";
    for (int i = 0; i < 150; ++i) text += "[";
    for (int i = 0; i < 150; ++i) text += "]";
    Source src(text);
    // A parser limit below 150 makes this a skip, not a failure, since the checker would then
    // never see the depth under test.
    if (!src.parsed()) GTEST_SKIP() << "parser bounds nesting below this depth";
    TypeChecker checker(src.engine);
    EXPECT_TRUE(checker.check(*src.program));
}

}  // namespace
}  // namespace quorvel
