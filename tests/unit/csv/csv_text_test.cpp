// The shared CSV rules on their own: which quotes quote (only one that begins a
// field, for the delimiter the reader uses, up to its closing quote), where
// records end around quoted line breaks, and which long integers stay text
// under each reader's typing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv/csv_text.h"

namespace quorvel {
namespace {

// Records as "(field|field)" groups, fields with their quotes taken out.
std::string records_of(const std::string& text, char delimiter) {
    std::string out;
    std::string scratch;
    for_each_csv_record(text, delimiter, [&](std::string_view record) {
        out += "(";
        bool first = true;
        split_csv_line(record, delimiter, true, scratch, [&](std::string_view field) {
            if (!first) out += '|';
            first = false;
            out += field;
        });
        out += ")";
    });
    return out;
}

TEST(CsvRecords, OnlyAQuoteThatBeginsAFieldQuotes) {
    struct Case {
        std::string text;
        char delimiter;
        std::string records;
    };
    const Case cases[] = {
        {"1,5\" screen,10\n2,7\" screen,10", ',', "(1|5\" screen|10)(2|7\" screen|10)"},
        {"a\"\"b,say \"hi\" now", ',', "(a\"\"b|say \"hi\" now)"},
        {"\"x,y\",\"q\"\"r\"", ',', "(x,y|q\"r)"},
        // A field begins after the reader's delimiter, not after a comma.
        {"a;\"x\ny\";b\nc", ';', "(a|x\ny|b)(c)"},
        {"a,\"x\ny\";b\nc", ';', "(a,\"x)(y\"|b)(c)"},
        // Over a line break a quote must close at the end of its field.
        {"\"x\ny\",1\n2", ',', "(x\ny|1)(2)"},
        {"\"open,1\n\"x\ny\",2\n3", ',', "(open,1)(x\ny|2)(3)"},
        {"\"open,1\n2,3", ',', "(open,1)(2|3)"},
        {"\"x\r\ny\"\r\n1", ',', "(x\r\ny)(1)"},
        // After the closing quote a quote is text: it opens no quotes over a
        // delimiter or a line break.
        {"\"ab\"c\"d\",e", ',', "(abc\"d\"|e)"},
        {"\"\"x\"y,z", ',', "(x\"y|z)"},
        {"\"a\"b\"c\nd,e", ',', "(ab\"c)(d|e)"},
        {"\"a\"b\"c;d\";e", ';', "(ab\"c|d\"|e)"},
    };
    for (const Case& c : cases) EXPECT_EQ(records_of(c.text, c.delimiter), c.records) << c.text;
}

TEST(CsvCellTyping, LongIntegersUnderEachRule) {
    constexpr std::string_view kNone[] = {""};
    const CellTypingRules limits{kNone, {}, {}, false, false};
    const CellTypingRules text{kNone, {}, {}, false, true};
    using Form = CellReading::Form;
    for (const char* big : {"99999999999999999999", "-99999999999999999999",
                            "+123456789012345678901234567890", "\f99999999999999999999"}) {
        EXPECT_EQ(read_text_cell(big, text).form, Form::Text) << big;
        EXPECT_EQ(read_text_cell(big, limits).form, Form::Int) << big;
    }
    const CellReading max = read_text_cell("9223372036854775807", text);
    EXPECT_EQ(max.form, Form::Int);
    EXPECT_EQ(max.integer, INT64_MAX);
    EXPECT_EQ(read_text_cell("1e999", text).form, Form::Float);
}

}  // namespace
}  // namespace quorvel
