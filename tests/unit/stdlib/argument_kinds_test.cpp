// Every kind of value sent to every count, index, name, flag and number argument of the tensor,
// ai and data modules and of the objects they make. A row names the member, how the value is
// placed among its arguments, and the kinds the argument takes; every other kind must be refused
// in the readers' one form (naming the member and what it got), and a kind it takes must not be.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "stdlib/subsystem_values.h"

namespace quorvel {
namespace {

using testing::ai_module;
using testing::arr;
using testing::call_member;
using testing::column;
using testing::data_array;
using testing::data_module;
using testing::dataset;
using testing::empty_tensor;
using testing::frame;
using testing::layer;
using testing::matrix;
using testing::model;
using testing::num;
using testing::str;
using testing::tensor_module;

// Sends one sample of every Kind through each row of a table and compares the outcome with the
// kinds the row lists. value_of makes the sample, the row's args function places it among fixed
// arguments, and refusal makes the call and reduces the outcome to the refusal's message or an
// empty string. A second test pins some of those messages word for word. The enumerators double as
// indexes and kKinds as their count, so a new kind belongs before kKinds and needs both a name and
// a case in value_of.
enum Kind { kInt, kWhole, kFraction, kNaN, kString, kBool, kNil, kArray, kObject, kKinds };

// Indexed by Kind, in the enum's order. A kind added without a name still compiles and leaves a
// null pointer in the last slot.
const char* const kKindNames[kKinds] = {
    "Int", "whole Float", "fractional Float", "NaN", "String", "Bool", "nil", "Array", "Object"};

// The value of each kind: 1, 1.0, 1.5, NaN, "x" (a column of the fixtures), true, nil, [1], {}.
Value value_of(Kind k) {
    // A kind without a case would reach the default and be tested as nil without any warning, so
    // its results would say nothing about the kind itself.
    switch (k) {
        case kInt:
            return num(1);
        case kWhole:
            return Value::make_float(1.0);
        case kFraction:
            // One and a half separates the arguments that need a whole number from those that take
            // any number: it is missing from kCount and kIndex but present in kNumber.
            return Value::make_float(1.5);
        case kNaN:
            return Value::make_float(std::numeric_limits<double>::quiet_NaN());
        case kString:
            return str("x");
        case kBool:
            return Value::make_bool(true);
        case kNil:
            return Value();
        case kArray:
            // The element is an Int, so this Array can serve as a shape or a list of numbers but
            // not as a list of names.
            return arr({num(1)});
        case kObject:
            return Value::make_object({});
        default:
            return Value();
    }
}

using Kinds = std::vector<Kind>;
// What each sort of argument takes.
const Kinds kCount = {kInt, kWhole};
// Where a list's name ends in Or, nil is among the kinds taken.
const Kinds kCountOr = {kInt, kWhole, kNil};
// A shape may be a single size or a list of sizes, and the sample [1] is a valid list of that
// sort.
const Kinds kShape = {kInt, kWhole, kArray};
// Holds the same kinds as kCount but is kept apart, so that a row says which sort of argument it
// tests and either list can change alone.
const Kinds kIndex = {kInt, kWhole};
const Kinds kDimOr = {kInt, kWhole, kNil};
// NaN counts as a number here: these arguments must not refuse it for its kind.
const Kinds kNumber = {kInt, kWhole, kFraction, kNaN};
const Kinds kNumberOr = {kInt, kWhole, kFraction, kNaN, kNil};
// A rate from 0 to below 1: NaN is no rate.
const Kinds kRateOr = {kInt, kWhole, kFraction, kNil};
// Only a real Bool is a flag. The Int 1 is refused, not read as true.
const Kinds kFlag = {kBool};
const Kinds kFlagOr = {kBool, kNil};
const Kinds kName = {kString};
// Array is left out although such an argument may be a list of names, because the sample Array [1]
// holds a number. The names[0] row of the frame's select tests the inside of a list instead.
const Kinds kNamesOr = {kString, kNil};
const Kinds kTextOr = {kString, kNil};
// For arguments where nil is the only sample that fits. A String may still be a valid argument
// there, as a device name is, but the sample "x" is not one.
const Kinds kOnlyNil = {kNil};
// Only the Array passes: a single number is not accepted in place of a list of one.
const Kinds kList = {kArray};
// A device: only the names "cpu", "gpu" and "auto", which no kind's value here is.
const Kinds kNoKind = {};

// The table fills these fields by position, so changing their order means changing every row.
struct Row {
    // Used only in failure messages, where it has to identify the argument, since several rows can
    // share one member.
    const char* label;
    // A function, not a Value: refusal calls it again for each sample, so the table itself holds
    // no module or object and building it creates none.
    std::function<Value()> callee;  // the module or object
    const char* member;
    // Receives the sample and returns the complete argument list. The position of the sample in
    // that list decides which argument the row tests.
    std::function<std::vector<Value>(const Value&)> args;  // the arguments around the value
    // Every kind not listed here is expected to be refused, so an empty list demands a refusal for
    // each of the nine samples.
    Kinds takes;
};

// One element: every shape of the samples (1, 1.0, [1]) keeps it, so reshape answers.
Value single() {
    return call_member(tensor_module(), "create", {arr({num(7)})});
}

using A = std::vector<Value>;

// The sample moved by `by`, keeping its kind: a member that takes only some values of a kind
// (max's dim -1, a Dropout rate below 1) meets one it takes.
Value moved(const Value& v, double by) {
    // The shift is cut to a whole number for an Int, so by should be whole or Int and Float
    // samples would move by different amounts. With -2, the Int 1 becomes -1, the last dimension.
    if (v.kind == Value::Kind::Int) return num(v.int_value + static_cast<int64_t>(by));
    // A whole shift keeps the sort of Float as well: by -1, 1.0 becomes 0.0, 1.5 becomes 0.5, and
    // NaN stays NaN. All but NaN are then rates below 1.
    if (v.kind == Value::Kind::Float) return Value::make_float(v.float_value + by);
    // The other kinds have no number to shift and go through unchanged, since they are sent to be
    // refused or, for nil, taken as they are.
    return v;
}

const std::vector<Row>& rows() {
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid.
    static const std::vector<Row> table = {
        // tensor module
        {"tensor.zeros shape", tensor_module, "zeros", [](const Value& v) { return A{v}; }, kShape},
        {"tensor.zeros shape[0]", tensor_module, "zeros",
         [](const Value& v) {
             // The sample is a size inside the list, not the shape itself. That is why the row
             // takes kCount, without the Array that the plain shape row allows.
             return A{arr({v, num(2)})};
         },
         kCount},
        {"tensor.ones shape", tensor_module, "ones", [](const Value& v) { return A{v}; }, kShape},
        {"tensor.randn shape", tensor_module, "randn", [](const Value& v) { return A{v}; }, kShape},
        {"tensor.randn mean", tensor_module, "randn",
         [](const Value& v) {
             // The leading 2 is a valid shape, so a refusal can only be about the mean.
             return A{num(2), v};
         },
         kNumberOr},
        {"tensor.randn std", tensor_module, "randn",
         [](const Value& v) {
             // The 0 fills the mean's place and moves the sample on to the third argument.
             return A{num(2), num(0), v};
         },
         kNumberOr},
        {"tensor.uniform low", tensor_module, "uniform",
         [](const Value& v) {
             return A{num(2), v};
         },
         kNumberOr},
        {"tensor.uniform high", tensor_module, "uniform",
         [](const Value& v) {
             // low is fixed at 0, so the numeric samples 1, 1.0 and 1.5 all lie above it.
             return A{num(2), num(0), v};
         },
         kNumberOr},
        {"tensor.create shape[0]", tensor_module, "create",
         [](const Value& v) {
             // One value goes with the shape because the sample stands for the size 1, so the two
             // agree when the kind is taken.
             return A{arr({v}), arr({num(1)})};
         },
         kCount},
        {"tensor.create values[1]", tensor_module, "create",
         [](const Value& v) {
             // The shape [2] matches the two values. The sample comes second, which makes the
             // reader get past a good element before it meets the doubtful one.
             return A{arr({num(2)}), arr({num(1), v})};
         },
         kNumber},
        {"tensor.create element 1", tensor_module, "create",
         [](const Value& v) {
             // Without a separate shape, the single list holds the elements, so this goes through
             // a different form of the call than the row above.
             return A{arr({num(1), v})};
         },
         kNumber},
        {"tensor.create element [0][1]", tensor_module, "create",
         [](const Value& v) {
             // The same check one level down. An Array sample here is a list where a number
             // belongs, which is the case refusal recognises by its " is a list" text.
             return A{arr({arr({num(1), v})})};
         },
         kNumber},
        {"tensor.zeros device", tensor_module, "zeros",
         [](const Value& v) {
             // The device follows the shape directly here. In the uniform row it is the fourth
             // argument, behind low and high.
             return A{num(2), v};
         },
         kOnlyNil},
        {"tensor.uniform device", tensor_module, "uniform",
         [](const Value& v) {
             // Shape, low and high are all given, because arguments go by position and the device
             // comes after them.
             return A{num(2), num(0), num(1), v};
         },
         kOnlyNil},
        {"tensor.create device", tensor_module, "create",
         [](const Value& v) {
             // Shape and values agree, one size and one number, so nothing but the device is left
             // to complain about.
             return A{arr({num(1)}), arr({num(1)}), v};
         },
         kOnlyNil},
        {"tensor.from device", tensor_module, "from",
         [](const Value& v) {
             return A{arr({num(1)}), v};
         },
         kOnlyNil},
        {"tensor.set_default_device device", tensor_module, "set_default_device",
         [](const Value& v) { return A{v}; }, kNoKind},
        // tensor object
        {"to device", matrix, "to", [](const Value& v) { return A{v}; }, kNoKind},
        {"add other", matrix, "add", [](const Value& v) { return A{v}; }, kNumber},
        {"get index 1", matrix, "get",
         [](const Value& v) {
             // The sample is 1 or a kind to be refused, and the other index is 0. The next row
             // swaps the two, since each index is read on its own.
             return A{v, num(0)};
         },
         kIndex},
        {"get index 2", matrix, "get",
         [](const Value& v) {
             return A{num(0), v};
         },
         kIndex},
        {"reshape shape", single, "reshape", [](const Value& v) { return A{v}; }, kShape},
        {"sum dim", matrix, "sum", [](const Value& v) { return A{v}; }, kDimOr},
        {"mean dim", matrix, "mean", [](const Value& v) { return A{v}; }, kDimOr},
        {"max dim", matrix, "max", [](const Value& v) { return A{moved(v, -2)}; }, kDimOr},
        {"min dim", matrix, "min", [](const Value& v) { return A{moved(v, -2)}; }, kDimOr},
        {"argmax dim", matrix, "argmax", [](const Value& v) { return A{v}; }, kDimOr},
        {"softmax dim", matrix, "softmax", [](const Value& v) { return A{v}; }, kDimOr},
        {"log floor", matrix, "log", [](const Value& v) { return A{v}; }, kNumberOr},
        {"set_requires_grad flag", matrix, "set_requires_grad", [](const Value& v) { return A{v}; },
         kFlag},
        {"backward seed", matrix, "backward", [](const Value& v) { return A{v}; }, kOnlyNil},
        // ai module
        {"Dense units", ai_module, "Dense", [](const Value& v) { return A{v}; }, kCount},
        {"Dense in_features", ai_module, "Dense",
         [](const Value& v) {
             // With two arguments the first is in_features. The row above sends the sample alone,
             // where it is the number of units.
             return A{v, num(2)};
         },
         kCount},
        {"Dense out_features", ai_module, "Dense",
         [](const Value& v) {
             // A valid activation follows the sample, so this is the three-argument form with the
             // sample in the middle.
             return A{num(2), v, str("relu")};
         },
         kCount},
        {"Dense activation", ai_module, "Dense",
         [](const Value& v) {
             // A String is taken as far as its kind goes. Whether "x" names an activation is a
             // separate matter, and an error about that would not count as a refusal.
             return A{num(2), num(2), v};
         },
         kTextOr},
        {"Dense bias", ai_module, "Dense",
         [](const Value& v) {
             // The flag comes fourth, so both sizes and the activation have to be filled in first.
             return A{num(2), num(2), str("relu"), v};
         },
         kFlagOr},
        {"Dropout rate", ai_module, "Dropout", [](const Value& v) { return A{moved(v, -1)}; },
         kRateOr},
        {"Softmax dim", ai_module, "Softmax", [](const Value& v) { return A{v}; }, kDimOr},
        {"Adam lr", ai_module, "Adam", [](const Value& v) { return A{v}; }, kNumberOr},
        {"AdamW weight_decay", ai_module, "AdamW",
         [](const Value& v) {
             // weight_decay is the fifth argument, and the four zeros before it are numbers that
             // only hold the earlier places.
             return A{num(0), num(0), num(0), num(0), v};
         },
         kNumberOr},
        {"SGD momentum", ai_module, "SGD",
         [](const Value& v) {
             // Momentum comes after the learning rate, which is given as 0.
             return A{num(0), v};
         },
         kNumberOr},
        {"Momentum lr", ai_module, "Momentum", [](const Value& v) { return A{v}; }, kNumberOr},
        {"linear in_features", ai_module, "linear",
         [](const Value& v) {
             return A{v, num(1)};
         },
         kCount},
        {"linear out_features", ai_module, "linear",
         [](const Value& v) {
             // Mirrors the row above with the sizes exchanged, so each of the two is tested while
             // the other is a valid 1.
             return A{num(1), v};
         },
         kCount},
        {"linear bias", ai_module, "linear",
         [](const Value& v) {
             return A{num(1), num(1), v};
         },
         kFlagOr},
        {"ai.zeros shape", ai_module, "zeros", [](const Value& v) { return A{v}; }, kShape},
        {"ai.ones shape[0]", ai_module, "ones", [](const Value& v) { return A{arr({v})}; }, kCount},
        {"ai.randn mean", ai_module, "randn",
         [](const Value& v) {
             return A{num(2), v};
         },
         kNumberOr},
        {"ai.uniform high", ai_module, "uniform",
         [](const Value& v) {
             // ai has makers of its own under the same names as tensor, so its arguments get rows
             // as well, although only a selection of them.
             return A{num(2), num(0), v};
         },
         kNumberOr},
        {"ai.tensor element 1", ai_module, "tensor",
         [](const Value& v) {
             return A{arr({num(1), v})};
         },
         kNumber},
        {"ai.tensor values[0]", ai_module, "tensor",
         [](const Value& v) {
             // Shape [1] with one value: the sample is the whole content, so its index in the
             // message is 0.
             return A{arr({num(1)}), arr({v})};
         },
         kNumber},
        // model handle
        {"model to device", model, "to", [](const Value& v) { return A{v}; }, kNoKind},
        {"model save path", model, "save", [](const Value& v) { return A{v}; }, kName},
        {"fit x", model, "fit",
         [](const Value& v) {
             // column() fills the place of y, leaving x as the only doubtful argument. No sample
             // is acceptable there, not even the Array [1].
             return A{v, column()};
         },
         kNoKind},
        {"fit epochs", model, "fit",
         [](const Value& v) {
             // Both data arguments are valid, so for a kind that is taken the call goes on to fit
             // the model, with one epoch for the samples 1 and 1.0.
             return A{column(), column(), v};
         },
         kCountOr},
        {"fit batch_size", model, "fit",
         [](const Value& v) {
             // epochs is held at 1 to keep the training that follows an accepted batch size short.
             return A{column(), column(), num(1), v};
         },
         kCountOr},
        {"compile metrics", model, "compile",
         [](const Value& v) {
             // nil stands in the two places before the metrics, which leaves those arguments
             // unspecified.
             return A{Value(), Value(), v};
         },
         kOnlyNil},
        // dataset object
        {"dataset head n", dataset, "head", [](const Value& v) { return A{v}; }, kCountOr},
        {"dataset select names", dataset, "select", [](const Value& v) { return A{v}; }, kName},
        {"dataset to_tensor names", dataset, "to_tensor", [](const Value& v) { return A{v}; },
         kNamesOr},
        {"dataset clean drop", dataset, "clean", [](const Value& v) { return A{v}; }, kFlagOr},
        {"dataset clean strategy", dataset, "clean",
         [](const Value& v) {
             // The strategy is the second argument, so drop has to be given, and false is a valid
             // flag.
             return A{Value::make_bool(false), v};
         },
         kTextOr},
        {"dataset shuffle seed", dataset, "shuffle", [](const Value& v) { return A{v}; }, kDimOr},
        {"dataset split ratio", dataset, "split", [](const Value& v) { return A{v}; }, kNumberOr},
        {"dataset split seed", dataset, "split",
         [](const Value& v) {
             // The seed comes after the ratio. If the call later fails over the ratio 0 itself,
             // that failure is not a refusal and the row still holds.
             return A{num(0), v};
         },
         kDimOr},
        // frame object
        {"frame head n", frame, "head", [](const Value& v) { return A{v}; }, kCountOr},
        {"frame tail n", frame, "tail", [](const Value& v) { return A{v}; }, kCountOr},
        {"frame select names", frame, "select", [](const Value& v) { return A{v}; }, kName},
        {"frame select names[0]", frame, "select", [](const Value& v) { return A{arr({v})}; },
         kName},
        {"frame drop names", frame, "drop", [](const Value& v) { return A{v}; }, kName},
        {"frame to_tensor names", frame, "to_tensor", [](const Value& v) { return A{v}; },
         kNamesOr},
        {"frame to_array name", frame, "to_array", [](const Value& v) { return A{v}; }, kName},
        {"frame sort column", frame, "sort", [](const Value& v) { return A{v}; }, kName},
        {"frame sort ascending", frame, "sort", [](const Value& v) { return A{str("x"), v}; },
         kFlagOr},
        {"frame clean drop", frame, "clean", [](const Value& v) { return A{v}; }, kFlagOr},
        {"frame shuffle seed", frame, "shuffle", [](const Value& v) { return A{v}; }, kDimOr},
        {"frame split ratio", frame, "split", [](const Value& v) { return A{v}; }, kNumberOr},
        {"frame split seed", frame, "split", [](const Value& v) { return A{num(0), v}; }, kDimOr},
        // data array object
        {"array normalize low", data_array, "normalize", [](const Value& v) { return A{v}; },
         kNumberOr},
        {"array normalize high", data_array, "normalize",
         [](const Value& v) { return A{num(0), v}; }, kNumberOr},
        // data module
        {"data.zeros shape", data_module, "zeros", [](const Value& v) { return A{v}; }, kShape},
        {"data.ones shape[0]", data_module, "ones", [](const Value& v) { return A{arr({v})}; },
         kCount},
        {"data.array values", data_module, "array", [](const Value& v) { return A{v}; }, kList},
        {"data.read_csv source", data_module, "read_csv", [](const Value& v) { return A{v}; },
         kName},
        {"data.read_json source", data_module, "read_json", [](const Value& v) { return A{v}; },
         kName},
        {"data.load path", data_module, "load", [](const Value& v) { return A{v}; }, kName},
        {"data.from_rows names[0]", data_module, "from_rows",
         [](const Value& v) { return A{arr({v}), arr({})}; }, kName},
        {"data.arange start",
         data_module,
         "arange",
         [](const Value& v) { return A{v, num(3)}; },
         {kInt, kWhole, kFraction}},
        {"data.arange stop",
         data_module,
         "arange",
         [](const Value& v) { return A{num(0), v}; },
         {kInt, kWhole, kFraction}},
        {"data.arange step",
         data_module,
         "arange",
         [](const Value& v) { return A{num(0), num(3), v}; },
         {kInt, kWhole, kFraction, kNil}},
        {"data.linspace start", data_module, "linspace",
         [](const Value& v) { return A{v, num(1), num(3)}; }, kNumber},
        {"data.linspace count", data_module, "linspace",
         [](const Value& v) { return A{num(0), num(1), v}; }, kCount},
        {"data.mean values[1]", data_module, "mean",
         [](const Value& v) { return A{arr({num(1), v})}; }, kNumber},
        {"data.sum values[1]", data_module, "sum",
         [](const Value& v) { return A{arr({num(1), v})}; }, kNumber},
        {"data.chunk size", data_module, "chunk",
         [](const Value& v) { return A{arr({num(1)}), v}; }, kCount},
        {"data.dataloader batch_size", data_module, "dataloader",
         [](const Value& v) { return A{frame(), v}; }, kCountOr},
        {"data.dataloader shuffle", data_module, "dataloader",
         [](const Value& v) { return A{frame(), num(2), v}; }, kFlagOr},
    };
    return table;
}

// The refusal's message, "" when the call is not refused for its argument's kind: the readers'
// form, or a list among a tensor's numbers. Other failures (a dim the reduction does not
// support, a rate out of range) are the member's own.
std::string refusal(const Row& row, const Value& v) {
    // Making the object happens inside the try as well, so a RuntimeError raised while building it
    // passes through the same filter as one from the call.
    try {
        const Value callee = row.callee();
        // The result is dropped: a row asks only whether the argument was refused, not what the
        // member computes.
        call_member(callee, row.member, row.args(v));
    } catch (const RuntimeError& e) {
        // The text of the message is all that tells a refusal from another failure. Rewording
        // "(got " or " is a list" in the library would turn refusals into empty results here, and
        // the rows expecting them would fail.
        if (e.message.find("(got ") != std::string::npos ||
            e.message.find(" is a list") != std::string::npos)
            return e.message;
    }
    // Reached after a successful call and after any other RuntimeError alike. A kind listed as
    // taken therefore means "not refused", not that the call worked. An exception of another type
    // is not caught and fails the test.
    return "";
}

TEST(ArgumentKinds, EveryKindToEveryArgument) {
    for (const Row& row : rows()) {
        // Counts in int because an enum has no ++, and stops before kKinds, which is no kind of
        // its own.
        for (int k = 0; k < kKinds; ++k) {
            const Kind kind = static_cast<Kind>(k);
            const bool takes =
                std::find(row.takes.begin(), row.takes.end(), kind) != row.takes.end();
            const std::string message = refusal(row, value_of(kind));
            if (takes) {
                // Both branches use EXPECT, so one run reports every mismatch in the table. Here
                // the message itself shows up in the failure, giving the reason for the unwanted
                // refusal.
                EXPECT_EQ(message, "") << row.label << " refused a " << kKindNames[k];
            } else {
                // An empty message also appears when the member failed for a different reason, so
                // "took" in the failure text may mean that the kind got past the reader and broke
                // something later.
                EXPECT_NE(message, "") << row.label << " took a " << kKindNames[k];
            }
        }
    }
}

// The one form names the member, the argument and what it got.
TEST(ArgumentKinds, TheRefusalNamesMemberArgumentAndKind) {
    // Each pair holds the message a call gave and the full text wanted. Functions of a module
    // carry its name, as in "tensor.zeros", while members of an object stand alone, as in "head".
    // Elements are counted from 0, and a String or Bool is shown with its kind but an Int as the
    // bare number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {testing::call_error(tensor_module(), "zeros", {arr({str("2"), num(3)})}),
         "tensor.zeros: shape[0] must be a size (got String \"2\")"},
        {testing::call_error(data_module(), "zeros", {str("3")}),
         "data.zeros: shape must be a list of sizes or a size (got String \"3\")"},
        {testing::call_error(dataset(), "head", {Value::make_bool(true)}),
         "head: n must be a count (got Bool true)"},
        {testing::call_error(data_module(), "dataloader", {frame(), str("5")}),
         "data.dataloader: batch_size must be a count (got String \"5\")"},
        {testing::call_error(data_module(), "dataloader", {frame(), num(3), num(1)}),
         "data.dataloader: shuffle must be true or false (got 1)"},
        {testing::call_error(tensor_module(), "create", {arr({num(2)}), arr({num(1), str("x")})}),
         "tensor.create: values[1] must be a number (got String \"x\")"},
        {testing::call_error(data_module(), "mean", {arr({num(1), str("x"), num(3)})}),
         "data.mean: values[1] must be a number (got String \"x\")"},
        {testing::call_error(data_module(), "array", {num(5)}),
         "data.array: values must be a list of numbers (got 5)"},
        {testing::call_error(frame(), "to_tensor", {num(1)}),
         "to_tensor: names must be a column name or a list of them (got 1)"},
    };
    // Compares whole texts, unlike the table test, which looks only for a fragment, so a change to
    // any part of the wording shows up here.
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace quorvel
