// Static types of the checker: a small structural model that the checker infers
// for expressions, reads from annotation text and prints in its diagnostics.
// Order: the kind enumeration, then the Type class (factories, parse, the three
// queries). Types are immutable once a factory returns them and are shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum class TypeKind : int32_t {
    Any = 0,
    Int = 1,
    Float = 2,
    String = 3,
    Bool = 4,
    Null = 5,
    Void = 6,
    List = 7,
    Map = 8,
    Function = 9,
    Tensor = 10,
    Custom = 11,
    TypeVar = 12,
    Unknown = 13,
};

class Type;
using TypePtr = std::shared_ptr<Type>;

class Type : public std::enable_shared_from_this<Type> {
  public:
    TypeKind kind;
    std::string name;                  // Custom and TypeVar only
    TypePtr element_type;              // List and Tensor
    TypePtr key_type;                  // Map
    TypePtr value_type;                // Map
    std::vector<TypePtr> param_types;  // Function
    TypePtr return_type;               // Function
    std::vector<int64_t> shape;        // Tensor; empty when not given

    explicit Type(TypeKind kind, std::string name = "");

    // The eight component-free kinds are process-wide singletons.
    static TypePtr make_any();
    static TypePtr make_int();
    static TypePtr make_float();
    static TypePtr make_string();
    static TypePtr make_bool();
    static TypePtr make_null();
    static TypePtr make_void();
    static TypePtr make_unknown();

    static TypePtr make_custom(std::string name);
    static TypePtr make_type_var(std::string name);
    static TypePtr make_list(TypePtr element);
    static TypePtr make_map(TypePtr key, TypePtr value);
    static TypePtr make_function(std::vector<TypePtr> params, TypePtr result);
    static TypePtr make_tensor(TypePtr element, std::vector<int64_t> shape);

    // The type an annotation text names; never fails, never reports.
    static TypePtr parse(const std::string& text);

    std::string to_string() const;
    bool is_assignable_from(const TypePtr& other) const;
    bool equals(const TypePtr& other) const;

  private:
    static TypePtr parse_at_depth(std::string_view text, int depth);
    static TypePtr parse_function(std::string_view t, int depth);
};

}  // namespace quorvel
