// What the tensor script object, the tensor module and the ai module share: the guard that
// turns library exceptions into RuntimeErrors, the tensor forms of script values, and the tensor
// behind a script value.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/argument_readers.h"
#include "runtime/native_signature.h"
#include "runtime/value.h"
#include "tensor/tensor.h"

namespace quorvel {

// failure_at for the failures of the tensor and ai cores too: an argument the core does not
// take (UnsupportedArgument) is a refused call like a binding's own refusal.
inline RuntimeError library_failure_at(const std::exception& failure, const SourceSpan& span,
                                       std::string_view prefix = "") {
    if (dynamic_cast<const UnsupportedArgument*>(&failure))
        return refusal_at(std::string(prefix) + failure.what(), span);
    return failure_at(failure, span, prefix);
}

// rethrow_as for the cores' failures too: an UnsupportedArgument stays a refusal.
[[noreturn]] inline void rethrow_library_as(const std::invalid_argument& failure,
                                            std::string message) {
    if (dynamic_cast<const UnsupportedArgument*>(&failure)) throw ArgumentRefusal(message);
    rethrow_as(failure, std::move(message));
}

// Runs a binding body; a standard exception from the library leaves it as a RuntimeError
// carrying the exception's message with the call's span and an empty hint.
template <typename Body>
Value guard_library(const SourceSpan& span, Body body) {
    try {
        return body();
    } catch (const RuntimeError&) {
        throw;
    } catch (const std::exception& e) {
        throw library_failure_at(e, span);
    }
}

// An Int's value; 0 for every other kind. Only for the library's own entries (a handle's id).
inline int64_t integer_of(const Value& v) {
    return v.kind == Value::Kind::Int ? static_cast<int64_t>(v.int_value) : 0;
}
// The numbers of a value list, each read by read_number as "<argument>[i]": a tensor never holds
// a value the script did not give.
std::vector<double> numbers_of_list(const Value& list, const ArgumentName& name);
// The array form of tensor.create, tensor.from and ai.tensor: a flat Array is a vector, an Array
// of equally long flat Arrays a matrix; anything else is refused naming `member`.
Tensor tensor_from_array(const Value& array, Device device, std::string_view member);
// create(shape, values): the values must fill the shape exactly, neither padded nor cut.
Tensor tensor_from_shape_and_values(const Value& shape, const Value& values, Device device,
                                    std::string_view member);
// The forms of tensor.create and ai.tensor: one Array (the array form), or a shape (a list of
// sizes or one size) and the values that fill it. A shape alone is refused for its missing
// values, "tensor.create: values must be an Array (missing)", once the shape is read.
Tensor tensor_from_create_form(const std::vector<Value>& args, Device device,
                               std::string_view member);
// A device argument: "cpu", "gpu" or "auto", exactly. Another kind or another name is refused
// listing the three; "cuda", "mps" and "custom" are refused as unavailable in this build.
Device read_device(const Value& v, const ArgumentName& name);
// What read_device takes, as its refusals say it.
inline constexpr std::string_view kServedDevices = "\"cpu\", \"gpu\" or \"auto\"";
// The table rows of the positions these bindings read: a device name, a tensor (read_tensor),
// a shape (read_tensor_shape: a list of sizes or one size).
constexpr ArgumentRule device_position(std::string_view name) {
    return takes::kinds_of(name, kTakesString, kServedDevices);
}
constexpr ArgumentRule tensor_position(std::string_view name, std::string_view says = "a Tensor") {
    return takes::kinds_of(name, kTakesObject, says);
}
constexpr ArgumentRule shape_position(std::string_view name) {
    return takes::kinds_of(name, kTakesNumber | kTakesArray, "a list of sizes or a size");
}
// nil (left out) gives the default device.
Device read_device_or_default(const Value& v, const ArgumentName& name);
// The callable of an object's entry when it is a native function with a body; null otherwise.
const NativeFunctionObject* native_member(const Value& object, const std::string& key);

// The registered tensor of a tensor object; null for anything else.
std::shared_ptr<Tensor> get_tensor_from_value(const Value& value);
// A tensor argument: a registered tensor, or a float32 CPU tensor from a tensor-like object's
// "to_list" and a "shape" it fills exactly. Anything else is refused in the readers' form,
// "add: other must be a Tensor or a number (got Object)"; a tensor-like object's own entries
// are named under the argument ("add: other.shape[0] must not be negative (got -1)").
std::shared_ptr<Tensor> read_tensor(const Value& value, const ArgumentName& name,
                                    const SourceSpan& span, std::string_view takes = "a Tensor");
// The shape of a new tensor: sizes, none negative, within the tensor's element limit.
std::vector<int64_t> read_tensor_shape(const Value& v, const ArgumentName& name);

}  // namespace quorvel
