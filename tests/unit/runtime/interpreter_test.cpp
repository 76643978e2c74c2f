// Interpreter: the results and records of execute and evaluate, the state left
// after a failure, annotations checked at calls, and the built-in table.
#include <gtest/gtest.h>

#include <new>

#include "frontend/builtins.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "frontend/source_file.h"
#include "runtime/interpreter.h"
#include "support/builtin_rows.h"

namespace quorvel {
namespace {

// One source manager, engine and interpreter, fed one program after another
// (as the REPL does); the trees are kept while the interpreter lives.
class InterpreterTest : public ::testing::Test {
protected:
    // The parser's tree alone, without the front end's placement refusals, so that the
    // interpreter's own guard against a stray break stays within reach.
    std::unique_ptr<Program> parse(const std::string& text) {
        std::string name = "<test-" + std::to_string(programs_.size()) + ">";
        sources_.add_file(name, text);
        const uint64_t errors_before = diagnostics_.error_count;
        auto program =
            Parser(Lexer(text, name, diagnostics_, false).tokenize(), diagnostics_).parse_program();
        EXPECT_EQ(diagnostics_.error_count, errors_before) << diagnostics_.render_to_string();
        return program;
    }
    bool run(const std::string& text) {
        programs_.push_back(parse(text));
        return interpreter_->execute(*programs_.back());
    }
    // Evaluates the expression of a one-statement program.
    Value eval(const std::string& text) {
        programs_.push_back(parse(text));
        const auto& stmt = dynamic_cast<const ExprStmt&>(*programs_.back()->statements.at(0));
        return interpreter_->evaluate(*stmt.expression);
    }
    Value global(const std::string& name) { return *interpreter_->globals()->get(name); }
    std::vector<std::string> codes() const {
        std::vector<std::string> out;
        for (const Diagnostic& d : diagnostics_.diagnostics) out.push_back(d.code);
        return out;
    }

    SourceManager sources_;
    DiagnosticEngine diagnostics_{sources_, false};
    std::vector<std::unique_ptr<Program>> programs_;
    std::unique_ptr<Interpreter> interpreter_ = std::make_unique<Interpreter>(diagnostics_);
};

TEST_F(InterpreterTest, EmptyProgramSucceedsSilently) {
    EXPECT_TRUE(run(""));
    EXPECT_TRUE(diagnostics_.diagnostics.empty());
}

TEST_F(InterpreterTest, FailureStopsAndKeepsEarlierEffects) {
    EXPECT_FALSE(run("let a = 1\nlet b = 1 / 0\nlet c = 3"));
    EXPECT_EQ(codes(), std::vector<std::string>{"QV4001"});
    EXPECT_EQ(diagnostics_.diagnostics[0].message, "division by zero");
    EXPECT_EQ(global("a").int_value, 1);
    EXPECT_FALSE(interpreter_->globals()->contains("b"));
    EXPECT_FALSE(interpreter_->globals()->contains("c"));
}

TEST_F(InterpreterTest, EachErrorIsRecordedOnce) {
    struct Case {
        const char* program;
        const char* code;
    };
    const Case cases[] = {
        {"sqrt('x')", "QV1004"},  // refused by the callee
        {"missing", "QV1001"},
        {"1 + nil", "QV1003"},
        {"[1][3]", "QV4005"},
        {"fn f() => f()\nf()", "QV100"},
        {"[1].map(fn (x) => x / 0)", "QV4001"},
    };
    for (const Case& c : cases) {
        diagnostics_.clear();
        EXPECT_FALSE(run(c.program)) << c.program;
        EXPECT_EQ(codes(), std::vector<std::string>{c.code}) << c.program;
    }
}

TEST_F(InterpreterTest, StateIsRestoredAfterAFailureDeepInside) {
    EXPECT_FALSE(run("fn f(p) {\n let local = 1\n for i in 0..3 { if i == 2 { missing() } }\n}\n"
                     "for j in 0..2 { f(j) }"));
    EXPECT_EQ(interpreter_->current_scope(), interpreter_->globals());
    EXPECT_EQ(interpreter_->call_depth(), 0u);
    EXPECT_TRUE(run("let ok = 1"));
    EXPECT_FALSE(interpreter_->globals()->contains("p"));
    EXPECT_FALSE(interpreter_->globals()->contains("j"));
    // A break at the top level after the failure is still a stray break, not an error of a function.
    diagnostics_.clear();
    EXPECT_FALSE(run("break"));
    ASSERT_EQ(codes(), std::vector<std::string>{"QV1002"});
    EXPECT_EQ(diagnostics_.diagnostics[0].span.start.line, 1u);
    EXPECT_EQ(diagnostics_.diagnostics[0].span.file, "");
}

TEST_F(InterpreterTest, EvaluateThrowsWithoutRecordingThrownErrors) {
    EXPECT_EQ(eval("1 + 2").int_value, 3);
    EXPECT_THROW(eval("sqrt(true)"), RuntimeError);
    EXPECT_TRUE(diagnostics_.diagnostics.empty());
    try {
        eval("nope");
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.kind, RuntimeErrorKind::NameError);
        EXPECT_EQ(e.hint, "define `nope` before using it");
    }
    EXPECT_EQ(codes(), std::vector<std::string>{"QV1001"});
    try {
        eval("1 / 0");
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.kind, RuntimeErrorKind::DivisionByZero);
        EXPECT_EQ(e.message, "cannot divide by zero");
        EXPECT_EQ(e.hint, "cannot divide by zero");
    }
}

