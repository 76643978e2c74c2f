// Parser: precedence and associativity, postfix forms and literals, statements, colon-body
// layout, functions and lambdas, imports, node spans, every syntax error with its span,
// recovery, the error cap, and the nesting bound on hostile input.
#include "frontend/parser.h"
#include "frontend/source_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/ast_printer.h"
#include "parser_test_support.h"

namespace quorvel {
namespace {

using parser_test::compact;
using parser_test::Compact;
using parser_test::parse;
using parser_test::Parsed;

// Pairs a source with the compact form of its whole program: statements are joined with "; ", a
// block prints in braces, and _ marks an optional part that is absent.
struct Case {
    std::string text;
    std::string tree;
};

void check_trees(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(compact(c.text), c.tree) << "text: " << c.text;
}

// Reserves the full length first, since the nesting tests ask for up to 250000 pieces.
std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Leaves out offset and file. The end is the position after the last character, so the four
// characters of a.bc give 1:1-1:5.
std::string span_text(const SourceSpan& span) {
    return std::to_string(span.start.line) + ":" + std::to_string(span.start.column) + "-" +
           std::to_string(span.end.line) + ":" + std::to_string(span.end.column);
}

// --- expressions -------------------------------------------------------------------------------

TEST(ParserExpressions, PrecedenceAndAssociativity) {
    // From loosest to tightest the rows fix assignment, |>, or, and, equality, comparison, + and
    // -, then the * group. Binary operators group to the left, ** included, so 2 ** 3 ** 2 is (2
    // ** 3) ** 2 = 64, while assignment groups to the right. A prefix operator takes its operand
    // before ** or == does, so -2 ** 2 is (-2) ** 2, but after postfix forms, so -x.y negates the
    // member. Parentheses leave no node, which makes (a) = 1 a valid assignment.
    check_trees({
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"a % b * c / d", "(/ (* (% a b) c) d)"},
        {"(1 + 2) * 3", "(* (+ 1 2) 3)"},
        {"2 ** 3 ** 2", "(** (** 2 3) 2)"},
        {"-2 ** 2", "(** (- 2) 2)"},
        {"- - x", "(- (- x))"},
        {"not not a", "(not (not a))"},
        {"!a", "(! a)"},
        {"not a == b", "(== (not a) b)"},
        {"-x.y", "(- (index x 'y'))"},
        {"-f(x)", "(- (call f x))"},
        {"a < b < c", "(< (< a b) c)"},
        {"a <= b >= c > d", "(> (>= (<= a b) c) d)"},
        {"a == b != c", "(!= (== a b) c)"},
        {"a + b < c * d", "(< (+ a b) (* c d))"},
        {"a < b == c > d", "(== (< a b) (> c d))"},
        {"a and b or c", "(or (and a b) c)"},
        {"a or b and c", "(or a (and b c))"},
        {"a && b || c", "(|| (&& a b) c)"},
        {"a and b == c", "(and a (== b c))"},
        {"x |> f |> g", "(|> (|> x f) g)"},
        {"a or b |> f", "(|> (or a b) f)"},
        {"x |> f(1)", "(|> x (call f 1))"},
        {"a = b |> f", "(= a (|> b f))"},
        {"a = b += 1", "(= a (+= b 1))"},
        {"a = b = c", "(= a (= b c))"},
        {"a -= 1; a *= 2; a /= 3; a %= 4",
         "(-= a 1); (*= a 2); (/= a 3); (%= a 4)"},
        {"a.b = 1", "(= (index a 'b') 1)"},
        {"a[0] -= 1", "(-= (index a 0) 1)"},
        {"(a) = 1", "(= a 1)"},
        {"f(x = 1)", "(call f (= x 1))"},
        {"a = (b = 2)", "(= a (= b 2))"},
    });
}

// A range binds tighter than a comparison and looser than + and *. Its end may be absent before a
// closing bracket of any kind, a comma, a semicolon or the end of the input. An opening brace
// begins an operand, so 0.. {a: 1} takes the object as its end.
TEST(ParserExpressions, Ranges) {
    check_trees({
        {"0..10", "(.. 0 10)"},
        {"0..=10", "(..= 0 10)"},
        {"0..n+1", "(.. 0 (+ n 1))"},
        {"0..n*2", "(.. 0 (* n 2))"},
        {"a < 0..5", "(< a (.. 0 5))"},
        {"0..", "(.. 0 _)"},
        {"(0..)", "(.. 0 _)"},
        {"[0.., 1..]", "[(.. 0 _) (.. 1 _)]"},
        {"f(0..)", "(call f (.. 0 _))"},
        {"x = 0..;", "(= x (.. 0 _))"},
        {"let o = {r: 0..}", "(let o = #{r: (.. 0 _)})"},
        {"0.. {a: 1}", "(.. 0 #{a: 1})"},
    });
}

// Member access is stored as an index with a string key, so a.b and a['b'] give the same tree, and
// a keyword may follow the dot. A slice has three places after its object, for start, end and
// step; a[:] and a[::] both leave the three empty.
TEST(ParserExpressions, PostfixIndexSliceMemberAndCall) {
    check_trees({
        {"a[i]", "(index a i)"},
        {"a['b']", "(index a 'b')"},
        {"a.b", "(index a 'b')"},
        {"obj.type; obj.match; obj.true", "(index obj 'type'); (index obj 'match'); (index obj 'true')"},
        {"a[s:e]", "(slice a s e _)"},
        {"a[s:]", "(slice a s _ _)"},
        {"a[:e]", "(slice a _ e _)"},
        {"a[:]", "(slice a _ _ _)"},
        {"a[::]", "(slice a _ _ _)"},
        {"a[s:e:t]", "(slice a s e t)"},
        {"a[s:e:]", "(slice a s e _)"},
        {"a[::t]", "(slice a _ _ t)"},
        {"a[: :t]", "(slice a _ _ t)"},
        {"a[s::t]", "(slice a s _ t)"},
        {"a[:e:t]", "(slice a _ e t)"},
        {"f()", "(call f)"},
        {"f(a, b)", "(call f a b)"},
        {"obj.method(1)(2)[0].x", "(index (index (call (call (index obj 'method') 1) 2) 0) 'x')"},
    });
}

// null and nil give the same literal. A repeated object key is kept as a second entry, neither
// merged nor refused. An object at the start of a statement needs parentheses, because a brace
// there opens a block.
TEST(ParserExpressions, LiteralsArraysAndObjects) {
    check_trees({
        {"1; 1.5; 's'; \"d\"; true; false; nil; null", "1; 1.5f; 's'; 'd'; true; false; nil; nil"},
        {"[]", "[]"},
        {"[1,]", "[1]"},
        {"[1, 2]", "[1 2]"},
        {"[[1], []]", "[[1] []]"},
        {"let o = {}", "(let o = #{})"},
        {"let o = {a: 1, 'k': 2,}", "(let o = #{a: 1, k: 2})"},
        {"let o = {a: 1, a: 2}", "(let o = #{a: 1, a: 2})"},
        {"({})", "#{}"},
        {"{}", "{}"},  // a statement that begins with "{" is a block
    });
}

TEST(ParserExpressions, LiteralValuesAreDecoded) {
    Parsed parsed = parse("'a\\tb'; 0x10; 2.5");
    ASSERT_EQ(parsed.errors, 0u);
    // Reaches the literal of the i-th statement. It fits only statements that are a bare literal,
    // because the casts give null for other nodes.
    auto literal = [&](size_t i) {
        auto* statement = dynamic_cast<ExprStmt*>(parsed.program->statements[i].get());
        return dynamic_cast<LiteralExpr*>(statement->expression.get());
    };
    EXPECT_EQ(literal(0)->kind, LiteralExpr::Kind::String);
    EXPECT_EQ(literal(0)->string_value, "a\tb");
    EXPECT_EQ(literal(1)->kind, LiteralExpr::Kind::Int);
    EXPECT_EQ(literal(1)->int_value, 16);
    // Each kind fills its own field and leaves the others at their defaults, so a reader must look
    // at kind first.
    EXPECT_EQ(literal(1)->string_value, "");
    EXPECT_EQ(literal(2)->kind, LiteralExpr::Kind::Float);
    EXPECT_EQ(literal(2)->float_value, 2.5);
    EXPECT_EQ(literal(2)->int_value, 0);
}

// The symbol and the word parse alike but keep different operator tokens, so code that switches on
// op has to handle both.
TEST(ParserExpressions, LogicalOperatorsKeepTheirSpelling) {
    Parsed parsed = parse("a && b; a and b");
    ASSERT_EQ(parsed.errors, 0u);
    auto op = [&](size_t i) {
        auto* statement = dynamic_cast<ExprStmt*>(parsed.program->statements[i].get());
        return dynamic_cast<BinaryExpr*>(statement->expression.get())->op;
    };
    EXPECT_EQ(op(0), TokenType::AMP_AMP);
    EXPECT_EQ(op(1), TokenType::KW_AND);
}

// --- statements --------------------------------------------------------------------------------

TEST(ParserStatements, SimpleStatements) {
    // A line break ends nothing: a b is two statements because no operator joins them, and return
    // with x on the next line returns x. A return has no value before a semicolon, a closing brace
    // or the end of the input. Type annotations are rebuilt with fixed spacing, so Map[
    // String,List[Int] ] becomes Map[String, List[Int]].
    check_trees({
        {"let x", "(let x)"},
        {"let mut x: int = 5", "(let mut x: int = 5)"},
        {"let x: Map[ String,List[Int] ] = m", "(let x: Map[String, List[Int]] = m)"},
        {"let x = 1; let y = 2", "(let x = 1); (let y = 2)"},
        {"a b", "a; b"},
        {"return", "(return)"},
        {"return;", "(return)"},
        {"{ return }", "{(return)}"},
        {"return 1; 2", "(return 1); 2"},
        {"return\nx", "(return x)"},
        {"break; continue", "(break); (continue)"},
        {"break x", "(break); x"},
        {"while x { y }", "(while x {y})"},
        {"for i in 0..10 { print(i) }", "(for i (.. 0 10) {(call print i)})"},
        {"{ a; { b } }", "{a; {b}}"},
        {"export fn f() {}", "(export (fn f () {}))"},
        {"export let x = 1", "(export (let x = 1))"},
        {"export x", "(export x)"},
    });
}

// A ";" after the "}" of a block statement separates it from the next statement on the line, as
// after any other statement; a ";" that separates nothing is still refused.
TEST(ParserStatements, ASemicolonAfterABlockSeparates) {
    // The separator leaves no node in the tree. The rows also place it inside a function body,
    // inside a nested if and after an exported function.
    check_trees({
        {"for i in xs { t += i }; return t", "(for i xs {(+= t i)}); (return t)"},
        {"fn f(n) { let mut t = 0; for i in 0..n { t += i }; return t }",
         "(fn f (n) {(let mut t = 0); (for i (.. 0 n) {(+= t i)}); (return t)})"},
        {"while x { y }; z", "(while x {y}); z"},
        {"if a { x } else { y }; z", "(if a {x} {y}); z"},
        {"{ a }; b", "{a}; b"},
        {"fn f() {}; f()", "(fn f () {}); (call f)"},
        {"export fn f() {}; x", "(export (fn f () {})); x"},
        {"if a { if b { c }; d }; e", "(if a {(if b {c}); d}); e"},
        {"if a: { x }; y", "(if a {x}); y"},
    });
}

TEST(ParserStatements, IfChains) {
    // There is no separate node for elif: both elif and else if put a nested if in the else
    // branch, so each link makes the tree one level deeper.
    check_trees({
        {"if a { x }", "(if a {x})"},
        {"if a { x } else { y }", "(if a {x} {y})"},
        {"if a { x } elif b { y } else { z }", "(if a {x} (if b {y} {z}))"},
        {"if a { x } else if b { y } else { z }", "(if a {x} (if b {y} {z}))"},
        {"if a: x elif b: y else: z", "(if a x (if b y z))"},
        {"if a:\n  x\nelif b:\n  y\nelse:\n  z", "(if a x (if b y z))"},
        {"if x: y\nelse: z", "(if x y z)"},
    });
}

// --- colon bodies ------------------------------------------------------------------------------

TEST(ParserLayout, ColonBodiesOfIfWhileAndFor) {
    // A body on the colon's line is one statement. On later lines the first statement must stand
    // right of the keyword's column, and the following ones stay in the body unless they are left
    // of that first one: a at column 5 and then b at column 3 leaves b outside. Lines inside open
    // parentheses are not measured. A tab counts as one column, so a after a tab and a space is
    // level with b after two spaces. An empty body prints as {}, a single statement stands bare
    // and several become a block.
    check_trees({
        {"if x: y", "(if x y)"},
        {"if x: y z", "(if x y); z"},
        {"if x:\n  y", "(if x y)"},
        {"if x:\n  y\n  z", "(if x {y; z})"},
        {"if x:\n  y\nz", "(if x y); z"},
        {"if x:", "(if x {})"},
        {"if x:\ny", "(if x {}); y"},
        {"  if x:\n  y", "(if x {}); y"},
        {"  if x:\n y", "(if x {}); y"},
        {"if x:\n    a\n  b", "(if x a); b"},
        {"if x:\n  a\n    b", "(if x {a; b})"},
        {"if x:\n  a\n   b\n  c", "(if x {a; b; c})"},
        {"if x:\n  a(1,\n2)\n  b", "(if x {(call a 1 2); b})"},
        {"if x:\n\ta", "(if x a)"},
        {"if x:\n\t a\n  b", "(if x {a; b})"},
        {"if x:\n  { y }", "(if x {y})"},
        {"if x: { y }", "(if x {y})"},
        {"if a:\n  x\n      else: z", "(if a x z)"},
        {"if x:\n  if y:\n    a\n  b", "(if x {(if y a); b})"},
        {"while x:\n  a\n  b\nc", "(while x {a; b}); c"},
        {"for i in xs:\n  a", "(for i xs a)"},
        {"for i in xs: a b", "(for i xs a); b"},
    });
}

// "elif" nests against its own column; after "else if" the nested bodies are measured against
// the column of that "if"; a plain "else" body against the column of the statement's keyword.
TEST(ParserLayout, ElifAndElseIfColumns) {
    // In else if b: the inner if stands at column 6, so y at column 5 is outside its body and y at
    // column 8 is inside. With elif at column 1, column 5 is enough. For a plain else the column
    // of the if counts: with if at 1 and else at 5, y at column 3 is still in the body.
    check_trees({
        {"if a:\n  x\nelif b:\n    y", "(if a x (if b y))"},
        {"if a:\n  x\nelse if b:\n    y", "(if a x (if b {})); y"},
        {"if a:\n  x\nelse if b:\n       y", "(if a x (if b y))"},
        {"if a: x\n    else:\n  y", "(if a x y)"},
        {"  if a: x\n  else:\n  y", "(if a x {}); y"},
    });
}

// A function body is not measured against its keyword: the first statement on a new line needs
// column 2 or more, wherever fn stands. With fn at column 5, a body at column 3 is accepted; a
// statement at column 1 leaves the body empty. That first statement then sets the left edge for
// the rest. A colon body is a block here even when it holds one statement.
TEST(ParserLayout, FunctionBodiesAgainstColumnTwo) {
    check_trees({
        {"fn f():\n  a\n  b\nc", "(fn f () {a; b}); c"},
        {"fn f():\n a", "(fn f () {a})"},
        {"fn f():\na", "(fn f () {}); a"},
        {"  fn f():\n  a", "(fn f () {a})"},
        {"    fn f():\n  a", "(fn f () {a})"},
        {"fn f(): return 1", "(fn f () {(return 1)})"},
        {"fn f(): a b", "(fn f () {a}); b"},
        {"fn f():", "(fn f () {})"},
        {"fn f(): { a }", "(fn f () {a})"},
        {"fn f()\n{ a }", "(fn f () {a})"},
        {"fn f():\n  if x:\n    a\n  b", "(fn f () {(if x a); b})"},
        {"fn f():\n  a\n    b\n  c", "(fn f () {a; b; c})"},
        {"fn f():\n    a\n  b", "(fn f () {a}); b"},
    });
}

// After => a lambda takes a whole expression, so fn(a, b) => a + b covers the sum, yet it stops at
// the parenthesis that closes a surrounding call. After a colon it takes an expression or a braced
// block.
TEST(ParserFunctions, DeclarationsAndLambdas) {
    check_trees({
        {"fn f(a: int, b) -> int { return a * b }", "(fn f (a: int, b) -> int {(return (* a b))})"},
        {"fn f(xs: List[Int]) -> Map[String, Int] {}",
         "(fn f (xs: List[Int]) -> Map[String, Int] {})"},
        {"fn f() => 1", "(fn f () => 1)"},
        {"fn f(x) => x * 2; f(1)", "(fn f (x) => (* x 2)); (call f 1)"},
        {"let f = fn(a, b) => a + b", "(let f = (fn (a b) (+ a b)))"},
        {"let f = fn(x): x * 2", "(let f = (fn (x) (* x 2)))"},
        {"let f = fn(x): { return x }", "(let f = (fn (x) {(return x)}))"},
        {"let f = fn() { return 1 }", "(let f = (fn () {(return 1)}))"},
        {"map(xs, fn(x) => x + 1)", "(call map xs (fn (x) (+ x 1)))"},
        {"let f = fn(x):\n  x", "(let f = (fn (x) x))"},
    });
}

// Each item of a from import has an alias, which repeats the name when no as is given. Keywords
// such as type and match are accepted as imported names, but the error table refuses type as an
// alias.
TEST(ParserImports, AllForms) {
    check_trees({
        {"import math", "(import math)"},
        {"import math as m", "(import math as m)"},
        {"import std.math.linear as l;", "(import std.math.linear as l)"},
        {"import 'lib/util.qv' as u", "(import lib/util.qv as u)"},
        {"import ''", "(import '')"},
        {"import \"\" as e", "(import \"\" as e)"},
        {"from math import sin", "(from math sin as sin)"},
        {"from math import sin, cos as c", "(from math sin as sin cos as c)"},
        {"from a.b import x as y;", "(from a.b x as y)"},
        {"from m import type, match, let", "(from m type as type match as match let as let)"},
        {"from 'x.qv' import a", "(from x.qv a as a)"},
        {"import a; import b", "(import a); (import b)"},
    });
}

TEST(ParserStatements, LetAndImportFields) {
    Parsed parsed = parse("let mut x: int = 1\nlet y\nfrom m import a, b as c\nimport p as q");
    ASSERT_EQ(parsed.errors, 0u);
    auto& statements = parsed.program->statements;
    auto* first = dynamic_cast<LetStmt*>(statements[0].get());
    EXPECT_TRUE(first->is_mutable);
    EXPECT_EQ(first->type_annotation, "int");
    auto* second = dynamic_cast<LetStmt*>(statements[1].get());
    EXPECT_FALSE(second->is_mutable);
    // A let without a value has a null initializer, so code that walks the tree must test for it.
    EXPECT_EQ(second->initializer, nullptr);
    EXPECT_EQ(second->type_annotation, "");
    auto* from = dynamic_cast<ImportStmt*>(statements[2].get());
    EXPECT_TRUE(from->is_from);
    // In a from import the aliases live in the items, and the field of the statement itself stays
    // empty.
    EXPECT_EQ(from->alias, "");
    ASSERT_EQ(from->items.size(), 2u);
    EXPECT_EQ(from->items[0].name + "/" + from->items[0].alias, "a/a");
    EXPECT_EQ(from->items[1].name + "/" + from->items[1].alias, "b/c");
    auto* plain = dynamic_cast<ImportStmt*>(statements[3].get());
    EXPECT_FALSE(plain->is_from);
    EXPECT_EQ(plain->module + "/" + plain->alias, "p/q");
    EXPECT_TRUE(plain->items.empty());
}

// Input without tokens still gives a program node with an empty statement list, not a null
// program.
TEST(ParserStatements, EmptyInputGivesAnEmptyProgram) {
    for (const char* text : {"", "  \n // comment\n"}) {
        Parsed parsed = parse(text);
        EXPECT_EQ(parsed.errors, 0u);
        EXPECT_TRUE(parsed.program->statements.empty());
    }
}

// --- spans -------------------------------------------------------------------------------------

TEST(ParserSpans, NodesCoverTheirSource) {
    struct SpanCase {
        std::string text;
        std::string statement;   // span of the first statement
        std::string expression;  // span of its expression (ExprStmt) or initializer (LetStmt)
    };
    // A semicolon counts in the statement but not in its expression: a + b * c; gives 1:1-1:11 and
    // 1:1-1:10. After break it stays outside, so break; ends at column 6. Parentheses belong to
    // the expression they enclose, so (a) covers columns 1 to 3, and a colon body stretches its
    // statement to the end of the last body line.
    const std::vector<SpanCase> cases = {
        {"(a)", "1:1-1:4", "1:1-1:4"},
        {"a + b * c;", "1:1-1:11", "1:1-1:10"},
        {"-x", "1:1-1:3", "1:1-1:3"},
        {"f(1, 2)", "1:1-1:8", "1:1-1:8"},
        {"a.bc", "1:1-1:5", "1:1-1:5"},
        {"a[1]", "1:1-1:5", "1:1-1:5"},
        {"a[1:2]", "1:1-1:7", "1:1-1:7"},
        {"[1, 2]", "1:1-1:7", "1:1-1:7"},
        {"0..", "1:1-1:4", "1:1-1:2"},
        {"0..10", "1:1-1:6", "1:1-1:6"},
        {"x |> f", "1:1-1:7", "1:1-1:7"},
        {"a.b = 1", "1:1-1:8", "1:1-1:8"},
        {"let o = {a: 1};", "1:1-1:16", "1:9-1:15"},
        {"let f = fn() => 1", "1:1-1:18", "1:9-1:18"},
        {"let x = (1 +\n 2)", "1:1-2:4", "1:9-2:4"},
        {"break;", "1:1-1:6", ""},
        {"return 1;", "1:1-1:10", ""},
        {"export let x = 1", "1:1-1:17", ""},
        {"import a.b as c;", "1:1-1:17", ""},
        {"if x { y }", "1:1-1:11", ""},
        {"while x:\n  y\n  z", "1:1-3:4", ""},
        {"fn f() => 1;", "1:1-1:13", ""},
        {"{ a }", "1:1-1:6", ""},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        Parsed parsed = parse(c.text);
        ASSERT_EQ(parsed.errors, 0u);
        const Stmt& statement = *parsed.program->statements.at(0);
        EXPECT_EQ(span_text(statement.span), c.statement);
        EXPECT_EQ(statement.span.file, "test.qv");
        // Stays null for statements other than ExprStmt and LetStmt. Their rows expect an empty
        // expression, which skips the dereference below.
        const Expr* expression = nullptr;
        if (auto* s = dynamic_cast<const ExprStmt*>(&statement)) expression = s->expression.get();
        if (auto* s = dynamic_cast<const LetStmt*>(&statement)) expression = s->initializer.get();
        if (!c.expression.empty()) {
            EXPECT_EQ(span_text(expression->span), c.expression);
        }
    }
}

TEST(ParserSpans, BodiesAndMemberKeys) {
    Parsed parsed = parse("if x:\n  a\n  b\nfn f():\n  c\nd.ef");
    ASSERT_EQ(parsed.errors, 0u);
    auto& statements = parsed.program->statements;
    auto* if_stmt = dynamic_cast<IfStmt*>(statements[0].get());
    EXPECT_EQ(span_text(if_stmt->then_branch->span), "1:5-3:4");  // from the colon
    auto* fn = dynamic_cast<FnDeclStmt*>(statements[1].get());
    EXPECT_EQ(span_text(fn->body->span), "4:1-5:4");  // from "fn"
    auto* member = dynamic_cast<ExprStmt*>(statements[2].get());
    auto* index = dynamic_cast<IndexExpr*>(member->expression.get());
    EXPECT_EQ(span_text(index->span), "6:1-6:5");
    // The key made from a member name has a span of its own, the name without the dot, so a
    // message can point at ef alone.
    EXPECT_EQ(span_text(index->index->span), "6:3-6:5");
}

// --- errors ------------------------------------------------------------------------------------

struct Expected {
    std::string message;
    // Written as span_text gives it. An error at the end of the input has an empty span, such as
    // 1:7-1:7.
    std::string span;
};

struct ErrorCase {
    std::string text;
    std::vector<Expected> errors;  // all of them, in order; code QV1002, no help
    std::string tree;              // compact form of what was built, when not empty
};

void check_errors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE("text: " + c.text);
        Parsed parsed = parse(c.text);
        // The sizes must match before the loop indexes both lists. A mismatch returns from this
        // function, so the later rows of the table are not run.
        ASSERT_EQ(parsed.diagnostics.size(), c.errors.size());
        EXPECT_EQ(parsed.errors, c.errors.size());
        for (size_t i = 0; i < c.errors.size(); ++i) {
            const Diagnostic& d = parsed.diagnostics[i];
            EXPECT_EQ(d.message, c.errors[i].message);
            EXPECT_EQ(span_text(d.span), c.errors[i].span) << d.message;
            EXPECT_EQ(d.code, "QV1002");
            EXPECT_EQ(d.help, "");
        }
        // An empty tree means that the row does not check the result, not that the program is
        // empty.
        if (!c.tree.empty()) {
            EXPECT_EQ(Compact().of(*parsed.program), c.tree);
        }
    }
}

