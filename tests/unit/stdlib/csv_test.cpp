// The csv module: reading rules (empty lines, quotes, doubled quotes, quoted
// line feeds, carriage returns), the writer's quoting, round trips, read's
// failure, and the csv-spectrum suite against its list of known differences.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
        {"a\"b,c\"d", R"([["ab,cd"]])"},
        {"\"x\"\"y\"", R"([["x\"y"]])"},
        {"\"\"\"\"", R"([["\""]])"},
        {"\"\",x", R"([["","x"]])"},
        {"a\"\"b", R"([["ab"]])"},
        {"a,b\r\n1,2\r\n", R"([["a","b\r"],["1","2\r"]])"},
        {"\"line\none\",2\n3", R"([["line\none","2"],["3"]])"},
        {"\"a\r\nb\"", R"([["a\r\nb"]])"},
        {"\"open,\nstill", R"([["open,\nstill"]])"},
        {"\xC3\xA9,\xFF", "[[\"\xC3\xA9\",\"\xFF\"]]"},
        {"", "[]"},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(parse_as_json(c.text), c.rows) << c.text;
    EXPECT_EQ(json_stringify_val(call_member(csv(), "parse", {num(5)}), 0, 0), "[]");
}

std::string stringify(const Value& table) {
    return call_member(csv(), "stringify", {table}).string_value();
}

TEST(CsvStringify, QuotingAndDisplayText) {
    EXPECT_EQ(stringify(arr({arr({str("a"), str("b")}),
                             arr({num(1), flt(2.5), Value(), Value::make_bool(true)})})),
              "a,b\n1,2.5,nil,true\n");
    EXPECT_EQ(stringify(arr({arr({str("x,y"), str("say \"hi\"")})})),
              "\"x,y\",\"say \"\"hi\"\"\"\n");
    EXPECT_EQ(stringify(arr({arr({str("a")}), num(5), arr({str("b")})})), "a\nb\n");
    EXPECT_EQ(stringify(arr({arr({})})), "\n");
    EXPECT_EQ(stringify(str("a,b")), "");
    EXPECT_EQ(stringify(arr({})), "");
    EXPECT_EQ(stringify(arr({arr({arr({num(1), num(2)})})})), "\"[1, 2]\"\n");
    EXPECT_EQ(stringify(arr({arr({str("cr\r"), str("two\nlines")})})), "cr\r,\"two\nlines\"\n");
}

TEST(CsvRoundTrip, WhatStringifyWritesParseReadsBack) {
    std::mt19937 gen(3);
    const std::string alphabet = "ab,\"\n\r ";
    for (int round = 0; round < 2000; ++round) {
        std::vector<Value> rows;
        const int nrows = 1 + static_cast<int>(gen() % 4);
        for (int r = 0; r < nrows; ++r) {
            std::vector<Value> cells;
            const int ncells = 2 + static_cast<int>(gen() % 3);  // one empty cell alone writes an empty line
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
