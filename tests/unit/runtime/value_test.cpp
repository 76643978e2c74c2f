// Value: sharing on copy, moved-from state, truthiness, equality and ordering
// across kinds, the display and inspect texts, and the guards for cyclic and
// deeply nested values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backends/chunk.h"
#include "runtime/environment.h"
#include "runtime/value.h"

namespace quorvel {
namespace {

// Builds Values through one-letter helpers and checks what comes back from copying, moving, truth
// tests, comparison, text and release. Tables set the kinds side by side, while the later tests
// build cycles, very deep nests and wide containers that a recursive walk or release could not
// survive. Copies share their containers, so the test that makes cycles has to clear them before
// it ends. The last test places function cells inside one record and follows which Values keep
// that record alive.
Value S(const std::string& s) { return Value::make_string(s); }
Value I(int64_t i) { return Value::make_int(i); }
Value F(double d) { return Value::make_float(d); }
Value B(bool b) { return Value::make_bool(b); }
Value A(std::vector<Value> xs) { return Value::make_array(std::move(xs)); }
Value O(ValueMap m) {
    return Value::make_object(std::move(m));
}
Value nil() { return Value(); }

TEST(Value, DefaultIsNilWithEmptyMembers) {
    Value v;
    EXPECT_EQ(v.kind, Value::Kind::Nil);
    EXPECT_FALSE(v.bool_value);
    EXPECT_EQ(v.int_value, 0);
    EXPECT_EQ(v.float_value, 0.0);
    EXPECT_TRUE(v.string_value().empty());
    EXPECT_FALSE(v.array_value() || v.object_value() || v.function_value() ||
                 v.native_function_value() || v.compiled_function_value());
    Value s = S("x");
    // Asking a Value for the content of another kind is allowed and gives zero or null, so callers
    // need not check the kind first.
    EXPECT_EQ(s.int_value, 0);
    EXPECT_FALSE(s.array_value());
}

TEST(Value, CopiesShareContainersAndCopyStrings) {
    Value a = A({I(1)});
    Value b = a;
    // The push goes through b but shows in a, because both refer to one vector.
    b.array_value()->push_back(I(2));
    EXPECT_EQ(a.array_value()->size(), 2u);
    Value o = O({});
    Value p = o;
    (*p.object_value())["k"] = I(1);
    EXPECT_EQ(o.object_value()->count("k"), 1u);
    Value s = S("abc");
    Value t = s;
    // Strings behave the other way round: changing t through mutable_string must leave s as it
    // was, whatever storage the two had in common before.
    t.mutable_string() += "d";
    EXPECT_EQ(s.string_value(), "abc");
    Value self = a;
    // Self-assignment must keep the same container, neither dropping it nor replacing it with a
    // copy, hence the comparison of pointers.
    self = self;
    EXPECT_EQ(self.array_value(), a.array_value());
}

// A move takes the content but leaves the kind, so a moved-from Array reads as an empty one: "[]",
// falsy and equal to itself. Code that looks only at the kind therefore still sees an Array.
TEST(Value, MovedFromKeepsKindAndIsEmpty) {
    Value a = A({I(1)});
    Value b = std::move(a);
    EXPECT_EQ(a.kind, Value::Kind::Array);
    EXPECT_EQ(a.to_string(), "[]");
    EXPECT_FALSE(a.is_truthy());
    EXPECT_TRUE(a == a);
    Value s = S("text");
    Value t = std::move(s);
    EXPECT_EQ(s.kind, Value::Kind::String);
    EXPECT_EQ(s.to_string(), "");
}

TEST(Value, Truthiness) {
    struct Case {
        Value v;
        bool truthy;
    };
    // Zero of either sign, the empty String and empty containers are false. NaN is true, being
    // unequal to zero, and a container counts by its size alone, so [nil] is true although its
    // only element is not.
    const Case cases[] = {
        {nil(), false},
        {B(false), false},
        {B(true), true},
        {I(0), false},
        {I(-1), true},
        {F(0.0), false},
        {F(-0.0), false},
        {F(0.5), true},
        {F(std::nan("")), true},
        {S(""), false},
        {S(" "), true},
        {A({}), false},
        {A({nil()}), true},
        {O({}), false},
        {O({{"a", nil()}}), true},
        {Value::make_native_fn("f", 0, nullptr), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.v.is_truthy(), c.truthy) << c.v.inspect();
}

TEST(Value, TypeNames) {
    EXPECT_EQ(nil().type_name(), "Nil");
    EXPECT_EQ(F(1).type_name(), "Float");
    EXPECT_EQ(A({}).type_name(), "Array");
    EXPECT_EQ(O({}).type_name(), "Object");
    EXPECT_EQ(Value::make_native_fn("f", 0, nullptr).type_name(), "NativeFunction");
    Value odd;
    // assign_scalar stores a kind outside the enumeration as given, and the readers must still
    // answer: the type name becomes "Unknown" and the text falls back to "nil".
    odd.assign_scalar(static_cast<Value::Kind>(42), false, 0, 0.0);
    EXPECT_EQ(odd.type_name(), "Unknown");
    EXPECT_EQ(odd.to_string(), "nil");
}

TEST(Value, Equality) {
    struct Case {
        Value a, b;
        bool equal;
    };
    // Same name and arity but two separate functions: the table expects f1 to equal itself and not
    // f2, so functions compare by identity.
    auto f1 = Value::make_native_fn("f", 0, nullptr);
    auto f2 = Value::make_native_fn("f", 0, nullptr);
    // Int and Float compare by number, inside containers too, and the order in which an Object's
    // entries were given does not count. INT64_MAX and INT64_MAX - 1 round to the same double, so
    // that row fails if Ints are compared through doubles.
    const Case cases[] = {
        {I(1), F(1.0), true},
        {I(1), S("1"), false},
        {nil(), nil(), true},
        {nil(), B(false), false},
        {F(std::nan("")), F(std::nan("")), false},
        {A({I(1), A({I(2), S("x")})}), A({I(1), A({I(2), S("x")})}), true},
        {A({I(1), I(2)}), A({I(1), I(2), I(3)}), false},
        {O({{"a", I(1)}, {"b", I(2)}}), O({{"b", I(2)}, {"a", F(1.0)}}), true},
        {O({{"a", I(1)}}), O({{"b", I(1)}}), false},
        {f1, f1, true},
        {f1, f2, false},
        {S("ab"), S("ab"), true},
        {I(INT64_MAX), I(INT64_MAX - 1), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.a.inspect() << " vs " << c.b.inspect();
}

TEST(Value, Ordering) {
    EXPECT_TRUE(S("apple") < S("banana"));
    EXPECT_TRUE(S("ab") < S("abc"));
    // Upper case sorts first because the bytes decide: 'B' is 0x42 and 'a' is 0x61.
    EXPECT_TRUE(S("B") < S("a"));
    EXPECT_TRUE(S("a") < S("\xc3\xa9"));  // bytes compare unsigned
    EXPECT_TRUE(I(2) < I(10));
    // Text compares character by character, so "2" is not below "10", although the Int 2 is below
    // 10.
    EXPECT_FALSE(S("2") < S("10"));
    EXPECT_TRUE(I(3) >= S("x"));
    // `>` is not `<` with its sides swapped. For unequal values that `<` does not order, `>` holds
    // in both directions: Int 1 > "a" and "a" > Int 1, and the same for the two Bools and for [1]
    // and [2]. Rewriting a > b as b < a would change these answers.
    EXPECT_TRUE(I(1) > S("a"));
    EXPECT_TRUE(S("a") > I(1));
    // Equal values are the exception: nil is not above nil, but `>=` and `<=` both hold.
    EXPECT_FALSE(nil() > nil());
    EXPECT_TRUE(nil() >= nil());
    EXPECT_TRUE(nil() <= nil());
    EXPECT_TRUE(B(true) > B(false));
    EXPECT_TRUE(B(false) > B(true));
    EXPECT_TRUE(A({I(1)}) > A({I(2)}));
    EXPECT_TRUE(A({I(2)}) > A({I(1)}));
    EXPECT_TRUE(A({I(1)}) >= A({I(1)}));
    EXPECT_FALSE(A({I(1)}) > A({I(1)}));
    // NaN follows the rule for unordered pairs: not less than 1, yet greater than it.
    EXPECT_FALSE(F(std::nan("")) < I(1));
    EXPECT_TRUE(F(std::nan("")) > I(1));
    EXPECT_TRUE(I(INT64_MAX) <= I(INT64_MAX));
    // Large Ints order exactly, not through doubles.
    EXPECT_TRUE(I(9007199254740992) < I(9007199254740993));
    EXPECT_TRUE(I(INT64_MAX - 1) < I(INT64_MAX));
    EXPECT_FALSE(I(INT64_MAX) <= I(INT64_MAX - 1));
    EXPECT_TRUE(I(INT64_MAX) > I(INT64_MAX - 1));
}

TEST(Value, FloatDisplay) {
    struct Case {
        double d;
        const char* text;
    };
    // The text keeps six significant digits and gains ".0" when they leave neither a point nor an
    // exponent. So 2.0000001 shortens to "2" and shows as "2.0", 1234567.0 becomes "1.23457e+06"
    // with nothing added, and infinity gets the suffix as well.
    const Case cases[] = {
        {3.5, "3.5"},
        {2.0, "2.0"},
        {100000.0, "100000.0"},
        {1234567.0, "1.23457e+06"},
        {0.00001, "1e-05"},
        {0.1 + 0.2, "0.3"},
        {-0.0, "-0.0"},
        {-7.0, "-7.0"},
        {1e21, "1e+21"},
        {0.000123, "0.000123"},
        {2.0000001, "2.0"},
        {std::numeric_limits<double>::infinity(), "inf.0"},
        {-std::numeric_limits<double>::infinity(), "-inf.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(F(c.d).to_string(), c.text);
    std::string nan_text = F(std::nan("")).to_string();
    // Whether NaN prints with a sign depends on the platform, so both spellings pass.
    EXPECT_TRUE(nan_text == "nan.0" || nan_text == "-nan.0") << nan_text;
}

TEST(Value, DisplayAndInspect) {
    EXPECT_EQ(I(7).to_string(), "7");
    EXPECT_EQ(I(INT64_MIN).to_string(), "-9223372036854775808");
    EXPECT_EQ(B(true).to_string(), "true");
    EXPECT_EQ(nil().to_string(), "nil");
    std::string quote3 = "a\"b";
    // A String shows bare at the top level, but quoted and escaped by inspect and inside any
    // container, even when the container is shown by to_string.
    EXPECT_EQ(S(quote3).to_string(), quote3);
    EXPECT_EQ(S(quote3).inspect(), "\"a\\\"b\"");
    EXPECT_EQ(A({S(quote3)}).to_string(), "[\"a\\\"b\"]");
    // Only the backslash, quote, newline, tab and carriage return are escaped. Other bytes, such
    // as \x01 and the invalid UTF-8 byte \xff, pass through unchanged.
    EXPECT_EQ(S("\\\n\t\r\x01\xff").inspect(), "\"\\\\\\n\\t\\r\x01\xff\"");
    EXPECT_EQ(A({I(1), S("a"), nil()}).to_string(), "[1, \"a\", nil]");
    // Entries come out in key order, not in the order given: "b" was listed first.
    EXPECT_EQ(O({{"b", S("x")}, {"a", I(1)}}).to_string(), "{\"a\": 1, \"b\": \"x\"}");
    EXPECT_EQ(A({}).to_string(), "[]");
    EXPECT_EQ(O({}).inspect(), "{}");
    EXPECT_EQ(Value::make_native_fn("print", -1, nullptr).to_string(), "<native fn print>");
    auto fn = std::make_shared<FunctionObject>();
    fn->name = "add";
    EXPECT_EQ(Value::make_function(fn).to_string(), "<fn add>");
    Value compiled;
    // This sets the kind without supplying a function, and the text must cope with its absence by
    // naming it "anonymous".
    compiled.assign_scalar(Value::Kind::CompiledFunction, false, 0, 0.0);
    EXPECT_EQ(compiled.to_string(), "<compiled fn anonymous>");
    compiled = Value::make_compiled_function(
        std::make_shared<CompiledFunction>(CompiledFunction{"<script>", 0, {}}));
    EXPECT_EQ(compiled.to_string(), "<compiled fn <script>>");
}

// An object's keys show as String values do, so a key and an element of the same text agree.
TEST(Value, ObjectKeysShowAsStrings) {
    const struct {
        std::string key;
        std::string shown;
    } cases[] = {
        {"plain", "{\"plain\": 1}"},
        {"say \"hi\"", "{\"say \\\"hi\\\"\": 1}"},
        {"back\\slash", "{\"back\\\\slash\": 1}"},
        {"two\nlines\tand\r", "{\"two\\nlines\\tand\\r\": 1}"},
        {"h\xc3\xa9 \x01", "{\"h\xc3\xa9 \x01\": 1}"},
        {"", "{\"\": 1}"},
    };
    for (const auto& c : cases) {
        const Value object = O({{c.key, I(1)}});
        EXPECT_EQ(object.to_string(), c.shown) << c.key;
        EXPECT_EQ(object.inspect(), c.shown) << c.key;
        EXPECT_EQ(A({object}).to_string(), "[" + c.shown + "]") << c.key;
        // The key's text is that of the same String shown as an element.
        EXPECT_EQ(c.shown.substr(1, c.shown.size() - 5), S(c.key).inspect()) << c.key;
    }
}

TEST(Value, CyclesRenderAsEllipsisAndCompare) {
    Value a = A({I(1)});
    // a now holds itself as its second element. Rendering opens it once and writes [...] where it
    // meets it again.
    a.array_value()->push_back(a);
    EXPECT_EQ(a.to_string(), "[1, [...]]");
    EXPECT_EQ(a.inspect(), "[1, [...]]");
    EXPECT_TRUE(a == a);
    Value o = O({});
    (*o.object_value())["self"] = o;
    (*o.object_value())["list"] = a;
    // "list" comes first by key order. Its Array is printed in full because it is not open yet at
    // that point, while "self" leads back to the Object being printed and becomes {...}.
    EXPECT_EQ(o.to_string(), "{\"list\": [1, [...]], \"self\": {...}}");

    // Two distinct cycles of the same shape.
    Value x = A({});
    x.array_value()->push_back(x);
    Value y = A({});
    y.array_value()->push_back(y);
    // Following the elements never reaches an end or a difference, so equality has to treat a pair
    // it is already comparing as equal.
    EXPECT_TRUE(x == y);
    // The same array twice side by side is not a cycle.
    Value shared = A({I(5)});
    // The mark is for containers still open around the current one. shared is closed again before
    // its second appearance, so it prints in full both times.
    EXPECT_EQ(A({shared, shared}).to_string(), "[[5], [5]]");

    // Cycles met far below the top, where the walks keep their open containers hashed.
    Value deep_x = x;
    Value deep_y = y;
    // Each round wraps the previous value, so the number 199 ends up outermost and 0 sits right
    // beside the cycle.
    for (int i = 0; i < 200; ++i) {
        deep_x = A({I(i), deep_x});
        deep_y = A({I(i), deep_y});
    }
    EXPECT_TRUE(deep_x == deep_y);
    EXPECT_FALSE(deep_x == A({I(0), deep_y}));
    const std::string deep_text = deep_x.to_string();
    // x itself prints as [[...]], the innermost wrapper puts "[0, " before it, and the 200
    // wrappers each add one closing bracket.
    const std::string tail = "[0, [[...]]" + std::string(200, ']');
    EXPECT_EQ(deep_text.substr(deep_text.size() - tail.size()), tail);

    // Break the cycles so the test leaks nothing.
    a.array_value()->clear();
    o.object_value()->clear();
    x.array_value()->clear();
    y.array_value()->clear();
}

TEST(Value, DeepNestingIsWalkedWholeAndReleasedWithoutRecursion) {
    const int depth = 1'000'000;
    Value v = A({});
    for (int i = 0; i < depth; ++i) v = A({v});
    std::string text = v.to_string();
    // There are depth + 1 Arrays with two brackets each, so the exact size proves that no level
    // was cut short.
    EXPECT_EQ(text.size(), 2u * depth + 2);
    EXPECT_EQ(text.find("[...]"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), "]]]");
    Value w = A({});
    // w has the same shape but shares no container with v, so equality cannot stop early at an
    // identical pointer.
    for (int i = 0; i < depth; ++i) w = A({w});
    EXPECT_TRUE(v == w);
    EXPECT_TRUE(v == v);
    Value x = A({S("x")});
    for (int i = 0; i < depth; ++i) x = A({x});
    EXPECT_FALSE(v == x);  // differs only at the bottom
    Value o = O({});
    for (int i = 0; i < depth; ++i) o = O({{"k", o}});
    // Each level adds the six characters {"k": and one closing brace, seven in all, around the
    // innermost {}.
    EXPECT_EQ(o.inspect().size(), 7u * depth + 2);
    // Destruction of v, w, x and o here must not overflow the stack.
}

TEST(Value, NestingThroughClosuresReleases) {
    // Each function's closure scope holds the previous function.
    Value v = A({});
    for (int i = 0; i < 300'000; ++i) {
        auto fn = std::make_shared<FunctionObject>();
        fn->name.assign(1, 'f');
        fn->closure = make_scope();
        // One step of the chain runs from function to scope to Object to the previous function, so
        // a release that is flat only for Arrays and Objects would still recurse here.
        fn->closure->define("prev", O({{"next", v}}), false, "");
        v = Value::make_function(fn);
    }
    // Dropping the last function lets go of all 300,000 links at once. Getting past this line is
    // the test.
    v = Value();
    SUCCEED();
}

TEST(Value, WideValuesAreReleasedWhole) {
    // More records come due at once than the release queue holds in place; the sanitizer
    // builds see any that is lost or freed twice.
    for (size_t width : {1u, 63u, 64u, 65u, 5000u}) {
        std::vector<Value> rows;
        for (size_t i = 0; i < width; ++i) rows.push_back(A({S(std::string(40, 'r')), A({I(1)})}));
        ValueMap wide;
        for (size_t i = 0; i < width; ++i) {
            std::string key = "k";
            key += std::to_string(i);
            // Each key gets an Array of its own, but these all refer to the same row Arrays, so at
            // width 5000 every row is held 5000 times over, besides the hold of rows itself.
            wide.emplace(key, A(rows));
        }
        // v is declared last and so destroyed first: its width Arrays come due together while rows
        // still holds the row Arrays, which go afterwards.
        Value v = O(std::move(wide));
        EXPECT_EQ(v.object_value()->size(), width);
    }
}

// Function values whose cells live inside one shared record, as a script object's members do.
struct MemberRecord {
    explicit MemberRecord(bool& gone) : gone(gone) {}
    ~MemberRecord() { gone = true; }
    // A reference, because the flag has to be read after the record is gone. It must outlive every
    // Value that holds one of the cells.
    bool& gone;
    NativeFunctionObject functions[2] = {{"first", 0, {}}, {"second", 1, {}}};
    EmbeddedNativeFunctionCell cells[2];
};

TEST(Value, EmbeddedFunctionCellsKeepTheirRecordWhileAnyValueHoldsOne) {
    bool gone = false;
    Value first, second;
    {
        // The block ends the test's own hold on the record, so afterwards only first and second
        // keep it alive.
        auto record = std::make_shared<MemberRecord>(gone);
        for (int i = 0; i < 2; ++i) {
            // i is captured by value because the functions are called after the loop variable has
            // ended.
            record->functions[i].body = [i](const std::vector<Value>&, const SourceSpan&) {
                return I(i);
            };
        }
        // The shared_ptr points at one function but shares ownership of the whole record. That
        // matters because the cell passed beside it lives in the record too and must not disappear
        // while a Value uses it.
        first = Value::make_native_fn(
            record->cells[0], std::shared_ptr<NativeFunctionObject>(record, &record->functions[0]));
        second = Value::make_native_fn(
            record->cells[1], std::shared_ptr<NativeFunctionObject>(record, &record->functions[1]));
    }
    Value copy = first;
    EXPECT_TRUE(copy.shares_record_with(first));
    EXPECT_EQ(copy, first);
    EXPECT_NE(first, second);
    EXPECT_EQ(second.native_function_value()->arity, 1);
    EXPECT_EQ(second.native_function_value()->call({}, SourceSpan{}), I(1));
    EXPECT_EQ(first.inspect(), "<native fn first>");
    first = Value();
    second = Value();
    // second and the original first are gone, yet one remaining copy keeps the whole record,
    // including the function it does not use.
    EXPECT_FALSE(gone);  // the copy still holds the first cell
    EXPECT_EQ(copy.native_function_value()->call({}, SourceSpan{}), I(0));
    copy = Value();
    // The last holder has let go, so the record's destructor must have run by now. A reference
    // from the record to itself would leave the flag false.
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace quorvel
