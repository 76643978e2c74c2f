// The csv module: reading rules (empty lines, quotes that begin a cell, quotes
// inside one and after its closing quote, doubled quotes, quoted line feeds,
// line ends with carriage returns, unclosed quotes, a byte-order mark), the
// writer's quoting, its Floats, its rows without cells and rows that are no
// Arrays, round trips, read's failures, and the csv-spectrum suite against its
// list of known differences.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "conformance.h"
#include "module_call.h"
#include "stdlib/json.h"
#include "stdlib/module.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

using testing::arr;
using testing::call_member;
using testing::flt;
using testing::num;
using testing::str;

const Value& csv() {
    static const Value module = ModuleManager::create_csv_module();
    return module;
}

// Rows as JSON, which shows every cell's bytes and that cells are Strings.
std::string parse_as_json(const std::string& text) {
    return json_stringify_val(call_member(csv(), "parse", {str(text)}), 0, 0);
}

struct ParseCase {
    std::string text;
    std::string rows;
};

TEST(CsvParse, Rules) {
    const ParseCase cases[] = {
        {"a,b\n1,2", R"([["a","b"],["1","2"]])"},
        {"\n\na\n", R"([["a"]])"},
        {"a,,b", R"([["a","","b"]])"},
        {"a,", R"([["a",""]])"},
        {",", R"([["",""]])"},
        {"  ", R"([["  "]])"},
        {"\"x,y\",z", R"([["x,y","z"]])"},
        // Only a quote that begins a cell quotes; any other is the cell's text.
        {"a\"b,c\"d", R"([["a\"b","c\"d"]])"},
        {"say \"hi\" now,x", R"([["say \"hi\" now","x"]])"},
        {" \"a,b\"", R"([[" \"a","b\""]])"},
        {"\"x\"\"y\"", R"([["x\"y"]])"},
        {"\"\"\"\"", R"([["\""]])"},
        {"\"\",x", R"([["","x"]])"},
        {"a\"\"b", R"([["a\"\"b"]])"},
        // After a cell's closing quote a quote is text: it opens no quotes again.
        {"\"ab\"c\"d\",e", R"([["abc\"d\"","e"]])"},
        {"\"\"x\"y,z", R"([["x\"y","z"]])"},
        {"\"a\"b\"c\nd,e", R"([["ab\"c"],["d","e"]])"},
        {"\"a\" \"b,c\",d", R"([["a \"b","c\"","d"]])"},
        {"\"a\"\"b\"c\"", R"([["a\"bc\""]])"},
        {"\"line\none\",2\n3", R"([["line\none","2"],["3"]])"},
        {"\"a\r\nb\"", R"([["a\r\nb"]])"},
        {"\"\",x\r\n", R"([["","x"]])"},
        {"\xC3\xA9,\xFF", "[[\"\xC3\xA9\",\"\xFF\"]]"},
        {"", "[]"},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(parse_as_json(c.text), c.rows) << c.text;
    EXPECT_EQ(testing::call_error(csv(), "parse", {num(5)}),
              "csv.parse: text must be a String (got 5)");
}

std::string stringify(const Value& table) {
    return call_member(csv(), "stringify", {table}).string_value();
}

// A carriage return and line feed end a line like a line feed, and a blank line
// of them gives no row; a quote that nothing closes ends at its line instead of
// swallowing the rows after it.
TEST(CsvParse, LineEndsAndUnclosedQuotes) {
    const ParseCase cases[] = {
        {"a,b\r\n1,2\r\n", R"([["a","b"],["1","2"]])"},
        {"a\r\n\r\nb\r\n", R"([["a"],["b"]])"},
        {"a\r", R"([["a"]])"},
        {"x,\"cr\r\"\r\n", R"([["x","cr\r"]])"},
        {"\"open,\nstill", R"([["open,"],["still"]])"},
        {"item,size\nTV,5\" screen\nlamp,1\n",
         R"([["item","size"],["TV","5\" screen"],["lamp","1"]])"},
        {"1,5\" screen,10\n2,7\" screen,10",
         R"([["1","5\" screen","10"],["2","7\" screen","10"]])"},
        // A quote over a line break must end its cell to close it.
        {"\"open,1\n\"x\ny\",2\n3", R"([["open,1"],["x\ny","2"],["3"]])"},
        {"a\r\r\n", R"([["a\r"]])"},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(parse_as_json(c.text), c.rows) << c.text;
}

