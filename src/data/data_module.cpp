// The frame half of the data module: eight functions that load and parse
// frames and build data arrays. The module manager adds its own entries.
#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "data/data_subsystem.h"
#include "data/script_binding.h"
#include "frontend/builtins.h"
#include "runtime/argument_readers.h"

namespace quorvel {

namespace {

Value empty_frame() {
    return DataFrame().to_value();
}

// A shape from an Array of dimensions or a single number, as tensor.zeros reads it.
std::vector<uint64_t> shape_of(const std::vector<Value>& args, const char* member) {
    const Value& v = arg(args, 0);
    const std::string name = std::string("data.") + member;
    std::vector<uint64_t> shape;
    for (int64_t d : read_new_shape(v, {name, "shape"}, kMaxDataArrayElements))
        shape.push_back(static_cast<uint64_t>(d));
    return shape;
}

// The library's refusals name a member by its short name ("arange: stop must be finite"); the
// module's members name it as the script called it ("data.arange: ...").
template <typename Body>
auto named_as_called(std::string_view member, Body body) {
    try {
        return body();
    } catch (const std::invalid_argument& e) {
        const std::string_view message = e.what();
        const std::string_view short_name = member.substr(member.find('.') + 1);
        if (message.starts_with(short_name) && message.substr(short_name.size()).starts_with(": "))
            rethrow_library_as(
                e, std::string(member.substr(0, member.find('.') + 1)) + std::string(message));
        throw;
    }
}

// arange(start, stop, [step=1]), or arange(stop) for 0 up to stop. A zero or NaN step never
// reaches stop, and a NaN bound has no side of it to stop on: both are refused, not answered
// with an empty array.
DataArray arange_of(const std::vector<Value>& args) {
    // Its first position is the stop when it is the only one: the row's name would be "start".
    if (args.empty()) throw ArgumentRefusal(count_refusal("data.arange", 1, 3, 0, "stop"));
    const bool one_bound = args.size() == 1;
    const double start = one_bound ? 0.0 : read_number(args[0], {"data.arange", "start"});
    const double stop = read_number(args[one_bound ? 0 : 1], {"data.arange", "stop"});
    const double step = read_number_or(arg(args, 2), {"data.arange", "step"}, 1.0);
    if (std::isnan(start)) throw ArgumentRefusal("data.arange: start must not be NaN (got nan.0)");
    if (std::isnan(stop)) throw ArgumentRefusal("data.arange: stop must not be NaN (got nan.0)");
    if (!(step > 0) && !(step < 0)) {
        throw ArgumentRefusal("data.arange: step must not be zero or NaN (got " +
                              Value::make_float(step).to_string() + ")");
    }
    return named_as_called("data.arange", [&] { return DataArray::arange(start, stop, step); });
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
DataMemberFn frame_reader(const char* member, Parse parse) {
    return [member, parse](const std::vector<Value>& args) {
        const std::string& source = read_text(arg(args, 0), {member, "source"});
        if (opens_as_file(source)) return DataFrame::load(source).to_value();
        return named_as_called(member, [&] { return parse(source).to_value(); });
    };
}

}  // namespace

Value create_data_module() {
    ValueMap entries;
    using namespace takes;
    auto add = [&](const char* name, ArgumentList params, DataMemberFn body) {
        entries[name] =
            data_member(name, std::string("data.") + name, std::move(params), std::move(body));
    };
    // A few first positions may be left out only so that the body answers as it documents
    // (data.array() is the empty array); nil there is refused.
    add("load", {text("path")}, [](const std::vector<Value>& args) {
        const std::string& path = read_text(arg(args, 0), {"data.load", "path"});
        // A path holding a NUL byte names no readable file.
        if (holds_nul(path)) return empty_frame();
        return DataFrame::load(path).to_value();
    });
    add("read_csv", {text("source")}, frame_reader("data.read_csv", [](const std::string& text) {
            return DataFrame::from_csv(text, true, ',');
        }));
    add("read_json", {text("source")}, frame_reader("data.read_json", [](const std::string& text) {
            return DataFrame::from_json(text);
        }));
    add("array", {kinds_of("values", kTakesArray, "a list of numbers").or_absent()},
        [](const std::vector<Value>& args) {
            // Left out, the empty array; a value that is no list is refused, not read as none.
            if (args.empty()) return DataArray().to_value();
            if (args[0].kind != Value::Kind::Array)
                refuse_argument(args[0], {"data.array", "values"}, "a list of numbers");
            try {
                return DataArray::from_values(*args[0].array_value()).to_value();
            } catch (const std::invalid_argument& e) {
                rethrow_library_as(e, std::string("data.array: ") + e.what());
            }
        });
    add("zeros", {shape_position("shape")}, [](const std::vector<Value>& args) {
        return DataArray::zeros(shape_of(args, "zeros")).to_value();
    });
    add("ones", {shape_position("shape")}, [](const std::vector<Value>& args) {
        return DataArray::ones(shape_of(args, "ones")).to_value();
    });
    add("arange",
        {number("start").or_absent(), number("stop").or_absent(), number("step").or_nil()},
        [](const std::vector<Value>& args) { return arange_of(args).to_value(); });
    add("linspace",
        {number("start").or_absent(), number("stop").or_absent(),
         kinds_of("count", kTakesNumber, "a count").or_absent()},
        [](const std::vector<Value>& args) {
            if (args.size() < 3) return DataArray().to_value();
            const auto count =
                static_cast<uint64_t>(read_count(args[2], {"data.linspace", "count"}));
            return DataArray::linspace(read_number(args[0], {"data.linspace", "start"}),
                                       read_number(args[1], {"data.linspace", "stop"}), count)
                .to_value();
        });
    return Value::make_object(std::move(entries));
}

}  // namespace quorvel
