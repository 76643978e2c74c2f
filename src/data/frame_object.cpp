// Script objects of frames, schemas and columns: data entries taken when the
// object is built, and members that close over one private copy and answer
// with new objects. Argument readings follow each member's own defaults.
#include <memory>
#include <optional>
#include <stdexcept>

#include "data/data_frame.h"
#include "data/script_binding.h"
#include "data/tensor_conversion.h"
#include "runtime/argument_readers.h"

namespace quorvel {

namespace {

using FramePtr = std::shared_ptr<const DataFrame>;

// Default row count of head and tail.
constexpr int64_t kDefaultPeek = 5;
constexpr int64_t kDefaultSeed = 42;
constexpr double kDefaultSplitRatio = 0.8;

// A row count; left out or nil, `fallback`.
uint64_t count_or(const std::vector<Value>& args, size_t i, const char* member, int64_t fallback) {
    return static_cast<uint64_t>(read_count_or(arg(args, i), {member, "n"}, fallback));
}

// A seed: a whole number, of which the low 32 bits count; left out or nil, 42.
uint32_t seed_or_default(const std::vector<Value>& args, size_t i, const char* member) {
    const int64_t seed = read_integer_or(arg(args, i), {member, "seed"}, kDefaultSeed);
    return static_cast<uint32_t>(static_cast<uint64_t>(seed));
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

// A column the script names by a String must exist: a misspelt name would
// otherwise read as a column of zeros, or as nothing, and be trained on.
void require_column(const DataFrame& f, const std::string& name) {
    if (f.get_column_index(name) < 0)
        throw std::invalid_argument("frame has no column '" + name + "'");
}

const std::vector<std::string>& require_columns(const DataFrame& f,
                                                const std::vector<std::string>& names) {
    for (const std::string& name : names) require_column(f, name);
    return names;
}

using Args = std::vector<Value>;

// select and drop: one String names one column, an Array of Strings its elements.
Value select_member(const DataFrame& f, const Args& args) {
    const std::vector<std::string> names = read_column_names(args[0], {"select", "names"});
    return f.select(require_columns(f, names)).to_value();
}

Value drop_member(const DataFrame& f, const Args& args) {
    const std::vector<std::string> names = read_column_names(args[0], {"drop", "names"});
    return f.drop(require_columns(f, names)).to_value();
}

Value head_member(const DataFrame& f, const Args& args) {
    return f.head(count_or(args, 0, "head", kDefaultPeek)).to_value();
}

Value tail_member(const DataFrame& f, const Args& args) {
    return f.tail(count_or(args, 0, "tail", kDefaultPeek)).to_value();
}

Value sort_member(const DataFrame& f, const Args& args) {
    if (args.empty()) return f.to_value();
    const std::string& column = read_text(args[0], {"sort", "column"});
    require_column(f, column);
    const bool ascending = read_flag_or(arg(args, 1), {"sort", "ascending"}, true);
    return f.sort(column, ascending).to_value();
}

Value clean_member(const DataFrame& f, const Args& args) {
    return f.clean(read_flag_or(arg(args, 0), {"clean", "drop"}, true), "mean").to_value();
}

Value drop_missing_member(const DataFrame& f, const Args&) {
    return f.drop_missing({}).to_value();
}

Value shuffle_member(const DataFrame& f, const Args& args) {
    return f.shuffle(seed_or_default(args, 0, "shuffle")).to_value();
}

Value split_member(const DataFrame& f, const Args& args) {
    const double ratio = read_number_or(arg(args, 0), {"split", "ratio"}, kDefaultSplitRatio);
    auto [first, second] = f.split(ratio, seed_or_default(args, 1, "split"));
    return Value::make_array({std::move(first).to_value(), std::move(second).to_value()});
}

Value normalize_member(const DataFrame& f, const Args&) {
    return f.normalize({}).to_value();
}

Value standardize_member(const DataFrame& f, const Args&) {
    return f.standardize({}).to_value();
}

Value to_tensor_member(const DataFrame& f, const Args& args) {
    // Left out or nil, every column (the library's empty list).
    const std::vector<std::string> names =
        read_column_names_or_all(arg(args, 0), {"to_tensor", "names"})
            .value_or(std::vector<std::string>{});
    return frame_tensor_value(f, require_columns(f, names));
}

Value to_array_member(const DataFrame& f, const Args& args) {
    const std::string& name = read_text(args[0], {"to_array", "name"});
    require_column(f, name);
    return f.column_to_array(name).to_value();
}

Value describe_member(const DataFrame& f, const Args&) {
    return describe_value(f.describe());
}

Value to_csv_member(const DataFrame& f, const Args&) {
    return Value::make_string(f.to_csv(','));
}

Value to_json_member(const DataFrame& f, const Args&) {
    return Value::make_string(f.to_json(2));
}

struct FrameMember {
    const char* name;
    ArgumentList params;  // what each argument takes, checked before the body runs
    Value (*body)(const DataFrame&, const Args&);
};

const ArgumentRule kRowCount = takes::kinds_of("n", kTakesNumber, "a count").or_nil();
const ArgumentRule kSeed = takes::whole_number("seed").or_nil();

// The sixteen members, in the order of the object's table. sort's column may be left out (the
// frame as it is) but is not nil.
const FrameMember kFrameMembers[] = {
    {"select", {takes::column_names("names")}, select_member},
    {"drop", {takes::column_names("names")}, drop_member},
    {"head", {kRowCount}, head_member},
    {"tail", {kRowCount}, tail_member},
    {"sort", {takes::text("column").or_absent(), takes::flag("ascending").or_nil()}, sort_member},
    {"clean", {takes::flag("drop").or_nil()}, clean_member},
    {"drop_missing", {}, drop_missing_member},
    {"shuffle", {kSeed}, shuffle_member},
    {"split", {takes::number("ratio").or_nil(), kSeed}, split_member},
    {"normalize", {}, normalize_member},
    {"standardize", {}, standardize_member},
    {"to_tensor", {takes::column_names("names").or_nil()}, to_tensor_member},
    {"to_array", {takes::text("name")}, to_array_member},
    {"describe", {}, describe_member},
    {"to_csv", {}, to_csv_member},
    {"to_json", {}, to_json_member},
};

void add_frame_members(ValueMap& entries, const FramePtr& frame) {
    for (const FrameMember& member : kFrameMembers) {
        entries[member.name] = data_member(
            member.name, member.params,
            [frame, body = member.body](const Args& args) { return body(*frame, args); });
    }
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
    // Each row is made from the private copy when the script first reads it, and
    // all of them only when it uses the list whole: a chain of members, a look
    // at one row or a loop that stops early pays for the rows it reads.
    entries["rows"] = Value::make_lazy_array(
        frame->num_rows(), [frame](size_t r) { return Value::make_array(frame->get_row(r)); });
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
    entries["size"] = data_member("size", {}, [column](const std::vector<Value>&) {
        return Value::make_int(static_cast<int64_t>(column->size()));
    });
    entries["mean"] = data_member("mean", {}, [column](const std::vector<Value>&) {
        return Value::make_float(column->mean());
    });
    entries["sum"] = data_member("sum", {}, [column](const std::vector<Value>&) {
        return Value::make_float(column->sum());
    });
    entries["min"] = data_member("min", {}, [column](const std::vector<Value>&) {
        return Value::make_float(column->min());
    });
    entries["max"] = data_member("max", {}, [column](const std::vector<Value>&) {
        return Value::make_float(column->max());
    });
    return Value::make_object(std::move(entries));
}

}  // namespace quorvel
