// Frame text: the typing of text cells, the CSV reader on its fixtures and on
// the csv-spectrum suite, the exact CSV and JSON texts, the JSON reader's key
// order and cutting rules, load choosing by the path, and generated frames
// through to_csv and from_csv.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>

#include "../stdlib/conformance.h"
#include "data_test_support.h"
#include "stdlib/json.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

using namespace testing;

struct TypingCase {
    std::string text;
    Value::Kind kind;
    std::string shown;  // display text of the result
};

TEST(CellTyping, Table) {
    using K = Value::Kind;
    const TypingCase cases[] = {
        {"42", K::Int, "42"},
        {"+42", K::Int, "42"},
        {" 42 ", K::Int, "42"},
        {"-0", K::Int, "0"},
        {"007", K::Int, "7"},
        {"\t7\r\n", K::Int, "7"},
        {"1.5", K::Float, "1.5"},
        {"1e3", K::Float, "1000.0"},
        {".5", K::Float, "0.5"},
        {"5.", K::Float, "5.0"},
        {"-2.5E-1", K::Float, "-0.25"},
        {"0x1A", K::Float, "26.0"},
        {"nan", K::Float, "nan.0"},
        {"inf", K::Float, "inf.0"},
        {"-Infinity", K::Float, "-inf.0"},
        {"1e999", K::Float, "inf.0"},
        {"\f42", K::Int, "42"},
        {"NaN", K::Nil, "nil"},
        {"NA", K::Nil, "nil"},
        {"null", K::Nil, "nil"},
        {"nil", K::Nil, "nil"},
        {"", K::Nil, "nil"},
        {"   ", K::Nil, "nil"},
        {"TRUE", K::Bool, "true"},
        {"True", K::Bool, "true"},
        {"false", K::Bool, "false"},
        {"FALSE", K::Bool, "false"},
        {"tRuE", K::String, "tRuE"},
        {"yes", K::String, "yes"},
        {"1,5", K::String, "1,5"},
        {"1_000", K::String, "1_000"},
        {"12abc", K::String, "12abc"},
        {"1e", K::String, "1e"},
        {"+-4", K::String, "+-4"},
        {"-", K::String, "-"},
        {".", K::String, "."},
        {" a b ", K::String, "a b"},
        {"\xC3\xA9", K::String, "\xC3\xA9"},
    };
    for (const TypingCase& c : cases) {
        const Value v = parse_typed_csv_cell(c.text);
        EXPECT_EQ(v.kind, c.kind) << "'" << c.text << "'";
        EXPECT_EQ(v.to_string(), c.shown) << "'" << c.text << "'";
    }
    // An integer beyond 64 bits is an identifier: no limit stands for it.
    for (const char* big :
         {"99999999999999999999", "-99999999999999999999", "123456789012345678901234567890",
          "+9223372036854775808", "\f99999999999999999999"}) {
        const Value v = parse_typed_csv_cell(big);
        EXPECT_EQ(v.kind, K::String) << big;
        EXPECT_EQ(v.string_value(), big);
    }
    EXPECT_EQ(parse_typed_csv_cell("-9223372036854775808").int_value,
              std::numeric_limits<int64_t>::min());
    EXPECT_EQ(parse_typed_csv_cell("9223372036854775807").int_value,
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(parse_typed_csv_cell("0.1").float_value, 0.1);
}

std::string rows_text(const DataFrame& f) {
    std::string out;
    for (const DataRow& row : f.rows()) {
        out += "(";
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) out += '|';
            out += row[i].to_string();
        }
        out += ")";
    }
    return out;
}

std::string names_text(const DataFrame& f) {
    std::string out;
    for (const std::string& n : f.column_names()) out += "[" + n + "]";
    return out;
}

struct CsvCase {
    std::string text;
    std::string names;
    std::string rows;
};

