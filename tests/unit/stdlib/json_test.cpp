// The JSON reader and writer: reading rules and messages, escapes, numbers,
// nesting limits, the writer's layout and float forms, round trips, and the
// parsing conformance suite against its list of known differences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "conformance.h"
#include "module_call.h"
#include "stdlib/json.h"
#include "stdlib/module.h"

namespace quorvel {
namespace {

using testing::arr;
using testing::flt;
using testing::num;
using testing::str;

// The compact JSON of what the text reads as, or "error: " and the message.
std::string read_as_json(const std::string& text) {
    // The parser is built inside the try as well, so a throw from either step becomes text that
    // the tables can compare.
    try {
        JsonParser parser(text);
        return json_stringify_val(parser.parse(), 0, 0);
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// The expected text is compact JSON or an error in one test and the raw decoded bytes in another.
// Both fields are std::string so that they can hold NUL bytes.
struct ReadCase {
    std::string text;
    std::string expected;
};

TEST(JsonReader, ValuesAndMessages) {
    // A fraction or an exponent makes a number a Float, as does an integer past 64 bits. Leading
    // zeros and an empty exponent are accepted, but a value cannot begin with a dot. Of a repeated
    // key the last value stays. Positions count bytes from 0: an unexpected character is reported
    // at its own index, a wrong separator one past it, so the ';' at index 2 of "[1;2]" gives 3.
    // The messages "stoll" and "stod" are the what() texts of the standard library's conversions
    // and depend on its implementation.
    const ReadCase cases[] = {
        {" 42 ", "42"},
        {"42.0", "42.0"},
        {"1e3", "1000.0"},
        {"-0", "0"},
        {"007", "7"},
        {"-.5", "-0.5"},
        {"1e", "1.0"},
        {"1e+", "1.0"},
        {"1.", "1.0"},
        {"true", "true"},
        {"null", "null"},
        {"[]", "[]"},
        {" [ 1 , [ ] , { } ] ", "[1,[],{}]"},
        {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
        {R"("\/\b\f\n\r\t\"\\\q")", R"("/\b\f\n\r\t\"\\q")"},
        {"\"tab\there\"", R"("tab\there")"},
        // Integers past 64 bits, underflow and subnormals.
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"99999999999999999999", "1e+20"},
        {"-99999999999999999999", "-1e+20"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"4.9e-324", "5e-324"},
        {"2.2250738585072014e-308", "2.2250738585072014e-308"},
        // Failures.
        {"", "error: Unexpected end of JSON input"},
        {" \t\r\n", "error: Unexpected end of JSON input"},
        {"1 2", "error: Unexpected character in JSON: '2' at position 2"},
        {"{}x", "error: Unexpected character in JSON: 'x' at position 2"},
        {"trueish", "error: Unexpected character in JSON: 'i' at position 4"},
        {"[", "error: Unexpected end of JSON input"},
        {"[1,", "error: Unexpected end of JSON input"},
        {"[1, ", "error: Unexpected end of JSON input"},
        {"[1", "error: Expected ',' or ']' in JSON array at pos 2"},
        {"[1;2]", "error: Expected ',' or ']' in JSON array at pos 3"},
        {"[1,]", "error: Unexpected character in JSON: ']' at position 3"},
        {"{", "error: Expected string key in JSON object at pos 1"},
        {R"({"a":1,)", "error: Expected string key in JSON object at pos 7"},
        {R"({"a":1,})", "error: Expected string key in JSON object at pos 7"},
        {"{1:2}", "error: Expected string key in JSON object at pos 1"},
        {R"({"a" 1})", "error: Expected ':' after key in JSON object at pos 6"},
        {R"({"a")", "error: Expected ':' after key in JSON object at pos 4"},
        {R"({"a":1 "b"})", "error: Expected ',' or '}' in JSON object at pos 8"},
        {R"({"a":1)", "error: Expected ',' or '}' in JSON object at pos 6"},
        {R"({"a":)", "error: Unexpected end of JSON input"},
        {".5", "error: Unexpected character in JSON: '.' at position 0"},
        {"\"abc", "error: Unterminated string in JSON"},
        {"\"ab\\", "error: Unterminated string in JSON"},
        {"tru", "error: Invalid boolean literal in JSON"},
        {"fals", "error: Invalid boolean literal in JSON"},
        {"nul", "error: Invalid null literal in JSON"},
        {"-", "error: stoll"},
        {"[-]", "error: stoll"},
        {"-e5", "error: stod"},
        {"-.", "error: stod"},
        {"1e999", "error: stod"},
        {"-1e999", "error: stod"},
        {std::string(400, '9'), "error: stod"},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(read_as_json(c.text), c.expected) << c.text;
}

TEST(JsonReader, UnicodeEscapesDecodeToUtf8) {
    const ReadCase cases[] = {
        {R"("\u0041")", "A"},
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u00E9")", "\xC3\xA9"},
        {R"("\u20ac")", "\xE2\x82\xAC"},
        {R"("\ud834\udd1e")", "\xF0\x9D\x84\x9E"},
        {R"("\uD83D\uDE00!")", "\xF0\x9F\x98\x80!"},
        {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
        {R"("\u0000")", std::string(1, '\0')},
        // Lone or broken surrogates give U+FFFD; what follows is read normally.
        {R"("\ud800")", "\xEF\xBF\xBD"},
        {R"("\udc00x")", "\xEF\xBF\xBDx"},
        {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
        {R"("\ud800\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {R"("\ud800\n")", "\xEF\xBF\xBD\n"},
        // Not four hex digits: the lenient reading of a hexadecimal prefix.
        {R"("\uqqqq")", "?"},
        {R"("\u 41x")", "A"},
        // Raw bytes pass through unchanged, valid UTF-8 or not.
        {"\"\xC3\xA9\xFF\"", "\xC3\xA9\xFF"},
    };
    for (const ReadCase& c : cases) {
        // The value is compared directly rather than through read_as_json, since the writer would
        // escape control bytes again and hide what was decoded.
        JsonParser parser(c.text);
        Value v = parser.parse();
        ASSERT_EQ(v.kind, Value::Kind::String) << c.text;
        EXPECT_EQ(v.string_value(), c.expected) << c.text;
    }
}

// Serves as both input and expected output, because the compact writer adds no blanks: nested(2)
// is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReader, NestingIsBounded) {
    EXPECT_EQ(read_as_json(nested(kMaxJsonDepth)), nested(kMaxJsonDepth));
    // The limit itself is accepted. The first bracket too many is the 513th, at index 512, which
    // is the position reported.
    EXPECT_EQ(read_as_json(nested(kMaxJsonDepth + 1)),
              "error: JSON nesting deeper than 512 levels at pos 512");
    std::string objects;
    // Each opening takes five bytes, so the 513th brace stands at 512 * 5 = 2560. The objects are
    // never closed, as the depth error comes before the end of the text is reached.
    for (int i = 0; i < kMaxJsonDepth + 1; ++i) objects += "{\"a\":";
    EXPECT_EQ(read_as_json(objects), "error: JSON nesting deeper than 512 levels at pos 2560");
    // The reader must give up at the limit instead of descending 100000 levels. Only the first 29
    // characters of the message are compared.
    EXPECT_EQ(read_as_json(std::string(100000, '[')).substr(0, 29), "error: JSON nesting deeper th");
}

TEST(JsonModule, ParseWrapsMessages) {
    const Value json = ModuleManager::create_json_module();
    // A failure while reading gets the prefix "json.parse error: ", while a refused argument gets
    // "json.parse: " and never reaches the reader.
    EXPECT_EQ(testing::call_error(json, "parse", {str("")}),
              "json.parse error: Unexpected end of JSON input");
    EXPECT_EQ(testing::call_error(json, "parse", {num(5)}),
              "json.parse: text must be a String (got 5)");
    EXPECT_EQ(testing::call_error(json, "parse", {str("[1")}),
              "json.parse error: Expected ',' or ']' in JSON array at pos 2");
    // The 20 digits fill positions 0 to 19 and the dot is position 20. Both are consumed as a
    // number too large for an Int, so the error is about the x that follows.
    EXPECT_EQ(testing::call_error(json, "parse", {str(std::string(20, '9') + ".x")}),
              "json.parse error: Unexpected character in JSON: 'x' at position 21");
    EXPECT_EQ(testing::call_error(json, "stringify", {}),
              "json.stringify takes 1 to 2 arguments (got 0): value is missing");
}

std::string write(const Value& v, int indent = 0) { return json_stringify_val(v, indent, 0); }

TEST(JsonWriter, FloatsInShortestRoundTripForm) {
    // Finite Floats get the fewest digits that read back as the same double, and keep a ".0" or an
    // exponent so that they read back as Floats, not Ints. The exponent form begins at 1e10 for
    // large values and below 0.0001 for small ones. JSON has no NaN or infinity, so those become
    // null.
    const std::pair<double, const char*> cases[] = {
        {3.0, "3.0"},
        {-0.0, "-0.0"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {1e21, "1e+21"},
        {0.00001, "1e-05"},
        {0.0001, "0.0001"},
        {12345678901.0, "1.2345678901e+10"},
        {3.14159265358979, "3.14159265358979"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e9, "1000000000.0"},
        {1e10, "1e+10"},
        {123456.789, "123456.789"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-2.5e-7, "-2.5e-07"},
        {std::nan(""), "null"},
        {INFINITY, "null"},
        {-INFINITY, "null"},
    };
    for (const auto& [d, expected] : cases) EXPECT_EQ(write(flt(d)), expected) << d;
}

TEST(JsonWriter, EveryFiniteDoubleReadsBackExactly) {
    // The fixed seed makes each run test the same numbers, so a failure can be repeated.
    std::mt19937_64 bits(7);
    for (int i = 0; i < 200000; ++i) {
        uint64_t pattern = bits();
        double d;
        // Random bits copied into a double cover both signs and the whole range of exponents,
        // which random decimal values would not.
        std::memcpy(&d, &pattern, sizeof d);
        // NaN and infinities are written as null and cannot come back as Floats.
        if (!std::isfinite(d)) continue;
        const std::string text = write(flt(d));
        JsonParser parser(text);
        Value back = parser.parse();
        ASSERT_EQ(back.kind, Value::Kind::Float) << text;
        // The bytes are compared because == would take -0.0 and 0.0 as equal and miss a lost sign.
        ASSERT_EQ(std::memcmp(&back.float_value, &d, sizeof d), 0) << text;
    }
}

TEST(JsonWriter, StringsAndLayout) {
    // Control bytes below 0x20 are escaped, with a short form where JSON has one. The slash, 0x7f
    // and the bytes of UTF-8 text are written as they are.
    EXPECT_EQ(json_escape_string("a\tb\x01/\x7f\x1b\"\\\xC3\xA9"),
              "\"a\\tb\\u0001/\x7f\\u001b\\\"\\\\\xC3\xA9\"");
    EXPECT_EQ(write(num(-3)), "-3");
    EXPECT_EQ(write(Value()), "null");
    EXPECT_EQ(write(Value::make_bool(false)), "false");

    // A function has no JSON form. An object drops the member, but an array writes null in its
    // place so that later elements keep their index.
    Value fn = Value::make_native_fn("f", 0, [](const std::vector<Value>&, const SourceSpan&) {
        return Value();
    });
    EXPECT_EQ(write(Value::make_object({{"f", fn}, {"n", num(1)}})), R"({"n":1})");
    EXPECT_EQ(write(arr({fn, num(1)})), "[null,1]");
    EXPECT_EQ(write(fn), "null");
    EXPECT_EQ(write(Value::make_object({{"f", fn}})), "{}");
    // The object is not empty, though its only member is dropped, so the indented layout still
    // opens and closes its lines around nothing. A truly empty object stays "{}", as "b" shows
    // below.
    EXPECT_EQ(write(Value::make_object({{"f", fn}}), 2), "{\n\n}");

    Value doc = Value::make_object({{"a", arr({num(1), num(2)})}, {"b", Value::make_object({})}});
    EXPECT_EQ(write(doc, 2), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}");
    EXPECT_EQ(write(doc, 0), R"({"a":[1,2],"b":{}})");
    // The writer itself takes a negative indent as compact; it is the module's stringify that
    // refuses one.
    EXPECT_EQ(write(doc, -1), R"({"a":[1,2],"b":{}})");

    const Value json = ModuleManager::create_json_module();
    // A whole Float is accepted as an indent, and nil means the same compact layout as leaving the
    // argument out.
    EXPECT_EQ(testing::call_member(json, "stringify", {doc, flt(2.0)}).string_value(),
              write(doc, 2));
    EXPECT_EQ(testing::call_member(json, "stringify", {doc, Value()}).string_value(),
              R"({"a":[1,2],"b":{}})");
    EXPECT_EQ(testing::call_member(json, "stringify", {doc, num(1)}).string_value(),
              "{\n \"a\": [\n  1,\n  2\n ],\n \"b\": {}\n}");
    // An indent that no layout means is refused, not read as compact.
    EXPECT_EQ(testing::call_error(json, "stringify", {doc, flt(2.5)}),
              "json.stringify: indent must be a count (got 2.5)");
    EXPECT_EQ(testing::call_error(json, "stringify", {doc, num(-1)}),
              "json.stringify: indent must not be negative (got -1)");
    EXPECT_EQ(testing::call_error(json, "stringify", {doc, num(65)}),
              "json.stringify: indent must be at most 64 (got 65)");
    EXPECT_EQ(testing::call_error(json, "stringify", {doc, num(1), num(9)}),
              "json.stringify takes 1 to 2 arguments (got 3)");
}

TEST(JsonWriter, SelfContainingDeepAndHugeOutputFail) {
    const Value json = ModuleManager::create_json_module();
    Value loop = arr({num(1)});
    // The pushed value shares the array it is pushed into, which makes the cycle.
    loop.array_value()->push_back(loop);
    EXPECT_EQ(testing::call_error(json, "stringify", {loop}),
              "json.stringify error: value contains itself");
    loop.array_value()->clear();  // break the cycle so the array is released

    // Here the cycle runs from an object through an array back to the object, so the check has to
    // follow both kinds of container.
    Value object_loop = Value::make_object({});
    (*object_loop.object_value())["self"] = arr({object_loop});
    EXPECT_EQ(testing::call_error(json, "stringify", {object_loop}),
              "json.stringify error: value contains itself");
    object_loop.object_value()->clear();

    try {
        // A single level of this indent needs 2147483647 blanks, about 2 GiB, so the size limit
        // has to stop the writing. The writer is called directly because the module refuses
        // indents above 64.
        write(arr({arr({num(1)})}), INT32_MAX);
        // Reached only if nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE() << "a text beyond 1 GiB was written";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "string size exceeds maximum allowed limit (1 GiB)");
    }

    Value deep = arr({});
    // The empty array is level one and the loop adds 511 more, so deep has exactly the 512 levels
    // allowed; the extra array around it below makes 513.
    for (int i = 1; i < kMaxJsonDepth; ++i) deep = arr({deep});
    EXPECT_EQ(write(deep), nested(kMaxJsonDepth));
    EXPECT_EQ(testing::call_error(json, "stringify", {arr({deep})}),
              "json.stringify error: value nests deeper than 512 levels");
}

TEST(JsonModule, RoundTripOfEveryKind) {
    // The values are picked for what a round trip could lose: the lowest 64-bit integer, a Float
    // without an exact binary form, quotes and control bytes, a byte that is not valid UTF-8, and
    // an empty key.
    Value doc = Value::make_object({
        {"nil", Value()},
        {"t", Value::make_bool(true)},
        {"i", num(-42)},
        {"big", num(INT64_MIN)},
        {"f", flt(0.1)},
        {"s", str(std::string("q\"\\\n\x01\xFF", 6))},
        {"a", arr({num(1), arr({}), Value::make_object({{"", str("")}})})},
    });
    // Both layouts must read back as the same value, since blanks and line breaks between tokens
    // carry no meaning.
    for (int indent : {0, 2}) {
        const std::string text = write(doc, indent);
        JsonParser parser(text);
        EXPECT_TRUE(parser.parse() == doc) << indent;
    }
}

// --- conformance suite -----------------------------------------------------------

TEST(JsonConformance, ParsingSuite) {
    const std::filesystem::path dir = testing::conformance_dir() / "json/test_parsing";
    // This must come before the folder is opened, because directory_iterator throws when the
    // folder does not exist.
    QV_SKIP_WITHOUT_SUITE(dir);
    std::set<std::string> differences;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string text = testing::read_file_bytes(entry.path());
        bool ok = true;
        try {
            // Only acceptance counts here, so the parsed value is dropped.
            JsonParser(text).parse();
        } catch (const std::exception&) {
            ok = false;
        }
        ++files;
        // Files starting with y must be accepted and those with n refused; any other first letter
        // leaves the choice to the reader and is never a difference. Lenient rules such as reading
        // "007" as 7 show up as accepted n files.
        if ((name[0] == 'y' && !ok) || (name[0] == 'n' && ok)) differences.insert(name);
    }
    // Guards against a nearly empty folder, where the loop would have checked too little.
    EXPECT_GT(files, 300);
    // The comparison works in both directions, so making the reader stricter or more lenient can
    // require an edit to the list in the same change.
    testing::expect_same_differences(
        differences, QUORVEL_SOURCE_DIR "/tests/unit/stdlib/json_known_differences.txt");
}

}  // namespace
}  // namespace quorvel
