// The tensor module: device names, the argument rules the members share (device, shape, the
// array form), then the members in the order the module is built.
#include "tensor/tensor_module.h"

#include <stdexcept>
#include <string>

#include "runtime/module_builder.h"
#include "tensor/gpu_backend.h"
#include "tensor/tensor.h"
#include "tensor/tensor_bindings.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;

// What device_name answers when no GPU is available.
constexpr const char* kHostDeviceName = "CPU (Host Vectorized Backend)";

// Also checks the pointer behind the value, so callers may dereference array_value() once this
// holds.
bool is_array(const Value& v) {
    return v.kind == Value::Kind::Array && v.array_value();
}

// The device argument at `index`; left out or nil, the default device. A GPU without one is
// refused here, before the shape is read: what cannot run anywhere is said first.
Device device_argument(const Args& args, size_t index, const char* member) {
    const std::string name = std::string("tensor.") + member;
    const Device device = read_device_or_default(arg(args, index), {name, "device"});
    Tensor::require_usable(device);
    return device;
}

// The names a script gives devices. The last three name devices this build has no backend
// for: a tensor made "on" one would run on the CPU under that device's name, so they are
// refused rather than taken.
struct DeviceName {
    const char* name;
    Device device;
    // Unserved names stay in the table so that read_device can call them unavailable instead of
    // refusing them like an unknown word.
    bool served;
};
constexpr DeviceName kDeviceNames[] = {
    {"cpu", Device::CPU, true},    {"gpu", Device::GPU, true},  {"auto", Device::Auto, true},
    {"cuda", Device::CUDA, false}, {"mps", Device::MPS, false}, {"custom", Device::Custom, false},
};

// The shape of zeros, ones, randn and uniform: an Array's dimensions, or one dimension.
std::vector<int64_t> shape_argument(const Value& v, const char* member) {
    const std::string name = std::string("tensor.") + member;
    return read_tensor_shape(v, {name, "shape"});
}

// A number argument; left out or nil, `fallback`.
double number_or(const Args& args, size_t index, double fallback, const char* member,
                 const char* argument) {
    const std::string name = std::string("tensor.") + member;
    return read_number_or(arg(args, index), {name, argument}, fallback);
}

// The device is the third argument even for the array form, so an Array for a chosen device is
// written create(data, nil, "gpu"). The device is read first, and a bad one is reported before any
// fault in the data.
Value create(const Args& args, const SourceSpan&) {
    const Device device = device_argument(args, 2, "create");
    return tensor_from_create_form(args, device, "tensor.create").to_value();
}

// Tries three forms in order: an object with "to_tensor", an object with "to_list" and "shape",
// then a plain Array. The first entry found decides: an unusable "to_tensor" is refused even if
// "to_list" is there too. A tensor object has no "to_tensor" entry, so it takes the second way and
// yields a new Float32 tensor without the source's gradient graph.
Value from(const Args& args, const SourceSpan& span) {
    const Device device = device_argument(args, 1, "from");
    // The source is a required argument in the member's rules and is indexed directly; the device
    // may be left out and goes through arg().
    const Value& source = args[0];
    const char* kUnusable = "tensor.from expects array or tabular dataset";
    if (source.kind == Value::Kind::Object && source.object_value() &&
        source.object_value()->count("to_tensor")) {
        const NativeFunctionObject* to_tensor = native_member(source, "to_tensor");
        if (!to_tensor) throw refusal_at(kUnusable, span);
        Value result = to_tensor->call({}, span);
        // The object chose where its tensor lives, so another device is reached through the
        // result's own "to". That member takes a script string, which is why the device is turned
        // back into its name.
        if (device != Device::CPU) {
            if (const NativeFunctionObject* to = native_member(result, "to")) {
                return to->call({Value::make_string(device_to_string(device))}, span);
            }
        }
        return result;
    }
    if (source.kind == Value::Kind::Object && source.object_value() &&
        source.object_value()->count("to_list")) {
        const NativeFunctionObject* to_list = native_member(source, "to_list");
        auto shape = source.object_value()->find("shape");
        // Here the shape must be an Array; the single size that create accepts is refused. The
        // check runs before to_list is called, so a source without a usable shape costs no
        // conversion.
        if (!to_list || shape == source.object_value()->end() || !is_array(shape->second)) {
            throw refusal_at(kUnusable, span);
        }
        const Value list = to_list->call({}, span);
        if (!is_array(list)) throw refusal_at(kUnusable, span);
        // The values must fill the shape exactly, as create's do.
        return tensor_from_shape_and_values(shape->second, list, device, "tensor.from").to_value();
    }
    if (is_array(source)) return tensor_from_array(source, device, "tensor.from").to_value();
    throw refusal_at(kUnusable, span);
}

