// Static types: annotation parsing, printing, structural equality and assignability.
#include "frontend/type.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// `printed` is the normalised text, which may differ from the input: `array[ str ]` prints as
// `list[string]`. Kind and text are both kept because the text alone can hide a wrong structure.
struct ParseCase {
    std::string text;
    TypeKind kind;
    std::string printed;
};

class TypeParseTest : public ::testing::TestWithParam<ParseCase> {};

// Text that is not understood must come back as a Custom type and not as null, so the pointer is
// asserted before it is used.
TEST_P(TypeParseTest, ParsesToKindAndText) {
    const ParseCase& c = GetParam();
    TypePtr type = Type::parse(c.text);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->kind, c.kind) << "text: " << c.text;
    EXPECT_EQ(type->to_string(), c.printed) << "text: " << c.text;
}

// Spellings are matched exactly after trimming: `Int` is known, `INT` is not. A single argument to
// `map` is the value type and the key defaults to string. In parameter lists `fn()` has none, but
// a blank between the parentheses counts as one `any`; an empty middle entry is also `any`, while
// a trailing comma adds nothing. With the closing parenthesis missing, as in `fn(int -> bool`, the
// parameters are lost and the result type stays.
INSTANTIATE_TEST_SUITE_P(
    Annotations, TypeParseTest,
    ::testing::Values(
        // trimming and the empty text
        ParseCase{"  Int \n", TypeKind::Int, "int"}, ParseCase{"", TypeKind::Any, "any"},
        ParseCase{" \t  \t", TypeKind::Any, "any"},
        ParseCase{"\vint", TypeKind::Custom, "\vint"},  // vertical tab is not trimmed
        // fixed names
        ParseCase{"i32", TypeKind::Int, "int"}, ParseCase{"double", TypeKind::Float, "float"},
        ParseCase{"str", TypeKind::String, "string"}, ParseCase{"boolean", TypeKind::Bool, "bool"},
        ParseCase{"None", TypeKind::Null, "null"}, ParseCase{"Void", TypeKind::Void, "void"},
        ParseCase{"INT", TypeKind::Custom, "INT"},
        // names the model does not know, and the upper-case prefix forms
        ParseCase{"number", TypeKind::Custom, "number"},
        ParseCase{"List[int]", TypeKind::Custom, "List[int]"},
        ParseCase{"Tensor[int]", TypeKind::Custom, "Tensor[int]"},
        ParseCase{"  list[int ", TypeKind::Custom, "list[int"},
        // lists, maps and tensors
        ParseCase{"list[int]", TypeKind::List, "list[int]"},
        ParseCase{"array[ str ]", TypeKind::List, "list[string]"},
        ParseCase{"list[]", TypeKind::List, "list[any]"},
        ParseCase{"array", TypeKind::List, "list[any]"},
        ParseCase{"list[list[float]]", TypeKind::List, "list[list[float]]"},
        ParseCase{"map[int]", TypeKind::Map, "map[string, int]"},
        ParseCase{"dict[ int , bool ]", TypeKind::Map, "map[int, bool]"},
        ParseCase{"map", TypeKind::Map, "map[string, any]"},
        ParseCase{"map[map[string, int], int]", TypeKind::Map, "map[map[string, int], int]"},
        ParseCase{"tensor", TypeKind::Tensor, "tensor[float]"},
        ParseCase{"tensor[int]", TypeKind::Tensor, "tensor[int]"},
        // functions
        ParseCase{"fn(int, float) -> bool", TypeKind::Function, "fn(int, float) -> bool"},
        ParseCase{"(int, float) -> bool", TypeKind::Function, "fn(int, float) -> bool"},
        ParseCase{"fn() -> int", TypeKind::Function, "fn() -> int"},
        ParseCase{"fn( ) -> int", TypeKind::Function, "fn(any) -> int"},
        ParseCase{"fn(int,,str) -> int", TypeKind::Function, "fn(int, any, string) -> int"},
        ParseCase{"fn(int,) -> int", TypeKind::Function, "fn(int) -> int"},
        ParseCase{"fn(int) ->", TypeKind::Function, "fn(int) -> any"},
        ParseCase{"fn(int)", TypeKind::Custom, "fn(int)"},
        ParseCase{"fn(int -> bool", TypeKind::Function, "fn() -> bool"}));

