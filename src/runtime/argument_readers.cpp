// The argument readers of the native bindings; see the header.
#include "runtime/argument_readers.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "runtime/numeric.h"

namespace quorvel {

RuntimeError refusal_at(std::string message, const SourceSpan& span) {
    RuntimeError error(std::move(message), span);
    error.code = kRefusedCallCode;
    return error;
}

// The kind of `failure` is tested at run time, so a refusal caught as a plain std::exception still
// goes through refusal_at and gets kRefusedCallCode. Any other exception becomes a RuntimeError
// without that code. `prefix` stands before the message in both cases.
RuntimeError failure_at(const std::exception& failure, const SourceSpan& span,
                        std::string_view prefix) {
    std::string message = std::string(prefix) + failure.what();
    if (dynamic_cast<const ArgumentRefusal*>(&failure)) return refusal_at(std::move(message), span);
    return RuntimeError(std::move(message), span);
}

// Never returns. It throws the same kind it was given: a refusal rethrown as a bare
// std::invalid_argument would no longer be recognised by failure_at and would lose its code.
void rethrow_as(const std::invalid_argument& failure, std::string message) {
    if (dynamic_cast<const ArgumentRefusal*>(&failure)) throw ArgumentRefusal(message);
    throw std::invalid_argument(message);
}

// Gives nothing when `v` is neither Int nor Float, so that the caller can word that refusal
// itself. A number that does not fit is refused here by a throw.
std::optional<int64_t> count_argument(const Value& v, std::string_view what, Negatives negatives) {
    std::optional<int64_t> count;
    if (v.kind == Value::Kind::Int) {
        count = v.int_value;
    } else if (v.kind == Value::Kind::Float) {
        const double d = v.float_value;
        // Infinity equals its own truncation, so the finite test is needed beside the whole-number
        // one.
        if (!std::isfinite(d) || std::trunc(d) != d) {
            throw ArgumentRefusal(std::string(what) + " must be a whole number (got " +
                                  v.to_string() + ")");
        }
        // A whole Float beyond the Int range would otherwise be read as its nearest end.
        if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
            throw ArgumentRefusal(
                std::string(what) + " must be at " +
                (d > 0 ? "most 9223372036854775807" : "least -9223372036854775808") + " (got " +
                v.to_string() + ")");
        }
        // The upper bound is 2^63 with `>=` because a double cannot hold 2^63 - 1. The lower
        // bound, -2^63, is itself an Int and passes. Without both tests this cast would be
        // undefined for values out of range.
        count = static_cast<int64_t>(d);
    } else {
        return std::nullopt;
    }
    // Tested after the conversion, so one check serves both kinds: -2.0 is refused as -2 is, while
    // -0.0 has become 0 and passes.
    if (negatives == Negatives::Refused && *count < 0) {
        throw ArgumentRefusal(std::string(what) + " must not be negative (got " + v.to_string() +
                              ")");
    }
    return count;
}

std::string ArgumentName::text() const {
    if (member.empty()) return std::string(argument);
    return std::string(member) + ": " + std::string(argument);
}

// The member is left out, since text() puts it in front when the result is used as the argument of
// a new ArgumentName. For argument "shape" and index 2 this gives "shape[2]".
std::string ArgumentName::element(size_t i) const {
    return std::string(argument) + "[" + std::to_string(i) + "]";
}

// Text and booleans carry their type, so that the String "5" is not mistaken in a message for the
// number 5. Kinds without a case of their own show the type alone, not their contents.
std::string shown_argument(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Int:
        case Value::Kind::Float:
            return v.to_string();
        case Value::Kind::String:
        case Value::Kind::Bool:
            return v.type_name() + " " + v.inspect();
        case Value::Kind::Nil:
            return "nil";
        default:
            return v.type_name();
    }
}