// Both operands are read before the product starts, a before b, so a call with two bad operands is
// refused for a.
Value matmul(const Args& args, const SourceSpan& span) {
    const std::shared_ptr<Tensor> a = read_tensor(arg(args, 0), {"tensor.matmul", "a"}, span);
    const std::shared_ptr<Tensor> b = read_tensor(arg(args, 1), {"tensor.matmul", "b"}, span);
    // Only the product is inside the try: a refused operand keeps its own message, while a failure
    // of the product itself gets the "matmul error: " prefix.
    try {
        return a->matmul(*b).to_value();
    } catch (const std::exception& e) {
        // This is already a RuntimeError, which guard_library passes on untouched, so the prefix
        // and span set here survive the outer guard.
        throw library_failure_at(e, span, "matmul error: ");
    }
}

// A member whose body may raise library errors.
NativeFn guarded(Value (*body)(const Args&, const SourceSpan&)) {
    // Takes a plain function pointer, so a lambda passed as a member body must capture nothing.
    // The pointer is copied into the returned function, which thus depends on no local of the
    // module's builder.
    return [body](const Args& args, const SourceSpan& span) {
        return guard_library(span, [&] { return body(args, span); });
    };
}

}  // namespace

// Stops at the first element that is no number and names it by its index. An empty list gives an
// empty vector, leaving it to the caller whether that fits.
std::vector<double> numbers_of_list(const Value& list, const ArgumentName& name) {
    std::vector<double> out;
    if (!is_array(list)) refuse_argument(list, name, "a list of numbers");
    const ValueArray& items = *list.array_value();
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        out.push_back(read_number(items[i], {name.member, name.element(i)}));
    }
    return out;
}

// Element 0 decides between vector and matrix, and the rest must agree with it. The value must
// already be known to be an Array, since it is dereferenced unchecked; both callers here test
// is_array first.
Tensor tensor_from_array(const Value& array, Device device, std::string_view member) {
    const ValueArray& items = *array.array_value();
    const std::string prefix = std::string(member) + ": ";
    // Returns before items[0] is looked at: an empty Array is a vector of size 0.
    if (items.empty()) return Tensor({0}, {}, DType::Float32, device);
    const bool matrix = is_array(items[0]);
    if (!matrix) {
        // Lists are looked for before the numbers are read, so that the message can point to the
        // mismatch: [1, [2]] fails with "element 1 is a list where element 0 is a number".
        for (size_t i = 0; i < items.size(); ++i) {
            if (is_array(items[i])) {
                throw std::invalid_argument(prefix + "element " + std::to_string(i) +
                                            " is a list where element 0 is a number");
            }
        }
        return Tensor({static_cast<int64_t>(items.size())},
                      numbers_of_list(array, {member, "element"}), DType::Float32, device);
    }
    // Row 0 sets the width for all rows. It may be 0: [[], []] becomes a tensor of shape {2, 0}
    // without values.
    const size_t width = items[0].array_value()->size();
    std::vector<double> values;
    for (size_t r = 0; r < items.size(); ++r) {
        if (!is_array(items[r])) {
            throw std::invalid_argument(prefix + "row " + std::to_string(r) +
                                        " is not a list where row 0 is");
        }
        const ValueArray& row = *items[r].array_value();
        // For [[1, 2], [3]] this reports that row 1 has 1 values where row 0 has 2. Without the
        // check, later values would slide into the wrong row of the flat list.
        if (row.size() != width) {
            throw std::invalid_argument(prefix + "ragged rows: row " + std::to_string(r) + " has " +
                                        std::to_string(row.size()) + " values where row 0 has " +
                                        std::to_string(width));
        }
        for (size_t c = 0; c < row.size(); ++c) {
            const std::string position =
                "element [" + std::to_string(r) + "][" + std::to_string(c) + "]";
            // Tested before read_number, so that deeper nesting is explained by the limit of 2
            // dimensions and not merely as a value of the wrong kind.
            if (is_array(row[c])) {
                throw std::invalid_argument(prefix + position +
                                            " is a list: a tensor takes at most 2 dimensions");
            }
            // Values are appended row by row, so the one at [r][c] lands at r * width + c: [[1,
            // 2], [3, 4]] is stored as 1, 2, 3, 4.
            values.push_back(read_number(row[c], {member, position}));
        }
    }
    return Tensor({static_cast<int64_t>(items.size()), static_cast<int64_t>(width)}, values,
                  DType::Float32, device);
}