TEST(FrameCsv, ReaderFixtures) {
    const CsvCase cases[] = {
        {"a,b\n1,2\n\n3\n", "[a][b]", "(1|2)(3)"},
        {"h\n\"x, y\",2\n", "[h]", "(x, y|2)"},
        {"h\n\"say \"\"hi\"\"\"\n", "[h]", "(say \"hi\")"},
        {"h\na\"\"b\n", "[h]", "(a\"\"b)"},
        {"h\n\"open,1\n", "[h]", "(open,1)"},
        {"h\na\"b\"c\n", "[h]", "(a\"b\"c)"},
        // A quote that does not begin a cell is text, and quotes no line break.
        {"n,s\n1,5\" screen\n2,7\" screen\n", "[n][s]", "(1|5\" screen)(2|7\" screen)"},
        {"s,t\nsay \"hi\" now,\"x\"\n", "[s][t]", "(say \"hi\" now|x)"},
        {"a,b\n1, \"x,y\"\n", "[a][b]", "(1|\"x|y\")"},
        {"h\n\"42\",\" \"\n", "[h]", "(42|nil)"},
        {"a,b\r\n1,2\r\n", "[a][b]", "(1|2)"},
        {"a\n   \n", "[a]", "(nil)"},
        {"   \n1\n", "[   ]", "(1)"},
        {" a , b\n", "[a][b]", ""},
        {"a,,c\n1,2,3,4\n", "[a][][c]", "(1|2|3|4)"},
        {"\n\n\r\n", "", ""},
        {"", "", ""},
        {"a,b\n1,2", "[a][b]", "(1|2)"},
        {"a\n1\r", "[a]", "(1)"},
    };
    for (const CsvCase& c : cases) {
        const DataFrame f = DataFrame::from_csv(c.text, true, ',');
        EXPECT_EQ(names_text(f), c.names) << c.text;
        EXPECT_EQ(rows_text(f), c.rows) << c.text;
    }
    const DataFrame typed = DataFrame::from_csv("a,b\n1,2\n\n3\n", true, ',');
    EXPECT_EQ(typed.schema().columns()[1].kind, DataKind::Int64);
    const DataFrame header_only = DataFrame::from_csv("x,y\n", true, ',');
    EXPECT_EQ(header_only.schema().columns()[0].kind, DataKind::Float64);
    const DataFrame twice = DataFrame::from_csv("a,a\n1,2\n", true, ',');
    EXPECT_EQ(twice.get(0, "a").int_value, 2);
    const DataFrame headless = DataFrame::from_csv("5;6;7\n8\n", false, ';');
    EXPECT_EQ(names_text(headless), "[col_0][col_1][col_2]");
    EXPECT_EQ(rows_text(headless), "(5|6|7)(8)");
}

TEST(FrameCsv, WriterTextAndRoundTrip) {
    const DataFrame f({"a", "b"}, {{S("x"), F(1.0)}, {N(), B(true)}, {I(2)}});
    EXPECT_EQ(f.to_csv(','), "a,b\n\"x\",1.0\n,true\n2,\n");
    EXPECT_EQ(DataFrame().to_csv(','), "\n");
    EXPECT_EQ(
        DataFrame({"n"},
                  {{F(1234567.0)}, {F(std::numeric_limits<double>::infinity())}, {I(1), I(2)}})
            .to_csv(';'),
        "n\n1234567.0\ninf\n1;2\n");
    const DataFrame quoted({"q"}, {{S("say \"hi\", ok")}, {S("42")}, {S("inf.0")}});
    const DataFrame back = DataFrame::from_csv(quoted.to_csv(','), true, ',');
    EXPECT_EQ(back.get(0, "q").string_value(), "say \"hi\", ok");
    EXPECT_EQ(back.get(1, "q").kind, Value::Kind::Int);
    EXPECT_EQ(back.get(2, "q").kind, Value::Kind::String);
}

TEST(FrameJson, WriterText) {
    const DataFrame f({"x", "y"}, {{I(1), S("a")}, {N(), S("b")}});
    EXPECT_EQ(f.to_json(2), "[\n  {\"x\": 1, \"y\": \"a\"},\n  {\"x\": null, \"y\": \"b\"}\n]");
    EXPECT_EQ(f.to_json(0), "[\n{\"x\": 1, \"y\": \"a\"},\n{\"x\": null, \"y\": \"b\"}\n]");
    EXPECT_EQ(f.to_json(-3), f.to_json(0));
    EXPECT_EQ(DataFrame({"x"}, {}).to_json(2), "[\n]");
    EXPECT_EQ(DataFrame({"x", "y"}, {{F(1234567.0)}}).to_json(1),
              "[\n {\"x\": 1234567.0, \"y\": null}\n]");
}

