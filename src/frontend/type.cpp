// Static types: the singleton and composite factories, the annotation parser,
// then to_string, is_assignable_from and equals.
#include "frontend/type.h"

#include <array>
#include <utility>

#include "frontend/byte_classes.h"

namespace quorvel {

namespace {

// Annotation text can come from an editor buffer, so nesting is bounded: past
// this depth a bracketed form is kept whole as a Custom type instead of
// recursing further. Real annotations never come near it.
constexpr int kMaxTypeNestingDepth = 64;

// The match is exact and case-sensitive, so callers pass text that is already trimmed.
bool is_one_of(std::string_view t, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (t == name) return true;
    }
    return false;
}

// The inner text of "<prefix>...]", or false when t is not of that form.
bool bracketed(std::string_view t, std::string_view prefix, std::string_view& inner) {
    // `prefix` includes its opening bracket. For "list[int]" the sizes are 9 and 5, so `inner`
    // takes 9 - 5 - 1 = 3 characters, "int". "list[]" passes with an empty `inner`, and on failure
    // `inner` is left untouched.
    if (!t.starts_with(prefix) || !t.ends_with(']') || t.size() < prefix.size() + 1) return false;
    inner = t.substr(prefix.size(), t.size() - prefix.size() - 1);
    return true;
}

// A component left empty by a hand-built type counts as Any.
const Type& or_any(const TypePtr& component) {
    // The reference stays valid after the returned pointer is gone, because the static in make_any
    // keeps the object alive.
    return component ? *component : *Type::make_any();
}

// Texts of the kinds without components, indexed by kind.
constexpr std::array<std::string_view, 14> kFixedNames = {
    "any",  "int", "float", "string", "bool",   "null", "void",
    "list", "map", "fn",    "tensor", "custom", "T",    "unknown"};

TypePtr make_singleton(TypeKind kind) {
    return std::make_shared<Type>(kind);
}

}  // namespace

Type::Type(TypeKind kind, std::string name) : kind(kind), name(std::move(name)) {}

// The static is built on the first call, and that initialization is thread-safe. Every caller
// shares the one object, so it must stay unmodified. The other factories without parameters work
// the same way, while the composite and named ones allocate a new object per call, so two equal
// lists are different pointers and need `equals`.
TypePtr Type::make_any() {
    static const TypePtr instance = make_singleton(TypeKind::Any);
    return instance;
}
TypePtr Type::make_int() {
    static const TypePtr instance = make_singleton(TypeKind::Int);
    return instance;
}
TypePtr Type::make_float() {
    static const TypePtr instance = make_singleton(TypeKind::Float);
    return instance;
}
TypePtr Type::make_string() {
    static const TypePtr instance = make_singleton(TypeKind::String);
    return instance;
}
TypePtr Type::make_bool() {
    static const TypePtr instance = make_singleton(TypeKind::Bool);
    return instance;
}
TypePtr Type::make_null() {
    static const TypePtr instance = make_singleton(TypeKind::Null);
    return instance;
}
TypePtr Type::make_void() {
    static const TypePtr instance = make_singleton(TypeKind::Void);
    return instance;
}
TypePtr Type::make_unknown() {
    static const TypePtr instance = make_singleton(TypeKind::Unknown);
    return instance;
}

TypePtr Type::make_custom(std::string name) {
    return std::make_shared<Type>(TypeKind::Custom, std::move(name));
}

TypePtr Type::make_type_var(std::string name) {
    return std::make_shared<Type>(TypeKind::TypeVar, std::move(name));
}

TypePtr Type::make_list(TypePtr element) {
    auto type = std::make_shared<Type>(TypeKind::List);
    // A null element becomes Any, so a list made here has a component to read.
    type->element_type = element ? std::move(element) : make_any();
    return type;
}

TypePtr Type::make_map(TypePtr key, TypePtr value) {
    auto type = std::make_shared<Type>(TypeKind::Map);
    // A missing key defaults to string but a missing value to Any, the same defaults that the bare
    // "map" annotation gets.
    type->key_type = key ? std::move(key) : make_string();
    type->value_type = value ? std::move(value) : make_any();
    return type;
}

TypePtr Type::make_function(std::vector<TypePtr> params, TypePtr result) {
    auto type = std::make_shared<Type>(TypeKind::Function);
    // Null entries in `params` are kept as they are; the query methods read them as Any.
    type->param_types = std::move(params);
    // A null result becomes void here, whereas a Function type whose `return_type` was left null
    // by hand is read as Any.
    type->return_type = result ? std::move(result) : make_void();
    return type;
}