// Never returns, and callers rely on that: whole_number reads its optional right after this call.
void refuse_argument(const Value& v, const ArgumentName& name, std::string_view takes) {
    throw ArgumentRefusal(name.text() + " must be " + std::string(takes) + " (got " +
                          shown_argument(v) + ")");
}

void refuse_missing_argument(const ArgumentName& name) {
    throw ArgumentRefusal(name.text() + " is missing");
}

// Only a position past the end counts as missing; a nil passed there is handed back like any other
// value. The reference points into `args`.
const Value& required_argument(const std::vector<Value>& args, size_t i, const ArgumentName& name) {
    if (i >= args.size()) refuse_missing_argument(name);
    return args[i];
}

namespace {

// Two refusals meet here: count_argument throws for a fraction, a value out of range or a refused
// negative, and `takes` words the message for a value that is no number.
int64_t whole_number(const Value& v, const ArgumentName& name, Negatives negatives,
                     std::string_view takes) {
    const std::optional<int64_t> n = count_argument(v, name.text(), negatives);
    if (!n) refuse_argument(v, name, takes);
    return *n;
}

}  // namespace

// `limit` itself is accepted: with a limit of 10, 10 passes and 11 is refused.
int64_t read_count(const Value& v, const ArgumentName& name, int64_t limit) {
    const int64_t n = whole_number(v, name, Negatives::Refused, "a count");
    if (n > limit) {
        throw ArgumentRefusal(name.text() + " must be at most " + std::to_string(limit) + " (got " +
                              v.to_string() + ")");
    }
    return n;
}

// Only nil selects the fallback, which is returned without being held to `limit`. A given 0 stays
// 0.
int64_t read_count_or(const Value& v, const ArgumentName& name, int64_t fallback, int64_t limit) {
    return v.kind == Value::Kind::Nil ? fallback : read_count(v, name, limit);
}

int64_t read_integer(const Value& v, const ArgumentName& name) {
    return whole_number(v, name, Negatives::Allowed, "a whole number");
}

int64_t read_integer_or(const Value& v, const ArgumentName& name, int64_t fallback) {
    return v.kind == Value::Kind::Nil ? fallback : read_integer(v, name);
}

// An empty list gives an empty result. A refused entry is named by its position, counted from 0.
std::vector<int64_t> read_dimension_list(const Value& v, const ArgumentName& name,
                                         Negatives negatives) {
    if (v.kind != Value::Kind::Array || !v.array_value())
        refuse_argument(v, name, "a list of sizes");
    const ValueArray& items = *v.array_value();
    std::vector<int64_t> out;
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string element = name.element(i);
        out.push_back(whole_number(items[i], {name.member, element}, negatives, "a size"));
    }
    return out;
}

std::vector<int64_t> read_dimensions(const Value& v, const ArgumentName& name,
                                     Negatives negatives) {
    if (v.kind == Value::Kind::Array) return read_dimension_list(v, name, negatives);
    // Checked before whole_number so that the message names both accepted forms. A lone 4 or 4.0
    // then gives the list {4}.
    if (!v.is_number()) refuse_argument(v, name, "a list of sizes or a size");
    return {whole_number(v, name, negatives, "a size")};
}

// For size 3 the indexes 0 to 2 pass. Negative ones are refused, not counted from the end, and an
// axis of size 0 takes none.
int64_t read_element_index(const Value& v, const ArgumentName& name, size_t axis, int64_t size) {
    const int64_t index = whole_number(v, name, Negatives::Refused, "an index");
    if (index >= size) {
        throw ArgumentRefusal(name.text() + " is " + std::to_string(index) + ", outside axis " +
                              std::to_string(axis) + " of size " + std::to_string(size));
    }
    return index;
}

double read_number(const Value& v, const ArgumentName& name) {
    if (!v.is_number()) refuse_argument(v, name, "a number");
    return v.as_double();
}

double read_number_or(const Value& v, const ArgumentName& name, double fallback) {
    return v.kind == Value::Kind::Nil ? fallback : read_number(v, name);
}