TEST(FrameJson, ReaderKeyOrderAndValues) {
    const DataFrame ba({"b", "a"}, {{I(1), S("x")}, {N(), S("y")}});
    const DataFrame back = DataFrame::from_json(ba.to_json(2));
    // The columns come back in the written order, so a tensor of the frame
    // read back keeps its features in place.
    EXPECT_EQ(names_text(back), "[b][a]");
    EXPECT_EQ(rows_text(back), "(1|x)(nil|y)");

    struct JsonCase {
        std::string text;
        std::string names;
        std::string rows;
    };
    const JsonCase cases[] = {
        // A comma inside a string belongs to the string.
        {"{\"s\": \"Smith, J\", \"n\": 1}\n", "[s][n]", "(Smith, J|1)"},
        {"{\"e\": \"\"}", "[e]", "()"},
        // Strings stay Strings; bare tokens are typed as cells.
        {"{\"s\": \"42\", \"n\": 42, \"f\": 1.5e3, \"b\": true, \"z\": null}", "[s][n][f][b][z]",
         "(42|42|1500.0|true|nil)"},
        {"{\"q\": \"a\\\"b\\\\c\\nd\\u00e9\\ud83d\\ude00\"}", "[q]",
         "(a\"b\\c\nd\xC3\xA9\xF0\x9F\x98\x80)"},
        // A half of a pair on its own is U+FFFD, and the escape after it is read for itself.
        {"{\"h\": \"\\ud83d\\u0041\", \"l\": \"\\ude00\"}", "[h][l]",
         "(\xEF\xBF\xBD" "A|\xEF\xBF\xBD)"},
        {"{\"v\": [1, \"x, y\", [2]], \"o\": {\"k\": false}}", "[v][o]",
         "([1, \"x, y\", [2]]|{\"k\": false})"},
        {"{\"x\": NaN, \"y\": Infinity, \"z\": -Infinity}", "[x][y][z]", "(nan.0|inf.0|-inf.0)"},
        // Reading stops at a break in the grammar and keeps what came before.
        {"{\"q\": \"\"quoted\"\"}", "[q]", "()"},
        {"[\n{\"a\": 1, \"b\": 2},\r\n{\"b\": 3, \"c\": 4}\n\n]", "[a][b]", "(1|2)(nil|3)"},
        {"{\"k\": 1, \"k\": 2}", "[k]", "(2)"},
        // A repeated key keeps the place of its first pair.
        {"{\"z\": 1, \"a\": 2, \"z\": 3}", "[z][a]", "(3|2)"},
        {"{}\n  [  \n\t{\"a\": 1}  ,\n]  ", "[a]", "(1)"},
        {"\xEF\xBB\xBF[\n{\"a\": 1}\n]", "[a]", "(1)"},
    };
    for (const JsonCase& c : cases) {
        const DataFrame f = DataFrame::from_json(c.text);
        EXPECT_EQ(names_text(f), c.names) << c.text;
        EXPECT_EQ(rows_text(f), c.rows) << c.text;
    }
}

// Any other layout would read as no rows or as rows of nils: the line that breaks
// it is refused by number, with the layout the reader takes.
TEST(FrameJson, OtherLayoutsAreRefused) {
    struct Refused {
        std::string text;
        std::string line;
    };
    const Refused cases[] = {
        {"[{\"a\": 1}, {\"a\": 2}]", "line 1 "},
        {"[\n  {\n    \"a\": 1\n  }\n]", "line 2 "},
        {"\"a\": 1, \"b\": 2", "line 1 "},
        {"[\r\n{\"a\": 1},\r\n\r\nno pairs here\r\n]", "line 4 "},
        {"{\"a\": 1} {\"a\": 2", "line 1 "},
    };
    for (const Refused& c : cases) {
        try {
            (void)DataFrame::from_json(c.text);
            ADD_FAILURE() << "read: " << c.text;
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.line), std::string::npos) << message;
            EXPECT_NE(message.find("one object a line"), std::string::npos) << message;
        }
    }
}

