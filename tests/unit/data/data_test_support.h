// Small builders of cells and frames for the data-frame tests.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "data/data_subsystem.h"

namespace quorvel::testing {

inline Value I(int64_t i) {
    return Value::make_int(i);
}
inline Value F(double d) {
    return Value::make_float(d);
}
inline Value S(const std::string& s) {
    return Value::make_string(s);
}
inline Value B(bool b) {
    return Value::make_bool(b);
}
inline Value N() {
    return Value();
}

// A one-column frame "v" of the given cells.
inline DataFrame column_frame(const std::vector<Value>& cells) {
    std::vector<DataRow> rows;
    for (const Value& c : cells) rows.push_back({c});
    return DataFrame({"v"}, std::move(rows));
}

// Column "v" of a frame as display texts, "nil" for missing cells.
inline std::string cells_text(const DataFrame& frame, const std::string& name = "v") {
    std::string out;
    for (uint64_t r = 0; r < frame.num_rows(); ++r) {
        if (r) out += ",";
        out += frame.get(r, name).to_string();
    }
    return out;
}

inline std::vector<double> doubles(const DataArray& a) {
    return a.data();
}

}  // namespace quorvel::testing