// Complements the row above that prints `map[map[string, int], int]` unchanged. The inner text is
// cut at its first comma into `map[string` and `int], int`, both unknown names, and printing joins
// them with a comma and a space, which restores the input. The text looks right although no nested
// map exists, so the parts are examined here.
TEST(TypeParse, MapSplitsAtFirstCommaWhateverBrackets) {
    TypePtr type = Type::parse("map[map[string, int], int]");
    ASSERT_EQ(type->kind, TypeKind::Map);
    EXPECT_EQ(type->key_type->kind, TypeKind::Custom);
    EXPECT_EQ(type->key_type->name, "map[string");
    EXPECT_EQ(type->value_type->kind, TypeKind::Custom);
    EXPECT_EQ(type->value_type->name, "int], int");
}

// Printing shows the parameters as text; this looks at the vector itself, where `fn( )` holds one
// entry, `fn()` none and `fn(int,,str)` three.
TEST(TypeParse, FunctionParameterKinds) {
    TypePtr blank = Type::parse("fn( ) -> int");
    ASSERT_EQ(blank->param_types.size(), 1u);
    EXPECT_EQ(blank->param_types[0]->kind, TypeKind::Any);
    EXPECT_TRUE(Type::parse("fn() -> int")->param_types.empty());
    EXPECT_EQ(Type::parse("fn(int,,str) -> int")->param_types.size(), 3u);
}

// Editor buffers reach parse through the language server: deep nesting must
// neither overflow the stack nor take quadratic time.
TEST(TypeParse, HostileNestingDegradesToCustom) {
    // Large enough that one stack frame per level, or a rescan of the remaining text at each
    // level, would show. The list text comes to 1,200,003 characters: five for each opening, three
    // for `int` and one for each closing bracket.
    constexpr int kLevels = 200000;
    std::string text;
    for (int i = 0; i < kLevels; ++i) text += "list[";
    text += "int";
    text.append(kLevels, ']');
    TypePtr type = Type::parse(text);
    int depth = 0;
    // Walks down with a loop, so the test itself adds no recursion. It ends at the first type that
    // is not a list, which is where parsing stopped going deeper.
    while (type->kind == TypeKind::List) {
        type = type->element_type;
        ++depth;
    }
    EXPECT_EQ(type->kind, TypeKind::Custom);
    // The bounds are loose so that the depth limit can be tuned without touching the test: more
    // than 8 levels must be understood, and fewer than all of them.
    EXPECT_GT(depth, 8);
    EXPECT_LT(depth, kLevels);
    // The rest beyond the limit is kept as raw text, so it still begins with the next unparsed
    // `list[`.
    EXPECT_TRUE(type->name.starts_with("list["));

    // Nests through the return type instead of the element type, a separate way to go deep. Here
    // it is enough that parsing finishes and the outermost type is a function.
    std::string arrows;
    for (int i = 0; i < kLevels; ++i) arrows += "fn()->";
    EXPECT_EQ(Type::parse(arrows + "int")->kind, TypeKind::Function);
}

// Compares addresses, not structure. Plain types such as int share one object, also when they come
// from `parse`, but each parse of `list[int]` makes a new one. Code that compares types by pointer
// would thus fail for composite types and needs `equals`.
TEST(TypeFactories, SingletonsAreShared) {
    EXPECT_EQ(Type::make_int().get(), Type::make_int().get());
    EXPECT_EQ(Type::make_unknown().get(), Type::make_unknown().get());
    EXPECT_EQ(Type::parse("int").get(), Type::make_int().get());
    EXPECT_NE(Type::parse("list[int]").get(), Type::parse("list[int]").get());
}

struct PrintCase {
    TypePtr type;
    std::string printed;
};

// Null parts take defaults that depend on the factory: `any` for a list element, `float` for a
// tensor element, `void` for a function's result. The last differs from parsing, where `fn(int)
// ->` gets `any`. An empty shape is left out of the text, and a dimension of -1 is printed as it
// stands.
TEST(TypeToString, FactoryDefaultsAndShapes) {
    const PrintCase cases[] = {
        {Type::make_list(nullptr), "list[any]"},
        {Type::make_function({}, nullptr), "fn() -> void"},
        {Type::make_tensor(nullptr, {}), "tensor[float]"},
        {Type::make_tensor(Type::make_int(), {4}), "tensor[int, [4]]"},
        {Type::make_tensor(Type::make_int(), {2, 3}), "tensor[int, [2, 3]]"},
        {Type::make_tensor(Type::make_float(), {-1, 8}), "tensor[float, [-1, 8]]"},
        {Type::make_map(nullptr, nullptr), "map[string, any]"},
        {Type::make_custom(""), "custom"},
        {Type::make_type_var(""), "T"},
        {Type::make_type_var("U"), "U"},
        {Type::make_unknown(), "unknown"},
    };
    for (const PrintCase& c : cases) EXPECT_EQ(c.type->to_string(), c.printed);
}