TEST(ParserErrors, TypeAnnotations) {
    // A missing name is reported, and the token found lends its text as the name without being
    // consumed. So in let x: = 1 the = serves as the type and again as the assignment sign, and in
    // let x: nil the nil comes back as a statement of its own.
    check_errors({
        {"let x: = 1", {{"expected type name", "1:8-1:9"}}, "(let x: = = 1)"},
        {"let x: nil", {{"expected type name", "1:8-1:11"}}, "(let x: nil); nil"},
        {"let x: List[Int = 1",
         {{"expected ']' after type arguments", "1:17-1:18"}},
         "(let x: List[Int] = 1)"},
    });
}

TEST(ParserErrors, Statements) {
    // A missing token is reported without moving on, so several checks can fail at one place: fn f
    // {} gives three errors at the brace. Parsing continues as if the token had been there, which
    // lets fn f() x } keep x as its body. A token that cannot begin an expression is consumed
    // instead and yields nil, like the second semicolon in { a };; b. As a line break does not end
    // return, the else after if a: return is read as its value.
    check_errors({
        {"let = 1", {{"expected variable name after 'let'", "1:5-1:6"}}, "(let = = 1)"},
        {"fn (a) {}", {{"expected function name after 'fn'", "1:4-1:5"}}, "(fn ( (a) {})"},
        {"fn f {}",
         {{"expected '(' after function name", "1:6-1:7"},
          {"expected parameter name", "1:6-1:7"},
          {"expected ')' after parameter list", "1:6-1:7"}},
         ""},
        {"fn f(a,) {}", {{"expected parameter name", "1:8-1:9"}}, ""},
        {"fn f(a {}", {{"expected ')' after parameter list", "1:8-1:9"}}, ""},
        {"fn f() x }", {{"expected '{' before block", "1:8-1:9"}}, "(fn f () {x})"},
        {"fn f()",
         {{"expected '{' before block", "1:7-1:7"}, {"expected '}' after block", "1:7-1:7"}},
         ""},
        {"let f = fn a) => 1", {{"expected '(' after 'fn' for lambda", "1:12-1:13"}}, ""},
        {"let f = fn(a => a", {{"expected ')' after lambda parameter list", "1:14-1:16"}}, ""},
        {"let f = fn(a,) => a", {{"expected parameter name", "1:14-1:15"}}, ""},
        {"for in xs {}",
         {{"expected loop variable name after 'for'", "1:5-1:7"}},
         "(for in xs {})"},
        {"for i xs {}", {{"expected 'in' after loop variable", "1:7-1:9"}}, ""},
        // One ";" after a block separates; a second one, or an else after it, begins nothing.
        {"{ a };; b", {{"expected expression, found ';'", "1:7-1:8"}}, "{a}; nil; b"},
        {"if a { x }; else { y }", {{"expected expression, found 'else'", "1:13-1:17"}}, ""},
        {"import", {{"expected module name after 'import'", "1:7-1:7"}}, ""},
        {"import ;", {{"expected module name after 'import'", "1:8-1:9"}}, ""},
        {"from import a",
         {{"expected module name after 'from'", "1:6-1:12"}},
         "(from import a as a)"},
        {"import a.;", {{"expected identifier after '.' in module path", "1:10-1:11"}}, ""},
        {"import a as ;", {{"expected alias name after 'as'", "1:13-1:14"}}, ""},
        {"from a b", {{"expected 'import' after module name", "1:8-1:9"}}, "(from a b as b)"},
        {"from a import *",
         {{"expected symbol name to import", "1:15-1:16"},
          {"expected expression, found '*'", "1:15-1:16"}},
         ""},
        {"from a import b as type",
         {{"expected alias name after 'as'", "1:20-1:24"},
          {"expected expression, found 'type'", "1:20-1:24"}},
         ""},
        {"{ x", {{"expected '}' after block", "1:4-1:4"}}, "{x}"},
        {"if x y }",
         {{"expected '{' or ':' before block", "1:6-1:7"},
          {"expected '{' before block", "1:6-1:7"}},
         "(if x {y})"},
        {"while x y }",
         {{"expected '{' or ':' before block", "1:9-1:10"},
          {"expected '{' before block", "1:9-1:10"}},
         ""},
        {"export ({1: 2})",
         {{"expected string or identifier key in object literal", "1:10-1:11"},
          {"expected ')' after expression", "1:10-1:11"},
          {"expected declaration after 'export'", "1:1-1:10"}},
         ""},
        {"if a: return\nelse: b",
         {{"expected expression, found 'else'", "2:1-2:5"},
          {"expected expression, found ':'", "2:5-2:6"}},
         "(if a (return nil)); nil; b"},
    });
}

