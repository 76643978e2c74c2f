// The bytecode compiler: slots, globals, jumps, functions and for-in loops,
// the one-byte limits with their errors, and the recovery after each error.
#include "backend_test_support.h"

namespace quorvel {
namespace {

using testing_support::listing;
using testing_support::run_vm;
using testing_support::Source;

// Lists the top-level chunk without a header line. The error check is an EXPECT because ASSERT
// macros need a function that returns void, so a listing is still returned after a failed compile.
std::string top_listing(const std::string& text) {
    Source source(text);
    auto function = source.compile();
    EXPECT_EQ(source.engine.error_count, 0u) << text;
    return listing(function->chunk);
}

// The chunk of the function stored as constant `index` of the top level.
std::shared_ptr<CompiledFunction> inner(const CompiledFunction& top, size_t index) {
    // A function declaration at the top level adds the function and then its name, so the first
    // function is constant 0 and a second one directly after it is constant 2.
    return top.chunk.constants.at(index).compiled_function_value();
}

TEST(Compiler, EmptyProgramReturnsNilOnLineOne) {
    Source source("");
    auto function = source.compile();
    EXPECT_EQ(function->name, "<script>");
    EXPECT_EQ(function->arity, 0u);
    EXPECT_EQ(listing(function->chunk), "0000    1 OP_NIL\n0001    | OP_RETURN\n");
}

// Constant 0 is the value 1; the definition and the later read of x each add the name again. The
// size is asserted first because the lines after it index the vector.
TEST(Compiler, NameConstantsAreNotShared) {
    Source source("let x = 1\nx");
    auto function = source.compile();
    const auto& constants = function->chunk.constants;
    ASSERT_EQ(constants.size(), 3u);
    EXPECT_EQ(constants[1].string_value(), "x");
    EXPECT_EQ(constants[2].string_value(), "x");
}

// Slot 0 belongs to the running function. A local needs no store instruction: the value its
// initializer leaves on the stack is the local. Here a is slot 1, reading it pushes the value that
// becomes b in slot 2, and the two pops at the closing brace remove both.
TEST(Compiler, BlockLocalsStartAtSlotOneAndArePoppedAtTheEnd) {
    EXPECT_EQ(top_listing("{ let a = 1\n let b = a }"),
              "0000    1 OP_CONSTANT      0    '1'\n"
              "0002    2 OP_GET_LOCAL     1\n"
              "0004    | OP_POP\n"
              "0005    | OP_POP\n"
              "0006    | OP_NIL\n"
              "0007    | OP_RETURN\n");
}

// With slot 0 taken, a one-byte operand leaves slots 1 to 255 for locals, so 255 of them fit and
// one more does not. The nil initializers add no constants, which keeps the constant limit out of
// this test.
TEST(Compiler, TheTwoHundredFiftySixthSlotIsRefused) {
    std::string block = "{\n";
    for (int i = 1; i <= 255; ++i) block += "let v" + std::to_string(i) + " = nil\n";
    Source fits(block + "}");
    fits.compile();
    EXPECT_EQ(fits.engine.error_count, 0u);

    Source over(block + "let extra = nil\nextra\n}");
    auto function = over.compile();
    EXPECT_EQ(over.messages(), std::vector<std::string>{"too many local variables in scope"});
    // The name that found no slot is read as a global.
    EXPECT_NE(listing(function->chunk).find("OP_GET_GLOBAL"), std::string::npos);
}

TEST(Compiler, AssigningAnImmutableLocalIsReportedAtTheAssignment) {
    Source source("{\n  let a = 1\n  a = 2\n}");
    auto function = source.compile();
    ASSERT_EQ(source.engine.error_count, 1u);
    const Diagnostic& d = source.engine.diagnostics[0];
    EXPECT_EQ(d.message, "cannot reassign to immutable variable 'a'");
    EXPECT_EQ(d.code, "QV1002");
    EXPECT_EQ(d.span.start.line, 3u);
    EXPECT_EQ(d.span.start.column, 3u);
    EXPECT_NE(listing(function->chunk).find("OP_SET_LOCAL     1"), std::string::npos);
}

// The word break is five columns wide, yet the span ends at column 1 and names no file: this error
// does not take its position from the source.
TEST(Compiler, FixedSpanOnOtherErrors) {
    Source source("break");
    source.compile();
    ASSERT_EQ(source.engine.error_count, 1u);
    const Diagnostic& d = source.engine.diagnostics[0];
    EXPECT_EQ(d.span.start.line, 1u);
    EXPECT_EQ(d.span.end.column, 1u);
    EXPECT_EQ(d.span.file, "");
    EXPECT_EQ(d.help, "");
}

TEST(Compiler, TooManyConstantsIsReportedPerConstant) {
    std::string text = "[0";
    // Splitting at 128 gives two arrays of 128 elements, each below the limit of 255 elements, so
    // that the constants alone overflow.
    for (int i = 1; i < 256; ++i) text += (i == 128 ? "]; [" : ", ") + std::to_string(i);
    text += "]";
    // Constants 0 and 1 hold 1 and the name a; the 256 elements take 2 to 257.
    Source source("let a = 1; " + text);
    auto function = source.compile();
    // Indexes 256 and 257 do not fit in one byte, which gives one error each. The refused
    // constants are still stored, hence the size of 258.
    EXPECT_EQ(source.messages(), std::vector<std::string>(2, "too many constants in one chunk"));
    EXPECT_EQ(function->chunk.constants.size(), 258u);
}

// What the language page says of the limit: a top-level `let` takes two constants (its value
// and its global's name), one in a function body only its value.
TEST(Compiler, TopLevelLetsReachTheConstantLimitBeforeAFunctionBodysDo) {
    auto lets = [](int n, const std::string& indent) {
        std::string text;
        for (int i = 0; i < n; ++i) text += indent + "let v" + std::to_string(i) + " = 1\n";
        return text;
    };
    struct Case {
        std::string text;
        bool refused;
    };
    const Case cases[] = {
        {lets(128, ""), false},
        {lets(129, ""), true},
        {"fn body() {\n" + lets(200, "    ") + "}\n", false},
    };
    for (const Case& c : cases) {
        Source source(c.text);
        source.compile();
        EXPECT_EQ(source.engine.error_count != 0, c.refused) << c.text.substr(0, 40);
        if (c.refused) {
            EXPECT_EQ(source.messages()[0], "too many constants in one chunk");
        }
    }
}

// The piped value counts as an argument, so 255 written arguments make 256. Of 256 parameters the
// last finds no slot, because slot 0 is the function's own. Using nil for the items keeps
// constants out of the count, apart from the object's keys.
TEST(Compiler, CountOperandsStopAtTwoHundredFiftyFive) {
    auto list = [](int n, const std::string& item) {
        std::string out;
        for (int i = 0; i < n; ++i) out += (i ? ", " : "") + item;
        return out;
    };
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"f(" + list(256, "nil") + ")", "too many arguments in one call"},
        {"nil |> f(" + list(255, "nil") + ")", "too many arguments in one call"},
        {"[" + list(256, "nil") + "]", "too many elements in one array literal"},
        {"let o = {" + list(256, "a: nil") + "}", "too many entries in one object literal"},
        {"fn f(" + [] {
             std::string p;
             for (int i = 0; i < 256; ++i) p += (i ? ", p" : "p") + std::to_string(i);
             return p;
         }() + ") { }",
         "too many local variables in scope"},
    };
    for (const Case& c : cases) {
        Source source(c.text);
        source.compile();
        ASSERT_FALSE(source.messages().empty()) << c.message;
        // 256 object keys also overflow the constants: the count error comes first.
        EXPECT_EQ(source.messages()[0], c.message);
    }
    Source fits("f(" + list(255, "nil") + "); [" + list(255, "nil") + "]");
    fits.compile();
    EXPECT_EQ(fits.engine.error_count, 0u);
}

