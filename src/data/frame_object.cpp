// Script objects of frames, schemas and columns: data entries taken when the
// object is built, and members that close over one private copy and answer
// with new objects. Argument readings follow each member's own defaults.
#include <memory>

#include "data/data_frame.h"
#include "data/script_binding.h"
#include "data/tensor_value.h"

namespace quorvel {

namespace {

using FramePtr = std::shared_ptr<const DataFrame>;

// Default row count of head and tail.
constexpr uint64_t kDefaultPeek = 5;
constexpr uint32_t kDefaultSeed = 42;
constexpr double kDefaultSplitRatio = 0.8;

std::vector<std::string> string_elements(const Value& list) {
    std::vector<std::string> names;
    for (const Value& v : *list.array_value()) {
        if (v.kind == Value::Kind::String) names.push_back(v.string_value());
    }
    return names;
}

uint64_t count_or(const std::vector<Value>& args, size_t i, uint64_t fallback) {
    const Value& v = arg(args, i);
    return v.kind == Value::Kind::Int ? static_cast<uint64_t>(v.int_value) : fallback;
}

uint32_t seed_or_default(const std::vector<Value>& args, size_t i) {
    const Value& v = arg(args, i);
    return v.kind == Value::Kind::Int ? static_cast<uint32_t>(v.int_value) : kDefaultSeed;
}

Value describe_value(const FrameSummary& summary) {
    ValueMap columns;
    for (const auto& [name, stats] : summary) {
        ValueMap entries;
        for (const auto& [key, value] : stats) entries[key] = Value::make_float(value);
        columns[name] = Value::make_object(std::move(entries));
    }
    return Value::make_object(std::move(columns));
}

// The sixteen members, in the order of the object's table.
void add_frame_members(ValueMap& entries, const FramePtr& frame) {
    auto member = [&](const char* name, int arity, auto body) {
        entries[name] = data_member(name, arity, [frame, body](const std::vector<Value>& args) {
            return body(*frame, args);
        });
    };
    member("select", 1, [](const DataFrame& f, const std::vector<Value>& args) {
        if (args[0].kind != Value::Kind::Array) return f.to_value();
        return f.select(string_elements(args[0])).to_value();
    });
    member("drop", 1, [](const DataFrame& f, const std::vector<Value>& args) {
        if (args[0].kind != Value::Kind::Array) return f.to_value();
        return f.drop(string_elements(args[0])).to_value();
    });
    member("head", -1, [](const DataFrame& f, const std::vector<Value>& args) {
        return f.head(count_or(args, 0, kDefaultPeek)).to_value();
    });
    member("tail", -1, [](const DataFrame& f, const std::vector<Value>& args) {
        return f.tail(count_or(args, 0, kDefaultPeek)).to_value();
    });
    member("sort", -1, [](const DataFrame& f, const std::vector<Value>& args) {
        if (args.empty()) return f.to_value();
        const Value& order = arg(args, 1);
        const bool ascending = order.kind != Value::Kind::Bool || order.bool_value;
        return f.sort(text_of(args[0]), ascending).to_value();
    });
    member("clean", -1, [](const DataFrame& f, const std::vector<Value>& args) {
        const bool drop = args.empty() || (args[0].kind == Value::Kind::Bool && args[0].bool_value);
        return f.clean(drop, "mean").to_value();
    });
    member("drop_missing", -1, [](const DataFrame& f, const std::vector<Value>&) {
        return f.drop_missing({}).to_value();
    });
    member("shuffle", -1, [](const DataFrame& f, const std::vector<Value>& args) {
        return f.shuffle(seed_or_default(args, 0)).to_value();
    });
    member("split", -1, [](const DataFrame& f, const std::vector<Value>& args) {
        const Value& r = arg(args, 0);
        const double ratio = r.kind == Value::Kind::Float ? static_cast<double>(r.float_value)
                             : r.kind == Value::Kind::Int ? static_cast<double>(r.int_value)
                                                          : kDefaultSplitRatio;
        auto [first, second] = f.split(ratio, seed_or_default(args, 1));
        return Value::make_array({std::move(first).to_value(), std::move(second).to_value()});
    });
    member("normalize", -1, [](const DataFrame& f, const std::vector<Value>&) {
        return f.normalize({}).to_value();
    });
    member("standardize", -1, [](const DataFrame& f, const std::vector<Value>&) {
        return f.standardize({}).to_value();
    });
    member("to_tensor", -1, [](const DataFrame& f, const std::vector<Value>& args) {
        std::vector<std::string> names;
        if (arg(args, 0).kind == Value::Kind::Array) {
            for (const Value& v : *args[0].array_value()) names.push_back(text_of(v));
        }
        return frame_tensor_value(f, names);
    });
    member("to_array", 1, [](const DataFrame& f, const std::vector<Value>& args) {
        return f.column_to_array(text_of(args[0])).to_value();
    });
    member("describe", -1, [](const DataFrame& f, const std::vector<Value>&) {
        return describe_value(f.describe());
    });
    member("to_csv", -1, [](const DataFrame& f, const std::vector<Value>&) {
        return Value::make_string(f.to_csv(','));
    });
    member("to_json", -1, [](const DataFrame& f, const std::vector<Value>&) {
        return Value::make_string(f.to_json(2));
    });
}

Value frame_object(const FramePtr& frame) {
    ValueMap entries;
    std::vector<Value> columns;
    columns.reserve(frame->num_cols());
    for (const std::string& name : frame->column_names())
        columns.push_back(Value::make_string(name));
    entries["columns"] = Value::make_array(std::move(columns));
    const auto rows_count = static_cast<int64_t>(frame->num_rows());
    const auto cols_count = static_cast<int64_t>(frame->num_cols());
    entries["shape"] =
        Value::make_array({Value::make_int(rows_count), Value::make_int(cols_count)});
    entries["num_rows"] = Value::make_int(rows_count);
    entries["num_cols"] = Value::make_int(cols_count);
    entries["schema"] = frame->schema().to_value();
    std::vector<Value> rows;
    rows.reserve(frame->num_rows());
    for (const DataRow& row : frame->rows()) rows.push_back(Value::make_array(row));
    entries["rows"] = Value::make_array(std::move(rows));
    add_frame_members(entries, frame);
    return Value::make_object(std::move(entries));
}

}  // namespace

Value DataFrame::to_value() const& {
    return frame_object(std::make_shared<const DataFrame>(*this));
}

Value DataFrame::to_value() && {
    return frame_object(std::make_shared<const DataFrame>(std::move(*this)));
}

Value Schema::to_value() const {
    std::vector<Value> columns;
    columns.reserve(columns_.size());
    for (const ColumnSchema& column : columns_) {
        columns.push_back(Value::make_object({
            {"name", Value::make_string(column.name)},
            {"type", Value::make_string(data_kind_to_string(column.kind))},
            {"nullable", Value::make_bool(column.nullable)},
        }));
    }
    return Value::make_object({{"columns", Value::make_array(std::move(columns))}});
}

Value Column::to_value() const {
    auto column = std::make_shared<const Column>(*this);
    ValueMap entries;
    entries["name"] = Value::make_string(name_);
    entries["type"] = Value::make_string(data_kind_to_string(kind_));
    entries["values"] = Value::make_array(values_);
    entries["size"] = data_member("size", 0, [column](const std::vector<Value>&) {
        return Value::make_int(static_cast<int64_t>(column->size()));
    });
    entries["mean"] = data_member("mean", 0, [column](const std::vector<Value>&) {
        return Value::make_float(column->mean());
    });
    entries["sum"] = data_member(
        "sum", 0, [column](const std::vector<Value>&) { return Value::make_float(column->sum()); });
    entries["min"] = data_member(
        "min", 0, [column](const std::vector<Value>&) { return Value::make_float(column->min()); });
    entries["max"] = data_member(
        "max", 0, [column](const std::vector<Value>&) { return Value::make_float(column->max()); });
    return Value::make_object(std::move(entries));
}

}  // namespace quorvel