TEST(ParserErrors, Expressions) {
    // Compare f(x.) with f(a,). The member name borrows the text of the parenthesis but leaves it
    // in place, so it still closes the call and one error results. The missing argument consumes
    // it, so the call reports a second error at the end of the input. An invalid assignment target
    // is marked over the whole left side, which alone remains in the tree. Ranges do not chain: in
    // 1..2..3 the second .. begins a new statement and fails there.
    check_errors({
        {"+1", {{"expected expression, found '+'", "1:1-1:2"}}, "nil; 1"},
        {"let x =", {{"expected expression, found ''", "1:8-1:8"}}, "(let x = nil)"},
        {"x = &y", {{"expected expression, found '&'", "1:5-1:6"}}, "(= x nil); y"},
        {"(1", {{"expected ')' after expression", "1:3-1:3"}}, "1"},
        {"a[1", {{"expected ']' after index expression", "1:4-1:4"}}, "(index a 1)"},
        {"a[1:2", {{"expected ']' after slice", "1:6-1:6"}}, "(slice a 1 2 _)"},
        {"f(x.)", {{"expected member name after '.'", "1:5-1:6"}}, "(call f (index x ')'))"},
        {"f() = 1", {{"invalid target for assignment", "1:1-1:4"}}, "(call f)"},
        {"a[1:2] = 3", {{"invalid target for assignment", "1:1-1:7"}}, "(slice a 1 2 _)"},
        {"1 + 2 = 3", {{"invalid target for assignment", "1:1-1:6"}}, "(+ 1 2)"},
        {"f(a,)",
         {{"expected expression, found ')'", "1:5-1:6"}, {"expected ')' after arguments", "1:6-1:6"}},
         "(call f a nil)"},
        {"f(a", {{"expected ')' after arguments", "1:4-1:4"}}, "(call f a)"},
        {"[1, 2", {{"expected ']' after array elements", "1:6-1:6"}}, "[1 2]"},
        {"x = {1: 2}", {{"expected string or identifier key in object literal", "1:6-1:7"}}, ""},
        {"x = {a 1}", {{"expected ':' after object key", "1:8-1:9"}}, "(= x #{a: 1})"},
        {"x = {a: 1", {{"expected '}' after object literal", "1:10-1:10"}}, "(= x #{a: 1})"},
        {"1..2..3", {{"expected expression, found '..'", "1:5-1:7"}}, "(.. 1 2); nil; 3"},
        {"0..:", {{"expected expression, found ':'", "1:4-1:5"}}, "(.. 0 nil)"},
        {"let", {{"expected variable name after 'let'", "1:4-1:4"}}, "(let )"},
    });
}

