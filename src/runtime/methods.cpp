// Interpreter: indexing, member access and the methods of Arrays, Strings and
// Objects. Ordered: the method bodies by receiver kind, the method table (each
// row with what its arguments take), indexing and the comparison of Strings
// read in place, the stores of values read in place, then the direct method
// call that skips building a function value; both calls check the arguments
// alike.
#include <algorithm>

#include "runtime/interpreter.h"
#include "runtime/native_signature.h"
#include "runtime/numeric.h"
#include "runtime/string_ops.h"

namespace quorvel {

using Args = std::vector<Value>;
using Kind = Value::Kind;

// One method: the name it is looked up by, the name its function value shows, its body, which
// gets the receiver it was looked up on, and what its arguments take, checked before the body
// runs. The signature, made once from the row, names the member by its receiver's kind
// ("Array.insert") and counts the arguments.
struct Interpreter::MethodSpec {
    using Body = Value (*)(Interpreter& in, const Value& receiver, const Args& args,
                           const SourceSpan& span);
    const char* name;
    const char* shown_name;
    Body body;
    std::shared_ptr<const NativeSignature> signature;
};

namespace {

Value int_value(size_t n) { return Value::make_int(static_cast<int64_t>(n)); }

// --- Array methods ---------------------------------------------------------------------------

Value array_len(Interpreter&, const Value& self, const Args&, const SourceSpan&) {
    return int_value(self.array_size());
}

Value array_append(Interpreter&, const Value& self, const Args& args, const SourceSpan& span) {
    if (self.array_value()->size() >= kMaxArrayElements)
        throw RuntimeError("array size exceeds maximum allowed limit (10,000,000 items)", span,
                           kHeapHint);
    self.array_value()->push_back(args[0]);
    return Value();
}

Value array_insert(Interpreter&, const Value& self, const Args& args, const SourceSpan&) {
    auto& elements = *self.array_value();
    int64_t position = std::clamp<int64_t>(args[0].int_value, 0,
                                           static_cast<int64_t>(elements.size()));
    elements.insert(elements.begin() + position, args[1]);
    return Value();
}

Value array_remove(Interpreter&, const Value& self, const Args& args, const SourceSpan& span) {
    auto& elements = *self.array_value();
    int64_t position = args[0].int_value;
    if (position < 0 || position >= static_cast<int64_t>(elements.size()))
        throw RuntimeError("remove index out of bounds", span);
    Value removed = std::move(elements[static_cast<size_t>(position)]);
    elements.erase(elements.begin() + position);
    return removed;
}

Value array_slice(Interpreter&, const Value& self, const Args& args, const SourceSpan&) {
    const auto& elements = *self.array_value();
    int64_t size = static_cast<int64_t>(elements.size());
    int64_t from = std::max<int64_t>(args[0].int_value, 0);
    int64_t to = std::min<int64_t>(args[1].int_value, size);
    if (from >= to) return Value::make_array({});
    return Value::make_array(std::vector<Value>(elements.begin() + from, elements.begin() + to));
}

// The callback methods walk the elements present at the start, re-checking the
// length on every step: the callback may change the receiver, and the walk must
// stay within its elements and end.
Value array_map(Interpreter& in, const Value& self, const Args& args, const SourceSpan& span) {
    const auto& elements = *self.array_value();
    std::vector<Value> out;
    out.reserve(elements.size());
    Args call_args(1);
    for (size_t i = 0, n = elements.size(); i < n && i < elements.size(); ++i) {
        call_args[0] = elements[i];
        out.push_back(in.call_function(args[0], call_args, span));
    }
    return Value::make_array(std::move(out));
}

Value array_filter(Interpreter& in, const Value& self, const Args& args, const SourceSpan& span) {
    const auto& elements = *self.array_value();
    std::vector<Value> out;
    Args call_args(1);
    for (size_t i = 0, n = elements.size(); i < n && i < elements.size(); ++i) {
        call_args[0] = elements[i];
        Value keep = in.call_function(args[0], call_args, span);
        if (keep.kind == Kind::Bool && keep.bool_value) out.push_back(std::move(call_args[0]));
    }
    return Value::make_array(std::move(out));
}

Value array_reduce(Interpreter& in, const Value& self, const Args& args, const SourceSpan& span) {
    const auto& elements = *self.array_value();
    Value accumulator = args[0];
    Args call_args(2);
    for (size_t i = 0, n = elements.size(); i < n && i < elements.size(); ++i) {
        call_args[0] = std::move(accumulator);
        call_args[1] = elements[i];
        accumulator = in.call_function(args[1], call_args, span);
    }
    return accumulator;
}

// --- String methods --------------------------------------------------------------------------

Value string_len(Interpreter&, const Value& self, const Args&, const SourceSpan&) {
    return int_value(self.string_value().size());
}

Value string_to_upper(Interpreter&, const Value& self, const Args&, const SourceSpan&) {
    return Value::make_string(ascii_upper(self.string_value()));
}

Value string_to_lower(Interpreter&, const Value& self, const Args&, const SourceSpan&) {
    return Value::make_string(ascii_lower(self.string_value()));
}

Value string_trim(Interpreter&, const Value& self, const Args&, const SourceSpan&) {
    return Value::make_string(std::string(trim_text(self.string_value(), true, true)));
}

// The table's rows let only Strings through as arguments.
Value string_split(Interpreter&, const Value& self, const Args& args, const SourceSpan&) {
    return split_text(self.string_value(), args[0].string_value());
}

Value string_contains(Interpreter&, const Value& self, const Args& args, const SourceSpan&) {
    return Value::make_bool(text_contains(self.string_value(), args[0].string_value()));
}

Value string_starts_with(Interpreter&, const Value& self, const Args& args, const SourceSpan&) {
    return Value::make_bool(self.string_value().starts_with(args[0].string_value()));
}

Value string_ends_with(Interpreter&, const Value& self, const Args& args, const SourceSpan&) {
    return Value::make_bool(self.string_value().ends_with(args[0].string_value()));
}

// --- Object methods --------------------------------------------------------------------------

Value object_has(Interpreter&, const Value& self, const Args& args, const SourceSpan&) {
    return Value::make_bool(self.object_value()->count(args[0].string_value()) > 0);
}

Value object_keys(Interpreter&, const Value& self, const Args&, const SourceSpan&) {
    std::vector<Value> keys;
    keys.reserve(self.object_value()->size());
    for (const auto& entry : *self.object_value()) keys.push_back(Value::make_string(entry.first));
    return Value::make_array(std::move(keys));
}

Value object_values(Interpreter&, const Value& self, const Args&, const SourceSpan&) {
    std::vector<Value> values;
    values.reserve(self.object_value()->size());
    for (const auto& entry : *self.object_value()) values.push_back(entry.second);
    return Value::make_array(std::move(values));
}

Value object_len(Interpreter&, const Value& self, const Args&, const SourceSpan&) {
    return int_value(self.object_value()->size());
}

Value object_remove(Interpreter&, const Value& self, const Args& args, const SourceSpan&) {
    auto found = self.object_value()->find(args[0].string_value());
    if (found == self.object_value()->end()) return Value();
    Value removed = std::move(found->second);
    self.object_value()->erase(found);
    return removed;
}

using Spec = Interpreter::MethodSpec;

using namespace takes;

constexpr ArgumentRule whole_int(std::string_view name) {
    return kinds_of(name, kTakesInt, "an Int");
}

// A row of a method table as written: what the arguments take, in order.
struct MethodRow {
    const char* name;
    const char* shown_name;
    Spec::Body body;
    ArgumentList params;
};

const MethodRow kArrayMethods[] = {
    {"len", "len", array_len, {}},
    {"append", "append", array_append, {any_value("value")}},
    {"push", "append", array_append, {any_value("value")}},
    {"insert", "insert", array_insert, {whole_int("index"), any_value("value")}},
    {"remove", "remove", array_remove, {whole_int("index")}},
    {"slice", "slice", array_slice, {whole_int("start"), whole_int("end")}},
    {"map", "map", array_map, {function("callback")}},
    {"filter", "filter", array_filter, {function("callback")}},
    {"reduce", "reduce", array_reduce, {any_value("initial"), function("callback")}},
};

const MethodRow kStringMethods[] = {
    {"len", "len", string_len, {}},
    {"size", "size", string_len, {}},
    {"length", "length", string_len, {}},
    {"to_upper", "to_upper", string_to_upper, {}},
    {"to_lower", "to_lower", string_to_lower, {}},
    {"trim", "trim", string_trim, {}},
    {"split", "split", string_split, {text("separator")}},
    {"contains", "contains", string_contains, {text("needle")}},
    {"starts_with", "starts_with", string_starts_with, {text("prefix")}},
    {"ends_with", "ends_with", string_ends_with, {text("suffix")}},
};

const MethodRow kObjectMethods[] = {
    {"has", "has", object_has, {text("key")}},
    {"keys", "keys", object_keys, {}},
    {"values", "values", object_values, {}},
    {"len", "len", object_len, {}},
    {"remove", "remove", object_remove, {text("key")}},
};

// The methods of a receiver kind, made once from its rows: each signature is named
// "<Kind>.<name>".
template <size_t N>
std::vector<Spec> method_table(std::string_view kind, const MethodRow (&rows)[N]) {
    std::vector<Spec> out;
    out.reserve(N);
    for (const MethodRow& row : rows) {
        const std::string member = std::string(kind) + "." + row.name;
        out.push_back(
            {row.name, row.shown_name, row.body,
             std::make_shared<const NativeSignature>(member, row.params.params, row.params.rest)});
    }
    return out;
}

const std::vector<Spec>* methods_of(Kind kind) {
    static const std::vector<Spec> array = method_table("Array", kArrayMethods);
    static const std::vector<Spec> string = method_table("String", kStringMethods);
    static const std::vector<Spec> object = method_table("Object", kObjectMethods);
    switch (kind) {
        case Kind::Array:
            return &array;
        case Kind::String:
            return &string;
        case Kind::Object:
            return &object;
        default:
            return nullptr;
    }
}

// An Array or Object value left without its container (moved from) gets an
// empty one, so that methods bound to it have something to work on.
void give_storage(Value& v) {
    if (v.kind == Kind::Array && !v.array_value())
        v = Value::make_array({});
    else if (v.kind == Kind::Object && !v.object_value())
        v = Value::make_object({});
}

// A position counted from the end when negative; -1 when outside 0..size-1.
int64_t position_of(int64_t index, size_t size) {
    int64_t n = static_cast<int64_t>(size);
    int64_t position = index < 0 ? index + n : index;
    return position < 0 || position >= n ? -1 : position;
}

}  // namespace

const Interpreter::MethodSpec* Interpreter::find_method(Value::Kind kind, const std::string& name) {
    const std::vector<Spec>* table = methods_of(kind);
    if (!table) return nullptr;
    for (const Spec& spec : *table)
        if (name == spec.name) return &spec;
    return nullptr;
}

std::vector<std::string_view> Interpreter::method_names(Value::Kind kind) {
    std::vector<std::string_view> names;
    if (const std::vector<Spec>* table = methods_of(kind))
        for (const Spec& spec : *table) names.push_back(spec.name);
    return names;
}

Value Interpreter::method_value(const MethodSpec& method, const Value& receiver) {
    const MethodSpec* spec = &method;
    // The signature goes with the function value, whose every call checks it, counts included.
    constexpr int kCountedBySignature = -1;
    NativeFn fn = [this, spec, receiver](const Args& args, const SourceSpan& span) {
        return spec->body(*this, receiver, args, span);
    };
    return Value::make_native_fn(std::make_shared<NativeFunctionObject>(NativeFunctionObject{
        spec->shown_name, kCountedBySignature, std::move(fn), spec->signature}));
}

// An Object's key holding a function is called in place of the method of its name (a
// module's members, a record's callbacks); any other key leaves the call to the method, so
// that counting the word "has" does not take c.has away. The index form reads keys alone.
const Interpreter::MethodSpec* Interpreter::called_method(const Value& receiver, const Value* field,
                                                          const std::string& name, bool member) {
    if (receiver.kind == Kind::Object && (!member || (field && field->is_callable())))
        return nullptr;
    return find_method(receiver.kind, name);
}

// --- indexing --------------------------------------------------------------------------------

Value Interpreter::index_value(const Value& target, const Value& index, const SourceSpan& span,
                               bool member) {
    switch (target.kind) {
        case Kind::Array: {
            if (index.kind == Kind::String) {
                const MethodSpec* method = find_method(Kind::Array, index.string_value());
                if (!method)
                    runtime_error("unknown list method '" + index.string_value() + "'", span);
                return method_value(*method, target);
            }
            if (index.kind != Kind::Int)
                runtime_error("array index must be an integer, got " + index.type_name(), span);
            size_t size = target.array_size();
            int64_t position = position_of(index.int_value, size);
            if (position < 0)
                runtime_error("array index out of bounds: index " +
                                  std::to_string(index.int_value) + " on array of size " +
                                  std::to_string(size),
                              span);
            return *target.array_element(static_cast<size_t>(position));
        }
        case Kind::String: {
            if (index.kind == Kind::String) {
                if (const MethodSpec* method = find_method(Kind::String, index.string_value()))
                    return method_value(*method, target);
                // A member a String lacks is named as such; s["x"] is an index, not a member.
                if (member) missing_method_error(target, index.string_value(), span);
            }
            if (index.kind != Kind::Int)
                runtime_error("string index must be an integer, got " + index.type_name(), span);
            size_t size = target.string_value().size();
            int64_t position = position_of(index.int_value, size);
            if (position < 0)
                runtime_error("string index out of bounds: index " +
                                  std::to_string(index.int_value) + " on string of size " +
                                  std::to_string(size),
                              span);
            return Value::make_byte_string(target.string_value()[static_cast<size_t>(position)]);
        }
        case Kind::Object: {
            if (index.kind != Kind::String)
                runtime_error("object property key must be a string, got " + index.type_name(),
                              span);
            auto found = target.object_value()->find(index.string_value());
            if (found != target.object_value()->end()) return found->second;
            // Keys first: a word counter's c["keys"] is a missing key, not the method.
            if (member)
                if (const MethodSpec* method = find_method(Kind::Object, index.string_value()))
                    return method_value(*method, target);
            return Value();
        }
        default:
            runtime_error("indexing not supported on type " + target.type_name(), span);
    }
}

namespace {

bool probe_no_binding_change(const Expr& expr) {
    switch (node_kind(expr)) {
        case NodeKind::Identifier:
        case NodeKind::Literal:
            return true;
        case NodeKind::Unary:
            return changes_no_binding(*static_cast<const UnaryExpr&>(expr).operand);
        case NodeKind::Binary: {
            const auto& binary = static_cast<const BinaryExpr&>(expr);
            return changes_no_binding(*binary.left) && changes_no_binding(*binary.right);
        }
        case NodeKind::Index: {
            // A read (`r.pos`, `a[i]`) runs no script code and stores nothing.
            const auto& access = static_cast<const IndexExpr&>(expr);
            return access.index && changes_no_binding(*access.target) &&
                   changes_no_binding(*access.index);
        }
        default:
            return false;
    }
}

}  // namespace

bool find_no_binding_change(const Expr& expr) {
    expr.effect_cache = probe_no_binding_change(expr) ? 2 : 1;
    return expr.effect_cache == 2;
}

// The rows of ReadForm.
const Value* Interpreter::element_in_place(const IndexExpr& node) {
    switch (node.form) {
        case ReadForm::ElementAtName: {
            const Value& holder = peek_fixed_name(*node.target);
            const Value& at = peek_fixed_name(*node.index);
            if (at.kind == Kind::Int) [[likely]]
                return element_or_byte_at(holder, at.int_value);
            // A key held by a variable (`counts[word]`); a missing one is left to the visit.
            return at.kind == Kind::String ? entry_at(holder, at.string_value()) : nullptr;
        }
        case ReadForm::ElementAtInt:
            return element_or_byte_at(peek_fixed_name(*node.target),
                                      static_cast<const LiteralExpr&>(*node.index).int_value);
        case ReadForm::FieldOfName: {
            ValueMap* entries = peek_fixed_name(*node.target).object_value();
            const auto& key = static_cast<const LiteralExpr&>(*node.index);
            return entries ? entries->find_at(key.string_value, node.site) : nullptr;
        }
        case ReadForm::Nested:
            return element_in_place_other(node);
        case ReadForm::General:
            return nullptr;
        case ReadForm::Unknown:
            break;
    }
    return read_first(node);
}

// A field of a variable (`p.x`) where the variable holds it, without a copy of
// the object; reading a name twice is not observable. So is an element of a
// variable (`a[i]`) when the index can change no binding, and a field or
// element of such a field or element (`t.piles[i]`). Null, with nothing
// changed, for every other access, for a missing field and for an index that
// names no element: the caller then evaluates the access the ordinary way.
const Value* Interpreter::element_in_place_other(const IndexExpr& node) {
    if (!node.index) return nullptr;
    const Value* container = container_in_place(*node.target);
    if (!container) return nullptr;
    const Value& holder = *container;
    if (const std::string* key = literal_key(*node.index)) {
        ValueMap* entries = holder.kind == Kind::Object ? holder.object_value() : nullptr;
        return entries ? entries->find_at(*key, node.site) : nullptr;
    }
    if (holder.kind == Kind::Object && node_kind(*node.index) == NodeKind::Identifier) {
        // A key held by a variable (`counts[word]`); a missing one is left to the visit.
        const Value& key = lookup(static_cast<const IdentifierExpr&>(*node.index));
        return key.kind == Kind::String ? entry_at(holder, key.string_value()) : nullptr;
    }
    if (holder.kind != Kind::Array && holder.kind != Kind::String) return nullptr;
    // An Int of a name at a fixed site (`t.cols[c]`) needs none of the tests below.
    if (const Value* index = peek_name_in_place(*node.index); index && index->kind == Kind::Int)
        return element_or_byte_at(holder, index->int_value);
    int64_t at;
    // Arithmetic (`a[i + 1]`, `a[len(a) - 1]`) is worked out where its operands are, running
    // nothing that could let go of the holder; one over another call (`a[f(x) % 7]`) is left to
    // the visit at once.
    const Number number = arithmetic_in_place(*node.index)
                              ? number_of_operation(static_cast<const BinaryExpr&>(*node.index))
                              : Number::none();
    if (number.kind == Kind::Int) {
        at = number.int_value();
    } else if (number.kind == Kind::Float) {
        return nullptr;
    } else {
        if (!changes_no_binding(*node.index)) return nullptr;
        // A field or element for an index (`t[r.pos]`) is read in place, in one call; one that
        // finds nothing leaves the access to the visit.
        const Value* index = node_kind(*node.index) == NodeKind::Index
                                 ? element_in_place(static_cast<const IndexExpr&>(*node.index))
                                 : &peek(*node.index);
        if (!index || index->kind != Kind::Int) return nullptr;
        at = index->int_value;
    }
    if (holder.kind == Kind::String) return byte_at(holder.string_value(), at);
    int64_t position = position_of(at, holder.array_size());
    return position >= 0 ? holder.array_element(static_cast<size_t>(position)) : nullptr;
}

void Interpreter::visit_index(const IndexExpr& node) {
    if (const Value* found = element_in_place(node)) {
        last_value_ = *found;
        return;
    }
    Value target = eval(*node.target);
    give_storage(target);
    if (!node.index) runtime_error("missing index", node.span);
    // A field read (`o.name`) finds its key without making a String of it, but with the forms off.
    if (target.kind == Kind::Object && node.form != ReadForm::General) {
        if (const std::string* key = literal_key(*node.index)) {
            if (const Value* found = target.object_value()->find_at(*key, node.site)) {
                last_value_ = *found;
                return;
            }
        }
    }
    Value index = eval(*node.index);
    last_value_ = index_value(target, index, node.span, node.member);
}

// A call whose callee is a member access calls the method at once instead of
// building a function value for it; order of evaluation, the check of the
// arguments and the call count are those of an ordinary call.
bool Interpreter::try_call_method(const CallExpr& node, const IndexExpr& access) {
    if (!access.index || node_kind(*access.index) != NodeKind::Literal) return false;
    const auto* name = static_cast<const LiteralExpr*>(access.index.get());
    if (name->kind != LiteralExpr::Kind::String) return false;
    Value receiver = value_of(*access.target);
    give_storage(receiver);
    const Value* field = nullptr;
    if (receiver.kind == Kind::Object) {
        field = receiver.object_value()->find_at(name->string_value, access.site);
    }
    const MethodSpec* method = called_method(receiver, field, name->string_value, access.member);

    NativeArgs frame(*this);
    Args& args = frame.args();
    if (!method) {
        Value callee = field ? *field
                             : index_value(receiver, Value::make_string(name->string_value),
                                           access.span, access.member);
        if (callee.kind == Kind::Nil)
            report_missing_member(receiver, name->string_value, node.span);
        for (const ExprPtr& arg : node.arguments) args.push_back(value_of(*arg));
        last_value_ = call_function(callee, args, node.span);
        return true;
    }
    for (const ExprPtr& arg : node.arguments) args.push_back(value_of(*arg));
    enter_call(node.span);
    CallGuard depth(*this);
    check_arguments(*method->signature, args, node.span);
    last_value_ = method->body(*this, receiver, args, node.span);
    return true;
}

}  // namespace quorvel
