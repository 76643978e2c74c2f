// The frame half of the data module: eight functions that load and parse
// frames and build data arrays. The module manager adds its own entries.
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "data/data_subsystem.h"
#include "data/script_binding.h"
#include "runtime/count_argument.h"

namespace quorvel {

namespace {

Value empty_frame() {
    return DataFrame().to_value();
}

// A size of a data array: count_argument's reading, no negatives; `other` for a kind that is
// no number.
uint64_t size_of(const Value& v, const std::string& what, uint64_t other) {
    const std::optional<int64_t> count = count_argument(v, what, Negatives::Refused);
    return count ? static_cast<uint64_t>(*count) : other;
}

// A shape from an Array of dimensions or a single number; empty otherwise.
std::vector<uint64_t> shape_of(const std::vector<Value>& args, const char* member) {
    std::vector<uint64_t> shape;
    const Value& v = arg(args, 0);
    const std::string what = std::string("data.") + member + ": shape";
    if (v.kind == Value::Kind::Array) {
        const ValueArray& dims = *v.array_value();
        for (size_t i = 0; i < dims.size(); ++i)
            shape.push_back(size_of(dims[i], what + "[" + std::to_string(i) + "]", 0));
    } else if (v.is_number()) {
        shape.push_back(size_of(v, what, 0));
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
        try {
            return DataArray::from_values(*args[0].array_value()).to_value();
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string("data.array: ") + e.what());
        }
    });
    add("zeros", [](const std::vector<Value>& args) {
        return DataArray::zeros(shape_of(args, "zeros")).to_value();
    });
    add("ones", [](const std::vector<Value>& args) {
        return DataArray::ones(shape_of(args, "ones")).to_value();
    });
    add("arange", [](const std::vector<Value>& args) {
        if (args.size() < 2) return DataArray().to_value();
        const double step = args.size() > 2 ? number_of(args[2]) : 1.0;
        return DataArray::arange(number_of(args[0]), number_of(args[1]), step).to_value();
    });
    add("linspace", [](const std::vector<Value>& args) {
        if (args.size() < 3) return DataArray().to_value();
        const uint64_t count = size_of(args[2], "data.linspace: count", 0);
        return DataArray::linspace(number_of(args[0]), number_of(args[1]), count).to_value();
    });
    return Value::make_object(std::move(entries));
}

}  // namespace quorvel