TEST(ParserErrors, NullChildrenAfterErrorsAreTolerated) {
    // A refused nested rule leaves nulls that the grammar otherwise never leaves.
    const std::string deep = repeat("(", 600) + "1" + repeat(")", 600);
    // Six hundred parentheses exceed the limit of 500. The rows put the refused operand in turn as
    // a condition, an iterable, an initial value, a return value, an index and a function body.
    for (const std::string& text :
         {"if " + deep + " { }", "while " + deep + " { }", "for x in " + deep + " { }",
          "let x = " + deep, "return " + deep, "a[" + deep + "]", "fn f() => " + deep}) {
        Parsed parsed = parse(text);
        EXPECT_GT(parsed.errors, 0u);
        EXPECT_EQ(parsed.diagnostics[0].code, "QV110");
        ASSERT_NE(parsed.program, nullptr);
        // The printed text is not compared; the check is that the printer gets through a tree with
        // null children.
        ASTPrinter().print(*parsed.program);
    }
}

// --- recovery and the error cap ----------------------------------------------------------------

TEST(ParserRecovery, ResumesAfterSemicolonOrAtStatementKeywords) {
    // The bad key in {1: 2} abandons its whole statement, so nothing of it stays in the tree.
    // Reading resumes after the next semicolon or at a keyword such as let, if, fn, return, while
    // or for. A line break is no such point, nor is import, whose row ends empty. Inside a block
    // the statements after the semicolon still belong to that block, so z is kept there.
    for (const Case& c : std::vector<Case>{
             {"x = {1: 2} y z; w", "w"},
             {"x = {1: 2} y let z = 1", "(let z = 1)"},
             {"x = {1: 2} y\nz\nif a: b", "(if a b)"},
             {"x = {1: 2} fn f() {}", "(fn f () {})"},
             {"x = {1: 2} return 1", "(return 1)"},
             {"x = {1: 2} while a {}", "(while a {})"},
             {"x = {1: 2} for i in a {}", "(for i a {})"},
             {"x = {1: 2} struct", "nil"},
             {"x = {1: 2} import a", ""},
             {"x = {1: 2} { a } else b", ""},
             {"{ x = {1: 2} y; z }", "{z}"},
             {"x = {1: 2};", ""},
             {"x = {1: 2}", ""},
         }) {
        Parsed parsed = parse(c.text);
        // There may be more than one error, because the token where reading resumes can fail too:
        // struct stops the skipping but gives just a nil.
        EXPECT_GE(parsed.errors, 1u) << c.text;
        EXPECT_EQ(parsed.diagnostics[0].message,
                  "expected string or identifier key in object literal");
        EXPECT_EQ(Compact().of(*parsed.program), c.tree) << "text: " << c.text;
    }
}

