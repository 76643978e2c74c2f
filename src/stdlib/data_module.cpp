// The data module: the data-frame subsystem's frame and array functions, with
// the module manager's own additions: from_rows (alias dataframe), the alias
// from_csv, the data loader over datasets and frames, and mean, sum and chunk
// over Arrays.
#include <optional>

#include "ai/ai_dataset.h"
#include "data/data_subsystem.h"
#include "runtime/module_builder.h"
#include "runtime/numeric.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

// Reads args[0] and args[1] without looking at the size, so it depends on the argument count of 2
// given at registration.
Value from_rows(const std::vector<Value>& args, const SourceSpan& span) {
    if (args[0].kind != Value::Kind::Array || args[1].kind != Value::Kind::Array) {
        throw RuntimeError("data.from_rows requires an Array of column names and an Array of rows",
                           span);
    }
    std::vector<std::string> names;
    names.reserve(args[0].array_value()->size());
    for (const Value& name : *args[0].array_value()) names.push_back(name.string_value());
    std::vector<DataRow> rows;
    rows.reserve(args[1].array_value()->size());
    for (const Value& row : *args[1].array_value()) {
        if (row.kind != Value::Kind::Array)
            throw RuntimeError("data.from_rows: every row must be an Array", span);
        // The row's vector is copied, so the frame does not share it with the script's Array.
        rows.push_back(*row.array_value());
    }
    try {
        return DataFrame(std::move(names), std::move(rows)).to_value();
    } catch (const std::bad_alloc&) {
        // bad_alloc knows no source position; turning it into a RuntimeError gives the script an
        // error at its own call.
        throw RuntimeError("out of memory", span);
    }
}

// Loader settings the script leaves out.
constexpr int64_t kDefaultBatchSize = 32;
// Applies only when the third argument is absent, so a script that needs its rows in order must
// pass false.
constexpr bool kDefaultShuffle = true;

// A dataset object gives its own dataset; a frame object (or any Object with Arrays under
// "columns" and "rows") gives its names and rows; any other Object gives nothing, since a
// loader silently empty for a wrong argument would hide the mistake.
std::optional<Dataset> dataset_of_source(const Value& source) {
    // Asked first, so that a dataset object gives its own dataset even if it also has entries
    // named like a frame's.
    if (auto dataset = dataset_of_value(source)) return *dataset;
    // The record is used without a null test; dataloader checks the kind and the record before it
    // calls.
    const ValueMap& entries = *source.object_value();
    auto columns = entries.find("columns");
    auto rows = entries.find("rows");
    // The end tests must stand before the kind tests, which read through the iterators.
    if (columns == entries.end() || rows == entries.end() ||
        columns->second.kind != Value::Kind::Array || rows->second.kind != Value::Kind::Array) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const Value& name : *columns->second.array_value()) names.push_back(name.string_value());
    std::vector<Dataset::Row> cells;
    for (const Value& row : *rows->second.array_value()) {
        // A row that is not an Array becomes an empty row instead of being skipped, so the row
        // count and later positions hold. data.from_rows throws in this case.
        cells.push_back(row.kind == Value::Kind::Array ? *row.array_value() : Dataset::Row{});
    }
    return Dataset::from_rows(std::move(names), std::move(cells));
}

Value dataloader(const std::vector<Value>& args, const SourceSpan& span) {
    std::optional<Dataset> dataset;
    // Registered with -1 as its argument count, this function tests for itself what was passed. A
    // wrong or absent source leaves dataset unset and ends in the error below.
    if (!args.empty() && args[0].kind == Value::Kind::Object && args[0].object_value())
        dataset = dataset_of_source(args[0]);
    if (!dataset) {
        throw RuntimeError("data.dataloader requires a Dataset/DataFrame as first argument", span,
                           "");
    }
    // Only an absent size gives 32. An Int is passed on as it is, and a value of any other kind,
    // such as the Float 16.0, is passed on as 0.
    const int64_t batch_size = args.size() < 2 ? kDefaultBatchSize
                               : args[1].kind == Value::Kind::Int
                                   ? static_cast<int64_t>(args[1].int_value)
                                   : 0;
    const bool shuffle =
        args.size() < 3 ? kDefaultShuffle : args[2].kind == Value::Kind::Bool && args[2].bool_value;
    try {
        // A negative Int wraps to a huge batch size: one batch holding every row.
        return DataLoader(std::move(*dataset), static_cast<uint64_t>(batch_size), shuffle, false)
            .to_value();
    } catch (const std::bad_alloc&) {
        throw RuntimeError("out of memory", span);
    }
}

