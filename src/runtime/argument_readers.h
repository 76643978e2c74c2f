// How the native bindings read their arguments: one reader per kind of argument (a count or
// size, a signed dimension, a list of dimensions, an element index checked against its axis, a
// number, a flag, a text, column names), shared by the tensor, data and ai bindings so that
// every member reads and refuses alike. Order: the count reading the others build on, the
// argument's name, then the readers, each with its nil-taking form beside it.
//
// A reader refuses a value of another kind with an ArgumentRefusal in one form,
//   "<member>: <argument> must be <what it takes> (got <the value's kind>)",
// which the bindings' guards turn into a RuntimeError at the call, and a required argument left
// out as "<member>: <argument> is missing". nil means "left out" only in the `_or` readers,
// which take the default the member documents.
#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace quorvel {

// A call's argument count or one argument refused by its callee. A std::invalid_argument, so
// that every guard of the library's own failures still catches it; apart from them, it is
// recorded with the code of a refused call.
class ArgumentRefusal : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// The registry code of a refused call ("invalid-function-call"), as `quorvel check` gives it.
inline constexpr const char* kRefusedCallCode = "QV1004";

// A refusal of the call at `span` as a RuntimeError, carrying the refused call's code.
RuntimeError refusal_at(std::string message, const SourceSpan& span);

// The RuntimeError at `span` that a binding's caught failure stands for: `prefix` and the
// failure's message, with the refused call's code for an ArgumentRefusal and the general code
// for every other failure of the library.
RuntimeError failure_at(const std::exception& failure, const SourceSpan& span,
                        std::string_view prefix = "");

// Throws `failure` again as the same kind of failure (a refusal stays one) with `message`.
[[noreturn]] void rethrow_as(const std::invalid_argument& failure, std::string message);

// Whether the place takes a negative number (a dimension counted from the end, an unknown
// reshape size) or not (a count, a size, an index).
enum class Negatives { Refused, Allowed };

// An Int as it is and a Float of whole value as int() reads it; nothing for every other kind.
// A Float with a fraction (NaN and the infinities included), a whole Float beyond the Int range,
// or a negative number where `negatives` refuses it, throws an ArgumentRefusal "<what> must
// be a whole number (got 2.5)", "<what> must be at most 9223372036854775807 (got 1e+30)" or
// "<what> must not be negative (got -3)".
std::optional<int64_t> count_argument(const Value& v, std::string_view what, Negatives negatives);

// The member and the argument a reader names in its errors: {"tensor.zeros", "shape[1]"}.
struct ArgumentName {
    std::string_view member;
    std::string_view argument;
    // "tensor.zeros: shape[1]"; just the argument for a member without a name.
    std::string text() const;
    // The name of element i of a list argument: "shape[1]".
    std::string element(size_t i) const;
};

// No bound beyond the 64-bit Int itself.
inline constexpr int64_t kNoCountLimit = std::numeric_limits<int64_t>::max();

// How the refusals show what they got: a number as written, any other value by its kind, with
// the text of a String or Bool ("String \"2\"", "Bool true", "nil", "Array").
std::string shown_argument(const Value& v);
// Throws the one form: "<member>: <argument> must be <takes> (got <shown>)".
[[noreturn]] void refuse_argument(const Value& v, const ArgumentName& name, std::string_view takes);

// Throws "<member>: <argument> is missing": a required argument that the call left out, which
// is no nil to be refused as one.
[[noreturn]] void refuse_missing_argument(const ArgumentName& name);
// Argument i, or the refusal above when the call passed fewer.
const Value& required_argument(const std::vector<Value>& args, size_t i, const ArgumentName& name);

// A count or size: a whole number from 0 up to `limit`. Beyond it: "... must be at most
// <limit> (got 4294967298)".
int64_t read_count(const Value& v, const ArgumentName& name, int64_t limit = kNoCountLimit);
int64_t read_count_or(const Value& v, const ArgumentName& name, int64_t fallback,
                      int64_t limit = kNoCountLimit);

// A dimension or other signed whole number (negative dims count from the end).
int64_t read_integer(const Value& v, const ArgumentName& name);
int64_t read_integer_or(const Value& v, const ArgumentName& name, int64_t fallback);

// A shape: an Array of dimensions ("shape[i]" in errors) or one number for one dimension.
// Negative sizes are left to the place that knows what they mean (an unknown reshape size).
std::vector<int64_t> read_dimensions(const Value& v, const ArgumentName& name, Negatives negatives);
// The same for an Array only (no single-number form).
std::vector<int64_t> read_dimension_list(const Value& v, const ArgumentName& name,
                                         Negatives negatives);

// An element index along one axis: a whole number from 0 below `size`. Outside it:
// "get: index 2 is 5, outside axis 1 of size 2".
int64_t read_element_index(const Value& v, const ArgumentName& name, size_t axis, int64_t size);

// A number: an Int as a double or a Float's value, NaN and the infinities included.
double read_number(const Value& v, const ArgumentName& name);
double read_number_or(const Value& v, const ArgumentName& name, double fallback);

// A flag: the Bool itself; 1 or "yes" are refused, not guessed at.
bool read_flag(const Value& v, const ArgumentName& name);
bool read_flag_or(const Value& v, const ArgumentName& name, bool fallback);

// A text: the String itself.
const std::string& read_text(const Value& v, const ArgumentName& name);
std::string read_text_or(const Value& v, const ArgumentName& name, std::string_view fallback);

// Column names: a String names one column, an Array of Strings names its elements in order
// ("names[i]" in errors for another kind of element).
std::vector<std::string> read_column_names(const Value& v, const ArgumentName& name);
// nil gives nothing: the member's "every column".
std::optional<std::vector<std::string>> read_column_names_or_all(const Value& v,
                                                                 const ArgumentName& name);

// ---- shapes of new values ------------------------------------------------------------------

// The shape of a value to be made: read_dimensions without negatives, whose element count must
// stay within `max_elements`, else "tensor.zeros: shape must hold at most 100000000 elements
// (got [100000, 100000])".
std::vector<int64_t> read_new_shape(const Value& v, const ArgumentName& name,
                                    uint64_t max_elements);

// A new shape for the same elements: sizes and at most one -1, the size left to infer. Another
// negative: "reshape: shape[0] must be a size or -1 (got -2)".
std::vector<int64_t> read_reshape(const Value& v, const ArgumentName& name);

}  // namespace quorvel