TEST(ParserRecovery, StopsReadingAfterOneHundredErrors) {
    // Each parenthesis costs one error and leaves one nil statement. The parser stops after 100 of
    // the 150, so the let at the end is not reached.
    Parsed parsed = parse(repeat(")\n", 150) + "let x = 1");
    EXPECT_EQ(parsed.errors, 100u);
    EXPECT_EQ(parsed.program->statements.size(), 100u);
    EXPECT_EQ(dynamic_cast<LetStmt*>(parsed.program->statements.back().get()), nullptr);

    // Errors recorded before parsing (the lexer's) count too.
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    for (int i = 0; i < 100; ++i) engine.error("lexical", SourceSpan{}, "", "");
    std::string text = "let x = 1";
    // The limit applies to the engine's total, which is used up before parsing starts, so the
    // program is empty and no error is added.
    EXPECT_TRUE(lex_and_parse(text, "t.qv", engine).program->statements.empty());
    EXPECT_EQ(engine.error_count, 100u);
}

// Inside one statement too: an error past the limit ends the parse, so nested blocks, brackets
// and parameter lists that would give an error per token stop at 100.
TEST(ParserRecovery, ErrorsInsideOneStatementStopAtTheLimit) {
    // Each input is one long faulty statement that would go past the limit, for instance 5000
    // brackets without a closer. The check must therefore work within nested rules, not just
    // between statements.
    const std::string inputs[] = {"{\n" + repeat(")\n", 150) + "}\nlet x = 1",
                                  repeat("if 1 { ", 2600), repeat("[", 5000),
                                  "let x: " + repeat("fn(", 20000)};
    for (const std::string& input : inputs) {
        Parsed parsed = parse(input);
        EXPECT_EQ(parsed.errors, Parser::kErrorLimit) << input.substr(0, 20);
        EXPECT_EQ(parsed.diagnostics.size(), Parser::kErrorLimit) << input.substr(0, 20);
    }
}