Value mean(const std::vector<Value>& args, const SourceSpan&) {
    // An empty Array answers 0.0 here, since dividing by its size would give NaN. The result is a
    // Float even for Ints: [1, 2] gives 1.5.
    if (args[0].kind != Value::Kind::Array || args[0].array_value()->empty())
        return Value::make_float(0.0);
    double total = 0.0;
    for (const Value& v : *args[0].array_value()) {
        total += v.as_double();
    }
    return Value::make_float(total / static_cast<double>(args[0].array_value()->size()));
}

Value sum(const std::vector<Value>& args, const SourceSpan&) {
    if (args[0].kind != Value::Kind::Array) return Value::make_int(0);
    const std::vector<Value>& values = *args[0].array_value();
    bool all_ints = true;
    // The kind of the result is settled before anything is added: [1, 2] gives the Int 3, [1, 2.0]
    // the Float 3.0, and an empty Array the Int 0.
    for (const Value& v : values) all_ints = all_ints && v.kind == Value::Kind::Int;
    if (all_ints) {
        int64_t total = 0;
        // Int arithmetic keeps totals beyond 2 to the 53rd exact, where a double would round. A
        // plain + would be undefined on overflow, hence wrap_add.
        for (const Value& v : values) total = wrap_add(total, v.int_value);
        return Value::make_int(total);
    }
    double total = 0.0;
    for (const Value& v : values) {
        total += v.as_double();
    }
    return Value::make_float(total);
}

// More lenient than collections.chunk, whose signature bounds the size: here wrong kinds give an
// empty Array and a size below 1 counts as 1.
Value chunk(const std::vector<Value>& args, const SourceSpan&) {
    if (args[0].kind != Value::Kind::Array || args[1].kind != Value::Kind::Int)
        return Value::make_array({});
    const size_t size = args[1].int_value > 0 ? static_cast<size_t>(args[1].int_value) : 1;
    std::vector<Value> chunks;
    std::vector<Value> current;
    for (const Value& v : *args[0].array_value()) {
        current.push_back(v);
        if (current.size() == size) {
            chunks.push_back(Value::make_array(std::move(current)));
            // A vector that was moved from has unspecified contents, so it is reset before the
            // next chunk starts.
            current = {};
        }
    }
    // Holds the shorter last chunk: 5 elements by 2 give 2, 2 and 1. The test avoids an empty
    // chunk at the end when the size divides evenly, as with 4 by 2.
    if (!current.empty()) chunks.push_back(Value::make_array(std::move(current)));
    return Value::make_array(std::move(chunks));
}

}  // namespace

Value ModuleManager::create_data_module() {
    ModuleBuilder module;
    // The leading :: is needed: inside this member the bare name would find the member itself and
    // recurse.
    const Value frame_functions = ::quorvel::create_data_module();
    // The subsystem's entries go in first because from_csv below is an alias of read_csv, which
    // comes from them and is not registered here.
    for (const auto& [key, value] : *frame_functions.object_value()) module.data(key, value);
    module.alias("from_csv", "read_csv")
        .fn("from_rows", 2, from_rows)
        .alias("dataframe", "from_rows")
        .fn("dataloader", -1, dataloader)
        .fn("mean", 1, mean)
        .fn("sum", 1, sum)
        .fn("chunk", 2, chunk);
    return module.build();
}

}  // namespace quorvel
