// Tree printer: the outline of every node kind, labels and "when present" parts, counts,
// numbers and raw strings, and printing a single node at level 0.
#include "frontend/ast_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser_test_support.h"

namespace quorvel {
namespace {

using parser_test::parse;
using parser_test::Parsed;

// Parses the text and prints from the program node, so the expected text starts with "Program:"
// and its statements are indented by two spaces. The error check does not stop the test: a text
// that fails to parse is named in the failure, and the tree that came back is printed and compared
// as well.
std::string outline(const std::string& text) {
    Parsed parsed = parse(text);
    EXPECT_EQ(parsed.errors, 0u) << text;
    return ASTPrinter().print(*parsed.program);
}

// The outline of the one expression of a one-statement program, printed at level 0.
std::string expression_outline(const std::string& text) {
    Parsed parsed = parse(text);
    EXPECT_EQ(parsed.errors, 0u) << text;
    // The cast gives null unless the first statement is an expression statement, and the next line
    // dereferences it unchecked, so callers must pass such a text. "at(0)" throws when the program
    // has no statements.
    auto* statement = dynamic_cast<ExprStmt*>(parsed.program->statements.at(0).get());
    return ASTPrinter().print(*statement->expression);
}

TEST(ASTPrinter, WorkedExample) {
    // Each nesting level adds two spaces, labels such as "Callee:" included: "Literal(Int: 3)"
    // sits under ExprStmt, CallExpr, Arguments, CallExpr and Arguments, six levels below
    // "Program:", and so has twelve spaces.
    EXPECT_EQ(outline("let mut x: int = 1 + 2\n"
                      "fn f(a: int, b) -> int { return a * b }\n"
                      "print(f(x, 3))\n"),
              "Program:\n"
              "  LetStmt (name: x, mut, type: int):\n"
              "    BinaryExpr(op: +)\n"
              "      Literal(Int: 1)\n"
              "      Literal(Int: 2)\n"
              "  FnDeclStmt (name: f(a: int, b) -> int):\n"
              "    BlockStmt (1 statements):\n"
              "      ReturnStmt:\n"
              "        BinaryExpr(op: *)\n"
              "          Identifier(a)\n"
              "          Identifier(b)\n"
              "  ExprStmt:\n"
              "    CallExpr:\n"
              "      Callee:\n"
              "        Identifier(print)\n"
              "      Arguments (1):\n"
              "        CallExpr:\n"
              "          Callee:\n"
              "            Identifier(f)\n"
              "          Arguments (2):\n"
              "            Identifier(x)\n"
              "            Literal(Int: 3)\n");
}

TEST(ASTPrinter, EmptyProgramAndEmptyContainers) {
    EXPECT_EQ(outline(""), "Program:\n");
    // In statement position "{}" is a block, not an expression statement, so it cannot go through
    // expression_outline, whose cast would give null. The object case below needs its parentheses
    // for the same reason.
    Parsed block = parse("{}");
    EXPECT_EQ(ASTPrinter().print(*block.program->statements[0]), "BlockStmt (0 statements):\n");
    EXPECT_EQ(expression_outline("[]"), "ArrayExpr (0 elements):\n");
    EXPECT_EQ(expression_outline("({})"), "ObjectExpr:\n");
    // Both labels of a call are printed even without arguments. The count in the header is the
    // only sign that the list is empty.
    EXPECT_EQ(expression_outline("f()"),
              "CallExpr:\n"
              "  Callee:\n"
              "    Identifier(f)\n"
              "  Arguments (0):\n");
}

TEST(ASTPrinter, ExpressionNodes) {
    struct Case {
        std::string text;
        std::string outline;
    };
    // Operators print as the source spells them, so "not" and "!" stay distinct although both are
    // unary. Member access has no node of its own: "a.b" is an IndexExpr with the string "b" as
    // index. Absent parts leave out their label, so "a[:e]" has no "Start:" line, and an open
    // range has one child. Floats print with six decimals, which turns 0.0000001 into 0.000000.
    // Strings print their decoded value without escaping, so the last case has bare inner quotes
    // and a real line break.
    const std::vector<Case> cases = {
        {"-x", "UnaryExpr(op: -)\n  Identifier(x)\n"},
        {"not a && !b", "BinaryExpr(op: &&)\n  UnaryExpr(op: not)\n    Identifier(a)\n"
                        "  UnaryExpr(op: !)\n    Identifier(b)\n"},
        {"a or b", "BinaryExpr(op: or)\n  Identifier(a)\n  Identifier(b)\n"},
        {"[1]", "ArrayExpr (1 elements):\n  Literal(Int: 1)\n"},
        {"({a: 1, 'b c': [2]})", "ObjectExpr:\n  Key: \"a\"\n    Literal(Int: 1)\n"
                                 "  Key: \"b c\"\n    ArrayExpr (1 elements):\n"
                                 "      Literal(Int: 2)\n"},
        {"a.b", "IndexExpr:\n  Target:\n    Identifier(a)\n  Index:\n    Literal(String: \"b\")\n"},
        {"a[:e]", "SliceExpr:\n  Target:\n    Identifier(a)\n  End:\n    Identifier(e)\n"},
        {"a[s:e:t]", "SliceExpr:\n  Target:\n    Identifier(a)\n  Start:\n    Identifier(s)\n"
                     "  End:\n    Identifier(e)\n  Step:\n    Identifier(t)\n"},
        {"x |> f", "PipeExpr (|>):\n  Input:\n    Identifier(x)\n  Transform:\n    Identifier(f)\n"},
        {"x += 1", "AssignExpr(var: x, op: +=):\n  Literal(Int: 1)\n"},
        {"a[0] = 1", "AssignIndexExpr(op: =):\n  IndexExpr:\n    Target:\n      Identifier(a)\n"
                     "    Index:\n      Literal(Int: 0)\n  Literal(Int: 1)\n"},
        {"0..=n", "RangeExpr(inclusive: true):\n  Literal(Int: 0)\n  Identifier(n)\n"},
        {"(0..)", "RangeExpr(inclusive: false):\n  Literal(Int: 0)\n"},
        {"(fn() => 1)", "LambdaExpr (params: ):\n  Literal(Int: 1)\n"},
        {"(fn(a, b) { a })", "LambdaExpr (params: a, b):\n  BlockStmt (1 statements):\n"
                           "    ExprStmt:\n      Identifier(a)\n"},
        {"true", "Literal(Bool: true)\n"},
        {"false", "Literal(Bool: false)\n"},
        {"nil", "Literal(Nil)\n"},
        {"0.1", "Literal(Float: 0.100000)\n"},
        {"0.0000001", "Literal(Float: 0.000000)\n"},
        {"2.5", "Literal(Float: 2.500000)\n"},
        {"1e20", "Literal(Float: 100000000000000000000.000000)\n"},
        {"'say \"hi\"\\nthere'", "Literal(String: \"say \"hi\"\nthere\")\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(expression_outline(c.text), c.outline) << c.text;
}

TEST(ASTPrinter, NegativeIntegersAndDirectNodes) {
    // These nodes are built by hand, so the sign is part of the literal's value and not a
    // UnaryExpr around it. The int64_t type selects the integer literal, as a double argument
    // selects the float one.
    EXPECT_EQ(ASTPrinter().print(LiteralExpr(int64_t{-42}, SourceSpan{})), "Literal(Int: -42)\n");
    EXPECT_EQ(ASTPrinter().print(LiteralExpr(-1.5, SourceSpan{})), "Literal(Float: -1.500000)\n");
    EXPECT_EQ(ASTPrinter().print(LiteralExpr("s", SourceSpan{})), "Literal(String: \"s\")\n");
}

TEST(ASTPrinter, StatementNodes) {
    // "let x" has no mark for its missing type, value or "mut". A bare return keeps its colon
    // without a child below it, while break and continue print no colon at all.
    EXPECT_EQ(outline("let x\nlet mut y: List[Int]\nreturn;\nbreak\ncontinue\n"),
              "Program:\n"
              "  LetStmt (name: x):\n"
              "  LetStmt (name: y, mut, type: List[Int]):\n"
              "  ReturnStmt:\n"
              "  BreakStmt\n"
              "  ContinueStmt\n");
    // "elif" has no node kind of its own. It becomes an IfStmt under the outer "Else:", and the
    // final else belongs to that inner statement, so a longer chain nests four spaces deeper per
    // elif.
    EXPECT_EQ(outline("if a: b elif c: d else: e"),
              "Program:\n"
              "  IfStmt:\n"
              "    Condition:\n"
              "      Identifier(a)\n"
              "    Then:\n"
              "      ExprStmt:\n"
              "        Identifier(b)\n"
              "    Else:\n"
              "      IfStmt:\n"
              "        Condition:\n"
              "          Identifier(c)\n"
              "        Then:\n"
              "          ExprStmt:\n"
              "            Identifier(d)\n"
              "        Else:\n"
              "          ExprStmt:\n"
              "            Identifier(e)\n");
    // A braced body prints as a BlockStmt, even an empty one, while the colon form puts its single
    // statement directly under "Body:".
    EXPECT_EQ(outline("while a { }\nfor i in xs: i"),
              "Program:\n"
              "  WhileStmt:\n"
              "    Condition:\n"
              "      Identifier(a)\n"
              "    Body:\n"
              "      BlockStmt (0 statements):\n"
              "  ForInStmt (var: i):\n"
              "    Iterable:\n"
              "      Identifier(xs)\n"
              "    Body:\n"
              "      ExprStmt:\n"
              "        Identifier(i)\n");
    // A braced function body gives a BlockStmt line, but the "=>" body is the bare expression,
    // with neither a block nor a ReturnStmt around it. An export wraps the whole declaration one
    // level deeper.
    EXPECT_EQ(outline("fn f() {}\nexport fn g(a) => a\n"),
              "Program:\n"
              "  FnDeclStmt (name: f()):\n"
              "    BlockStmt (0 statements):\n"
              "  ExportStmt:\n"
              "    FnDeclStmt (name: g(a)):\n"
              "      Identifier(a)\n");
}

TEST(ASTPrinter, ImportsPrintOnOneLine) {
    // A name imported without an alias prints as "sin as sin", whereas a module imported without
    // one prints no "as" part.
    EXPECT_EQ(outline("import math\nimport math as m\nfrom math import sin, cos as c\n"),
              "Program:\n"
              "  ImportStmt (import math)\n"
              "  ImportStmt (import math as m)\n"
              "  ImportStmt (from math import sin as sin, cos as c)\n");
    // With an empty alias the printer drops the "as" part, so the doubled name above comes from
    // the alias stored in the parsed node.
    ImportStmt bare("m", "", {{"x", ""}}, true, SourceSpan{});
    EXPECT_EQ(ASTPrinter().print(bare), "ImportStmt (from m import x)\n");
}

TEST(ASTPrinter, EachPrintStartsAfresh) {
    // The same printer is used twice on purpose: indentation or text left over from the first call
    // would show up in the second result, which must start at level 0.
    ASTPrinter printer;
    Parsed parsed = parse("a");
    EXPECT_EQ(printer.print(*parsed.program), "Program:\n  ExprStmt:\n    Identifier(a)\n");
    EXPECT_EQ(printer.print(*parsed.program->statements[0]), "ExprStmt:\n  Identifier(a)\n");
}

}  // namespace
}  // namespace quorvel