TEST_F(InterpreterTest, AnnotationsAtCalls) {
    struct Case {
        const char* annotation;
        const char* argument;
        bool accepted;
    };
    const Case cases[] = {
        {"int", "1", true},       {"Int", "1.0", false},      {"float", "1.0", true},
        {"number", "1", true},    {"Number", "1.5", true},    {"number", "'1'", false},
        {"str", "'s'", true},     {"String", "1", false},     {"bool", "true", true},
        {"list", "[]", true},     {"Array", "{}", false},     {"map", "{}", true},
        {"object", "[]", false},  {"None", "nil", true},      {"void", "0", false},
        {"any", "print", true},   {"List", "5", true},        {"Point", "'p'", true},
    };
    for (const Case& c : cases) {
        diagnostics_.clear();
        std::string program = std::string("fn f(x: ") + c.annotation + ") => x\nf(" + c.argument + ")";
        EXPECT_EQ(run(program), c.accepted) << program;
    }
    diagnostics_.clear();
    EXPECT_FALSE(run("fn g() -> string { return 1 }\ng()"));
    EXPECT_EQ(diagnostics_.diagnostics[0].message,
              "function 'g' expected return type 'string', got 'Int'");
}

TEST_F(InterpreterTest, BuiltinsAreImmutableNativeGlobals) {
    for (const char* name : {"print", "println", "print_raw", "typeof", "clock", "assert", "str",
                             "int", "float", "abs", "sqrt", "pow", "min", "max", "input"}) {
        const VariableBinding* binding = interpreter_->globals()->find(name);
        ASSERT_NE(binding, nullptr) << name;
        EXPECT_FALSE(binding->is_mutable);
        EXPECT_EQ(binding->value.kind, Value::Kind::NativeFunction);
        EXPECT_EQ(binding->value.native_function_value()->name, name);
    }
    EXPECT_EQ(global("print").native_function_value()->signature->required(), 0u);
    EXPECT_EQ(global("pow").native_function_value()->signature->required(), 2u);
    EXPECT_EQ(global("clock").native_function_value()->signature->params.size(), 0u);
}

// The globals are the language's table of built-ins, row for row, with its arities.
TEST_F(InterpreterTest, BuiltinsAreTheTable) {
    for (const BuiltinSpec& spec : kBuiltins) {
        const VariableBinding* binding = interpreter_->globals()->find(std::string(spec.name));
        ASSERT_NE(binding, nullptr) << spec.name;
        ASSERT_EQ(binding->value.kind, Value::Kind::NativeFunction) << spec.name;
        testing_support::expect_counts_of_row(*binding->value.native_function_value(), spec);
    }
    EXPECT_EQ(interpreter_->globals()->binding_count(), kBuiltins.size());
}