TEST(ParserRecovery, TokenVectorWithoutEndIsCompleted) {
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    // The parser supplies the end token itself when the vector lacks one, even when there are no
    // tokens at all.
    EXPECT_TRUE(Parser({}, engine).parse_program()->statements.empty());
    Token name;
    name.type = TokenType::IDENTIFIER;
    name.lexeme = "x";
    Parser parser({name}, engine);
    EXPECT_EQ(parser.parse_program()->statements.size(), 1u);
    EXPECT_EQ(engine.error_count, 0u);
}

// --- nesting bound -----------------------------------------------------------------------------

void expect_nesting_error(const Parsed& parsed, const std::string& what) {
    // A failed ASSERT leaves this helper but not the calling test, so a caller's loop goes on to
    // its next input.
    ASSERT_GE(parsed.errors, 1u) << what;
    bool found = false;
    for (const Diagnostic& d : parsed.diagnostics) {
        // Other errors may stand beside the nesting one, since brackets left open by the refusal
        // report their missing closers.
        if (d.code != "QV110") continue;
        found = true;
        EXPECT_EQ(d.message, "maximum parsing nesting depth exceeded (limit: 500)");
        EXPECT_EQ(d.help, "simplify deeply nested expressions or blocks");
    }
    EXPECT_TRUE(found) << what;
}