// A record holds one value per name: a second column of a name would take the
// first one's place when read back, so to_json refuses it; CSV keeps both.
TEST(FrameJson, RepeatedNameIsRefused) {
    const DataFrame twice({"id", "x", "id"}, {{I(1), I(2), I(3)}});
    try {
        (void)twice.to_json(2);
        ADD_FAILURE() << "written";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("'id'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(rows_text(DataFrame::from_csv(twice.to_csv(','), true, ',')), "(1|2|3)");
}

// --- the text forms keep their values ---------------------------------------------

// Floats are written as the shortest text that reads back to the same double.
TEST(FrameText, FloatsReadBackExactly) {
    struct FloatCase {
        double value;
        std::string text;
    };
    const FloatCase cases[] = {
        {1085301.628695604, "1085301.628695604"},
        {19174.42, "19174.42"},
        {0.1, "0.1"},
        {1234567.0, "1234567.0"},
        {1e6, "1e+06"},
        {-0.0, "-0.0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {2.0 / 3.0, "0.6666666666666666"},
    };
    for (const FloatCase& c : cases) {
        const DataFrame f({"x"}, {{F(c.value)}});
        EXPECT_EQ(f.to_csv(','), "x\n" + c.text + "\n");
        EXPECT_EQ(f.to_json(0), "[\n{\"x\": " + c.text + "}\n]");
        for (const DataFrame& back :
             {DataFrame::from_csv(f.to_csv(','), true, ','), DataFrame::from_json(f.to_json(2))}) {
            const Value cell = back.get(0, "x");
            EXPECT_EQ(cell.kind, Value::Kind::Float) << c.text;
            EXPECT_EQ(std::signbit(cell.float_value), std::signbit(c.value)) << c.text;
            EXPECT_EQ(cell.float_value, c.value) << c.text;
        }
    }
}

// Every line of to_json between the brackets is one JSON object that a JSON
// parser accepts, whatever the strings hold.
TEST(FrameText, JsonTextIsJson) {
    const std::string awkward[] = {"say \"hi\"",
                                   "back\\slash",
                                   "line\nfeed",
                                   "tab\there",
                                   std::string("nul\x01"
                                               "byte"),
                                   "\\\"",
                                   "Smith, J",
                                   "}{"};
    std::vector<DataRow> rows;
    for (const std::string& text : awkward) rows.push_back({S(text), F(0.5)});
    const DataFrame f({"na\"me", "x"}, rows);
    const std::string json = f.to_json(2);
    size_t line_start = json.find('\n') + 1;
    size_t index = 0;
    while (line_start < json.size() && json[line_start] != ']') {
        const size_t line_end = json.find('\n', line_start);
        std::string line = json.substr(line_start, line_end - line_start);
        if (line.back() == ',') line.pop_back();
        JsonParser parser(line);
        const Value object = parser.parse();
        ASSERT_EQ(object.kind, Value::Kind::Object) << line;
        EXPECT_EQ(object.object_value()->at("na\"me").string_value(), awkward[index]) << line;
        ++index;
        line_start = line_end + 1;
    }
    EXPECT_EQ(index, std::size(awkward));
}

// to_csv then read_csv, and to_json then read_json, give back every cell.
TEST(FrameText, RoundTripKeepsEveryCell) {
    const std::vector<std::string> names = {"id", "price", "name", "ok"};
    const std::vector<DataRow> rows = {
        {I(1), F(1085301.628695604), S("Smith, J"), B(true)},
        {I(-2), F(19174.42), S("say \"hi\""), B(false)},
        {I(3), N(), S("back\\slash"), N()},
        {N(), F(1e-300), S("a\\\"b,c\""), B(true)},
        {I(9007199254740993), F(-0.0), N(), B(false)},
        {I(5), F(0.30000000000000004), S("x,,y"), N()},
    };
    const DataFrame f(names, rows);
    const auto same_cells = [&](const DataFrame& back, const char* form) {
        ASSERT_EQ(back.num_rows(), rows.size()) << form;
        for (size_t r = 0; r < rows.size(); ++r) {
            for (size_t c = 0; c < names.size(); ++c) {
                const Value got = back.get(r, names[c]);
                const Value& want = rows[r][c];
                EXPECT_EQ(got.kind, want.kind) << form << " row " << r << " " << names[c];
                EXPECT_EQ(got.inspect(), want.inspect()) << form << " row " << r;
                if (want.kind == Value::Kind::Float) {
                    EXPECT_EQ(got.float_value, want.float_value) << form << " row " << r;
                    EXPECT_EQ(std::signbit(got.float_value), std::signbit(want.float_value));
                }
            }
        }
    };
    same_cells(DataFrame::from_csv(f.to_csv(','), true, ','), "csv");
    same_cells(DataFrame::from_json(f.to_json(2)), "json");
    // Line breaks inside strings stay in their cells in both forms, and the
    // rows after them keep their cells.
    const DataFrame lines({"s", "n"}, {{S("two\nlines\r"), I(1)}, {S("\t"), I(2)}});
    EXPECT_EQ(rows_text(DataFrame::from_json(lines.to_json(2))), "(two\nlines\r|1)(\t|2)");
    const DataFrame breaks({"s", "n"},
                           {{S("two\nlines"), I(1)}, {S("a\r\n\"b\"\n\nc"), I(2)}, {S("x"), I(3)}});
    EXPECT_EQ(rows_text(DataFrame::from_csv(breaks.to_csv(','), true, ',')),
              "(two\nlines|1)(a\r\n\"b\"\n\nc|2)(x|3)");
    // Cells past the last column are written, so a long row reads back as long.
    const DataFrame ragged({"a", "b"}, {{I(1), I(2), S("x"), I(4)}, {I(5)}, {I(6), I(7), N()}});
    EXPECT_EQ(ragged.to_csv(','), "a,b\n1,2,\"x\",4\n5,\n6,7,\n");
    const DataFrame ragged_back = DataFrame::from_csv(ragged.to_csv(','), true, ',');
    EXPECT_EQ(rows_text(ragged_back), "(1|2|x|4)(5|nil)(6|7|nil)");
}

// Records end at a line feed outside quotes; a quote that nothing closes ends
// at its line, so one stray quote cannot swallow the rows after it.
TEST(FrameCsv, QuotedLineBreaks) {
    struct Case {
        std::string text;
        std::string rows;
    };
    const Case cases[] = {
        {"a,b\n\"x\ny\",1\n2,3\n", "(x\ny|1)(2|3)"},
        {"a,b\r\n\"x\r\n\r\ny\",1\r\n2,3\r\n", "(x\r\n\r\ny|1)(2|3)"},
        {"a\n\"\n\"\n", "(nil)"},
        {"a,b\n\"open,1\n2,3\n", "(open,1)(2|3)"},
        {"a,b\n\"open,1\n\"x\ny\",2\n3,4", "(open,1)(x\ny|2)(3|4)"},
        {"a,b\n1,\"q\"\"\nr\"\n", "(1|q\"\nr)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rows_text(DataFrame::from_csv(c.text, true, ',')), c.rows) << c.text;
}

// Names that hold the delimiter, a quote, a line break or blanks at their ends
// are quoted and read back as their exact text; plain names are written bare.
TEST(FrameCsv, NamesReadBackAsWritten) {
    struct NamesCase {
        std::vector<std::string> names;
        std::string header;  // the first line to_csv writes
    };
    const NamesCase cases[] = {
        {{"with,comma", "quo\"te", " sp"}, "\"with,comma\",\"quo\"\"te\",\" sp\"\n"},
        {{"id", "a b", "", "   ", "\xC3\xA9t\xC3\xA9"}, "id,a b,,   ,\xC3\xA9t\xC3\xA9\n"},
        {{"two\nlines", "cr\r", "tab\t"}, "\"two\nlines\",\"cr\r\",\"tab\t\"\n"},
        {{""}, "\"\"\n"},
        {{"\"", "x"}, "\"\"\"\",x\n"},
        {{"\xEF\xBB\xBFid", "\xEF\xBB\xBFx"}, "\"\xEF\xBB\xBFid\",\xEF\xBB\xBFx\n"},
    };
    for (const NamesCase& c : cases) {
        const DataFrame f(c.names, {DataRow(c.names.size(), I(1))});
        const std::string text = f.to_csv(',');
        EXPECT_EQ(text.substr(0, c.header.size()), c.header) << text;
        const DataFrame back = DataFrame::from_csv(text, true, ',');
        EXPECT_EQ(back.column_names(), c.names) << text;
        EXPECT_EQ(back.num_rows(), 1u) << text;
    }
    // Blanks outside a quoted name are not part of it; an unquoted name is trimmed as before.
    EXPECT_EQ(names_text(DataFrame::from_csv("\" a \", b \n", true, ',')), "[ a ][b]");
    // A quote after a blank does not begin the name: it is text.
    EXPECT_EQ(names_text(DataFrame::from_csv(" \"a\" ,b\n", true, ',')), "[\"a\"][b]");
}

// NaN and the infinities are written as text the reader types back as the
// same Float, so the column stays float64.
TEST(FrameCsv, NonFiniteFloatsReadBack) {
    const double inf = std::numeric_limits<double>::infinity();
    const DataFrame f({"x"}, {{F(1.5)}, {F(std::nan(""))}, {F(inf)}, {F(-inf)}});
    EXPECT_EQ(f.to_csv(','), "x\n1.5\nnan\ninf\n-inf\n");
    const DataFrame back = DataFrame::from_csv(f.to_csv(','), true, ',');
    EXPECT_EQ(back.schema().columns()[0].kind, DataKind::Float64);
    ASSERT_EQ(back.num_rows(), 4u);
    EXPECT_TRUE(std::isnan(back.get(1, "x").float_value));
    EXPECT_EQ(back.get(2, "x").float_value, inf);
    EXPECT_EQ(back.get(3, "x").float_value, -inf);
    EXPECT_EQ(back.get(2, "x").kind, Value::Kind::Float);
}

// A row that would be an empty line is written as a quoted empty field, which
// reads as a missing cell, so no row is lost and none moves up.
TEST(FrameCsv, EmptyLinesAreNotWritten) {
    const DataFrame f({"v"}, {{I(1)}, {N()}, {}, {I(4)}});
    EXPECT_EQ(f.to_csv(','), "v\n1\n\"\"\n\"\"\n4\n");
    const DataFrame back = DataFrame::from_csv(f.to_csv(','), true, ',');
    EXPECT_EQ(rows_text(back), "(1)(nil)(nil)(4)");
    EXPECT_EQ(DataFrame({"a", "b"}, {{N(), N()}}).to_csv(','), "a,b\n,\n");
}

// A leading byte-order mark, as spreadsheet programs write it, is not part of the first name.
TEST(FrameCsv, LeadingByteOrderMarkIsDropped) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(names_text(DataFrame::from_csv(bom + "id,x\n1,2\n", true, ',')), "[id][x]");
    EXPECT_EQ(rows_text(DataFrame::from_csv(bom + "5,6\n", false, ',')), "(5|6)");
    // Only one mark, and only at the start.
    EXPECT_EQ(names_text(DataFrame::from_csv("a," + bom + "b\n", true, ',')), "[a][" + bom + "b]");
    EXPECT_EQ(names_text(DataFrame::from_csv(bom + bom + "a\n", true, ',')), "[" + bom + "a]");
    const testing::ScratchDir dir;
    dir.write("bom.csv", bom + "id,name\r\n7,\"x\"\r\n");
    const DataFrame loaded = DataFrame::load((dir.path() / "bom.csv").string());
    EXPECT_EQ(names_text(loaded), "[id][name]");
    EXPECT_EQ(loaded.get(0, "id").int_value, 7);
}

// --- generated round trips through CSV ---------------------------------------------

// Same kind and value; NaN is NaN and -0.0 is not 0.0.
bool same_cell_bits(const Value& a, const Value& b) {
    if (a.kind != b.kind) return false;
    if (a.kind != Value::Kind::Float) return a == b;
    if (std::isnan(a.float_value)) return std::isnan(b.float_value);
    return a.float_value == b.float_value &&
           std::signbit(a.float_value) == std::signbit(b.float_value);
}

// The text cells that do not come back as text through CSV (those docs/objects.md
// lists beside to_csv): those that read as a number, a Bool or a missing word,
// those with blanks at their ends, and the empty text.
TEST(FrameCsvRoundTrip, TextCellsThatDoNotComeBack) {
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},    {"x, y \"q\"", true}, {"two\nlines", true}, {"a\tb", true},
        {"\xC3\xA9", true}, {"1_000", true},      {"42", false},        {"-1.5e3", false},
        {"0x1A", false},    {"inf", false},       {"nan", false},       {"TRUE", false},
        {"false", false},   {"NA", false},        {"null", false},      {"nil", false},
        {"NaN", false},     {" a", false},        {"a\n", false},       {"\t", false},
        {"", false},
    };
    for (const auto& [text, comes_back] : cases) {
        const DataFrame f({"s"}, {{S(text)}});
        const Value back = DataFrame::from_csv(f.to_csv(','), true, ',').get(0, "s");
        EXPECT_EQ(back.kind == Value::Kind::String && back.string_value() == text, comes_back)
            << "'" << text << "'";
        // What such a cell reads back as is the typing of its text.
        EXPECT_TRUE(same_cell_bits(back, parse_typed_csv_cell(text))) << "'" << text << "'";
    }
}

// Random frames with a fixed seed: the cells of each kind come from one row of
// the table, the names and texts from bytes that CSV treats specially.
class FrameGenerator {
  public:
    explicit FrameGenerator(uint32_t seed) : gen_(seed) {}

    std::string text(size_t max_length) {
        static const std::string_view pieces[] = {
            ",", "\"", "\n", "\r",       "\t",           " ",    "a", "Z",           "1",
            ".", "e",  "-",  "\xC3\xA9", "\xE6\x97\xA5", "\r\n", ";", "\xEF\xBB\xBF"};
        std::string out;
        for (size_t n = below(max_length + 1); n > 0; --n) out += pieces[below(std::size(pieces))];
        return out;
    }

    Value cell(size_t kind) {
        constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
        constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
        const double inf = std::numeric_limits<double>::infinity();
        switch (kind) {
            case 0: {
                const int64_t edges[] = {kMin, kMin + 1, kMax, kMax - 1, 0, -1};
                return below(2) ? I(edges[below(std::size(edges))])
                                : I(static_cast<int64_t>(gen_()));
            }
            case 1: {
                const double specials[] = {std::nan(""), inf,    -inf, -0.0,
                                           0.0,          5e-324, 0.1,  1.7976931348623157e308};
                if (below(2)) return F(specials[below(std::size(specials))]);
                uint64_t bits = gen_();
                double d = 0;
                std::memcpy(&d, &bits, sizeof d);
                return F(d);
            }
            case 2:
                return B(below(2) != 0);
            case 3:
                return S(text(6));
            default:
                return N();
        }
    }

    size_t below(size_t n) { return static_cast<size_t>(gen_() % n); }

  private:
    std::mt19937_64 gen_;
};

bool text_comes_back(const Value& cell) {
    if (cell.kind != Value::Kind::String) return true;
    const Value typed = parse_typed_csv_cell(cell.string_value());
    return typed.kind == Value::Kind::String && typed.string_value() == cell.string_value();
}

TEST(FrameCsvRoundTrip, GeneratedFrames) {
    struct Shape {
        size_t max_cols;
        size_t max_rows;
        std::vector<size_t> kinds;  // the cell kinds of FrameGenerator::cell drawn from
        int frames;
    };
    const Shape shapes[] = {
        {1, 6, {0, 1, 2, 3, 4}, 200},  // one column: missing cells alone on their line
        {5, 8, {0, 1, 2, 3, 4}, 300},
        {4, 0, {3}, 50},      // no rows: the names alone
        {3, 5, {3, 4}, 150},  // text and missing cells only
        {3, 5, {1}, 100},     // Floats only, the non-finite ones included
    };
    uint32_t seed = 45;
    int checked = 0, excepted = 0;
    for (const Shape& shape : shapes) {
        for (int n = 0; n < shape.frames; ++n) {
            FrameGenerator g(seed++);
            const size_t cols = 1 + g.below(shape.max_cols);
            const size_t nrows = shape.max_rows ? g.below(shape.max_rows + 1) : 0;
            std::vector<std::string> names;
            for (size_t c = 0; c < cols; ++c) names.push_back(g.text(4));
            std::vector<DataRow> rows(nrows);
            for (DataRow& row : rows) {
                for (size_t c = 0; c < cols; ++c)
                    row.push_back(g.cell(shape.kinds[g.below(shape.kinds.size())]));
            }
            const DataFrame f(names, rows);
            const std::string text = f.to_csv(',');
            const DataFrame back = DataFrame::from_csv(text, true, ',');
            ASSERT_EQ(back.column_names(), names) << text;
            ASSERT_EQ(back.num_rows(), nrows) << text;
            const std::vector<DataRow> got = back.rows();
            for (size_t c = 0; c < cols; ++c) {
                bool column_kept = true;
                for (size_t r = 0; r < nrows; ++r) {
                    const Value& want = rows[r][c];
                    ++checked;
                    if (!text_comes_back(want)) {
                        ++excepted;
                        column_kept = false;
                        EXPECT_TRUE(
                            same_cell_bits(got[r][c], parse_typed_csv_cell(want.string_value())))
                            << text;
                        continue;
                    }
                    EXPECT_TRUE(same_cell_bits(got[r][c], want))
                        << "row " << r << " column " << c << ": " << want.inspect()
                        << " came back as " << got[r][c].inspect() << " from\n"
                        << text;
                }
                if (column_kept && nrows) {
                    EXPECT_EQ(back.schema().columns()[c].kind, f.schema().columns()[c].kind)
                        << text;
                }
            }
        }
    }
    // The generator reaches both sides of the rule.
    EXPECT_GT(checked, 3000);
    EXPECT_GT(excepted, 50);
}

class FrameLoad : public ::testing::Test {
  protected:
    // Tests run side by side, so each has a directory of its own.
    testing::ScratchDir scratch;
    const std::filesystem::path& dir = scratch.path();
    std::string write(const std::string& name, const std::string& text) {
        scratch.write(name, text);
        return (dir / name).string();
    }
};

TEST_F(FrameLoad, ChoosesTheReaderByThePath) {
    const std::string json = "[\n{\"a\": 1}\n]";
    EXPECT_EQ(names_text(DataFrame::load(write("data.json", json))), "[a]");
    EXPECT_EQ(names_text(DataFrame::load(write("a.json.csv", json))), "[a]");
    EXPECT_EQ(names_text(DataFrame::load(write("data.JSON", "x,y\n1,2\n"))), "[x][y]");
    EXPECT_EQ(rows_text(DataFrame::load(write("data.csv", "x,y\n1,2\n"))), "(1|2)");
}

// A file is read up to a bound, also one that never ends and tells no size.
TEST_F(FrameLoad, ReadsAreBounded) {
    const std::string big = write("big.csv", std::string(5000, 'x'));
    EXPECT_EQ(read_frame_file(big, 5000).size(), 5000u);
    for (const std::string& path : {big, std::string("/dev/zero")}) {
        if (!std::filesystem::exists(path)) continue;
        try {
            read_frame_file(path, 4096);
            FAIL() << path << " read past the bound";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("more than 4096 bytes"), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(FrameLoad, FilesThatCannotBeReadAreErrors) {
    EXPECT_THROW(DataFrame::load((dir / "missing.csv").string()), std::runtime_error);
    try {
        DataFrame::load(dir.string());
        FAIL() << "a directory loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("directory"), std::string::npos);
    }
}

// --- csv-spectrum ----------------------------------------------------------------

// The frame's rows as records keyed by its column names.
Value frame_records(const DataFrame& frame) {
    std::vector<Value> records;
    for (const DataRow& row : frame.rows()) {
        ValueMap record;
        for (size_t c = 0; c < frame.num_cols() && c < row.size(); ++c)
            record[frame.column_names()[c]] = row[c];
        records.push_back(Value::make_object(std::move(record)));
    }
    return Value::make_array(std::move(records));
}

// The suite's records with every text typed as the frame reader types cells.
Value typed_records(const Value& expected) {
    std::vector<Value> records;
    if (expected.kind != Value::Kind::Array) return expected;
    for (const Value& record : *expected.array_value()) {
        ValueMap typed;
        for (const auto& [key, cell] : *record.object_value())
            typed[key] = parse_typed_csv_cell(cell.string_value());
        records.push_back(Value::make_object(std::move(typed)));
    }
    return Value::make_array(std::move(records));
}

bool same_records(const Value& a, const Value& b) {
    if (a.kind != Value::Kind::Array || b.kind != Value::Kind::Array) return false;
    if (a.array_value()->size() != b.array_value()->size()) return false;
    for (size_t i = 0; i < a.array_value()->size(); ++i) {
        const Value& x = (*a.array_value())[i];
        const Value& y = (*b.array_value())[i];
        if (x.object_value()->size() != y.object_value()->size() || !(x == y)) return false;
    }
    return true;
}

TEST(FrameCsvConformance, Spectrum) {
    const std::filesystem::path dir = conformance_dir() / "csv";
    QV_SKIP_WITHOUT_SUITE(dir / "csvs");
    std::set<std::string> differences;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "csvs")) {
        const std::string name = entry.path().stem().string();
        const std::string expected_text = read_file_bytes(dir / "json" / (name + ".json"));
        JsonParser reader(expected_text);
        const Value expected = typed_records(reader.parse());
        const DataFrame frame = DataFrame::from_csv(read_file_bytes(entry.path()), true, ',');
        ++files;
        if (!same_records(frame_records(frame), expected)) differences.insert(name);
    }
    EXPECT_EQ(files, 12);
    expect_same_differences(differences,
                            QUORVEL_SOURCE_DIR "/tests/unit/data/frame_csv_known_differences.txt");
}

}  // namespace
}  // namespace quorvel