TEST_F(InterpreterTest, CallFunctionFromNativeCode) {
    ASSERT_TRUE(run("fn add(a, b) => a + b"));
    Value result = interpreter_->call_function(global("add"), {Value::make_int(2), Value::make_int(3)},
                                               SourceSpan{});
    EXPECT_EQ(result.int_value, 5);
    Value compiled;
    compiled.assign_scalar(Value::Kind::CompiledFunction, false, 0, 0.0);
    EXPECT_EQ(interpreter_->call_function(compiled, {}, SourceSpan{}).kind, Value::Kind::Nil);
}

TEST_F(InterpreterTest, ReleasesFunctionScopeCyclesOnDestruction) {
    ASSERT_TRUE(run("fn outer() {\n fn inner() => 1\n return 0\n}\nfor i in 0..10 { outer() }"));
    const Environment* globals = interpreter_->globals().get();
    interpreter_.reset();
    bool still_live = false;
    Environment::for_each_live([&](Environment& scope) { still_live |= &scope == globals; });
    EXPECT_FALSE(still_live);
}

size_t live_scope_count() {
    size_t count = 0;
    Environment::for_each_live([&](Environment&) { ++count; });
    return count;
}

// A scope that binds a function made inside it is freed when it ends, unless
// something outside still reaches it; run 200 times, each program must leave
// as many scopes alive as the number kept on purpose.
TEST_F(InterpreterTest, ScopesKeptOnlyByTheirOwnFunctionsAreFreed) {
    struct Case {
        const char* program;
        size_t kept_per_run;
        const char* result;  // the global `r` afterwards
    };
    const Case cases[] = {
        {"fn f(x) {\n let g = fn (y) => x + y\n return g(1)\n}\nr = f(i)", 0, "200"},
        {"fn f(x) {\n fn inner() => x\n return inner()\n}\nr = f(i)", 0, "199"},
        {"fn f(x) {\n let o = {g: fn () => o, l: [fn () => x]}\n return o.l[0]()\n}\nr = f(i)", 0,
         "199"},
        {"fn f(x) {\n let mut s = 0\n for k in 0..3 {\n let h = fn () => k\n s += h()\n }\n"
         " if x > 0 {\n let b = fn () => x\n s += b()\n }\n return s\n}\nr = f(i)",
         0, "202"},
        {"for k in 0..1 { let h = fn () => k\n r = h() + i }", 0, "199"},
        {"let mut w = 0\nwhile w < 1 { let h = fn () => w\n w += 1\n r = h() + i }", 0, "200"},
        // Escaped: returned, or stored in something that outlives the call.
        {"fn f(x) {\n let g = fn () => x\n return g\n}\nkeep.push(f(i))\nr = keep[i]()", 1, "199"},
        {"fn f(x) {\n let g = fn () => x\n keep.push([g])\n return 0\n}\nf(i)\nr = keep[i][0]()", 1,
         "199"},
        {"fn f(a) {\n let g = fn () => a\n a.push(g)\n return 0\n}\nlet a = []\nf(a)\n"
         "keep.push(a)\nr = len(keep[i][0]())",
         1, "1"},
    };
    for (const Case& c : cases) {
        interpreter_ = std::make_unique<Interpreter>(diagnostics_);
        ASSERT_TRUE(run("let keep = []\nlet mut r = nil\nlet mut i = 0"));
        programs_.push_back(parse(c.program));
        const Program& step = *programs_.back();
        ASSERT_TRUE(interpreter_->execute(step)) << c.program;
        size_t before = live_scope_count();
        for (int k = 1; k < 200; ++k) {
            ASSERT_TRUE(run("i = " + std::to_string(k))) << c.program;
            ASSERT_TRUE(interpreter_->execute(step)) << c.program;
        }
        EXPECT_EQ(live_scope_count() - before, 199 * c.kept_per_run) << c.program;
        EXPECT_EQ(global("r").to_string(), c.result) << c.program;
    }
}

