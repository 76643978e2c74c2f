// Every fused instruction against the plain instructions it stands for. For each entry of
// the fused-instruction list (QUORVEL_FUSED_OPS) a program is made from its family's row
// below, with every kind of operand on each side, and run on the VM with fusion on and off:
// the output, the value the sequence leaves, the error and its line must be the same. A
// family added to the list without a row here fails the test, and so does a row whose
// program no longer holds its fused instruction.
// Ordered: the operand kinds, the family rows, the program builder, the run, the tests.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backend_test_support.h"
#include "backends/vm_internal_form.h"

namespace quorvel {
namespace {

using testing_support::holds_fused;

using testing_support::Source;

struct OperandKind {
    const char* name;
    const char* text;  // as an argument or the value of a global
    bool literal;      // the text is one CONSTANT
};

// Each side of each sequence takes every one of these; a global position also takes a name
// bound nowhere (kUndefined). The globals are met once before and once after their look-up:
// every program calls its function twice.
const OperandKind kKinds[] = {
    {"Int", "1", true},
    {"zero", "0", true},
    {"negative Int", "-3", false},
    {"Float", "2.5", true},
    {"NaN", "float(\"nan\")", false},
    {"-0.0", "-0.0", false},
    {"largest Int", "9223372036854775807", true},
    {"largest Int - 1", "9223372036854775806", true},
    {"smallest Int", "-9223372036854775807 - 1", false},
    {"2^53 + 1", "9007199254740993", true},
    {"2^53 as a Float", "9007199254740992.0", true},
    {"nil", "nil", false},
    {"false", "false", false},
    {"true", "true", false},
    {"String", "\"k\"", true},
    {"Array", "[1, 2]", false},
    {"Object", "{k: 1}", false},
    {"compiled function", "id", false},
    {"native function", "len", false},
};
const OperandKind kUndefined = {"undefined name", nullptr, false};

// A family's sequence as source text, in the terms of one entry (family, source, op):
//   a, b      the function's parameters, the left and the right operand
//   {R}       the right operand by the entry's source: b, a literal, or the global GR
//   {K}       the left operand as a literal (families whose left is a CONSTANT)
//   GL        a global holding the left operand (families whose left is a GET_GLOBAL)
//   {op}      the entry's operator; {aop} and {cop} expand over every arithmetic and
//             every compound operator where the entry's op is no operator
//   {V}       the stored value of SET_ELEMENT and the second index of COPY_ELEMENT, by op
//   {VS}      the value of UPDATE and COMPOUND by the entry's source (SOURCE, PAIR, NONE)
//   {range}   .. or ..= by op
//   {PQ}      the two operands of OPERANDS, an element and a local or a literal, by source
// `right` is false where the right operand plays no part.
struct FamilyRow {
    FusedFamily family;
    const char* body;
    bool right = true;
};

const FamilyRow kRows[] = {
    {FusedFamily::PUSH, "return a {op} {R}"},
    {FusedFamily::STORE, "let mut c = 0\n  c = a {op} {R}\n  return c"},
    {FusedFamily::TOP, "return id(a) {op} {R}"},
    {FusedFamily::TOP_STORE, "let mut c = 0\n  c = id(a) {op} {R}\n  return c"},
    {FusedFamily::CONSTANT_PUSH, "return {K} {op} b"},
    {FusedFamily::STACK_STORE, "let mut c = 0\n  c = id(a) {op} id(b)\n  return c"},
    {FusedFamily::STACK_GLOBAL_STORE, "H = id(a) {op} id(b)\n  return H"},
    {FusedFamily::GLOBAL_PUSH, "return GL {op} {R}"},
    {FusedFamily::GLOBAL_STORE, "H = GL {op} {R}\n  return H"},
    {FusedFamily::BRANCH, "if a {op} {R} { return \"yes\" }\n  return \"no\""},
    {FusedFamily::TOP_BRANCH, "if id(a) {op} {R} { return \"yes\" }\n  return \"no\""},
    {FusedFamily::GLOBAL_BRANCH, "if GL {op} {R} { return \"yes\" }\n  return \"no\""},
    {FusedFamily::STACK_BRANCH, "if id(a) {op} id(b) { return \"yes\" }\n  return \"no\""},
    {FusedFamily::NIL_BRANCH, "if a {op} nil { return \"yes\" }\n  return \"no\"", false},
    {FusedFamily::TOP_NIL_BRANCH, "if id(a) {op} nil { return \"yes\" }\n  return \"no\"", false},
    {FusedFamily::ELEMENT, "return a[{R}]"},
    {FusedFamily::ELEMENT_STORE, "let mut c = 0\n  c = a[{R}]\n  return c"},
    {FusedFamily::ELEMENT_BRANCH, "if a[{R}] { return \"yes\" }\n  return \"no\""},
    {FusedFamily::NOT_ELEMENT_BRANCH, "if not a[{R}] { return \"yes\" }\n  return \"no\""},
    {FusedFamily::GLOBAL_ELEMENT, "return GL[{R}]"},
    {FusedFamily::TOP_ELEMENT, "return id(a)[{R}]"},
    {FusedFamily::SET_ELEMENT, "a[{R}] = {V}\n  return a"},
    {FusedFamily::STORE_ELEMENT, "id(a)[id(b)] = 3\n  return a"},
    {FusedFamily::COPY_ELEMENT, "let c = [5, 6]\n  a[{R}] = c[{V}]\n  return a"},
    {FusedFamily::FOR_STEP,
     "let mut s = 0\n  for i in a{range}b {\n    s = s + 1\n    if s > 3 { break }\n  }\n"
     "  return s"},
    {FusedFamily::PUSH_TWO, "return [a, {R}]"},
    {FusedFamily::MOVE, "let mut c = 0\n  c = a\n  return c", false},
    {FusedFamily::POP_LOOP,
     "let mut i = 0\n  while i < 2 {\n    i = i + 1\n    id(a)\n  }\n  return [i, a]", false},
    {FusedFamily::GLOBAL_CALL, "return GL(b)"},
    {FusedFamily::OPERANDS, "return {PQ}"},
    {FusedFamily::UPDATE, "a[b] = a[b] {aop} {VS}\n  return a"},
    {FusedFamily::COMPOUND, "a[b] {cop} {VS}\n  return a"},
};

// The operator texts by the opcode names of the list.
const std::map<std::string, std::string> kOperators = {
    {"ADD", "+"},        {"SUBTRACT", "-"},    {"MULTIPLY", "*"},
    {"DIVIDE", "/"},     {"MODULO", "%"},      {"EQUAL", "=="},
    {"NOT_EQUAL", "!="}, {"GREATER", ">"},     {"GREATER_EQUAL", ">="},
    {"LESS", "<"},       {"LESS_EQUAL", "<="},
};
const char* const kArithmetic[] = {"+", "-", "*", "/", "%"};
const char* const kCompound[] = {"+=", "-=", "*=", "/=", "%="};

struct Entry {
    FusedFamily family;
    const char* family_name;
    std::string source;
    std::string op;
    FusedOp fused;
};

const Entry kEntries[] = {
#define QUORVEL_ORACLE_ENTRY(family, source, op) \
    {FusedFamily::family, #family, #source, #op, FusedOp::family##_##source##_##op},
    QUORVEL_FUSED_OPS(QUORVEL_ORACLE_ENTRY)
#undef QUORVEL_ORACLE_ENTRY
};

const FamilyRow* row_of(FusedFamily family) {
    for (const FamilyRow& row : kRows)
        if (row.family == family) return &row;
    return nullptr;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The bodies of one entry, its {aop} and {cop} expanded; the right operand still open as {R}.
std::vector<std::string> bodies_of(const Entry& entry, const FamilyRow& row) {
    std::string body = row.body;
    auto op = kOperators.find(entry.op);
    if (op != kOperators.end()) replace_all(body, "{op}", op->second);
    replace_all(body, "{range}", entry.op == "LESS_EQUAL" ? "..=" : "..");
    const std::map<std::string, std::string> values = {
        {"GET_LOCAL", "b"}, {"CONSTANT", "1"}, {"TRUE", "true"}, {"FALSE", "false"}};
    if (auto v = values.find(entry.op); v != values.end()) replace_all(body, "{V}", v->second);
    const std::map<std::string, std::string> shapes = {
        {"SOURCE", "b"}, {"PAIR", "b * 2"}, {"NONE", "a[b]"}};
    if (auto v = shapes.find(entry.source); v != shapes.end()) replace_all(body, "{VS}", v->second);
    replace_all(body, "{PQ}", entry.source == "CONSTANT" ? "2 {aop} a[b]" : "a[b] {aop} b");
    std::vector<std::string> out;
    for (const char* const* list : {kArithmetic, kCompound}) {
        const std::string mark = list == kArithmetic ? "{aop}" : "{cop}";
        if (body.find(mark) == std::string::npos) continue;
        for (size_t i = 0; i < 5; ++i) {
            std::string one = body;
            replace_all(one, mark, list[i]);
            out.push_back(one);
        }
        return out;
    }
    return {body};
}

// The whole program for one body and a kind on each side; empty when a side cannot take
// the kind (a literal of what has no literal).
std::string program_of(const Entry& entry, std::string body, const OperandKind& left,
                       const OperandKind& right) {
    const bool right_global = entry.source == "GET_GLOBAL";
    const bool right_literal = entry.source == "CONSTANT" && body.find("{R}") != std::string::npos;
    const bool left_global = body.find("GL") != std::string::npos;
    const bool left_literal = body.find("{K}") != std::string::npos;
    if ((right_literal && !right.literal) || (left_literal && !left.literal)) return "";
    if ((!left.text && !left_global) || (!right.text && !right_global)) return "";
    replace_all(body, "{R}", right_global ? "GR" : right_literal ? right.text : "b");
    if (left_literal) replace_all(body, "{K}", left.text);
    std::string text = "fn id(x) {\n  return x\n}\n";
    if (left_global && left.text) text += std::string("let GL = ") + left.text + "\n";
    if (right_global && right.text) text += std::string("let GR = ") + right.text + "\n";
    text += "let mut H = 0\nfn f(a, b) {\n  " + body + "\n}\n";
    const std::string call = std::string("f(") + (left.text ? left.text : "nil") + ", " +
                             (right.text ? right.text : "nil") + ")";
    text += "print(" + call + ")\nprint(" + call + ")\n";
    return text;
}

struct Outcome {
    int status = -1;
    std::string out;
    std::vector<std::string> errors;  // message and line
    bool operator==(const Outcome&) const = default;
};

Outcome run(const std::shared_ptr<CompiledFunction>& function, bool fusion) {
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    Outcome outcome;
    std::ostringstream out;
    std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
    {
        VM vm(engine);
        vm.set_fusion(fusion);
        outcome.status = vm.run(function);
    }
    std::cout.flush();
    std::cout.rdbuf(saved);
    outcome.out = out.str();
    for (const Diagnostic& d : engine.diagnostics)
        outcome.errors.push_back(d.message + " (line " + std::to_string(d.span.start.line) + ")");
    return outcome;
}

std::string describe(const Outcome& o) {
    std::string text = "status " + std::to_string(o.status) + ", output:\n" + o.out;
    for (const std::string& e : o.errors) text += "error: " + e + "\n";
    return text;
}

std::vector<OperandKind> kinds_with_undefined() {
    std::vector<OperandKind> kinds(std::begin(kKinds), std::end(kKinds));
    kinds.push_back(kUndefined);
    return kinds;
}

// Runs every program of one family; the count of programs run.
int check_family(FusedFamily family) {
    const std::vector<OperandKind> kinds = kinds_with_undefined();
    int programs = 0;
    for (const Entry& entry : kEntries) {
        if (entry.family != family) continue;
        const FamilyRow* row = row_of(family);
        if (!row) {
            ADD_FAILURE() << "no row for the fused family " << entry.family_name;
            return programs;
        }
        bool seen_fused = false;
        for (const std::string& body : bodies_of(entry, *row)) {
            for (const OperandKind& left : kinds) {
                for (const OperandKind& right : kinds) {
                    if (!row->right && &right != &kinds.front()) break;
                    const std::string text = program_of(entry, body, left, right);
                    if (text.empty()) continue;
                    Source source(text);
                    auto function = source.compile();
                    if (source.engine.error_count != 0) {
                        ADD_FAILURE() << "does not compile:\n" << text;
                        return programs;
                    }
                    seen_fused = seen_fused || holds_fused(*function, entry.fused);
                    const Outcome fused = run(function, true);
                    const Outcome plain = run(function, false);
                    ++programs;
                    EXPECT_EQ(fused, plain)
                        << entry.family_name << " " << entry.source << " " << entry.op << " with "
                        << left.name << " and " << right.name << ":\n"
                        << text << "fused: " << describe(fused) << "plain: " << describe(plain);
                    if (fused != plain) return programs;  // one report per entry is enough
                }
            }
        }
        EXPECT_TRUE(seen_fused) << "no program of the row for " << entry.family_name << " "
                                << entry.source << " " << entry.op << " holds it";
    }
    return programs;
}

class FusedFamilyOracle : public ::testing::TestWithParam<FusedFamily> {};

TEST_P(FusedFamilyOracle, EveryEntryAgreesWithThePlainInstructions) {
    EXPECT_GT(check_family(GetParam()), 0);
}

std::vector<FusedFamily> every_family() {
    std::vector<FusedFamily> families;
    for (const Entry& entry : kEntries)
        if (families.empty() || families.back() != entry.family) families.push_back(entry.family);
    return families;
}

std::string family_name(const ::testing::TestParamInfo<FusedFamily>& info) {
    for (const Entry& entry : kEntries)
        if (entry.family == info.param) return entry.family_name;
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, FusedFamilyOracle, ::testing::ValuesIn(every_family()),
                         family_name);

// The fault that started this table: a global compared before its first look-up read as a
// value, and a test against nil answered for it.
TEST(FusedFamilyOracle, AGlobalNotLookedUpIsNoValue) {
    Source source(
        "let NO_WORK = nil\nfn f(r) {\n  let p = r.w\n  if NO_WORK == p { return \"none\" }\n"
        "  return p.d\n}\nprint(f({w: nil}))\n");
    auto function = source.compile();
    const Outcome fused = run(function, true);
    EXPECT_EQ(fused.out, "none\n") << describe(fused);
    EXPECT_EQ(fused, run(function, false));
}

}  // namespace
}  // namespace quorvel