TypePtr Type::make_tensor(TypePtr element, std::vector<int64_t> shape) {
    auto type = std::make_shared<Type>(TypeKind::Tensor);
    type->element_type = element ? std::move(element) : make_float();
    type->shape = std::move(shape);
    return type;
}

// ---------------------------------------------------------------------------
// Annotation parsing

TypePtr Type::parse(const std::string& text) {
    return parse_at_depth(text, 0);
}

TypePtr Type::parse_at_depth(std::string_view text, int depth) {
    // `t` is a view into the caller's text, so nothing is copied until a Custom name has to be
    // stored.
    const std::string_view t = trim(text);
    // Empty text means Any, which is what makes "list[]" a list of any and an empty parameter
    // piece an any parameter.
    if (t.empty() || is_one_of(t, {"any", "Any"})) return make_any();
    if (is_one_of(t, {"int", "Int", "i64", "i32", "int64"})) return make_int();
    if (is_one_of(t, {"float", "Float", "f64", "f32", "float64", "double"})) return make_float();
    if (is_one_of(t, {"string", "str", "String"})) return make_string();
    if (is_one_of(t, {"bool", "Bool", "boolean"})) return make_bool();
    if (is_one_of(t, {"null", "nil", "None"})) return make_null();
    if (is_one_of(t, {"void", "Void"})) return make_void();
    if (is_one_of(t, {"list", "List", "array", "Array"})) return make_list(make_any());
    if (is_one_of(t, {"map", "Map", "dict", "Dict"})) return make_map(make_string(), make_any());
    if (is_one_of(t, {"tensor", "Tensor"})) return make_tensor(make_float(), {});
    // Tested after the plain names, so those still resolve at the limit. With 64 nested "list["
    // around "int", the "int" is reached at depth 64 and becomes Int; with 65, the text at depth
    // 64 is "list[int]" and becomes a Custom type of that name.
    if (depth >= kMaxTypeNestingDepth) return make_custom(std::string(t));

    std::string_view inner;
    if (bracketed(t, "list[", inner) || bracketed(t, "array[", inner)) {
        return make_list(parse_at_depth(inner, depth + 1));
    }
    if (bracketed(t, "map[", inner) || bracketed(t, "dict[", inner)) {
        // The key ends at the first comma and later commas stay in the value: "map[string,
        // map[string, int]]" gives the key "string" and the value "map[string, int]". The space
        // after the comma is trimmed by the recursive call.
        const size_t comma = inner.find(',');
        if (comma == std::string_view::npos) {
            // With a single component it is the value, and the key is string: "map[int]" is
            // map[string, int].
            return make_map(make_string(), parse_at_depth(inner, depth + 1));
        }
        return make_map(parse_at_depth(inner.substr(0, comma), depth + 1),
                        parse_at_depth(inner.substr(comma + 1), depth + 1));
    }
    // An annotation sets only the element type; the shape stays empty.
    if (bracketed(t, "tensor[", inner)) return make_tensor(parse_at_depth(inner, depth + 1), {});
    // The arrow is required, so "fn(int)" or "(int)" alone falls through to a Custom type.
    if ((t.starts_with("fn(") || t.starts_with('(')) && t.find("->") != std::string_view::npos) {
        return parse_function(t, depth);
    }
    // Parsing never fails: text that fits no form becomes a Custom type named by that text.
    return make_custom(std::string(t));
}

