// The modules that the tensor, ai and data subsystems build, as the registry plugs them in:
// the tensor and ai modules as their subsystems make them, and the data module, which joins
// the data-frame subsystem's frame and array functions, the ai subsystem's data loader and the
// module manager's own additions: from_rows (alias dataframe), the alias from_csv, and mean,
// sum and chunk over Arrays.
// Ordered: the additions, then the three factories.
#include <stdexcept>

#include "ai/ai_module.h"
#include "data/data_subsystem.h"
#include "runtime/argument_readers.h"
#include "runtime/module_builder.h"
#include "runtime/numeric.h"
#include "stdlib/module.h"
#include "tensor/tensor_module.h"

namespace quorvel {

namespace {

// from_rows(names, rows): every name a String (a column named "" would be made up), every row
// a list of cells.
Value from_rows(const std::vector<Value>& args, const SourceSpan& span) {
    const ArgumentName names_argument{"data.from_rows", "names"};
    try {
        if (args[0].kind != Value::Kind::Array || !args[0].array_value())
            refuse_argument(args[0], names_argument, "a list of column names");
        std::vector<std::string> names = read_column_names(args[0], names_argument);
        if (args[1].kind != Value::Kind::Array || !args[1].array_value())
            refuse_argument(args[1], {"data.from_rows", "rows"}, "a list of rows");
        std::vector<DataRow> rows;
        rows.reserve(args[1].array_value()->size());
        const ValueArray& given = *args[1].array_value();
        for (size_t i = 0; i < given.size(); ++i) {
            if (given[i].kind != Value::Kind::Array || !given[i].array_value()) {
                const std::string element = "rows[" + std::to_string(i) + "]";
                refuse_argument(given[i], {"data.from_rows", element}, "a list of cells");
            }
            rows.push_back(*given[i].array_value());
        }
        return DataFrame(std::move(names), std::move(rows)).to_value();
    } catch (const std::invalid_argument& e) {
        throw failure_at(e, span);
    } catch (const std::bad_alloc&) {
        throw RuntimeError("out of memory", span);
    }
}

// The values of mean and sum: an Array of numbers; a text or any other value is refused with
// its position rather than counted as 0.
const std::vector<Value>& numbers_argument(const Value& v, const char* member,
                                           const SourceSpan& span) {
    try {
        if (v.kind != Value::Kind::Array || !v.array_value())
            refuse_argument(v, {member, "values"}, "a list of numbers");
        const std::vector<Value>& values = *v.array_value();
        for (size_t i = 0; i < values.size(); ++i) {
            if (!values[i].is_number())
                refuse_argument(values[i], {member, "values[" + std::to_string(i) + "]"},
                                "a number");
        }
        return values;
    } catch (const std::invalid_argument& e) {
        throw failure_at(e, span);
    }
}

Value mean(const std::vector<Value>& args, const SourceSpan& span) {
    const std::vector<Value>& values = numbers_argument(args[0], "data.mean", span);
    if (values.empty()) return Value::make_float(0.0);
    double total = 0.0;
    for (const Value& v : values) total += v.as_double();
    return Value::make_float(total / static_cast<double>(values.size()));
}

Value sum(const std::vector<Value>& args, const SourceSpan& span) {
    const std::vector<Value>& values = numbers_argument(args[0], "data.sum", span);
    bool all_ints = true;
    for (const Value& v : values) all_ints = all_ints && v.kind == Value::Kind::Int;
    if (all_ints) {
        int64_t total = 0;
        for (const Value& v : values) total = wrap_add(total, v.int_value);
        return Value::make_int(total);
    }
    double total = 0.0;
    for (const Value& v : values) {
        total += v.as_double();
    }
    return Value::make_float(total);
}

Value chunk(const std::vector<Value>& args, const SourceSpan& span) {
    int64_t count = 0;
    try {
        if (args[0].kind != Value::Kind::Array || !args[0].array_value())
            refuse_argument(args[0], {"data.chunk", "values"}, "a list");
        count = read_count(args[1], {"data.chunk", "size"});
    } catch (const std::invalid_argument& e) {
        throw failure_at(e, span);
    }
    const size_t size = count > 0 ? static_cast<size_t>(count) : 1;
    std::vector<Value> chunks;
    std::vector<Value> current;
    for (const Value& v : *args[0].array_value()) {
        current.push_back(v);
        if (current.size() == size) {
            chunks.push_back(Value::make_array(std::move(current)));
            current = {};
        }
    }
    if (!current.empty()) chunks.push_back(Value::make_array(std::move(current)));
    return Value::make_array(std::move(chunks));
}

}  // namespace

Value ModuleManager::create_tensor_module() {
    return create_tensor_subsystem_module();
}

Value ModuleManager::create_ai_module() {
    return create_ai_subsystem_module();
}

Value ModuleManager::create_data_module() {
    using namespace takes;
    ModuleBuilder module("data");
    const Value frame_functions = ::quorvel::create_data_module();
    for (const auto& [key, value] : *frame_functions.object_value()) module.data(key, value);
    module.alias("from_csv", "read_csv")
        .fn("from_rows",
            {kinds_of("names", kTakesArray, "a list of column names"),
             kinds_of("rows", kTakesArray, "a list of rows")},
            from_rows)
        .alias("dataframe", "from_rows")
        .data("dataloader", create_dataloader_function())
        .fn("mean", {kinds_of("values", kTakesArray, "a list of numbers")}, mean)
        .fn("sum", {kinds_of("values", kTakesArray, "a list of numbers")}, sum)
        .fn("chunk", {list("values"), kinds_of("size", kTakesNumber, "a count")}, chunk);
    return module.build();
}

}  // namespace quorvel