TEST(Compiler, JumpsLongerThanTheOperandAreReported) {
    // Each element costs two bytes (OP_NIL is one; use a local read, two).
    std::string body = "{ let v = 0; [";
    for (int i = 0; i < 250; ++i) body += (i ? ", v" : "v");
    body += "] }\n";
    std::string long_body;
    // 140 blocks of more than 500 bytes each exceed 70000 bytes, beyond the 65535 that a two-byte
    // operand can hold. Each block adds one constant for its 0, and 140 of those stay within the
    // constant limit.
    for (int i = 0; i < 140; ++i) long_body += body;
    Source forward("if true {\n" + long_body + "}");
    forward.compile();
    EXPECT_EQ(forward.messages(), std::vector<std::string>{"jump offset too large"});

    Source backward("while false {\n" + long_body + "}");
    backward.compile();
    // A loop has two long jumps: the one back to the condition and the exit over the body. The
    // order of the messages shows that the backward jump is written before the exit jump gets its
    // distance.
    EXPECT_EQ(backward.messages(),
              (std::vector<std::string>{"loop body too large", "jump offset too large"}));
}

// A function body starts outside any loop, even when its declaration stands inside one, because a
// jump cannot leave the function's own chunk. A refused break emits nothing, as the last listing
// shows.
TEST(Compiler, BreakAndContinueNeedALoopOfTheirOwnFunction) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"break", "break statement outside loop"},
        {"continue", "continue statement outside loop"},
        {"while true { fn f() { break } }", "break statement outside loop"},
        {"for x in [1] { let g = fn () { continue } }", "continue statement outside loop"},
    };
    for (const Case& c : cases) {
        Source source(c.text);
        auto function = source.compile();
        EXPECT_EQ(source.messages(), std::vector<std::string>{c.message}) << c.text;
    }
    Source top("break");
    EXPECT_EQ(listing(top.compile()->chunk), "0000    1 OP_NIL\n0001    | OP_RETURN\n");
}