TEST(ParserNesting, FiveHundredGuardedRulesAtOnce) {
    // The statement and its expression take two places: 498 parentheses fit, twice over.
    const std::string fits = repeat("(", 498) + "1" + repeat(")", 498);
    // Two groups make 996 parentheses in one text. They pass because the depth falls back when a
    // statement ends.
    Parsed ok = parse(fits + ";" + fits);
    EXPECT_EQ(ok.errors, 0u);
    EXPECT_EQ(ok.program->statements.size(), 2u);

    // Each refused parenthesis reports its missing ')' at the same token, up to the error limit.
    Parsed over = parse(repeat("(", 499) + "1" + repeat(")", 499));
    // With the places of the statement and its expression, 499 parentheses make 501. One refusal
    // and 99 missing parentheses fill the limit of 100, so the other 400 go unreported.
    ASSERT_EQ(over.diagnostics.size(), Parser::kErrorLimit);
    EXPECT_EQ(over.diagnostics[0].code, "QV110");
    // 499 parentheses stand before the 1, which puts it at column 500.
    EXPECT_EQ(span_text(over.diagnostics[0].span), "1:500-1:501");  // the innermost operand
    for (size_t i = 1; i < over.diagnostics.size(); ++i) {
        EXPECT_EQ(over.diagnostics[i].message, "expected ')' after expression");
        EXPECT_EQ(span_text(over.diagnostics[i].span), "1:500-1:501");
    }
}

