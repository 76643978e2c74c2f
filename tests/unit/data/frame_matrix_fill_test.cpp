// The number matrix in every way the fill can go (plain, AVX2, AVX-512, the chosen
// one): per shape and mix of column stores, every element of a block that starts
// full of a marker is its cell's own number, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "data/frame_matrix_fill.h"
#include "data_test_support.h"

namespace quorvel {
namespace {

using namespace testing;

// The stores a column of a case may have; absent is a name the frame lacks.
enum class Store { Doubles, DoublesMissing, Ints, IntsMissing, Values, Bools, Strings, Absent };

// Numbers whose narrowing needs care: rounding, overflow to infinity, subnormal
// floats, signed zero, NaN, and Ints that a double cannot hold exactly.
double awkward_double(uint64_t i) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double table[] = {0.1, -0.0, 1e300,     -1e300, 1e-40, 3.4028235677973366e38,
                            nan, inf,  16777217.0};
    return i % 3 == 0 ? table[(i / 3) % std::size(table)] : static_cast<double>(i) * 1.25 - 7;
}
int64_t awkward_int(uint64_t i) {
    const int64_t table[] = {(int64_t{1} << 53) + 1, std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max(), -16777217, 16777219};
    return i % 4 == 0 ? table[(i / 4) % std::size(table)] : static_cast<int64_t>(i) - 50;
}

FrameColumn make_column(Store store, uint64_t rows, uint64_t salt) {
    std::vector<Value> cells;
    for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t i = r * 31 + salt;
        switch (store) {
            case Store::Doubles:
                cells.push_back(F(awkward_double(i)));
                break;
            case Store::DoublesMissing:
                cells.push_back(r == 0 ? N() : F(awkward_double(i)));
                break;
            case Store::Ints:
                cells.push_back(I(awkward_int(i)));
                break;
            case Store::IntsMissing:
                cells.push_back(r == 0 ? N() : I(awkward_int(i)));
                break;
            case Store::Values: {
                const Value mixed[] = {I(awkward_int(i)), F(awkward_double(i)), N(), B(true),
                                       S("7")};
                cells.push_back(mixed[(r + salt) % std::size(mixed)]);
                break;
            }
            case Store::Bools:
                cells.push_back(B(r % 2 == 0));
                break;
            default:
                cells.push_back(S("3.5"));
                break;
        }
    }
    FrameColumn column = FrameColumn::from_values(std::move(cells));
    if (store == Store::DoublesMissing || store == Store::IntsMissing) {
        // A cell set missing keeps its number under the mark.
        for (uint64_t r = 1; r < rows; ++r) {
            if ((r + salt) % 3 == 1) column.set(r, N());
        }
    }
    return column;
}

struct FillCase {
    const char* name;
    uint64_t rows, cols;
    std::vector<Store> stores;  // of column c: stores[c % size]
};

// A marker no cell's number narrows to.
constexpr uint32_t kUnwritten = 0x7FC0DEAD;

TEST(MatrixFill, EveryWayGivesEachCellsNumber) {
    using enum Store;
    const std::vector<Store> all = {Doubles, DoublesMissing, Ints,    IntsMissing,
                                    Values,  Bools,          Strings, Absent};
    // One column of another store among doubles spoils a group's fast reading.
    std::vector<Store> one_odd(16, Doubles);
    one_odd[13] = Ints;
    const FillCase cases[] = {
        {"one cell", 1, 1, {Doubles}},
        {"one row", 1, 40, all},
        {"one column", 40, 1, {DoublesMissing}},
        {"smaller than a block", 7, 9, all},
        {"one block", 8, 8, {Doubles}},
        {"one wide block", 8, 16, {Doubles}},
        {"blocks and edges", 17, 35, {Doubles}},
        {"mixed stores", 83, 77, all},
        {"one odd column", 40, 48, one_odd},
        {"missing cells", 40, 48, {DoublesMissing, IntsMissing}},
        {"past a band", 263, 33, {Doubles, Ints}},
        {"past a tile", 21, 530, all},
        {"wide doubles past a tile", 300, 530, {Doubles}},
        {"no rows", 0, 5, all},
        {"no columns", 5, 0, all},
    };
    const CpuPath ways[] = {CpuPath::generic, CpuPath::avx2, CpuPath::avx512};
    for (const FillCase& fill : cases) {
        std::vector<FrameColumn> storage;
        std::vector<Store> stores;
        for (uint64_t c = 0; c < fill.cols; ++c) {
            stores.push_back(fill.stores[c % fill.stores.size()]);
            storage.push_back(make_column(stores.back(), fill.rows, c));
        }
        std::vector<MatrixColumn> columns;
        for (uint64_t c = 0; c < fill.cols; ++c)
            columns.push_back(matrix_column(stores[c] == Absent ? nullptr : &storage[c]));
        auto number = [&](uint64_t r, uint64_t c) {
            return stores[c] == Absent ? 0.0 : storage[c].number(r);
        };
        const uint64_t size = fill.rows * fill.cols;

        for (const CpuPath way : ways) {
            const char* way_name = cpu_path_name(way);
            std::vector<uint32_t> bits(size, kUnwritten);
            fill_number_matrix(columns, fill.rows, reinterpret_cast<float*>(bits.data()), way);
            for (uint64_t r = 0; r < fill.rows; ++r) {
                for (uint64_t c = 0; c < fill.cols; ++c) {
                    const float want = static_cast<float>(number(r, c));
                    ASSERT_EQ(bits[r * fill.cols + c], std::bit_cast<uint32_t>(want))
                        << fill.name << " " << way_name << " row " << r << " column " << c;
                }
            }
        }
        std::vector<double> doubles(size, std::bit_cast<double>(uint64_t{0x7FF8DEADDEADDEAD}));
        fill_number_matrix(columns, fill.rows, doubles.data());
        for (uint64_t i = 0; i < size; ++i) {
            ASSERT_EQ(std::bit_cast<uint64_t>(doubles[i]),
                      std::bit_cast<uint64_t>(number(i / fill.cols, i % fill.cols)))
                << fill.name << " element " << i;
        }
    }
}

}  // namespace
}  // namespace quorvel