// t begins with "fn(" or "(" and holds "->". Parameters are split at every
// comma, empty pieces included, except that a final comma adds nothing.
TypePtr Type::parse_function(std::string_view t, int depth) {
    // The first arrow splits the text, so "fn(int) -> fn(int) -> bool" returns a function. The
    // caller has checked that an arrow exists, without which the offset would be meaningless.
    // Nothing after the arrow parses as Any, not as void, since make_function only replaces a null
    // result.
    TypePtr result = parse_at_depth(t.substr(t.find("->") + 2), depth + 1);
    std::vector<TypePtr> params;
    const size_t open = t.find('(');
    const size_t close = t.find(')', open + 1);
    // For "()" the closing bracket directly follows the opening one, and the parameter list stays
    // empty.
    if (close != std::string_view::npos && close > open + 1) {
        std::string_view rest = t.substr(open + 1, close - open - 1);
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            // Without a further comma `substr` receives npos and takes the whole remainder.
            // "int,,bool" therefore yields int, any and bool.
            params.push_back(parse_at_depth(rest.substr(0, comma), depth + 1));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return make_function(std::move(params), std::move(result));
}

// ---------------------------------------------------------------------------
// Queries

std::string Type::to_string() const {
    // Composite kinds recurse through or_any, so a null component prints as "any" instead of being
    // dereferenced.
    switch (kind) {
        case TypeKind::List:
            return "list[" + or_any(element_type).to_string() + "]";
        case TypeKind::Map:
            return "map[" + or_any(key_type).to_string() + ", " + or_any(value_type).to_string() +
                   "]";
        case TypeKind::Function: {
            std::string text = "fn(";
            for (size_t i = 0; i < param_types.size(); ++i) {
                text += (i > 0 ? ", " : "") + or_any(param_types[i]).to_string();
            }
            return text + ") -> " + or_any(return_type).to_string();
        }
        case TypeKind::Tensor: {
            std::string text = "tensor[" + or_any(element_type).to_string();
            for (size_t i = 0; i < shape.size(); ++i) {
                // The first dimension also opens the shape's own bracket: a float tensor with
                // shape {2, 3} prints as "tensor[float, [2, 3]]", and with no shape as
                // "tensor[float]".
                text += (i > 0 ? ", " : ", [") + std::to_string(shape[i]);
            }
            return text + (shape.empty() ? "]" : "]]");
        }
        case TypeKind::Custom:
            return name.empty() ? "custom" : name;
        case TypeKind::TypeVar:
            return name.empty() ? "T" : name;
        default:
            // Only kinds without components or a name get here. The table must follow the order of
            // TypeKind, and a kind added there needs an entry here or a case above.
            return std::string(kFixedNames[static_cast<size_t>(kind)]);
    }
}

bool Type::is_assignable_from(const TypePtr& other) const {
    // A null `other` is refused even by Any, unlike a null component, which the lambda below
    // replaces with Any.
    if (!other) return false;
    if (kind == TypeKind::Any) return true;
    // Any and Unknown are accepted in both directions, so an int target takes an any source, and
    // through the recursion list[int] takes list[any].
    if (other->kind == TypeKind::Any || kind == TypeKind::Unknown ||
        other->kind == TypeKind::Unknown) {
        return true;
    }
    // Int to float is the only conversion between different kinds, and it is one-way. It also
    // holds inside components: list[float] accepts list[int], but not the reverse.
    if (kind != other->kind) return kind == TypeKind::Float && other->kind == TypeKind::Int;
    auto assignable = [](const TypePtr& target, const TypePtr& source) {
        return or_any(target).is_assignable_from(source ? source : make_any());
    };
    switch (kind) {
        case TypeKind::List:
        case TypeKind::Tensor:
            return assignable(element_type, other->element_type);
        case TypeKind::Map:
            return assignable(key_type, other->key_type) &&
                   assignable(value_type, other->value_type);
        case TypeKind::Function:
            // The counts must match before the loop indexes both lists with the same `i`.
            if (param_types.size() != other->param_types.size()) return false;
            for (size_t i = 0; i < param_types.size(); ++i) {
                if (!assignable(param_types[i], other->param_types[i])) return false;
            }
            return assignable(return_type, other->return_type);
        case TypeKind::Custom:
        case TypeKind::TypeVar:
            // Named types have no structure to compare, so the name alone decides, case included.
            return name == other->name;
        default:
            // Both kinds are equal by now and have no components left to compare.
            return true;
    }
}

// Stricter than is_assignable_from: Int does not equal Float, and Any equals only Any, so
// list[int] and list[any] differ although each is assignable from the other.
bool Type::equals(const TypePtr& other) const {
    if (!other || kind != other->kind) return false;
    auto same = [](const TypePtr& a, const TypePtr& b) {
        // Both sides get the same null treatment, so a list with no element type equals list[any].
        return or_any(a).equals(b ? b : make_any());
    };
    switch (kind) {
        case TypeKind::Custom:
        case TypeKind::TypeVar:
            return name == other->name;
        case TypeKind::List:
            return same(element_type, other->element_type);
        case TypeKind::Map:
            return same(key_type, other->key_type) && same(value_type, other->value_type);
        case TypeKind::Function:
            if (param_types.size() != other->param_types.size()) return false;
            for (size_t i = 0; i < param_types.size(); ++i) {
                if (!same(param_types[i], other->param_types[i])) return false;
            }
            return same(return_type, other->return_type);
        default:
            return true;
    }
}

}  // namespace quorvel
