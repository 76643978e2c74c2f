// The data module's "dataloader": a shuffling loader over a dataset object or over the columns
// and rows of a frame object. The module manager puts it into the data module; it is built here
// because datasets and loaders are this subsystem's.
#include <optional>
#include <stdexcept>

#include "ai/ai_dataset.h"
#include "ai/ai_module.h"
#include "runtime/argument_readers.h"
#include "runtime/module_builder.h"
#include "runtime/native_signature.h"

namespace quorvel {

namespace {

// Loader settings the script leaves out.
constexpr int64_t kDefaultBatchSize = 32;
constexpr bool kDefaultShuffle = true;

// A dataset object gives its own dataset; a frame object (or any Object with Arrays under
// "columns" and "rows") gives its names and rows; any other Object gives nothing, since a
// loader silently empty for a wrong argument would hide the mistake.
std::optional<Dataset> dataset_of_source(const Value& source) {
    if (auto dataset = dataset_of_value(source)) return *dataset;
    const ValueMap& entries = *source.object_value();
    auto columns = entries.find("columns");
    auto rows = entries.find("rows");
    if (columns == entries.end() || rows == entries.end() ||
        columns->second.kind != Value::Kind::Array || rows->second.kind != Value::Kind::Array) {
        return std::nullopt;
    }
    // A column name that is no String would name a column "".
    std::vector<std::string> names =
        read_column_names(columns->second, {"data.dataloader", "source.columns"});
    std::vector<Dataset::Row> cells;
    for (const Value& row : *rows->second.array_value()) {
        cells.push_back(row.kind == Value::Kind::Array ? *row.array_value() : Dataset::Row{});
    }
    return Dataset::from_rows(std::move(names), std::move(cells));
}

Value dataloader(const std::vector<Value>& args, const SourceSpan& span) {
    std::optional<Dataset> dataset;
    // Left out or nil, the documented defaults; a batch of no rows would never end a pass.
    int64_t batch_size = 0;
    bool shuffle = kDefaultShuffle;
    try {
        const Value& source = arg(args, 0);
        if (source.kind == Value::Kind::Object && source.object_value())
            dataset = dataset_of_source(source);
        if (!dataset)
            refuse_argument(source, {"data.dataloader", "source"}, "a dataset or a frame");
        batch_size =
            read_count_or(arg(args, 1), {"data.dataloader", "batch_size"}, kDefaultBatchSize);
        shuffle = read_flag_or(arg(args, 2), {"data.dataloader", "shuffle"}, kDefaultShuffle);
    } catch (const std::invalid_argument& e) {
        throw failure_at(e, span);
    }
    if (batch_size == 0)
        throw RuntimeError("data.dataloader: batch_size must be at least 1 (got 0)", span, "");
    try {
        return DataLoader(std::move(*dataset), static_cast<uint64_t>(batch_size), shuffle, false)
            .to_value();
    } catch (const std::bad_alloc&) {
        throw RuntimeError("out of memory", span);
    }
}

}  // namespace

Value create_dataloader_function() {
    using namespace takes;
    // Left out, the source is refused by the body as nil is.
    return make_checked_native(
        "dataloader", "data.dataloader",
        {kinds_of("source", kTakesObject, "a dataset or a frame").or_absent(),
         kinds_of("batch_size", kTakesNumber, "a count").or_nil(), flag("shuffle").or_nil()},
        dataloader);
}

}  // namespace quorvel
