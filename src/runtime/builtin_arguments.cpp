// The table of what the global built-ins' arguments take, and the conversions the engines
// share; see the header.
#include "runtime/builtin_arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "frontend/builtins.h"
#include "runtime/argument_readers.h"
#include "runtime/numeric.h"

namespace quorvel {

namespace {

// A row's kinds as the runtime's: decided once, at registration.
KindSet runtime_kinds(ArgumentKinds kinds) {
    using namespace argument_kind;
    const std::pair<ArgumentKinds, KindSet> pairs[] = {
        {kNil, kTakesNil},       {kBool, kTakesBool},         {kInt, kTakesInt},
        {kFloat, kTakesFloat},   {kString, kTakesString},     {kArray, kTakesArray},
        {kObject, kTakesObject}, {kCallable, kTakesCallable},
    };
    // Answered before the walk, which can give no kind beyond those listed in `pairs`.
    if (kinds == kAnything) return kTakesAnything;
    KindSet out = 0;
    // A row may take several kinds, so the bits add up: kInt | kFloat gives kTakesInt |
    // kTakesFloat. A bit without a pair adds nothing and raises no error, so a new argument kind
    // needs its pair above.
    for (const auto& [row_kind, value_kinds] : pairs)
        if (kinds & row_kind) out |= value_kinds;
    return out;
}

// The rules go in the order of the row's arguments, as the bodies read their arguments by
// position.
ArgumentList arguments_of(const BuiltinSpec& spec) {
    ArgumentList out;
    for (const BuiltinArgument& a : spec.arguments()) {
        ArgumentRule rule{a.name, runtime_kinds(a.kinds), a.says};
        // A left-out argument of a built-in is not nil: pop(a, nil) is refused, not pop(a).
        if (a.presence == Presence::Optional) rule = rule.or_absent();
        out.params.push_back(rule);
    }
    out.rest = spec.repeats();
    return out;
}

// The rows' argument lists, made once, in the order of the table.
const std::map<std::string_view, ArgumentList>& table() {
    // Built on the first call and unchanged after it, so the references that builtin_arguments
    // hands out stay good until the program ends. The keys are views of the rows' names, not
    // copies. Of two rows with one name, emplace keeps the first.
    static const std::map<std::string_view, ArgumentList> rows = [] {
        std::map<std::string_view, ArgumentList> made;
        for (const BuiltinSpec& spec : kBuiltins) made.emplace(spec.name, arguments_of(spec));
        return made;
    }();
    return rows;
}

// One past the largest Int.
constexpr double kIntCeiling = 0x1p63;

// Leaves only by throwing. The refusal is caught by reference, so failure_at still sees an
// ArgumentRefusal and gives it the refused call's code. The member named is fixed as int, so
// another conversion cannot borrow this.
[[noreturn]] void refuse(const Value& v, std::string_view takes, const SourceSpan& span) {
    try {
        refuse_argument(v, {"int", "value"}, takes);
    } catch (const std::invalid_argument& refusal) {
        throw failure_at(refusal, span);
    }
}

}  // namespace

const ArgumentList& builtin_arguments(std::string_view name) {
    return table().at(name);
}

Value make_builtin(std::string_view name, NativeFn body) {
    return make_checked_native(std::string(name), std::string(name), builtin_arguments(name),
                               std::move(body));
}

void define_builtins(std::vector<BuiltinBody> bodies,
                     const std::function<void(const std::string& name, Value function)>& define) {
    // Every name is checked before the first define, so an unknown one leaves nothing half
    // registered.
    for (const BuiltinBody& body : bodies)
        if (!find_builtin(body.name))
            throw std::logic_error("a body for '" + std::string(body.name) +
                                   "', which the built-in table has no row for");
    // The outer walk over the rows sets the order of the define calls, whatever the order of
    // `bodies`. A row without a body, or with an empty one, is passed over silently.
    for (const BuiltinSpec& row : kBuiltins)
        for (BuiltinBody& body : bodies)
            if (body.name == row.name && body.body)
                define(std::string(row.name), make_builtin(row.name, std::move(body.body)));
}

Value int_conversion(const Value& v, const SourceSpan& span) {
    switch (v.kind) {
        case Value::Kind::Int:
            return v;
        case Value::Kind::Float: {
            const double d = v.float_value;
            // This must come before the range test: NaN compares false with both bounds and would
            // reach the cast, whose result is then undefined.
            if (!std::isfinite(d)) refuse(v, "a finite number", span);
            // The bounds differ because 2^63 is one past the largest Int while -2^63 is itself an
            // Int: 9223372036854775808.0 is refused, -9223372036854775808.0 converts.
            if (d >= kIntCeiling || d < -kIntCeiling) {
                const std::string bound =
                    d > 0 ? "at most 9223372036854775807" : "at least -9223372036854775808";
                throw refusal_at("int: value must be " + bound + " (got " + shown_argument(v) + ")",
                                 span);
            }
            return Value::make_int(static_cast<int64_t>(d));
        }
        case Value::Kind::Bool:
            return Value::make_int(v.bool_value ? 1 : 0);
        case Value::Kind::String: {
            const char* text = v.string_value().c_str();
            char* end = nullptr;
            // strtoll sets errno on failure but does not clear it on success, so an ERANGE left by
            // earlier code would refuse a good number.
            errno = 0;
            const long long parsed = std::strtoll(text, &end, 10);
            // `end == text` means that no digits were read, as for "" or "abc". Text after the
            // digits is ignored: "12abc" gives 12 and "3.9" gives 3.
            if (end == text || errno == ERANGE)
                throw RuntimeError("cannot convert string '" + v.string_value() + "' to Int", span);
            return Value::make_int(parsed);
        }
        default:
            throw RuntimeError("cannot convert " + v.type_name() + " to Int", span);
    }
}

Value joined_elements(const ValueArray& elements, std::string_view separator,
                      const SourceSpan& span) {
    // The Strings' bytes and the separators between, made room for at once: the text is then
    // copied once, and takes no more memory than it needs.
    size_t bytes = elements.empty() ? 0 : separator.size() * (elements.size() - 1);
    for (const Value& element : elements) bytes += element.string_value().size();
    std::string out;
    // Past the limit nothing is reserved, so an oversized join ends in the RuntimeError below and
    // not in a huge allocation.
    if (bytes <= kMaxStringBytes) out.reserve(bytes);
    // A flag and not a test for empty `out`, since the first element may be an empty text: "" and
    // "a" joined by "," give ",a".
    bool first = true;
    for (const Value& element : elements) {
        if (!first) out += separator;
        element.append_text_to(out);
        // Checked after each element, so the text overshoots the limit by at most one separator
        // and one element.
        if (out.size() > kMaxStringBytes) throw RuntimeError(kStringTooLarge, span, kHeapHint);
        first = false;
    }
    return Value::make_string(std::move(out));
}

Value float_conversion(const Value& v, const SourceSpan& span) {
    switch (v.kind) {
        case Value::Kind::Float:
            return v;
        case Value::Kind::Int:
            // Beyond 2^53 not every Int has its own double, so the value may be rounded:
            // 9007199254740993 becomes 9007199254740992.0.
            return Value::make_float(static_cast<double>(v.int_value));
        case Value::Kind::Bool:
            return Value::make_float(v.bool_value ? 1.0 : 0.0);
        case Value::Kind::String: {
            const char* text = v.string_value().c_str();
            char* end = nullptr;
            errno = 0;
            const double parsed = std::strtod(text, &end);
            // Follows the same pattern as int_conversion, but strtod also reads fractions,
            // exponents, "inf" and "nan": "2.5kg" gives 2.5, "nan" gives a NaN Float, and "1e400"
            // is refused through ERANGE.
            if (end == text || errno == ERANGE)
                throw RuntimeError("cannot convert string '" + v.string_value() + "' to Float",
                                   span);
            return Value::make_float(parsed);
        }
        default:
            throw RuntimeError("cannot convert " + v.type_name() + " to Float", span);
    }
}

}  // namespace quorvel
