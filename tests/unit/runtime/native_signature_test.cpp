// The check every signed native member passes before its body runs: a table of positions and
// values, each taken or refused in the one form, then the counts a signature with optional or
// repeated positions allows, then the function value that carries the signature.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/native_signature.h"
#include "runtime/value.h"

namespace quorvel {
namespace {

using namespace takes;

// The message of the refusal, or "" when the arguments are taken.
std::string refusal(const NativeSignature& signature, const std::vector<Value>& args) {
    try {
        // The span is empty because the tests compare only message text, never a source location.
        // Only a RuntimeError counts as a refusal; an exception of another type leaves this helper
        // and fails the test that called it.
        check_arguments(signature, args, SourceSpan{});
    } catch (const RuntimeError& e) {
        return e.message;
    }
    // The empty string stands for acceptance, so a refusal carrying an empty message would look
    // the same as arguments that were taken.
    return "";
}

// These values separate the numeric rules: number accepts NaN, finite_number refuses infinity, and
// whole_number refuses NaN with the same wording it uses for 2.5.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NativeSignature, EachPositionTakesItsKindsAndRefusesTheRest) {
    struct Case {
        ArgumentRule param;
        Value value;
        std::string want;  // "" when taken
    };
    // Expected texts for infinity and NaN are built with to_string, so these rows don't pin how
    // such Floats are spelled. The whole_number rows separate two refusals: 2.5 fails for its
    // fraction, while 1e30 has none and fails for passing the Int maximum. Bounds are inclusive,
    // as count with limit 100 takes 100.0 and refuses 101.
    const std::vector<Case> cases = {
        {text("sep"), Value::make_string(""), ""},
        {text("sep"), Value::make_int(5), "m.f: sep must be a String (got 5)"},
        {text("sep"), Value(), "m.f: sep must be a String (got nil)"},
        {text("sep").or_nil(), Value(), ""},
        {text("sep").or_nil(), Value::make_bool(true), "m.f: sep must be a String (got Bool true)"},
        {number("x"), Value::make_float(kNaN), ""},
        {number("x"), Value::make_string("16"), "m.f: x must be a number (got String \"16\")"},
        {number("x"), Value::make_array({}), "m.f: x must be a number (got Array)"},
        {finite_number("x"), Value::make_float(kInf),
         "m.f: x must be a finite number (got " + Value::make_float(kInf).to_string() + ")"},
        {finite_number("x"), Value::make_float(-2.5), ""},
        {whole_number("n"), Value::make_float(2.0), ""},
        {whole_number("n"), Value::make_float(2.5), "m.f: n must be a whole number (got 2.5)"},
        {whole_number("n"), Value::make_float(kNaN),
         "m.f: n must be a whole number (got " + Value::make_float(kNaN).to_string() + ")"},
        {whole_number("n"), Value::make_float(1e30),
         "m.f: n must be at most 9223372036854775807 (got 1e+30)"},
        {whole_number("n"), Value::make_int(-7), ""},
        {count("n", 100), Value::make_int(-1), "m.f: n must not be negative (got -1)"},
        {count("n", 100), Value::make_int(101), "m.f: n must be at most 100 (got 101)"},
        {count("n", 100), Value::make_float(100.0), ""},
        {number("s").at_least(0).at_most(3.5), Value::make_float(4.0),
         "m.f: s must be at most 3.5 (got 4.0)"},
        {flag("on"), Value::make_int(1), "m.f: on must be true or false (got 1)"},
        {list("xs"), Value::make_string("cba"), "m.f: xs must be an Array (got String \"cba\")"},
        {object("o"), Value::make_array({}), "m.f: o must be an Object (got Array)"},
        {function("f"), Value::make_native_fn("g", 0, nullptr), ""},
        {function("f"), Value::make_int(1), "m.f: f must be a function (got 1)"},
        {kinds_of("v", kTakesString | kTakesArray, "a String or an Array"), Value::make_array({}),
         ""},
        {kinds_of("v", kTakesString | kTakesArray, "a String or an Array"), Value(),
         "m.f: v must be a String or an Array (got nil)"},
        {any_value("v"), Value(), ""},
    };
    for (const Case& c : cases) {
        // Each row gets a signature with a single position and passes exactly one value, so the
        // argument count is always right and a refusal can come only from the rule. A nil row
        // therefore tests an explicit nil, not an omitted argument.
        const NativeSignature signature{"m.f", {c.param}};
        EXPECT_EQ(refusal(signature, {c.value}), c.want)
            << c.param.name << " " << c.value.inspect();
    }
}

TEST(NativeSignature, CountsFollowOptionalAndRepeatedPositions) {
    // A position that accepts nil at the end may also be left out, so this signature takes 1 or 2
    // arguments. Since no single number describes that, its arity reads -1.
    const NativeSignature optional{"m.f", {text("a"), number("b").or_nil()}};
    // The final true lets the last position repeat zero or more times, so an empty call passes. A
    // bad repeated value is named by its index from zero: the second piece is pieces[1].
    const NativeSignature repeated_texts{"m.join", {text("pieces")}, true};
    const NativeSignature fixed{"m.g", {text("a")}};
    const NativeSignature none{"m.h", {}};
    // Only the last position repeats, so first is still required and the minimum count is 1.
    const NativeSignature repeated_after{"m.k", {text("first"), text("rest")}, true};
    EXPECT_EQ(optional.arity(), -1);
    EXPECT_EQ(fixed.arity(), 1);
    EXPECT_EQ(repeated_texts.arity(), -1);
    // Rows point at the signatures above, which must stay alive until the loop below has finished.
    struct Case {
        const NativeSignature* signature;
        std::vector<Value> args;
        std::string want;
    };
    const Value s = Value::make_string("s");
    // Too few arguments adds the name of the missing position to the message, while too many
    // reports only the counts.
    const std::vector<Case> cases = {
        {&optional, {s}, ""},
        {&optional, {s, Value()}, ""},
        {&optional, {}, "m.f takes 1 to 2 arguments (got 0): a is missing"},
        {&optional, {s, Value::make_int(1), s}, "m.f takes 1 to 2 arguments (got 3)"},
        {&repeated_texts, {}, ""},
        {&repeated_texts, {s, s, s}, ""},
        {&repeated_texts, {s, Value::make_int(7)}, "m.join: pieces[1] must be a String (got 7)"},
        {&fixed, {s, s}, "m.g takes 1 argument (got 2)"},
        {&fixed, {}, "m.g takes 1 argument (got 0): a is missing"},
        {&none, {s}, "m.h takes no arguments (got 1)"},
        {&repeated_after, {}, "m.k takes 1 or more arguments (got 0): first is missing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(*c.signature, c.args), c.want)
            << c.signature->member << " " << c.args.size();
}

TEST(NativeSignature, TheFunctionValueChecksBeforeItsBodyRuns) {
    int runs = 0;
    // The body counts its runs through a reference, so runs must outlive each call of fn. The two
    // names differ on purpose: the first becomes the function's own name, the second the
    // signature's member.
    const Value fn = make_checked_native("split", "string.split", {text("text"), text("sep")},
                                         [&runs](const std::vector<Value>&, const SourceSpan&) {
                                             ++runs;
                                             return Value();
                                         });
    const NativeFunctionObject& native = *fn.native_function_value();
    EXPECT_EQ(native.name, "split");
    // The signature counts the arguments; the engines' own count of an arity is left idle.
    EXPECT_EQ(native.arity, -1);
    // A null signature has to stop the test here, because the next line dereferences it.
    ASSERT_NE(native.signature, nullptr);
    EXPECT_EQ(native.signature->member, "string.split");
    EXPECT_THROW(native.call({Value::make_int(123), Value::make_string(",")}, SourceSpan{}),
                 RuntimeError);
    // The Int in the text position was refused before the body started, so the counter hasn't
    // moved. The valid call that follows raises it to exactly 1, showing that an earlier refusal
    // doesn't spoil the function value.
    EXPECT_EQ(runs, 0);
    native.call({Value::make_string("a,b"), Value::make_string(",")}, SourceSpan{});
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quorvel
