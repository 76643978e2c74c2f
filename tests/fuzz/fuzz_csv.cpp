// Fuzz target of csv.parse: arbitrary bytes are read into rows of Strings, the
// rows are written with csv.stringify and read again; rows other than a lone
// empty cell (which writes an empty line, and empty lines give no row) come back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stdlib/module.h"

namespace {

quorvel::Value call(const quorvel::Value& module, const char* member, quorvel::Value argument) {
    return module.object_value()->at(member).native_function_value()->fn({std::move(argument)},
                                                                         quorvel::SourceSpan{});
}

bool is_lone_empty_cell(const quorvel::Value& row) {
    return row.array_value()->size() == 1 && (*row.array_value())[0].string_value().empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorvel;
    static const Value csv = ModuleManager::create_csv_module();
    const Value rows =
        call(csv, "parse", Value::make_string(std::string(reinterpret_cast<const char*>(data), size)));
    std::vector<Value> kept;
    for (const Value& row : *rows.array_value()) {
        if (row.kind != Value::Kind::Array || row.array_value()->empty()) __builtin_trap();
        for (const Value& cell : *row.array_value()) {
            if (cell.kind != Value::Kind::String) __builtin_trap();
        }
        if (!is_lone_empty_cell(row)) kept.push_back(row);
    }
    const Value table = Value::make_array(kept);
    const Value back = call(csv, "parse", call(csv, "stringify", table));
    if (!(back == table)) __builtin_trap();
    return 0;
}