TEST(Compiler, FunctionsGetSlotsForThemselvesAndTheirParameters) {
    Source source("fn add(a, b) {\n  return add(b, a)\n}");
    auto top = source.compile();
    EXPECT_EQ(listing(top->chunk),
              "0000    2 OP_CONSTANT      0    '<compiled fn add>'\n"
              "0002    | OP_DEFINE_GLOBAL 1    'add'\n"
              "0004    | OP_NIL\n"
              "0005    | OP_RETURN\n");
    auto add = inner(*top, 0);
    EXPECT_EQ(add->arity, 2u);
    EXPECT_EQ(listing(add->chunk),
              "0000    2 OP_GET_LOCAL     0\n"
              "0002    | OP_GET_LOCAL     2\n"
              "0004    | OP_GET_LOCAL     1\n"
              "0006    | OP_CALL          2\n"
              "0008    | OP_RETURN\n"
              "0009    | OP_NIL\n"
              "0010    | OP_RETURN\n");
}

TEST(Compiler, WhereAFunctionIsBound) {
    // In a block: an immutable local. At the top of a function body: a
    // global, while a let there is a local.
    Source block("{ fn f() => 1\n f = 2 }");
    block.compile();
    EXPECT_EQ(block.messages(), std::vector<std::string>{"cannot reassign to immutable variable 'f'"});

    Source nested("fn outer() {\n  let x = 1\n  fn g() => 2\n  return x\n}");
    auto top = nested.compile();
    std::string body = listing(inner(*top, 0)->chunk);
    // The body's constants are the value 1, the function g and then its name, which makes the
    // name's index 2.
    EXPECT_NE(body.find("OP_DEFINE_GLOBAL 2    'g'"), std::string::npos) << body;
    EXPECT_NE(body.find("OP_GET_LOCAL     1"), std::string::npos) << body;
}

// The name p is looked up among the lambda's own locals, is not found, and so becomes a global
// read; nothing is captured from outer. The lambda's own parameter q is in slot 1.
TEST(Compiler, LambdasSeeNoLocalsOfTheEnclosingFunction) {
    Source source("fn outer(p) => fn (q) => p + q");
    auto top = source.compile();
    auto outer = inner(*top, 0);
    auto lambda = inner(*outer, 0);
    EXPECT_EQ(lambda->name, "anonymous");
    EXPECT_EQ(lambda->arity, 1u);
    EXPECT_EQ(listing(lambda->chunk),
              "0000    1 OP_GET_GLOBAL    0    'p'\n"
              "0002    | OP_GET_LOCAL     1\n"
              "0004    | OP_ADD\n"
              "0005    | OP_RETURN\n");
}

// A block body gets a closing nil return, while an arrow body returns its expression and needs
// none. Constant 1 is the name of empty, so twice is constant 2.
TEST(Compiler, BodiesEndInTheirReturns) {
    Source source("fn empty() { }\nfn twice(x) => x * 2");
    auto top = source.compile();
    EXPECT_EQ(listing(inner(*top, 0)->chunk), "0000    1 OP_NIL\n0001    | OP_RETURN\n");
    EXPECT_EQ(listing(inner(*top, 2)->chunk),
              "0000    2 OP_GET_LOCAL     1\n"
              "0002    | OP_CONSTANT      0    '2'\n"
              "0004    | OP_MULTIPLY\n"
              "0005    | OP_RETURN\n");
}

// Slots, constants and lines must start afresh with each compile call; anything left from the
// first would change an index or an offset in the second listing.
TEST(Compiler, OneCompilerCompilesTwice) {
    Source source("let a = 1");
    BytecodeCompiler compiler(source.engine);
    auto first = compiler.compile(*source.program);
    auto second = compiler.compile(*source.program);
    EXPECT_NE(first, second);
    EXPECT_EQ(listing(first->chunk), listing(second->chunk));
}

// Jumps out of a loop and lone declarations as bodies keep the stack in step
// with the slots: the locals after the loop read their own values.
TEST(Compiler, LoopExitsAndLoneDeclarationsKeepSlotsInStep) {
    struct Case {
        const char* text;
        const char* out;
    } cases[] = {
        {"{\n let before = 1\n for x in [1, 2, 3] {\n  let y = x\n  if y == 2 { continue }\n  if y == 3 { break }\n }\n"
         " let after = 7\n print(before, after)\n}",
         "1 7\n"},
        {"{\n let n = 0\n while true {\n  let a = 1\n  let b = 2\n  break\n }\n let z = 9\n print(n, z)\n}", "0 9\n"},
        {"{\n for i in 0..3:\n  let t = i * 10\n let z = 5\n print(z)\n}", "5\n"},
        {"fn f() {\n  let xs = []\n  while len(xs) < 3:\n    let t = push(xs, 1)\n  let z = 9\n  return z\n}\nprint(f())",
         "9\n"},
        {"{\n let k = 4\n if k > 1: let unused = 1\n let m = 6\n print(k, m)\n}", "4 6\n"},
    };
    for (const Case& c : cases) {
        // Running the program, and not just listing it, shows that the slots chosen by the
        // compiler match the stack positions at run time.
        auto run = run_vm(c.text);
        EXPECT_EQ(run.status, VM::kOk) << c.text;
        EXPECT_EQ(run.out, c.out) << c.text;
        EXPECT_TRUE(run.errors.empty()) << c.text;
    }
}

}  // namespace
}  // namespace quorvel
