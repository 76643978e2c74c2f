// The frame half of the data module: eight functions that load and parse
// frames and build data arrays. The module manager adds its own entries.
#include <fstream>

#include "data/data_subsystem.h"
#include "data/script_binding.h"

namespace quorvel {

namespace {

Value empty_frame() {
    return DataFrame().to_value();
}

// A shape from an Array of dimensions or a single Int; empty otherwise.
std::vector<uint64_t> shape_of(const std::vector<Value>& args) {
    std::vector<uint64_t> shape;
    const Value& v = arg(args, 0);
    if (v.kind == Value::Kind::Array) {
        for (const Value& dim : *v.array_value()) {
            shape.push_back(saturating_count(dim.as_double()));
        }
    } else if (v.kind == Value::Kind::Int) {
        shape.push_back(static_cast<uint64_t>(v.int_value));
    }
    return shape;
}

// A text holding a NUL byte is never a file name: opened, it would name the file its prefix
// names.
bool opens_as_file(const std::string& source) {
    if (holds_nul(source)) return false;
    std::ifstream probe(source, std::ios::binary);
    return probe.is_open();
}

// read_csv and read_json: a readable file goes to load, any other text is the data.
template <typename Parse>
DataMemberFn frame_reader(Parse parse) {
    return [parse](const std::vector<Value>& args) {
        if (args.empty()) return empty_frame();
        const std::string& source = text_of(args[0]);
        if (opens_as_file(source)) return DataFrame::load(source).to_value();
        return parse(source).to_value();
    };
}

}  // namespace

Value create_data_module() {
    ValueMap entries;
    auto add = [&](const char* name, DataMemberFn body) {
        entries[name] = data_member(name, -1, std::move(body));
    };
    add("load", [](const std::vector<Value>& args) {
        // A path holding a NUL byte names no readable file.
        if (args.empty() || holds_nul(text_of(args[0]))) return empty_frame();
        return DataFrame::load(text_of(args[0])).to_value();
    });
    add("read_csv",
        frame_reader([](const std::string& text) { return DataFrame::from_csv(text, true, ','); }));
    add("read_json",
        frame_reader([](const std::string& text) { return DataFrame::from_json(text); }));
    add("array", [](const std::vector<Value>& args) {
        if (arg(args, 0).kind != Value::Kind::Array) return DataArray().to_value();
        return DataArray::from_values(*args[0].array_value()).to_value();
    });
    add("zeros",
        [](const std::vector<Value>& args) { return DataArray::zeros(shape_of(args)).to_value(); });
    add("ones",
        [](const std::vector<Value>& args) { return DataArray::ones(shape_of(args)).to_value(); });
    add("arange", [](const std::vector<Value>& args) {
        if (args.size() < 2) return DataArray().to_value();
        const double step = args.size() > 2 ? number_of(args[2]) : 1.0;
        return DataArray::arange(number_of(args[0]), number_of(args[1]), step).to_value();
    });
    add("linspace", [](const std::vector<Value>& args) {
        if (args.size() < 3) return DataArray().to_value();
        const Value& c = args[2];
        const uint64_t count = saturating_count(c.as_double());
        return DataArray::linspace(number_of(args[0]), number_of(args[1]), count).to_value();
    });
    return Value::make_object(std::move(entries));
}

}  // namespace quorvel
