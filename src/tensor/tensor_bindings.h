// What the tensor script object and the tensor module share: the guard that turns library
// exceptions into RuntimeErrors, the argument readers, and the tensor behind a script value.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/count_argument.h"
#include "runtime/value.h"
#include "tensor/tensor.h"

namespace quorvel {

// Runs a binding body; a standard exception from the library leaves it as a RuntimeError
// carrying the exception's message with the call's span and an empty hint.
template <typename Body>
Value guard_library(const SourceSpan& span, Body body) {
    try {
        return body();
    } catch (const RuntimeError&) {
        throw;
    } catch (const std::exception& e) {
        throw RuntimeError(e.what(), span, "");
    }
}

// An Int's value; 0 for every other kind.
inline int64_t integer_of(const Value& v) {
    return v.kind == Value::Kind::Int ? static_cast<int64_t>(v.int_value) : 0;
}
// An Int as a double or a Float's value; 0.0 for every other kind.
inline double number_of(const Value& v) {
    return v.as_double();
}
// A count, dimension or index argument read by count_argument; 0 for a kind that is no number.
inline int64_t integer_argument(const Value& v, std::string_view what, Negatives negatives) {
    return count_argument(v, what, negatives).value_or(0);
}
// The dimensions of a shape Array, each read by integer_argument as "<what>[i]".
std::vector<int64_t> dimensions_of(const Value& array, std::string_view what, Negatives negatives);
// The callable of an object's entry when it is a native function with a body; null otherwise.
const NativeFunctionObject* native_member(const Value& object, const std::string& key);

// The registered tensor of a tensor object; null for anything else.
std::shared_ptr<Tensor> get_tensor_from_value(const Value& value);
// A registered tensor, or a float32 CPU tensor from a tensor-like object's "to_list" and
// "shape"; null when the value is neither (a missing, non-native or empty "to_list", one that
// gives no Array, or a "shape" that is no Array).
std::shared_ptr<Tensor> resolve_tensor_argument(const Value& value, const SourceSpan& span);

}  // namespace quorvel
