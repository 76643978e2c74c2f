// Script objects of datasets and loaders: the argument readings the members share, the
// lookup of the dataset behind an object, then the dataset object's entries and members, then
// the loader object.
#include <memory>

#include "ai/ai_dataset.h"
#include "runtime/module_builder.h"
#include "tensor/tensor_bindings.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;
using Shared = std::shared_ptr<const Dataset>;

// Defaults of the members' absent arguments.
constexpr uint32_t kDefaultSeed = 42;
constexpr double kDefaultSplitRatio = 0.8;
constexpr int64_t kDefaultHeadRows = 5;

// A seed: a whole number, of which the low 32 bits count; left out or nil, 42.
uint32_t seed_of(const Value& v, const char* member) {
    return static_cast<uint32_t>(
        static_cast<uint64_t>(read_integer_or(v, {member, "seed"}, kDefaultSeed)));
}

// A member's body under the library-exception guard, so that a refused argument reaches the
// script as an error at the call.
template <typename Body>
NativeFn guarded(Body body) {
    return [body](const Args& args, const SourceSpan& span) {
        return guard_library(span, [&] { return body(args, span); });
    };
}

// Names a batch lacks are refused in its frame's own words: a misspelt name would otherwise
// drop a column from what is trained on.
const std::vector<std::string>& existing_columns(const Dataset& d,
                                                 const std::vector<std::string>& names,
                                                 const SourceSpan& span) {
    for (const std::string& name : names) {
        if (d.get_column_index(name) < 0)
            throw RuntimeError("frame has no column '" + name + "'", span, "");
    }
    return names;
}

std::string describe_text(const Dataset& d) {
    std::string out = "Dataset(rows=" + std::to_string(d.rows.size()) +
                      ", cols=" + std::to_string(d.columns.size()) + ", columns=[";
    for (size_t j = 0; j < d.columns.size(); ++j) out += (j ? ", " : "") + d.columns[j];
    return out + "])";
}

// The "rows" member, a named type so that the data loader can find the dataset behind an
// object through the member itself, without a hidden entry or a registry.
struct RowCount {
    Shared self;
    Value operator()(const Args&, SourceSpan) const {
        return Value::make_int(static_cast<int64_t>(self->rows.size()));
    }
};

}  // namespace

Shared dataset_of_value(const Value& object) {
    if (object.kind != Value::Kind::Object || !object.object_value()) return nullptr;
    auto it = object.object_value()->find("rows");
    if (it == object.object_value()->end() || it->second.kind != Value::Kind::NativeFunction ||
        !it->second.native_function_value()) {
        return nullptr;
    }
    const RowCount* member = it->second.native_function_value()->body.target<RowCount>();
    return member ? member->self : nullptr;
}

Value Dataset::to_value() const {
    using namespace takes;
    const Shared self = std::make_shared<const Dataset>(*this);
    std::vector<Value> names;
    for (const auto& c : columns) names.push_back(Value::make_string(c));
    ModuleBuilder b;
    b.data("$type", Value::make_string("Dataset"));
    b.data("num_rows", Value::make_int(static_cast<int64_t>(rows.size())));
    b.data("num_cols", Value::make_int(static_cast<int64_t>(columns.size())));
    b.data("columns", Value::make_array(names));
    // The function is the RowCount itself, which the loader looks for; it takes no argument.
    static const auto rows_signature =
        std::make_shared<const NativeSignature>(NativeSignature{"rows", {}, false});
    b.data("rows", Value::make_native_fn(std::make_shared<NativeFunctionObject>(
                       NativeFunctionObject{"rows", 0, RowCount{self}, rows_signature})));
    b.fn("cols", {}, [self](const Args&, SourceSpan) {
        return Value::make_int(static_cast<int64_t>(self->columns.size()));
    });
    b.fn("column_names", {}, [names](const Args&, SourceSpan) { return Value::make_array(names); });
    b.fn("clean", {flag("drop").or_nil(), text("strategy").or_nil()},
         guarded([self](const Args& args, const SourceSpan&) {
             const bool drop = read_flag_or(arg(args, 0), {"clean", "drop"}, true);
             const std::string strategy = read_text_or(arg(args, 1), {"clean", "strategy"}, "mean");
             return self->clean(drop, strategy).to_value();
         }));
    b.fn("shuffle", {whole_number("seed").or_nil()},
         guarded([self](const Args& args, const SourceSpan&) {
             return self->shuffle(seed_of(arg(args, 0), "shuffle")).to_value();
         }));
    b.fn("split", {number("ratio").or_nil(), whole_number("seed").or_nil()},
         guarded([self](const Args& args, const SourceSpan&) {
             const double ratio =
                 read_number_or(arg(args, 0), {"split", "ratio"}, kDefaultSplitRatio);
             auto [first, rest] = self->split(ratio, seed_of(arg(args, 1), "split"));
             return Value::make_array({first.to_value(), rest.to_value()});
         }));
    b.fn("select", {column_names("names")},
         guarded([self](const Args& args, const SourceSpan& span) {
             const std::vector<std::string> names =
                 read_column_names(arg(args, 0), {"select", "names"});
             return self->select(existing_columns(*self, names, span)).to_value();
         }));
    b.fn("head", {kinds_of("n", kTakesNumber, "a count").or_nil()},
         guarded([self](const Args& args, const SourceSpan&) {
             const int64_t n = read_count_or(arg(args, 0), {"head", "n"}, kDefaultHeadRows);
             return self->head(static_cast<uint64_t>(n)).to_value();
         }));
    b.fn("to_tensor", {column_names("names").or_nil()},
         guarded([self](const Args& args, const SourceSpan& span) {
             // Left out or nil, every column (the library's empty list).
             const std::vector<std::string> names =
                 read_column_names_or_all(arg(args, 0), {"to_tensor", "names"})
                     .value_or(std::vector<std::string>{});
             return self->to_tensor(existing_columns(*self, names, span)).to_value();
         }));
    b.fn("to_string", {},
         [self](const Args&, SourceSpan) { return Value::make_string(describe_text(*self)); });
    return b.build();
}

Value DataLoader::to_value() const {
    const auto self = std::make_shared<const DataLoader>(*this);
    ModuleBuilder b;
    b.data("$type", Value::make_string("DataLoader"));
    b.data("batch_size", Value::make_int(static_cast<int64_t>(batch_size)));
    b.data("num_batches", Value::make_int(static_cast<int64_t>(num_batches())));
    b.fn("batches", {}, [self](const Args&, SourceSpan) {
        std::vector<Value> out;
        for (const Dataset& batch : self->batches()) out.push_back(batch.to_value());
        return Value::make_array(std::move(out));
    });
    return b.build();
}

}  // namespace quorvel