// No input may exhaust the stack: every way of nesting counts against the one bound.
TEST(ParserNesting, HostileChainsReportTheLimitAndReturn) {
    const size_t n = 100000;
    // Prefix signs, brackets, blocks and else chains nest as they are read. Sums, pipes, powers,
    // members, calls and indexes group to the left: 1+1+1 is (+ (+ 1 1) 1), so each link makes the
    // tree one level deeper. Code that walks or frees such a tree by recursion would go just as
    // deep, so these chains have to meet the limit too.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"prefix -", repeat("-", n) + "x"},
        {"prefix not", repeat("not ", n) + "x"},
        {"prefix !", repeat("!", n) + "x"},
        {"parentheses", repeat("(", n) + "x"},
        {"brackets", repeat("[", n) + "x"},
        {"objects", "x = " + repeat("{a: ", n) + "1"},
        {"assignments", repeat("a = ", n) + "1"},
        {"blocks", repeat("{", n)},
        {"lambdas", "f = " + repeat("fn() => ", n) + "1"},
        {"type arguments", "let x: " + repeat("A[", n) + "B"},
        {"elif chain", "if a: b\n" + repeat("elif a: b\n", n)},
        {"else if chain", "if a { b }" + repeat(" else if a { b }", n)},
        {"indented ifs", [&] {
             // Line i is indented by i spaces, so each if stands right of the one before and falls
             // into its body. The text grows with the square of the line count: 2000 lines already
             // hold about two million spaces, and n lines would need about five billion.
             std::string text;
             for (size_t i = 0; i < 2000; ++i) text += std::string(i, ' ') + "if a:\n";
             return text;
         }()},
        {"exports", repeat("export ", n) + "x"},
        {"sums", "1" + repeat("+1", 250000)},
        {"pipes", "x" + repeat(" |> f", n)},
        {"powers", "2" + repeat("**2", n)},
        {"members", "a" + repeat(".b", n)},
        {"calls", "f" + repeat("()", n)},
        {"indexes", "a" + repeat("[0]", n)},
    };
    for (const auto& [what, text] : inputs) {
        SCOPED_TRACE(what);
        expect_nesting_error(parse(text), what);
    }
}

// The bound must leave room for ordinary long code: 400 links stay below 500 for operators,
// members and elif alike.
TEST(ParserNesting, LongFlatChainsWithinTheBoundParse) {
    EXPECT_EQ(parse("1" + repeat(" + 1", 400)).errors, 0u);
    EXPECT_EQ(parse("a" + repeat(".b", 400)).errors, 0u);
    EXPECT_EQ(parse("if a: b\n" + repeat("elif a: b\n", 400)).errors, 0u);
    // Chains one after another do not add up.
    EXPECT_EQ(parse(repeat("x = 1" + repeat(" + 1", 400) + "\n", 20)).errors, 0u);
    // Elements of one array are siblings, so 5000 short sums side by side do not add up in depth.
    EXPECT_EQ(parse("[" + repeat("1 + 1 + 1, ", 5000) + "]").errors, 0u);
}

}  // namespace
}  // namespace quorvel
