// The check of a native member's arguments against its signature; see the header. Order: the
// counts, one position, the whole call, the checked call and function value, an alias's.
#include "runtime/native_signature.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "frontend/builtins.h"
#include "runtime/argument_readers.h"

namespace quorvel {

NativeSignature::NativeSignature(std::string member_name, std::vector<ArgumentRule> positions,
                                 bool repeated)
    : member(std::move(member_name)), params(std::move(positions)), rest(repeated) {
    constexpr KindSet kNumbers = kTakesInt | kTakesFloat;
    plain.reserve(params.size());
    for (const ArgumentRule& p : params) {
        const bool weighs_numbers =
            p.rule != NumberRule::Any || p.low > -INFINITY || p.high < INFINITY;
        plain.push_back(weighs_numbers ? static_cast<KindSet>(p.kinds & ~kNumbers) : p.kinds);
    }
    least = required();
}

size_t NativeSignature::required() const {
    size_t n = params.size();
    if (rest && n > 0) --n;
    while (n > 0 && params[n - 1].optional) --n;
    return n;
}

int NativeSignature::arity() const {
    return required() == params.size() && !rest ? static_cast<int>(params.size()) : -1;
}

namespace {

// One past the largest Int: a whole number without a bound of its own still fits an Int.
constexpr double kIntCeiling = 0x1p63;

// A bound as the refusal writes it: a whole bound without a fraction.
std::string shown_bound(double bound) {
    if (bound == kIntCeiling) return std::to_string(INT64_MAX);
    if (bound == -kIntCeiling) return std::to_string(INT64_MIN);
    if (std::trunc(bound) == bound && std::fabs(bound) < 0x1p63)
        return std::to_string(static_cast<int64_t>(bound));
    return Value::make_float(bound).to_string();
}

[[noreturn]] void refuse_bound(const Value& v, const ArgumentName& name, const char* how,
                               const std::string& bound) {
    throw ArgumentRefusal(name.text() + " must be " + how + " " + bound + " (got " +
                          shown_argument(v) + ")");
}

void check_number(const Value& v, const ArgumentRule& p, const ArgumentName& name) {
    const double d = v.as_double();
    if (v.kind == Value::Kind::Float) {
        if (p.rule == NumberRule::Finite && !std::isfinite(d)) refuse_argument(v, name, p.takes);
        if (p.rule == NumberRule::Whole) {
            if (!std::isfinite(d) || std::trunc(d) != d) refuse_argument(v, name, p.takes);
            if (d >= kIntCeiling && p.high >= kIntCeiling)
                refuse_bound(v, name, "at most", std::to_string(INT64_MAX));
            if (d < -kIntCeiling && p.low < -kIntCeiling)
                refuse_bound(v, name, "at least", std::to_string(INT64_MIN));
        }
    }
    if (d < p.low) {
        if (p.low == 0) {
            throw ArgumentRefusal(name.text() + " must not be negative (got " + shown_argument(v) +
                                  ")");
        }
        refuse_bound(v, name, "at least", shown_bound(p.low));
    }
    if (d > p.high) refuse_bound(v, name, "at most", shown_bound(p.high));
}

void check_one(const Value& v, const ArgumentRule& p, const ArgumentName& name) {
    if ((p.kinds & kind_bit(v.kind)) == 0) {
        if (p.optional && p.nil_is_absent && v.kind == Value::Kind::Nil) return;
        refuse_argument(v, name, p.takes);
    }
    if (v.is_number() && (p.rule != NumberRule::Any || p.low > -INFINITY || p.high < INFINITY))
        check_number(v, p, name);
}

}  // namespace

void check_arguments_fully(const NativeSignature& signature, const std::vector<Value>& args,
                           const SourceSpan& span) {
    const std::vector<ArgumentRule>& params = signature.params;
    const size_t least = signature.required();
    if (args.size() < least || (!signature.rest && args.size() > params.size())) {
        const int most = signature.rest ? kAnyArgumentCount : static_cast<int>(params.size());
        const std::string_view missing =
            args.size() < least ? params[args.size()].name : std::string_view();
        throw refusal_at(count_refusal(signature.member, static_cast<int>(least), most,
                                       static_cast<int>(args.size()), missing),
                         span);
    }
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            if (i + 1 >= params.size() && signature.rest) {
                const ArgumentRule& p = params.back();
                const std::string element = ArgumentName{"", p.name}.element(i + 1 - params.size());
                check_one(args[i], p, {signature.member, element});
            } else {
                check_one(args[i], params[i], {signature.member, params[i].name});
            }
        }
    } catch (const std::invalid_argument& refusal) {
        throw failure_at(refusal, span);
    }
}

Value NativeFunctionObject::call(const std::vector<Value>& args, const SourceSpan& span) const {
    return checked_call(*this, args, span);
}

Value make_checked_native(std::string name, std::string member, ArgumentList params,
                          NativeFn body) {
    auto signature = std::make_shared<NativeSignature>(
        NativeSignature{std::move(member), std::move(params.params), params.rest});
    // The signature counts the arguments, in the one form of its refusals: the engines' own
    // count of a fixed arity, in a form of their own, is left with nothing to refuse.
    constexpr int kCountedBySignature = -1;
    return Value::make_native_fn(std::make_shared<NativeFunctionObject>(NativeFunctionObject{
        std::move(name), kCountedBySignature, std::move(body), std::move(signature)}));
}

namespace {

// `message` naming `to` where it opens with the member `from` and a refusal's text after it
// ("tensor.create: shape must ...", "tensor.create takes ..."); nothing for any other message.
std::optional<std::string> renamed_refusal(std::string_view message, std::string_view from,
                                           std::string_view to) {
    if (!message.starts_with(from)) return std::nullopt;
    const std::string_view rest = message.substr(from.size());
    if (!rest.starts_with(": ") && !rest.starts_with(" takes ")) return std::nullopt;
    return std::string(to) + std::string(rest);
}

}  // namespace

Value make_alias_native(const Value& target, std::string_view key) {
    if (target.kind != Value::Kind::NativeFunction || !target.native_function_value())
        return target;
    const NativeFunctionObject& fn = *target.native_function_value();
    if (!fn.signature) return target;
    const NativeSignature& signature = *fn.signature;
    const size_t dot = signature.member.rfind('.');
    std::string member =
        (dot == std::string::npos ? "" : signature.member.substr(0, dot + 1)) + std::string(key);
    ArgumentList params;
    params.params = signature.params;
    params.rest = signature.rest;
    // The body names its member as it was written for the target: its refusals are renamed on
    // the way out, and every other failure passes as it is.
    NativeFn body = [body = fn.body, from = signature.member, to = member](
                        const std::vector<Value>& args, const SourceSpan& span) -> Value {
        try {
            return body(args, span);
        } catch (const RuntimeError& e) {
            const bool refused = e.code && std::strcmp(e.code, kRefusedCallCode) == 0;
            const std::optional<std::string> message =
                refused ? renamed_refusal(e.message, from, to) : std::nullopt;
            if (!message) throw;
            RuntimeError error(e.kind, *message, e.span, e.hint);
            error.code = e.code;
            error.recorded = e.recorded;
            throw error;
        } catch (const ArgumentRefusal& e) {
            const std::optional<std::string> message = renamed_refusal(e.what(), from, to);
            if (!message) throw;
            throw ArgumentRefusal(*message);
        }
    };
    Value alias =
        make_checked_native(fn.name, std::move(member), std::move(params), std::move(body));
    alias.native_function_value()->alias_of =
        fn.alias_of ? fn.alias_of : target.native_function_value();
    return alias;
}

}  // namespace quorvel