// The target comes first and the source second, as in `target <- source`; swapping them reverses
// the meaning of the one-way rows.
struct AssignCase {
    std::string target;
    std::string source;
    bool assignable;
};

class TypeAssignTest : public ::testing::TestWithParam<AssignCase> {};

TEST_P(TypeAssignTest, TargetFromSource) {
    const AssignCase& c = GetParam();
    EXPECT_EQ(Type::parse(c.target)->is_assignable_from(Type::parse(c.source)), c.assignable)
        << c.target << " <- " << c.source;
}

// An int fits a float, also inside lists, map values and tensor elements, but not the other way
// round. Parameters follow the same direction as results: `fn(float) -> int` accepts `fn(int) ->
// int`, because the target's float takes the source's int. Parameter counts must agree, and custom
// names match with case. `null` fits just `null` and `any` in these rows, whereas an `any` element
// fits a list of int.
INSTANTIATE_TEST_SUITE_P(
    Pairs, TypeAssignTest,
    ::testing::Values(AssignCase{"float", "int", true}, AssignCase{"int", "float", false},
                      AssignCase{"string", "null", false}, AssignCase{"null", "null", true},
                      AssignCase{"any", "null", true}, AssignCase{"null", "any", true},
                      AssignCase{"list[float]", "list[int]", true},
                      AssignCase{"list[int]", "list[float]", false},
                      AssignCase{"list[int]", "list[any]", true},
                      AssignCase{"map[string, int]", "map[string, float]", false},
                      AssignCase{"map[string, float]", "map[string, int]", true},
                      AssignCase{"map[int, int]", "map[string, int]", false},
                      AssignCase{"fn(float) -> int", "fn(int) -> int", true},
                      AssignCase{"fn(float) -> int", "fn(float, float) -> int", false},
                      AssignCase{"fn(int) -> int", "fn(int) -> float", false},
                      AssignCase{"Point", "Point", true}, AssignCase{"Point", "point", false},
                      AssignCase{"tensor[int]", "tensor[string]", false},
                      AssignCase{"tensor[float]", "tensor[int]", true},
                      AssignCase{"string", "list[string]", false}));

// `unknown` passes in both directions, which keeps one reported error from causing more at an
// assignment. A null pointer is a different matter from the null type: it is refused even by `any`
// and `unknown`.
TEST(TypeAssign, UnknownAndNullSources) {
    EXPECT_TRUE(Type::parse("list[int]")->is_assignable_from(Type::make_unknown()));
    EXPECT_TRUE(Type::make_unknown()->is_assignable_from(Type::make_string()));
    EXPECT_FALSE(Type::make_any()->is_assignable_from(nullptr));
    EXPECT_FALSE(Type::make_unknown()->is_assignable_from(nullptr));
    EXPECT_FALSE(Type::make_int()->is_assignable_from(nullptr));
}

// `b` may be null, to test comparison with no type at all; `a` may not, since the method is called
// on it.
struct EqualsCase {
    TypePtr a;
    TypePtr b;
    bool equal;
};

// Two tensors are equal whatever their element types and shapes, as the first row shows with int
// against string. Assignability is stricter and refuses that pair. The kind counts as well as the
// name, so a custom `Point` differs from a type variable `Point`.
TEST(TypeEquals, StructureWithTensorException) {
    const EqualsCase cases[] = {
        {Type::make_tensor(Type::make_int(), {}), Type::make_tensor(Type::make_string(), {2}),
         true},
        {Type::parse("list[int]"), Type::parse("array[i64]"), true},
        {Type::parse("list[int]"), Type::parse("list[float]"), false},
        {Type::parse("map[int, bool]"), Type::parse("dict[int, bool]"), true},
        {Type::parse("map[int, bool]"), Type::parse("map[int, int]"), false},
        {Type::parse("fn(int) -> bool"), Type::parse("(int) -> bool"), true},
        {Type::parse("fn(int) -> bool"), Type::parse("fn(int, int) -> bool"), false},
        {Type::parse("fn(int) -> bool"), Type::parse("fn(int) -> int"), false},
        {Type::make_custom("Point"), Type::make_custom("Point"), true},
        {Type::make_custom("Point"), Type::make_type_var("Point"), false},
        {Type::make_int(), Type::make_float(), false},
        {Type::make_any(), nullptr, false},
    };
    for (const EqualsCase& c : cases) {
        // The message needs the null test because the last row has no second type to print.
        EXPECT_EQ(c.a->equals(c.b), c.equal)
            << c.a->to_string() << " vs " << (c.b ? c.b->to_string() : "null");
    }
}

}  // namespace
}  // namespace quorvel