Tensor tensor_from_shape_and_values(const Value& shape, const Value& values, Device device,
                                    std::string_view member) {
    // The values are read before the shape, so a bad value is reported first when both are wrong.
    const std::vector<double> numbers = numbers_of_list(values, {member, "values"});
    Tensor t(read_tensor_shape(shape, {member, "shape"}), numbers, DType::Float32, device);
    // numel() is the element count of the shape, compared here with the count the script gave:
    // shape [2, 3] with 5 values fails with "takes 6 values, got 5".
    if (t.numel() != numbers.size()) {
        throw std::invalid_argument(std::string(member) + ": shape " + shape.to_string() +
                                    " takes " + std::to_string(t.numel()) + " values, got " +
                                    std::to_string(numbers.size()));
    }
    return t;
}

Tensor tensor_from_create_form(const Args& args, Device device, std::string_view member) {
    // nil for the data leaves them out, as a left-out argument does.
    const bool data_given = args.size() >= 2 && args[1].kind != Value::Kind::Nil;
    // With values given, the first argument is a shape.
    if (data_given) return tensor_from_shape_and_values(args[0], args[1], device, member);
    // An Array on its own is data, not a shape: create([2, 3]) is a vector holding 2 and 3, while
    // create([2, 3], values) is a matrix of 2 rows and 3 columns.
    if (is_array(arg(args, 0))) return tensor_from_array(args[0], device, member);
    // A shape alone: a shape that is none (2.5, inf) is named as such before the missing values.
    read_tensor_shape(arg(args, 0), {member, "shape"});
    throw ArgumentRefusal(std::string(member) + ": values must be an Array (missing)");
}

// Names are compared exactly, so "GPU" is refused. A value that is no string and a name outside
// the table both fall through to refuse_argument, which must not return because no device follows
// it.
Device read_device(const Value& v, const ArgumentName& name) {
    if (v.kind == Value::Kind::String) {
        for (const DeviceName& known : kDeviceNames) {
            if (v.string_value() != known.name) continue;
            if (known.served) return known.device;
            throw std::invalid_argument(name.text() + " \"" + known.name +
                                        "\" is unavailable: this build computes on the CPU and on "
                                        "a Vulkan GPU only (use " +
                                        std::string(kServedDevices) + ")");
        }
    }
    refuse_argument(v, name, kServedDevices);
}

// The default is looked up at each call, so a change by set_default_device applies to later calls
// that leave the device out.
Device read_device_or_default(const Value& v, const ArgumentName& name) {
    if (v.kind == Value::Kind::Nil) return GPUTensorBackend::get_default_device();
    return read_device(v, name);
}