// Nothing is converted by truthiness: 0, 1 and nil are refused.
bool read_flag(const Value& v, const ArgumentName& name) {
    if (v.kind != Value::Kind::Bool) refuse_argument(v, name, "true or false");
    return v.bool_value;
}

bool read_flag_or(const Value& v, const ArgumentName& name, bool fallback) {
    return v.kind == Value::Kind::Nil ? fallback : read_flag(v, name);
}

const std::string& read_text(const Value& v, const ArgumentName& name) {
    if (v.kind != Value::Kind::String) refuse_argument(v, name, "a String");
    return v.string_value();
}

// Returns a string of its own, unlike read_text, because the fallback is only a view with no
// string to refer to.
std::string read_text_or(const Value& v, const ArgumentName& name, std::string_view fallback) {
    return v.kind == Value::Kind::Nil ? std::string(fallback) : read_text(v, name);
}

// A single name becomes a list of one. Empty lists and repeated names pass as given.
std::vector<std::string> read_column_names(const Value& v, const ArgumentName& name) {
    if (v.kind == Value::Kind::String) return {v.string_value()};
    if (v.kind != Value::Kind::Array || !v.array_value())
        refuse_argument(v, name, "a column name or a list of them");
    const ValueArray& items = *v.array_value();
    std::vector<std::string> out;
    out.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind != Value::Kind::String) {
            const std::string element = name.element(i);
            refuse_argument(items[i], {name.member, element}, "a column name");
        }
        out.push_back(items[i].string_value());
    }
    return out;
}

std::optional<std::vector<std::string>> read_column_names_or_all(const Value& v,
                                                                 const ArgumentName& name) {
    // Nil stays distinct from an empty list, which comes back as a present but empty vector.
    if (v.kind == Value::Kind::Nil) return std::nullopt;
    return read_column_names(v, name);
}

// ---- shapes of new values ------------------------------------------------------------------

std::vector<int64_t> read_new_shape(const Value& v, const ArgumentName& name,
                                    uint64_t max_elements) {
    const std::vector<int64_t> shape = read_dimensions(v, name, Negatives::Refused);
    uint64_t elements = 1;
    for (int64_t size : shape) {
        const auto extent = static_cast<uint64_t>(size);
        // One zero size makes the whole shape empty, so it is accepted even when the sizes before
        // it already passed the limit: with a limit of 100, [20, 10, 0] passes.
        if (extent == 0) return shape;
        // Dividing the limit avoids a product that could wrap around. With a limit of 100, [20, 5]
        // compares 20 with 20 and multiplies to 100, while [20, 6] compares 20 with 16 and becomes
        // 101. That mark then stays, being above 100 divided by any further size.
        if (elements > max_elements / extent)
            elements = max_elements + 1;
        else
            elements *= extent;
    }
    if (elements > max_elements) {
        throw ArgumentRefusal(name.text() + " must hold at most " + std::to_string(max_elements) +
                              " elements (got " + v.to_string() + ")");
    }
    return shape;
}

// Lets -1 through unresolved and refuses anything lower. How many entries are -1 is not looked at
// here.
std::vector<int64_t> read_reshape(const Value& v, const ArgumentName& name) {
    const std::vector<int64_t> shape = read_dimensions(v, name, Negatives::Allowed);
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] >= -1) continue;
        // A size given alone has no position, so the message says "shape" for it but "shape[1]"
        // for the second entry of a list, and shows the value as the script passed it.
        const bool listed = v.kind == Value::Kind::Array;
        const std::string element = listed ? name.element(i) : std::string(name.argument);
        const Value& given = listed ? (*v.array_value())[i] : v;
        throw ArgumentRefusal(ArgumentName{name.member, element}.text() +
                              " must be a size or -1 (got " + given.to_string() + ")");
    }
    return shape;
}

}  // namespace quorvel
