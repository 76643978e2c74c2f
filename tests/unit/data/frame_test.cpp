// The frame core, its transforms and its sampling: schema inference, lookups,
// selections, sorting (mixed kinds and NaN included), cleaning, scaling,
// seeded shuffles and splits, batches, the summary and the tensor numbers.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "data_test_support.h"
#include "tensor/tensor.h"

namespace quorvel {
namespace {

using namespace testing;

// Checks frames built from literal rows by turning the results into short texts of names, kinds or
// cells, so that one comparison covers a whole frame. Rows may be shorter or longer than the name
// list, and many cases rest on that: a cell the row lacks reads as nil, while surplus cells are
// kept. Operations return new frames, so a test can go on using its source frame after several
// calls. The seeded cases pin exact row orders, and the last tests compare the numbers handed to
// tensors with the cells they came from.
std::string names_of(const DataFrame& f) {
    std::string out;
    for (const std::string& n : f.column_names()) out += n + " ";
    return out;
}

std::string kinds_of(const DataFrame& f) {
    std::string out;
    for (const ColumnSchema& c : f.schema().columns()) out += data_kind_to_string(c.kind) + " ";
    return out;
}

DataFrame numbered(int n) {
    std::vector<DataRow> rows;
    for (int i = 0; i < n; ++i) rows.push_back({I(i)});
    return DataFrame({"v"}, std::move(rows));
}

// inspect puts texts in quotes and shows where a row ends, so the text "1" differs from the Int 1
// and a short row from one padded with nils.
std::string inspect_rows(const std::vector<DataRow>& rows) {
    std::string out;
    for (const DataRow& row : rows) out += Value::make_array(row).inspect();
    return out;
}

// The typed storage gives back every cell as it was given, whatever the kinds,
// their order, the missing cells and the row lengths; a change of kind in the
// middle of a column, and a fill that does not fit the store, keep the rest.
TEST(DataFrame, StorageKeepsEveryCell) {
    const Value arr = Value::make_array({I(1)});
    // The cases cover leading nils, negative zero, an empty text beside nil, kinds that change
    // within a column, an array cell, and rows of zero to four cells under two names.
    const std::vector<std::vector<DataRow>> cases = {
        {{N(), N()}, {N(), I(1)}, {I(2), N()}, {I(3), I(4)}},
        {{N(), F(0.5)}, {F(-0.0), N()}, {F(2.0), F(1.0)}},
        {{B(true), N()}, {N(), B(false)}, {B(false), B(true)}},
        {{S("b"), N()}, {N(), S("")}, {S("a"), S("say \"hi\"")}, {S("10"), S("9")}},
        {{I(1), S("a")}, {F(1.5), N()}, {N(), B(true)}, {S("x"), I(7)}},
        {{N(), N()}, {B(true), F(2.0)}, {I(3), arr}},
        {{I(1)}, {}, {I(2), I(3), S("extra")}, {N(), N(), N(), N()}},
        {{}, {}},
    };
    for (const std::vector<DataRow>& rows : cases) {
        const DataFrame f({"a", "b"}, rows);
        EXPECT_EQ(inspect_rows(f.rows()), inspect_rows(rows));
        // Sorting is stable, so sorting a sorted frame once more must change nothing, even where
        // keys are nil or of mixed kinds.
        EXPECT_EQ(inspect_rows(f.sort("a", true).sort("a", true).rows()),
                  inspect_rows(f.sort("a", true).rows()));
        // The shuffled frame is compared with one built afresh from its own rows, so reordering
        // must not leave cells that read differently from newly stored ones.
        EXPECT_EQ(inspect_rows(f.shuffle(3).rows()),
                  inspect_rows(DataFrame({"a", "b"}, f.shuffle(3).rows()).rows()));
        for (uint64_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(Value::make_array(f.get_row(r)).inspect(),
                      Value::make_array(rows[r]).inspect());
    }
    const DataFrame ints({"v"}, {{I(1)}, {N()}, {I(3)}});
    // A text put into a column of Ints must leave its neighbours Ints: the result is 1, "gap", 3
    // and not three texts.
    EXPECT_EQ(inspect_rows(ints.fill_missing("v", S("gap")).rows()), "[1][\"gap\"][3]");
    EXPECT_EQ(inspect_rows(ints.fill_missing("v", I(2)).rows()), "[1][2][3]");
    // The last two rows hold "gap" and 3; the kind comes from the first cell that is not nil,
    // hence string.
    EXPECT_EQ(kinds_of(ints.fill_missing("v", S("gap")).tail(2)), "string ");
    const DataFrame texts({"t"}, {{S("b")}, {N()}, {S("B")}, {S("a")}});
    // Texts compare by character code, which places capitals before small letters, and nil goes
    // last.
    EXPECT_EQ(inspect_rows(texts.sort("t", true).rows()), "[\"B\"][\"a\"][\"b\"][nil]");
    EXPECT_EQ(inspect_rows(texts.fill_missing("t", I(1)).rows()), "[\"b\"][1][\"B\"][\"a\"]");
    EXPECT_EQ(texts.describe().at("t").at("count"), 3.0);
}

TEST(DataFrame, SchemaInference) {
    DataFrame f({"x", "y"}, {{I(1), N()}, {N(), S("a")}, {F(2.5), S("b")}});
    // The first cell that is not nil decides: column x holds 1, nil, 2.5 and is int64 in spite of
    // the later Float.
    EXPECT_EQ(kinds_of(f), "int64 string ");
    EXPECT_TRUE(f.schema().columns()[0].nullable);
    // Columns a and b have only nils and fall back to float64. Column c has a cell, but an array
    // infers as the null kind, so it does not get that fallback.
    EXPECT_EQ(kinds_of(DataFrame({"a", "b", "c"}, {{N()}, {N(), N(), Value::make_array({})}})),
              "float64 float64 null ");
    EXPECT_EQ(kinds_of(DataFrame({"a"}, {})), "float64 ");
    // Without names there are no schema columns, even though the row has a cell.
    EXPECT_EQ(DataFrame(std::vector<std::string>{}, {{I(1)}}).schema().columns().size(), 0u);
    DataFrame from_schema(Schema({{"p", DataKind::Int64, true}, {"q", DataKind::String, true}}),
                          {{I(1), S("x"), I(9)}});
    EXPECT_EQ(names_of(from_schema), "p q ");
}

TEST(DataFrame, Lookups) {
    DataFrame f({"x", "y"}, {{I(1)}, {I(2), S("b")}, {I(3), S("c"), I(99)}});
    EXPECT_EQ(f.get_column_index("nope"), -1);
    EXPECT_EQ(f.get(5, "x").kind, Value::Kind::Nil);
    // The first row has one cell, so its "y" reads as nil just like a row past the end.
    EXPECT_EQ(f.get(0, "y").kind, Value::Kind::Nil);
    EXPECT_EQ(f.get(1, "y").string_value(), "b");
    EXPECT_TRUE(f.get_row(10).empty());
    // The surplus third cell has no name to reach it by, but get_row still returns it.
    EXPECT_EQ(f.get_row(2).size(), 3u);
    EXPECT_FALSE(f.get_column("nope"));
    const Column y = *f.get_column("y");
    EXPECT_EQ(y.size(), 3u);
    EXPECT_TRUE(y.is_null(0));
    EXPECT_EQ(y.kind(), DataKind::String);

    DataFrame mixed({"m"}, {{I(1)}, {B(true)}, {S("2x")}, {N()}, {B(false)}});
    // A missing cell is NaN, never a made-up 0; a Bool is 1.0 or 0.0, as to_tensor reads it.
    const std::vector<double> m = doubles(mixed.column_to_array("m"));
    ASSERT_EQ(m.size(), 5u);
    // Element 3 is left out because it is NaN, which would make the vectors unequal. The text "2x"
    // reads as 2 here, whereas to_matrix reads text as 0.
    EXPECT_EQ((std::vector<double>{m[0], m[1], m[2], m[4]}), (std::vector<double>{1, 1, 2, 0}));
    EXPECT_TRUE(std::isnan(m[3]));
    // A Bool column and a mixed one read their flags alike, in to_array and to_tensor.
    DataFrame flags({"typed", "mixed"}, {{B(true), B(true)}, {B(false), S("x")}});
    EXPECT_EQ(doubles(flags.column_to_array("typed")), (std::vector<double>{1, 0}));
    EXPECT_EQ(doubles(flags.column_to_array("mixed"))[0], 1.0);
    // The flat positions 0 and 1 are the two columns of the first row, one from each kind of
    // column.
    EXPECT_EQ(flags.to_tensor({"typed", "mixed"}).get_flat(0), 1.0);
    EXPECT_EQ(flags.to_tensor({"typed", "mixed"}).get_flat(1), 1.0);
    EXPECT_EQ(mixed.column_to_array("m").shape(), std::vector<uint64_t>{5});
    // An unknown name gives an empty array and no exception, so a caller has to check the size.
    EXPECT_EQ(mixed.column_to_array("zz").shape(), std::vector<uint64_t>{0});
    EXPECT_EQ(mixed.column_to_array("zz").size(), 0u);
}

TEST(DataFrame, SelectDropAndRename) {
    DataFrame ab({"a", "b"}, {{I(1), S("x")}});
    // The result follows the order asked for, skips the unknown "zz" and repeats "b" because it
    // was named twice.
    EXPECT_EQ(names_of(ab.select({"b", "zz", "a", "b"})), "b a b ");
    DataFrame aba({"a", "b", "a"}, {{I(1), I(2), I(3)}});
    const DataFrame picked = aba.select({"a"});
    EXPECT_EQ(names_of(picked), "a ");
    // Of two columns with the same name the last is the one reached, so the cell is 3 and not 1.
    EXPECT_EQ(picked.get(0, "a").int_value, 3);
    const DataFrame all = aba.drop({});
    EXPECT_EQ(names_of(all), "a b a ");
    // Dropping nothing still picks the columns by name: both columns "a" keep their place, but the
    // first now holds the 3 of the last one.
    EXPECT_EQ(all.rows()[0][0].int_value, 3);
    DataFrame abc({"a", "b", "c"}, {{I(1), I(2), I(3)}, {I(4)}});
    EXPECT_EQ(names_of(abc.drop({"a", "nope"})), "b c ");
    const DataFrame none = abc.drop({"a", "b", "c"});
    EXPECT_EQ(none.num_cols(), 0u);
    // Rows outlive their columns: the frame still counts two rows, each of them empty.
    EXPECT_EQ(none.num_rows(), 2u);
    EXPECT_TRUE(none.rows()[0].empty());
    const DataFrame renamed = ab.rename_column("a", "b");
    EXPECT_EQ(names_of(renamed), "b b ");
    // Renaming may create a duplicate name. Lookup then reaches the later column, so "b" gives "x"
    // and the renamed cell 1 is reachable only by position.
    EXPECT_EQ(renamed.get(0, "b").string_value(), "x");
    EXPECT_EQ(names_of(ab.rename_column("zz", "q")), "a b ");
}

TEST(DataFrame, HeadTailSlice) {
    const DataFrame f = numbered(3);
    struct Case {
        DataFrame got;
        std::string cells;
    };
    // Counts beyond the three rows are cut to the frame. A slice excludes its end, and one whose
    // end lies before its start, or whose start lies past the last row, is empty.
    const Case cases[] = {
        {f.head(0), ""},          {f.head(100), "0,1,2"}, {f.tail(2), "1,2"},
        {f.tail(100), "0,1,2"},   {f.slice(2, 1), ""},    {f.slice(5, 9), ""},
        {f.slice(1, 100), "1,2"},
    };
    for (const Case& c : cases) EXPECT_EQ(cells_text(c.got), c.cells);
    EXPECT_EQ(names_of(f.head(0)), "v ");
    // A column whose only non-nil cell is cut off is inferred afresh.
    EXPECT_EQ(kinds_of(column_frame({N(), S("x")}).head(1)), "float64 ");
}

TEST(DataFrameSort, NumbersNilsAndStability) {
    EXPECT_EQ(cells_text(column_frame({I(3), N(), I(1), N(), I(2)}).sort("v", true)),
              "1,2,3,nil,nil");
    EXPECT_EQ(cells_text(column_frame({I(3), N(), I(1), N(), I(2)}).sort("v", false)),
              "3,2,1,nil,nil");
    // Ints and Floats are ordered by numeric value, so 2.5 falls between 2 and 9. The texts of the
    // next check are not: "10" comes before "9".
    EXPECT_EQ(cells_text(column_frame({F(2.5), I(10), I(2), I(9)}).sort("v", true)), "2,2.5,9,10");
    EXPECT_EQ(cells_text(column_frame({S("a"), S("B"), S("9"), S("10")}).sort("v", true)),
              "10,9,B,a");
    EXPECT_EQ(cells_text(column_frame({B(true), B(false)}).sort("v", true)), "false,true");
    // Equal keys keep their input order in both directions; nil rows too.
    DataFrame ties(
        {"k", "id"},
        {{I(1), S("a")}, {I(2), S("b")}, {I(1), S("c")}, {N(), S("d")}, {}, {I(2), S("e")}});
    // Descending order is not ascending order reversed: b stays before e, and a before c. The
    // empty row has nil as key and as id, so it follows d in both directions.
    EXPECT_EQ(cells_text(ties.sort("k", false), "id"), "b,e,a,c,d,nil");
    EXPECT_EQ(cells_text(ties.sort("k", true), "id"), "a,c,b,e,d,nil");
    // An absent column gives the frame back with its schema.
    DataFrame f({"v"}, {{S("x")}});
    EXPECT_EQ(kinds_of(f.sort("zz", true)), "string ");
    // A mixed column takes the kind of its new first cell.
    EXPECT_EQ(kinds_of(column_frame({S("b"), I(-1)}).sort("v", true)), "int64 ");
}

// NaN compares false with every number, which left a merge sort's runs out of
// order; it goes after the numbers (before nil) in both directions instead.
TEST(DataFrameSort, NaNGoesAfterTheNumbers) {
    const double nan = std::nan("");
    struct Case {
        std::vector<Value> cells;
        bool ascending;
        std::string sorted;
    };
    // The cases place NaN first, in the middle and between all the other numbers, since a wrong
    // comparison shows only when runs are merged across it. Ints and Floats are mixed in two of
    // them to show that both share one order.
    const Case cases[] = {
        {{F(3), F(nan), F(1), F(2)}, true, "1.0,2.0,3.0,nan.0"},
        {{F(3), F(nan), F(1), F(2)}, false, "3.0,2.0,1.0,nan.0"},
        {{F(nan), N(), I(5), F(nan), F(-1), I(0)}, true, "-1.0,0,5,nan.0,nan.0,nil"},
        {{F(nan), N(), I(5), F(nan), F(-1), I(0)}, false, "5,0,-1.0,nan.0,nan.0,nil"},
        {{F(2), F(nan), F(4), F(nan), F(1), F(nan), F(3), F(0)},
         true,
         "0.0,1.0,2.0,3.0,4.0,nan.0,nan.0,nan.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cells_text(column_frame(c.cells).sort("v", c.ascending)), c.sorted);
    // NaN rows keep their input order.
    const DataFrame ids({"v", "id"}, {{F(nan), I(0)}, {F(1), I(1)}, {F(nan), I(2)}});
    // Only the row with 1 has a real number and leads; the NaN rows 0 and 2 follow in that order
    // although the sort is descending.
    EXPECT_EQ(cells_text(ids.sort("v", false), "id"), "1,0,2");
}

TEST(DataFrameSort, InconsistentComparisonsKeepEveryRow) {
    std::vector<Value> cells;
    for (int i = 0; i < 2000; ++i) {
        // Numbers, digit texts, NaN, nil and plain texts take turns, so neighbouring rows hardly
        // ever share a kind. Such a mix may have no consistent order, and a standard library sort
        // given an inconsistent comparison has undefined behaviour. The test therefore asks only
        // that no row is lost or doubled and that nil goes last.
        switch (i % 5) {
            case 0:
                cells.push_back(I(i * 7919 % 1000));
                break;
            case 1:
                cells.push_back(S(std::to_string(i * 31 % 97)));
                break;
            case 2:
                cells.push_back(F(std::nan("")));
                break;
            case 3:
                cells.push_back(N());
                break;
            default: {
                // Appended, not "t" + ...: GCC 12 warns falsely of an overlapping copy there.
                std::string text = "t";
                text += std::to_string(i);
                cells.push_back(S(text));
                break;
            }
        }
    }
    std::vector<DataRow> rows;
    // The second column numbers the rows, which lets a row be recognized after sorting whatever
    // its key was.
    for (size_t i = 0; i < cells.size(); ++i)
        rows.push_back({cells[i], I(static_cast<int64_t>(i))});
    const DataFrame f({"v", "id"}, rows);
    for (bool ascending : {true, false}) {
        const DataFrame sorted = f.sort("v", ascending);
        ASSERT_EQ(sorted.num_rows(), f.num_rows());
        std::vector<int> seen(cells.size(), 0);
        for (const DataRow& row : sorted.rows()) ++seen[row[1].int_value];
        // A count of 0 would be a lost row and 2 a doubled one.
        for (int s : seen) EXPECT_EQ(s, 1);
        // Nil cells come last in input order.
        EXPECT_EQ(sorted.rows().back()[1].int_value, 1998);
    }
}

TEST(DataFrameClean, DropFillFilter) {
    DataFrame f({"a", "b"}, {{I(1), I(2)}, {I(3)}, {N(), I(4)}, {I(5), I(6)}});
    // An empty list checks all columns, so the second row goes because it has no "b" at all, and
    // the third because its "a" is nil.
    EXPECT_EQ(cells_text(f.drop_missing({}), "a"), "1,5");
    EXPECT_EQ(cells_text(f.drop_missing({"a"}), "a"), "1,3,5");
    // A name the frame lacks is skipped; reading it as a missing cell would drop all four rows.
    EXPECT_EQ(f.drop_missing({"nope"}).num_rows(), 4u);
    EXPECT_EQ(kinds_of(DataFrame({"s"}, {}).drop_missing({})), "float64 ");
    EXPECT_EQ(f.clean(false, "x").num_rows(), 4u);
    EXPECT_EQ(f.clean(true, "x").num_rows(), 2u);

    const DataFrame filled = f.fill_missing("b", I(0));
    EXPECT_EQ(cells_text(filled, "b"), "2,0,4,6");
    // The short second row has grown to two cells, since the filled cell did not exist before.
    EXPECT_EQ(filled.rows()[1].size(), 2u);
    DataFrame wide({"a", "b", "c"}, {{I(1)}});
    const DataFrame lengthened = wide.fill_missing("c", N());
    // Filling with nil still lengthens the row: "c" is the third column, so the cell for "b" is
    // added as well. An unknown name, two lines on, leaves the row at one cell.
    EXPECT_EQ(lengthened.rows()[0].size(), 3u);
    EXPECT_EQ(lengthened.get(0, "c").kind, Value::Kind::Nil);
    EXPECT_EQ(wide.fill_missing("zz", I(1)).rows()[0].size(), 1u);

    size_t calls = 0;
    const DataFrame kept = f.filter([&](const ValueMap& row) {
        ++calls;
        // The at call throws for an absent key, so the map must carry a nil "b" for the short row
        // too.
        return row.at("b").kind != Value::Kind::Nil;
    });
    // The predicate runs once per row; one that counts or keeps state relies on this.
    EXPECT_EQ(calls, 4u);
    EXPECT_EQ(cells_text(kept, "a"), "1,nil,5");
    EXPECT_EQ(f.filter([](const auto&) { return false; }).num_rows(), 0u);
    EXPECT_THROW(f.filter(RowPredicate()), std::bad_function_call);
}

TEST(DataFrameClean, NormalizeAndStandardize) {
    DataFrame f({"n", "s", "k"}, {{I(1), S("10"), I(5)}, {I(2), S("x"), I(5)}, {I(3), N(), I(5)}});
    const DataFrame norm = f.normalize({});
    EXPECT_EQ(cells_text(norm, "n"), "0.0,0.5,1.0");
    // "x" counts as 0, which makes the range 0 to 10 and "10" become 1.0. The nil is neither
    // scaled nor filled.
    EXPECT_EQ(cells_text(norm, "s"), "1.0,0.0,nil");
    EXPECT_EQ(cells_text(norm, "k"), "0.0,0.0,0.0");
    EXPECT_EQ(kinds_of(norm), "float64 float64 float64 ");
    // Naming a column twice is harmless: values that already span 0 to 1 come out the same when
    // scaled again.
    EXPECT_EQ(cells_text(f.normalize({"n", "n"}), "n"), "0.0,0.5,1.0");
    // Columns that are not named keep their cells untouched, Ints included: the text is 5 and not
    // 5.0.
    EXPECT_EQ(cells_text(f.normalize({"n"}), "k"), "5,5,5");
    EXPECT_EQ(cells_text(f.standardize({"k"}), "k"), "0.0,0.0,0.0");
}

TEST(DataFrameSampling, SeededPermutations) {
    // The exact order is part of the contract, since a seed must give the same split from one run
    // to the next. The row count matters too: with seed 42, ten rows start with 1, 6 and five rows
    // with 4, 0.
    EXPECT_EQ(cells_text(numbered(10).shuffle(42)), "1,6,7,0,5,9,8,2,3,4");
    EXPECT_EQ(cells_text(numbered(5).shuffle(42)), "4,0,2,3,1");
    EXPECT_EQ(cells_text(numbered(10).shuffle(42)), cells_text(numbered(10).shuffle(42)));
    EXPECT_EQ(cells_text(numbered(1).shuffle(7)), "0");
    EXPECT_EQ(numbered(0).shuffle(7).num_rows(), 0u);
    // The single-step permutation from 65536 rows on keeps every row.
    const DataFrame big = numbered(70000).shuffle(3);
    // One counter per row number: a repeated position would leave some other counter at 0.
    std::vector<int> seen(70000, 0);
    for (const DataRow& row : big.rows()) ++seen[row[0].int_value];
    for (int s : seen) ASSERT_EQ(s, 1);

    auto [train, test] = numbered(10).split(0.8, 42);
    // The split shuffles with the seed and then cuts: round(0.8 * 10) = 8 rows go to the first
    // part, in the same order as shuffle(42) above.
    EXPECT_EQ(cells_text(train), "1,6,7,0,5,9,8,2");
    EXPECT_EQ(cells_text(test), "3,4");
    // The row count is rounded with halves going up: 2.5 gives 3 and 0.5 gives 1, where rounding
    // to even would give 2 and 0. Ratios above 1 take all the rows; negative ones and NaN take
    // none.
    const std::pair<double, uint64_t> ratios[] = {
        {0.25, 3}, {0.05, 1}, {1.5, 10}, {-1, 0}, {std::nan(""), 0}};
    for (auto [ratio, first] : ratios) {
        auto parts = numbered(10).split(ratio, 1);
        EXPECT_EQ(parts.first.num_rows(), first) << ratio;
        EXPECT_EQ(parts.second.num_rows(), 10 - first) << ratio;
    }
    EXPECT_EQ(numbered(10).sample(100, 42).num_rows(), 10u);
    EXPECT_EQ(numbered(10).sample(0, 42).num_rows(), 0u);
    // Fractions round in the same way: 0.5 * 5 = 2.5 gives 3 rows.
    EXPECT_EQ(numbered(5).sample_fraction(0.5, 1).num_rows(), 3u);
    EXPECT_EQ(numbered(5).sample_fraction(2, 1).num_rows(), 5u);
    EXPECT_EQ(numbered(5).sample_fraction(std::nan(""), 1).num_rows(), 0u);
    EXPECT_EQ(names_of(DataFrame({"a"}, {}).sample(3, 1)), "a ");
}

TEST(DataFrameSampling, Batches) {
    const std::vector<DataFrame> plain = numbered(10).batches(4, false);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(cells_text(plain[0]), "0,1,2,3");
    EXPECT_EQ(cells_text(plain[2]), "8,9");
    // With the flag set, the rows come in the order of shuffle(42), though no seed is passed.
    EXPECT_EQ(cells_text(numbered(10).batches(10, true)[0]), "1,6,7,0,5,9,8,2,3,4");
    // A batch size of 0 gives no batches, since steps of 0 rows would never reach the end.
    EXPECT_TRUE(numbered(10).batches(0, false).empty());
    EXPECT_TRUE(numbered(0).batches(3, false).empty());
    // Computing the number of batches as (3 + size - 1) / size would wrap to 1 / size, which is 0,
    // and lose all the rows.
    EXPECT_EQ(numbered(3).batches(UINT64_MAX, false).size(), 1u);
}

TEST(DataFrameSummary, DescribeAndTensorNumbers) {
    const FrameSummary s =
        DataFrame({"x", "t"}, {{I(1), S("a")}, {N(), S("2")}, {I(3)}}).describe();
    const std::map<std::string, double> x = s.at("x");
    EXPECT_EQ(x.at("count"), 2);
    EXPECT_EQ(x.at("max"), 3);
    EXPECT_EQ(x.at("mean"), 2);
    EXPECT_EQ(x.at("min"), 1);
    EXPECT_EQ(x.at("nulls"), 1);
    // Over 1 and 3 the squared deviations sum to 2, divided by 2 - 1, so this is the square root
    // of 2. The nil is not counted.
    EXPECT_DOUBLE_EQ(x.at("std"), 1.4142135623730951);
    EXPECT_EQ(x.at("sum"), 4);
    const std::map<std::string, double> t = s.at("t");
    // Both texts count as values: "a" reads as 0 and "2" as 2, which gives the mean 1 and the
    // minimum 0 below.
    EXPECT_EQ(t.at("count"), 2);
    EXPECT_EQ(t.at("max"), 2);
    EXPECT_EQ(t.at("mean"), 1);
    EXPECT_EQ(t.at("min"), 0);
    EXPECT_EQ(t.at("nulls"), 1);  // the short row
    const FrameSummary empty = DataFrame({"e"}, {}).describe();
    for (const auto& [key, value] : empty.at("e")) EXPECT_EQ(value, 0) << key;

    // A missing cell is NaN, as in to_array, and a Bool 1 or 0; text and a column the frame
    // lacks read 0. Compared as printed, since NaN equals nothing.
    const auto printed = [](const std::vector<double>& numbers) {
        std::string out;
        for (double d : numbers) out += std::to_string(d) + " ";
        return out;
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    DataFrame f({"a", "b"}, {{I(1), F(2.5)}, {N(), B(true)}, {S("x")}});
    // The numbers lie row after row. The last row has only the text "x", so it gives 0 for the
    // text and NaN for the cell it lacks.
    EXPECT_EQ(printed(f.to_matrix({})), printed({1, 2.5, nan, 1, 0, nan}));
    EXPECT_EQ(printed(f.to_matrix({"b", "zz"})), printed({2.5, 0, 1, 0, nan, 0}));
    // Here each column holds a single kind beside its missing cells, unlike the mixed columns of f
    // above.
    const DataFrame typed({"n", "t"}, {{I(1), B(true)}, {N(), B(false)}, {I(3), N()}});
    EXPECT_EQ(printed(typed.to_matrix({})), printed({1, 1, nan, 0, 3, nan}));
    // 10001 x 10001 passes the tensor limit: refused before anything is filled.
    const DataFrame tall({"a"}, std::vector<DataRow>(10001));
    // Naming one column 10001 times makes the request wide without building a wide frame. Repeated
    // names are not merged, or the matrix would fit.
    EXPECT_THROW(tall.to_matrix(std::vector<std::string>(10001, "a")), std::invalid_argument);
}

// The matrix is filled in tiles without being cleared first: every element of
// a frame wider and longer than a tile, of every store, is its cell's number
// (NaN for a missing one, 1 or 0 for a Bool), and zero for text or no column.
TEST(DataFrameSummary, TensorNumbersAcrossTiles) {
    constexpr int64_t kRows = 131, kCols = 530;
    std::vector<std::string> names;
    for (int64_t c = 0; c < kCols; ++c) names.push_back("c" + std::to_string(c));
    std::vector<DataRow> rows;
    for (int64_t r = 0; r < kRows; ++r) {
        DataRow row;
        for (int64_t c = 0; c < kCols; ++c) {
            // The value depends on row and column, so a number copied to the wrong place is
            // noticed. The largest is 131 * 530 - 1 = 69429, and even with a fraction of 0.25 or
            // 0.5 a float holds it exactly.
            const int64_t v = r * kCols + c;
            switch (c % 6) {
                case 0:
                    row.push_back(I(v));
                    break;
                case 1:
                    row.push_back(r % 7 == 0 ? N() : F(v + 0.5));
                    break;
                case 2:
                    row.push_back(B(true));
                    break;
                case 3:
                    row.push_back(S("t"));
                    break;
                case 4:
                    row.push_back(r % 2 ? I(v) : F(v + 0.25));
                    break;  // mixed kinds
                default:
                    if (r % 5) row.push_back(I(v));
                    break;  // a short row at the end
            }
            // This is first met at column 5, so in rows 0, 5, 10 and so on only five cells exist
            // and all later columns are missing.
            if (c % 6 == 5 && r % 5 == 0) break;
        }
        rows.push_back(std::move(row));
    }
    const DataFrame f(names, rows);
    std::vector<std::string> asked = names;
    // The unknown name at position 3 shifts all later columns by one, so a column's place in the
    // matrix differs from its place in the frame.
    asked.insert(asked.begin() + 3, "absent");
    for (const std::vector<std::string>& columns : {std::vector<std::string>{}, asked}) {
        const std::vector<std::string>& shown = columns.empty() ? names : columns;
        const std::vector<double> matrix = f.to_matrix(columns);
        ASSERT_EQ(matrix.size(), static_cast<size_t>(kRows) * shown.size());
        for (int64_t r = 0; r < kRows; ++r) {
            for (size_t c = 0; c < shown.size(); ++c) {
                const Value cell = f.get(static_cast<uint64_t>(r), shown[c]);
                const double got = matrix[r * shown.size() + c];
                // An absent column must read 0 and not NaN, so it goes on to the comparison below
                // even if its cell is nil.
                if (shown[c] != "absent" && cell.kind == Value::Kind::Nil) {
                    ASSERT_TRUE(std::isnan(got)) << r << " " << shown[c];
                    continue;
                }
                const double want = cell.kind == Value::Kind::Bool ? (cell.bool_value ? 1.0 : 0.0)
                                    : cell.is_number()             ? cell.as_double()
                                                                   : 0.0;
                ASSERT_EQ(got, want) << r << " " << shown[c];
            }
        }
        // The tensor holds the same numbers narrowed to float, so the matrix just checked serves
        // as the reference.
        const Tensor t = f.to_tensor(columns);
        const float* data = static_cast<const float*>(t.host_data());
        for (size_t i = 0; i < matrix.size(); ++i) {
            const float want = static_cast<float>(matrix[i]);
            // NaN is unequal even to itself and has to be tested apart.
            if (std::isnan(want)) {
                ASSERT_TRUE(std::isnan(data[i])) << i;
            } else {
                ASSERT_EQ(data[i], want) << i;
            }
        }
    }
}

}  // namespace
}  // namespace quorvel
