// The refusals of the tensor, ai and data members in the readers' one form, one row a call:
// device names of every kind and spelling, the sources of frames, counts past what their place
// holds, column names, shapes, tensors where a member takes one, paths, and the names and items
// a frame or a tensor lacks. Then what the same members take.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/native_signature.h"
#include "stdlib/subsystem_values.h"

namespace quorvel {
namespace {

using testing::ai_module;
using testing::arr;
using testing::call_error;
using testing::call_member;
using testing::column;
using testing::data_array;
using testing::data_module;
using testing::dataset;
using testing::empty_tensor;
using testing::flt;
using testing::frame;
using testing::layer;
using testing::matrix;
using testing::model;
using testing::num;
using testing::str;
using testing::tensor_module;
using A = std::vector<Value>;

// Checks the refusal messages of the tensor, ai and data members against a table, then checks
// calls that must be accepted. Each row of the table carries functions that build the receiver and
// the arguments, which run when the test loop reaches the row. The loop passes the results through
// call_error, which turns the thrown RuntimeError into its message, and compares the whole text.
// Three shared strings hold wording that several rows repeat. The last test reads signatures
// instead of calling, because call_member goes straight to the native function and skips the
// interpreter's arity check.
Value object() {
    return Value::make_object({});
}
Value yes() {
    return Value::make_bool(true);
}
// An object that says it is a tensor of the given shape, with a 2 x 2 tensor's values.
Value tensor_like(Value shape) {
    // Only the shape is up to the caller; to_list comes from matrix() and so stands for four
    // values. A shape of [3] therefore contradicts the values and the object is refused as no
    // tensor, while [-1] or ["4"] is refused with a message that points at the shape item.
    return Value::make_object(
        {{"to_list", matrix().object_value()->at("to_list")}, {"shape", std::move(shape)}});
}

// One call and the exact message it must throw. The receiver and the arguments are functions
// rather than values, so building the table calls no module, model or tensor maker, and no row can
// see what another did to its arguments.
struct Refusal {
    std::function<Value()> callee;
    const char* member;
    std::function<A()> args;
    std::string message;
};

const std::string kDevices = "must be \"cpu\", \"gpu\" or \"auto\"";
// For names that are recognised as devices but cannot be served: "cuda", "mps" and "custom" in the
// rows below. The name stands before this text, so these messages have no (got ...) part.
const std::string kUnserved =
    "is unavailable: this build computes on the CPU and on a Vulkan GPU only (use \"cpu\", "
    "\"gpu\" or \"auto\")";
// The number is 2^63 - 1, the largest value of a signed 64-bit integer. It is the limit of the
// type and not of a sensible size, so rows need Floats such as 1e30 to pass it.
const std::string kAtMost = "must be at most 9223372036854775807";

const std::vector<Refusal>& refusals() {
    static const std::vector<Refusal> table = {
        // Devices: another kind, a misspelt name, a name this build cannot serve.
        {tensor_module, "zeros",
         [] {
             // Device names are matched with their case: "gpu" is on the list in the message,
             // "GPU" is refused.
             return A{num(2), str("GPU")};
         },
         "tensor.zeros: device " + kDevices + " (got String \"GPU\")"},
        {tensor_module, "zeros",
         [] {
             // The trailing space is not trimmed away, and the quotes in the message make it
             // visible.
             return A{num(2), str("gpu ")};
         },
         "tensor.zeros: device " + kDevices + " (got String \"gpu \")"},
        {tensor_module, "ones",
         [] {
             return A{num(2), num(42)};
         },
         "tensor.ones: device " + kDevices + " (got 42)"},
        {tensor_module, "randn",
         [] {
             // For randn, random and uniform the device is the fourth argument, after the shape
             // and two numbers, which are valid here so that only the device can be refused.
             return A{num(2), num(0), num(1), yes()};
         },
         "tensor.randn: device " + kDevices + " (got Bool true)"},
        {tensor_module, "random",
         [] {
             return A{num(2), num(0), num(1), arr({num(1)})};
         },
         "tensor.random: device " + kDevices + " (got Array)"},
        {tensor_module, "uniform",
         [] {
             return A{num(2), num(0), num(1), object()};
         },
         "tensor.uniform: device " + kDevices + " (got Object)"},
        {tensor_module, "zeros",
         [] {
             // A tensor is an Object value to the language, so the message shows it just like the
             // empty object in the row above.
             return A{num(2), matrix()};
         },
         "tensor.zeros: device " + kDevices + " (got Object)"},
        {tensor_module, "create",
         [] {
             return A{arr({num(1)}), arr({num(1)}), str("cuda")};
         },
         "tensor.create: device \"cuda\" " + kUnserved},
        {tensor_module, "from",
         [] {
             return A{arr({num(1)}), str("mps")};
         },
         "tensor.from: device \"mps\" " + kUnserved},
        {tensor_module, "ones",
         [] {
             return A{num(1), str("custom")};
         },
         "tensor.ones: device \"custom\" " + kUnserved},
        {tensor_module, "set_default_device", [] { return A{str("GPU")}; },
         "set_default_device: device " + kDevices + " (got String \"GPU\")"},
        {ai_module, "set_default_device", [] { return A{Value()}; },
         "set_default_device: device " + kDevices + " (got nil)"},
        {ai_module, "set_default_device", [] { return A{str("cuda")}; },
         "set_default_device: device \"cuda\" " + kUnserved},
        {matrix, "to", [] { return A{str("GPU")}; },
         "to: device " + kDevices + " (got String \"GPU\")"},
        {matrix, "to", [] { return A{str("mps")}; }, "to: device \"mps\" " + kUnserved},
        {layer, "to", [] { return A{num(42)}; }, "to: device " + kDevices + " (got 42)"},
        {model, "to", [] { return A{str("cuda")}; }, "to: device \"cuda\" " + kUnserved},
        {model, "to", [] { return A{yes()}; }, "to: device " + kDevices + " (got Bool true)"},
        // Sources of frames.
        {data_module, "read_csv", [] { return A{num(42)}; },
         "data.read_csv: source must be a String (got 42)"},
        {data_module, "from_csv", [] { return A{yes()}; },
         "data.from_csv: source must be a String (got Bool true)"},
        {data_module, "read_json", [] { return A{Value()}; },
         "data.read_json: source must be a String (got nil)"},
        {data_module, "read_json", [] { return A{object()}; },
         "data.read_json: source must be a String (got Object)"},
        {data_module, "load", [] { return A{num(42)}; },
         "data.load: path must be a String (got 42)"},
        {data_module, "load", [] { return A{arr({})}; },
         "data.load: path must be a String (got Array)"},
        // Counts past what their place holds, shown as written.
        {frame, "head", [] { return A{flt(1e30)}; }, "head: n " + kAtMost + " (got 1e+30)"},
        {frame, "tail", [] { return A{flt(1e300)}; }, "tail: n " + kAtMost + " (got 1e+300)"},
        {dataset, "head", [] { return A{flt(1e30)}; }, "head: n " + kAtMost + " (got 1e+30)"},
        {data_module, "dataloader",
         [] {
             // The frame is a valid source, so the refusal has to come from the batch size. 1e30
             // is a whole number but far above 2^63 - 1, about 9.22e18, and converting such a
             // double to a 64-bit integer is undefined in C++, so the limit has to be checked on
             // the Float itself.
             return A{frame(), flt(1e30)};
         },
         "data.dataloader: batch_size " + kAtMost + " (got 1e+30)"},
        {model, "fit",
         [] {
             return A{column(), column(), num(2), flt(1e30)};
         },
         "fit: batch_size " + kAtMost + " (got 1e+30)"},
        {data_module, "chunk",
         [] {
             return A{arr({num(1)}), flt(1e300)};
         },
         "data.chunk: size " + kAtMost + " (got 1e+300)"},
        {ai_module, "Softmax", [] { return A{flt(1e30)}; },
         "Softmax: dim " + kAtMost + " (got 1e+30)"},
        {ai_module, "Softmax", [] { return A{flt(-1e30)}; },
         "Softmax: dim must be at least -9223372036854775808 (got -1e+30)"},
        {matrix, "get",
         [] {
             return A{flt(1e30), num(0)};
         },
         "get: index[0] " + kAtMost + " (got 1e+30)"},
        // Names and shapes.
        {data_module, "from_rows",
         [] {
             // Column names are checked one by one, and the message gives the position from 0: the
             // number 2 is at names[0], the good name "y" at names[1].
             return A{arr({num(2), str("y")}), arr({})};
         },
         "data.from_rows: names[0] must be a column name (got 2)"},
        {data_module, "dataframe",
         [] {
             return A{arr({yes(), Value()}), arr({})};
         },
         "data.dataframe: names[0] must be a column name (got Bool true)"},
        {data_module, "from_rows",
         [] {
             return A{num(1), arr({})};
         },
         "data.from_rows: names must be a list of column names (got 1)"},
        {data_module, "from_rows",
         [] {
             return A{arr({str("x")}), arr({num(1)})};
         },
         "data.from_rows: rows[0] must be a list of cells (got 1)"},
        {data_module, "zeros", [] { return A{Value()}; },
         "data.zeros: shape must be a list of sizes or a size (got nil)"},
        {data_module, "ones", [] { return A{}; },
         "data.ones takes 1 argument (got 0): shape is missing"},
        // Negative sizes and sizes past the element limits, named where they stand.
        {tensor_module, "zeros",
         [] {
             // The first size is fine, so the index in the message must be 1 and not just the
             // start of the list.
             return A{arr({num(2), num(-1)})};
         },
         "tensor.zeros: shape[1] must not be negative (got -1)"},
        {tensor_module, "ones", [] { return A{num(-2)}; },
         "tensor.ones: shape must not be negative (got -2)"},
        {tensor_module, "create",
         [] {
             // An empty data list cannot fit a size of -1 either; the message must be about the
             // shape, not about a count that does not match.
             return A{arr({num(-1)}), arr({})};
         },
         "tensor.create: shape[0] must not be negative (got -1)"},
        {ai_module, "zeros", [] { return A{arr({num(-1)})}; },
         "ai.zeros: shape[0] must not be negative (got -1)"},
        {ai_module, "tensor",
         [] {
             // A shape given as one number has no items, so the message says shape without an
             // index.
             return A{num(-2), arr({})};
         },
         "ai.tensor: shape must not be negative (got -2)"},
        {matrix, "reshape",
         [] {
             // reshape differs from the makers of tensors: -1 is allowed as a size there, so the
             // refusals start at -2 and use other words.
             return A{arr({num(-2), num(-2)})};
         },
         "reshape: shape[0] must be a size or -1 (got -2)"},
        {matrix, "reshape", [] { return A{flt(-3.0)}; },
         "reshape: shape must be a size or -1 (got -3.0)"},
        {tensor_module, "zeros",
         [] {
             // Each size alone is below the limit; the product, 100000 x 100000 = 10000000000, is
             // what exceeds 100000000.
             return A{arr({num(100000), num(100000)})};
         },
         "tensor.zeros: shape must hold at most 100000000 elements (got [100000, 100000])"},
        {tensor_module, "randn", [] { return A{num(100000001)}; },
         "tensor.randn: shape must hold at most 100000000 elements (got 100000001)"},
        {ai_module, "ones",
         [] {
             return A{arr({num(20000), num(20000)})};
         },
         "ai.ones: shape must hold at most 100000000 elements (got [20000, 20000])"},
        {data_module, "zeros",
         [] {
             return A{arr({num(100000), num(100000)})};
         },
         "data.zeros: shape must hold at most 100000000 elements (got [100000, 100000])"},
        // A tensor where the member takes one.
        {matrix, "add", [] { return A{object()}; },
         "add: other must be a Tensor or a number (got Object)"},
        {matrix, "sub", [] { return A{str("x")}; },
         "sub: other must be a Tensor or a number (got String \"x\")"},
        {matrix, "mul", [] { return A{Value()}; },
         "mul: other must be a Tensor or a number (got nil)"},
        {matrix, "div", [] { return A{arr({num(1)})}; },
         "div: other must be a Tensor or a number (got Array)"},
        {matrix, "matmul", [] { return A{object()}; },
         "matmul: other must be a Tensor (got Object)"},
        {matrix, "backward", [] { return A{object()}; },
         "backward: seed must be a Tensor (got Object)"},
        {tensor_module, "matmul",
         [] {
             // matmul takes no plain number, unlike add, sub, mul and div, whose messages say a
             // Tensor or a number.
             return A{num(5), matrix()};
         },
         "tensor.matmul: a must be a Tensor (got 5)"},
        {tensor_module, "matmul",
         [] {
             return A{matrix(), object()};
         },
         "tensor.matmul: b must be a Tensor (got Object)"},
        {model, "fit",
         [] {
             return A{object(), column()};
         },
         "fit: x must be a Tensor (got Object)"},
        {model, "fit",
         [] {
             return A{column(), num(5)};
         },
         "fit: y must be a Tensor (got 5)"},
        {model, "evaluate",
         [] {
             return A{column(), object()};
         },
         "evaluate: y must be a Tensor (got Object)"},
        {model, "predict", [] { return A{str("x")}; },
         "predict: x must be a Tensor (got String \"x\")"},
        {layer, "forward", [] { return A{Value()}; }, "forward: x must be a Tensor (got nil)"},
        {matrix, "add", [] { return A{tensor_like(arr({num(-1)}))}; },
         "add: other.shape[0] must not be negative (got -1)"},
        {matrix, "mul", [] { return A{tensor_like(arr({num(3)}))}; },
         "mul: other must be a Tensor or a number (got Object)"},
        {model, "predict", [] { return A{tensor_like(arr({str("4")}))}; },
         "predict: x.shape[0] must be a size (got String \"4\")"},
        // Sources of loaders.
        {data_module, "dataloader",
         [] {
             return A{num(3), num(2)};
         },
         "data.dataloader: source must be a dataset or a frame (got 3)"},
        {data_module, "dataloader",
         [] {
             // The object has the columns and rows of a frame, so it is not refused as a source
             // like the 3 above; the message points inside it, at the first column name.
             return A{Value::make_object({{"columns", arr({num(1)})}, {"rows", arr({})}})};
         },
         "data.dataloader: source.columns[0] must be a column name (got 1)"},
        // Paths.
        {model, "save", [] { return A{num(42)}; }, "save: path must be a String (got 42)"},
        {ai_module, "load", [] { return A{num(42)}; }, "ai.load: path must be a String (got 42)"},
        // Names a frame lacks, items a tensor lacks.
        {frame, "drop",
         [] {
             // One missing name is enough to refuse the whole drop, though the frame does have
             // "x". This message carries no member prefix.
             return A{arr({str("x"), str("nope")})};
         },
         "frame has no column 'nope'"},
        {frame, "drop", [] { return A{str("nope")}; }, "frame has no column 'nope'"},
        {empty_tensor, "item", [] { return A{}; }, "item: item of an empty tensor"},
        {empty_tensor, "get", [] { return A{}; }, "get: item of an empty tensor"},
    };
    return table;
}

TEST(MemberRefusals, EachNamesMemberArgumentAndWhatItGot) {
    for (const Refusal& row : refusals()) {
        // call_error gives "" when the call returns, so a member that wrongly accepts its argument
        // shows up as an empty string against the row's message. Only RuntimeError is caught;
        // another exception ends the test.
        EXPECT_EQ(call_error(row.callee(), row.member, row.args()), row.message) << row.member;
    }
}

// What the same members take: the three device names, one size as a shape, the drop of a
// column the frame has, the item of a tensor with elements.
TEST(MemberRefusals, TheSameMembersTakeWhatTheirRowsSay) {
    for (const char* device : {"cpu", "auto"}) {
        const Value t = call_member(tensor_module(), "zeros", {num(2), str(device)});
        EXPECT_EQ(t.object_value()->at("numel").int_value, 2) << device;
        EXPECT_EQ(call_error(matrix(), "to", {str(device)}), "") << device;
        EXPECT_EQ(call_error(model(), "to", {str(device)}), "") << device;
    }
    // nil in the device's place counts as no device given, whereas the table has
    // set_default_device refuse it.
    EXPECT_EQ(call_error(tensor_module(), "zeros", {num(2), Value()}), "");
    for (const Value& module : {tensor_module(), ai_module()}) {
        // Two values fill the one size 2, and the shape reads back as a list even though a number
        // was passed.
        const Value t = call_member(module, "tensor", {num(2), arr({num(1), num(2)})});
        EXPECT_EQ(t.object_value()->at("shape").to_string(), "[2]");
    }
    const Value dropped = call_member(frame(), "drop", {arr({str("x")})});
    EXPECT_EQ(dropped.object_value()->at("columns").to_string(), "[\"y\"]");
    // With a single argument, create takes the list as the data and not as a shape: the item below
    // is 7.0, the first of the two values.
    const Value one = call_member(tensor_module(), "create", {arr({num(7), num(8)})});
    EXPECT_EQ(call_member(one, "item", {}).float_value, 7.0);
    EXPECT_EQ(call_error(data_module(), "read_csv", {str("a,b\n1,2")}), "");
}

// Members that read no argument say so in their signature, so a call with one is refused.
TEST(MemberRefusals, DeviceNameTakesNoArgument) {
    for (const Value& module : {tensor_module(), ai_module()}) {
        const NativeFunctionObject& native =
            *module.object_value()->at("device_name").native_function_value();
        // Has to stop the test when it fails, since the next lines dereference the pointer.
        ASSERT_NE(native.signature, nullptr);
        EXPECT_TRUE(native.signature->params.empty());
        // An empty parameter list alone is not enough: a rest parameter would still accept
        // arguments.
        EXPECT_FALSE(native.signature->rest);
    }
}

}  // namespace
}  // namespace quorvel