// Measures the native stack that the deepest allowed script recursion takes,
// so that kInterpreterStackBytes keeps a wide margin (sanitizer builds included).
TEST_F(InterpreterTest, DeepestRecursionFitsTheInterpreterStack) {
    uintptr_t top = 0, deepest = 0;
    interpreter_->globals()->define(
        "probe",
        Value::make_native_fn("probe", 0,
                              [&](const std::vector<Value>&, const SourceSpan&) {
                                  char here;
                                  deepest = reinterpret_cast<uintptr_t>(&here);
                                  return Value();
                              }),
        false, "");
    char base;
    top = reinterpret_cast<uintptr_t>(&base);
    bool ok = false;
    run_with_interpreter_stack([&] {
        char thread_base;
        top = reinterpret_cast<uintptr_t>(&thread_base);
        // 999 script calls in progress, then the native probe as the 1000th.
        ok = run("fn f(n) {\n if n == 0 { return probe() }\n return f(n - 1)\n}\nf(998)");
    });
    ASSERT_TRUE(ok) << diagnostics_.render_to_string();
    ASSERT_GT(top, deepest);
    size_t used = top - deepest;
    std::cout << "stack for " << kMaxCallDepth << " nested calls: " << used / 1024 << " KiB\n";
    EXPECT_LT(used, kInterpreterStackBytes / 4);
}

TEST_F(InterpreterTest, HugeRepetitionIsQuick) {
    EXPECT_EQ(eval("('ab' * 100000000).len()").int_value, 200000000);
}

// A run that fails part-way through a call's arguments, deep in recursion or in
// a loop body's scope, leaves nothing behind that a later run could meet.
TEST_F(InterpreterTest, AFailedRunLeavesCallsAndScopesAsBefore) {
    ASSERT_TRUE(
        run("fn add(a, b, c) => a + b + c\n"
            "fn down(n) {\n if n == 0 { return 1 / 0 }\n return add(n, down(n - 1), n)\n}"));
    const struct {
        const char* failing;
        const char* code;
    } cases[] = {
        {"let r = add(1, down(5), 2)", "QV4001"},
        {"let r = add(1, 2, missing)", "QV1001"},
        {"for i in 0..3 { let t = i\n if i == 2 { let r = add(t, down(1), t) } }", "QV4001"},
        {"let mut k = 0\nwhile k < 3 { let t = k\n k = k + 1\n if k == 2 { add(t, 1) } }",
         "QV4005"},
        {"let xs = []\nfor i in 0..3 { push(xs, max(i, len(str(i)))) }\nprint(max(1, len(xs), "
         "sqrt('x')))",
         "QV1004"},
        {"let ys = [1]\nwhile len(ys) < 4 { ys.append(len(ys) * down(len(ys) - 1)) }", "QV4001"},
    };
    for (const auto& c : cases) {
        diagnostics_.diagnostics.clear();
        EXPECT_FALSE(run(c.failing)) << c.failing;
        EXPECT_EQ(codes(), std::vector<std::string>{c.code}) << c.failing;
        EXPECT_TRUE(run("let ok = add(add(1, 2, 3), 4, add(5, 6, 7))")) << c.failing;
        EXPECT_EQ(global("ok").int_value, 28) << c.failing;
    }
}

// A String literal gives one shared String from run to run, yet a literal made later where an
// earlier one lay (the shell's next input, parsed after the last was freed) gives its own text,
// and a String made from a literal and then changed leaves the literal's as it was.
TEST_F(InterpreterTest, ALiteralAtAReusedAddressGivesItsOwnText) {
    alignas(LiteralExpr) unsigned char storage[sizeof(LiteralExpr)];
    auto* first = new (storage) LiteralExpr(std::string("first"), SourceSpan{});
    EXPECT_EQ(interpreter_->evaluate(*first).string_value(), "first");
    EXPECT_EQ(interpreter_->evaluate(*first).string_value(), "first");
    first->~LiteralExpr();
    auto* second = new (storage) LiteralExpr(std::string("second"), SourceSpan{});
    EXPECT_EQ(interpreter_->evaluate(*second).string_value(), "second");
    second->~LiteralExpr();

    ASSERT_TRUE(
        run("fn grow() {\n let mut s = \"ab\"\n s += \"c\"\n return s + \"\"\n}\n"
            "let r = [grow(), grow(), \"ab\"]"));
    EXPECT_EQ(global("r").to_string(), "[\"abc\", \"abc\", \"ab\"]");
}

}  // namespace
}  // namespace quorvel