TEST(CsvStringify, QuotingAndDisplayText) {
    EXPECT_EQ(stringify(arr({arr({str("a"), str("b")}),
                             arr({num(1), flt(2.5), Value(), Value::make_bool(true)})})),
              "a,b\n1,2.5,nil,true\n");
    EXPECT_EQ(stringify(arr({arr({str("x,y"), str("say \"hi\"")})})),
              "\"x,y\",\"say \"\"hi\"\"\"\n");
    EXPECT_EQ(testing::call_error(csv(), "stringify", {str("a,b")}),
              "csv.stringify: rows must be an Array (got String \"a,b\")");
    EXPECT_EQ(stringify(arr({})), "");
    EXPECT_EQ(stringify(arr({arr({arr({num(1), num(2)})})})), "\"[1, 2]\"\n");
    EXPECT_EQ(stringify(arr({arr({str("cr\r"), str("two\nlines")})})), "\"cr\r\",\"two\nlines\"\n");
}

// A row that is not an Array, or has no cells, would write nothing that reads
// back as a row, and the text would lack it.
TEST(CsvStringify, RowsThatWouldBeLostAreRefused) {
    const struct {
        Value table;
        std::string error;
    } cases[] = {
        {arr({arr({str("a")}), str("oops"), arr({str("b")})}),
         "csv.stringify: rows[1] must be an Array of cells, got String"},
        {arr({num(42)}), "csv.stringify: rows[0] must be an Array of cells, got Int"},
        {arr({arr({str("a")}), Value()}),
         "csv.stringify: rows[1] must be an Array of cells, got Nil"},
        // A row without cells would be an empty line, which reads back as no row.
        {arr({arr({str("a")}), arr({}), arr({str("b")})}),
         "csv.stringify: rows[1] has no cells (an empty line reads back as no row)"},
        {arr({arr({})}),
         "csv.stringify: rows[0] has no cells (an empty line reads back as no row)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(testing::call_error(csv(), "stringify", {c.table}), c.error);
}

// Rows of one empty cell are written as one quoted empty cell, and Floats with
// every digit needed to read back the same number.
TEST(CsvStringify, EmptyCellsAndFloatsReadBack) {
    EXPECT_EQ(stringify(arr({arr({str("a")}), arr({str("")}), arr({str("b")})})), "a\n\"\"\nb\n");
    EXPECT_EQ(parse_as_json(stringify(arr({arr({str("")}), arr({str(""), str("")})}))),
              R"([[""],["",""]])");
    struct FloatCase {
        double value;
        std::string text;
    };
    const FloatCase floats[] = {
        {0.1 + 0.2, "0.30000000000000004"},
        {1234567.0, "1234567.0"},
        {2.5, "2.5"},
        {1e21, "1e+21"},
        {-0.0, "-0.0"},
        {1.0000001, "1.0000001"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "inf.0"},
    };
    for (const FloatCase& c : floats) {
        EXPECT_EQ(stringify(arr({arr({flt(c.value)})})), c.text + "\n") << c.text;
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtod(c.text.c_str(), nullptr), c.value) << c.text;
        }
    }
}

TEST(CsvRoundTrip, WhatStringifyWritesParseReadsBack) {
    std::mt19937 gen(3);
    const std::string alphabet = "ab,\"\n\r ";
    for (int round = 0; round < 2000; ++round) {
        std::vector<Value> rows;
        const int nrows = 1 + static_cast<int>(gen() % 4);
        for (int r = 0; r < nrows; ++r) {
            std::vector<Value> cells;
            const int ncells = 1 + static_cast<int>(gen() % 4);
            for (int c = 0; c < ncells; ++c) {
                std::string cell;
                for (int n = static_cast<int>(gen() % 6); n > 0; --n) cell += alphabet[gen() % alphabet.size()];
                cells.push_back(str(cell));
            }
            rows.push_back(arr(std::move(cells)));
        }
        const Value table = arr(std::move(rows));
        const Value back = call_member(csv(), "parse", {str(stringify(table))});
        ASSERT_TRUE(back == table) << stringify(table);
    }
}