// Each entry pairs the rules for its arguments with a guarded body. The rules sort out kinds of
// values, while the bodies still check what a kind cannot show, such as a device's name or the
// sizes in a shape.
Value create_tensor_subsystem_module() {
    using namespace takes;
    const ArgumentRule shape = shape_position("shape");
    // Shared by the factories, where the device is optional; set_default_device uses the rule
    // without or_nil.
    const ArgumentRule device = device_position("device").or_nil();
    ModuleBuilder b("tensor");
    b.fn("is_gpu_available", {}, guarded([](const Args&, const SourceSpan&) {
             return Value::make_bool(GPUTensorBackend::is_gpu_available());
         }));
    b.fn("device_count", {}, guarded([](const Args&, const SourceSpan&) {
             const bool gpu = GPUTensorBackend::is_gpu_available();
             // Without a GPU the answer is 1, for the host itself, and the GPU backend's instance
             // is not asked for.
             return Value::make_int(gpu ? GPUTensorBackend::instance()->device_count() : 1);
         }));
    b.fn("device_name", {}, guarded([](const Args&, const SourceSpan&) {
             return Value::make_string(GPUTensorBackend::is_gpu_available()
                                           ? GPUTensorBackend::get_gpu_name()
                                           : kHostDeviceName);
         }));
    b.fn("default_device", {}, guarded([](const Args&, const SourceSpan&) {
             return Value::make_string(device_to_string(GPUTensorBackend::get_default_device()));
         }));
    // Named without the module in its refusals: the ai module's member of the name is this one.
    b.data(
        "set_default_device",
        make_checked_native("set_default_device", "set_default_device", {device_position("device")},
                            guarded([](const Args& args, const SourceSpan&) {
                                // Uses read_device and not read_device_or_default: nil would
                                // otherwise set the default to itself.
                                GPUTensorBackend::set_default_device(
                                    read_device(arg(args, 0), {"set_default_device", "device"}));
                                return Value();
                            })));
    // The first rule admits an Array both as data and as a shape; which one it is depends on
    // whether values are given.
    b.fn("create",
         {kinds_of("shape", kTakesNumber | kTakesArray, "an Array or a size"),
          list("values").or_nil(), device},
         guarded(create));
    b.alias("tensor", "create");
    b.fn("from",
         {kinds_of("source", kTakesArray | kTakesObject, "an Array or a tabular dataset"), device},
         guarded(from));
    b.fn("zeros", {shape, device}, guarded([](const Args& args, const SourceSpan&) {
             // Read before the shape, so an unusable device is reported first; ones, randn and
             // uniform keep the same order.
             const Device device = device_argument(args, 1, "zeros");
             return Tensor::zeros(shape_argument(args[0], "zeros"), DType::Float32, device)
                 .to_value();
         }));
    b.fn(
        "ones", {shape, device}, guarded([](const Args& args, const SourceSpan&) {
            const Device device = device_argument(args, 1, "ones");
            return Tensor::ones(shape_argument(args[0], "ones"), DType::Float32, device).to_value();
        }));
    b.fn("randn", {shape, number("mean").or_nil(), number("std").or_nil(), device},
         guarded([](const Args& args, const SourceSpan&) {
             // The device follows mean and std, hence index 3. Either number may be nil to reach
             // it: randn(shape, nil, nil, "cpu") draws with mean 0 and deviation 1.
             const Device device = device_argument(args, 3, "randn");
             return Tensor::randn(shape_argument(args[0], "randn"),
                                  number_or(args, 1, 0.0, "randn", "mean"),
                                  number_or(args, 2, 1.0, "randn", "std"), device)
                 .to_value();
         }));
    b.alias("random", "randn");
    b.fn("uniform", {shape, number("low").or_nil(), number("high").or_nil(), device},
         guarded([](const Args& args, const SourceSpan&) {
             // Laid out like randn, with bounds that default to 0 and 1.
             const Device device = device_argument(args, 3, "uniform");
             return Tensor::uniform(shape_argument(args[0], "uniform"),
                                    number_or(args, 1, 0.0, "uniform", "low"),
                                    number_or(args, 2, 1.0, "uniform", "high"), device)
                 .to_value();
         }));
    // The rule only asks for an Object; whether it is a tensor, or can be turned into one, is
    // settled by read_tensor in the body.
    b.fn("matmul", {tensor_position("a"), tensor_position("b")}, guarded(matmul));
    return b.build();
}

}  // namespace quorvel