// A leading UTF-8 byte-order mark is dropped, as the frame reader drops it, and
// a first cell that begins with one is written between quotes to keep it.
TEST(CsvParse, ByteOrderMark) {
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(parse_as_json(bom + "id,name\n1,x\n"), R"([["id","name"],["1","x"]])");
    EXPECT_EQ(parse_as_json(bom + "\"q,1\",2"), R"([["q,1","2"]])");
    EXPECT_EQ(parse_as_json("a," + bom + "b"), "[[\"a\",\"" + bom + "b\"]]");
    const Value kept = arr({arr({str(bom + "id"), str(bom)}), arr({str(bom + "x")})});
    EXPECT_EQ(stringify(kept), "\"" + bom + "id\"," + bom + "\n" + bom + "x\n");
    EXPECT_TRUE(call_member(csv(), "parse", {str(stringify(kept))}) == kept);

    const testing::ScratchDir dir;
    dir.write("bom.csv", bom + "id,name\r\n1,x\r\n");
    EXPECT_EQ(json_stringify_val(
                  call_member(csv(), "read", {str((dir.path() / "bom.csv").string())}), 0, 0),
              R"([["id","name"],["1","x"]])");
}

TEST(CsvRead, FilesAndFailures) {
    const testing::ScratchDir dir;
    dir.write("read.csv", "h1,h2\n\"q,1\",2\n");
    const std::string path = (dir.path() / "read.csv").string();
    EXPECT_EQ(json_stringify_val(call_member(csv(), "read", {str(path)}), 0, 0),
              R"([["h1","h2"],["q,1","2"]])");
    EXPECT_EQ(testing::call_error(csv(), "read", {str("data.csv")}),
              "csv.read failed to open file 'data.csv'");
    EXPECT_EQ(testing::call_error(csv(), "read", {str(dir.path().string())}),
              "csv.read failed to open file '" + dir.path().string() + "'");
    // Cut at the NUL byte the path would name read.csv itself.
    EXPECT_EQ(testing::call_error(csv(), "read", {str(path + std::string(1, '\0') + ".bak")}),
              "csv.read: path holds a NUL byte");
}

// --- csv-spectrum ----------------------------------------------------------------

// The rows after the first as objects keyed by the first row's cells.
Value rows_as_records(const Value& rows) {
    std::vector<Value> records;
    const auto& all = *rows.array_value();
    for (size_t r = 1; r < all.size(); ++r) {
        ValueMap record;
        const auto& header = *all[0].array_value();
        const auto& cells = *all[r].array_value();
        for (size_t c = 0; c < header.size() && c < cells.size(); ++c) {
            record[header[c].string_value()] = cells[c];
        }
        records.push_back(Value::make_object(std::move(record)));
    }
    return Value::make_array(std::move(records));
}

TEST(CsvConformance, Spectrum) {
    const std::filesystem::path dir = testing::conformance_dir() / "csv";
    QV_SKIP_WITHOUT_SUITE(dir / "csvs");
    std::set<std::string> differences;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "csvs")) {
        const std::string name = entry.path().stem().string();
        const std::string expected_text = testing::read_file_bytes(dir / "json" / (name + ".json"));
        JsonParser reader(expected_text);
        const Value expected = reader.parse();
        const Value rows = call_member(csv(), "parse", {str(testing::read_file_bytes(entry.path()))});
        ++files;
        if (!(rows_as_records(rows) == expected)) differences.insert(name);
    }
    EXPECT_EQ(files, 12);
    testing::expect_same_differences(
        differences, QUORVEL_SOURCE_DIR "/tests/unit/stdlib/csv_known_differences.txt");
}

}  // namespace
}  // namespace quorvel
