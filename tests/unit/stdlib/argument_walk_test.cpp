// The walk over every member's own table of what its arguments take: every member of every
// module, of every value the tensor, ai and data modules make, every global built-in and every
// method of Strings, Arrays and Objects gets every kind of value at every argument position. A
// member without a table fails the walk, as does a position that takes anything without being
// listed here. A value the position does not take must be refused in the one form "<member>:
// <argument> must be ..."; one it takes must not be refused in that form, and the member must
// answer without crashing. Members with effects outside the test (files, processes, the network,
// pauses, the terminal) get only the values they refuse, which the check turns away before the
// member runs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ai/ai_dataset.h"
#include "ai/ai_model.h"
#include "data/column.h"
#include "data/data_frame.h"
#include "frontend/builtins.h"
#include "frontend/lexer.h"
#include "frontend/parser.h"
#include "runtime/interpreter.h"
#include "runtime/native_signature.h"
#include "stdlib/module.h"
#include "stdlib/module_call.h"
#include "support/builtin_rows.h"

namespace quorvel {
namespace {

// Members that reach outside the test when they run: walked with refusals only.
const std::set<std::string> kWithEffects = {
    "io.print",
    "io.eprint",
    "io.write",
    "io.flush",
    "io.read_line",
    "io.read_all",
    "io.println",
    "io.eprintln",
    "fs.write_text",
    "fs.append_text",
    "fs.make_dir",
    "fs.remove",
    "fs.remove_dir",
    "fs.copy",
    "fs.move",
    "fs.write_file",
    "fs.append_file",
    "fs.mkdir",
    "fs.delete_file",
    "fs.rename",
    "process.exec",
    "process.exit",
    "http.get",
    "http.post",
    "http.put",
    "http.delete",
    "http.request",
    "time.sleep",
    "concurrency.sleep",
    "print",
    "println",
    "print_raw",
    "input",
    "channel.recv",
    // the values' members that write files or train
    "model.save",
    "model.fit",
    "model object.save",
    "model object.fit",
};

// The positions that take every kind, each for a reason of its own (a value to print, store,
// send or compare).
const std::set<std::string> kAnythingPositions = {
    "io.print values",
    "io.eprint values",
    "io.println values",
    "io.eprintln values",
    "io.write value",
    "json.stringify value",
    "http.post body",
    "http.put body",
    "http.request body",
    "channel.send value",
    "print values",
    "println values",
    "print_raw values",
    "typeof value",
    "str value",
    "assert condition",
    "assert message",
    "input prompt",
    "push value",
    "append value",
    "insert value",
    "remove item",
    "contains item",
    "has item",
    "reduce initial",
    "Array.append value",
    "Array.push value",
    "Array.insert value",
    "Array.reduce initial",
    // a model's own object keeps add as a no-op
    "add layer",
};

struct Sample {
    const char* label;
    Value value;
};

std::vector<Sample> every_kind() {
    const double inf = std::numeric_limits<double>::infinity();
    return {
        {"Int", Value::make_int(2)},
        {"whole Float", Value::make_float(2.0)},
        {"fractional Float", Value::make_float(2.5)},
        {"NaN", Value::make_float(std::numeric_limits<double>::quiet_NaN())},
        {"inf", Value::make_float(inf)},
        {"negative", Value::make_int(-3)},
        {"1e30", Value::make_float(1e30)},
        {"String \"2\"", Value::make_string("2")},
        {"\"\"", Value::make_string("")},
        {"Bool", Value::make_bool(true)},
        {"nil", Value()},
        {"Array", Value::make_array({Value::make_int(1)})},
        {"Object", Value::make_object({})},
        {"function", Value::make_native_fn("f", -1,
                                           [](const std::vector<Value>& args, const SourceSpan&) {
                                               return args.empty() ? Value() : args[0];
                                           })},
    };
}

// Whether `rule` takes `v`, by the one check with nothing else around it.
bool takes(const ArgumentRule& rule, const Value& v) {
    const NativeSignature alone{"m", {rule}};
    try {
        check_arguments(alone, {v}, SourceSpan{});
    } catch (const RuntimeError&) {
        return false;
    }
    return true;
}

// A value the position takes, for the positions around the one walked: the first sample
// taken, a safe text where a String is taken.
Value taken_value(const ArgumentRule& rule) {
    if (takes(rule, Value::make_string("qv_walk_missing")))
        return Value::make_string("qv_walk_missing");
    if (takes(rule, Value::make_array({}))) return Value::make_array({Value::make_int(1)});
    for (const Sample& s : every_kind())
        if (takes(rule, s.value)) return s.value;
    ADD_FAILURE() << "no sample is taken by " << rule.name;
    return Value();
}

struct Outcome {
    bool refused_in_form = false;
    std::string message;
};

Outcome call(const NativeFunctionObject& fn, const std::vector<Value>& args) {
    Outcome out;
    try {
        fn.call(args, SourceSpan{});
    } catch (const RuntimeError& e) {
        out.message = e.message;
    } catch (const std::exception& e) {
        out.message = e.what();
    }
    return out;
}

// Walks one member: `shown` names it in the test's messages, `member` in its refusals.
void walk(const std::string& shown, const Value& fn_value, size_t& positions) {
    ASSERT_EQ(fn_value.kind, Value::Kind::NativeFunction) << shown;
    const NativeFunctionObject& fn = *fn_value.native_function_value();
    ASSERT_NE(fn.signature, nullptr) << shown << " has no table of what its arguments take";
    const NativeSignature& signature = *fn.signature;
    const bool effects = kWithEffects.contains(shown);
    for (size_t i = 0; i < signature.params.size(); ++i) {
        const ArgumentRule& rule = signature.params[i];
        if (rule.kinds == kTakesAnything) {
            EXPECT_TRUE(
                kAnythingPositions.contains(signature.member + " " + std::string(rule.name)))
                << shown << ": " << rule.name << " takes anything";
            continue;
        }
        ++positions;
        for (const Sample& sample : every_kind()) {
            std::vector<Value> args;
            for (size_t j = 0; j < i; ++j) args.push_back(taken_value(signature.params[j]));
            args.push_back(sample.value);
            const bool taken = takes(rule, sample.value);
            if (taken && effects) continue;
            const std::string form = signature.member + ": " + std::string(rule.name);
            // The positions after the walked one are left out where they may be, else filled.
            for (size_t j = i + 1; j < signature.required(); ++j)
                args.push_back(taken_value(signature.params[j]));
            const Outcome out = call(fn, args);
            // The body may refuse more than the table (int of NaN), but in the one form too.
            const bool in_form =
                out.message.rfind(form, 0) == 0 &&
                out.message.find(" must ") != std::string::npos &&
                (out.message[form.size()] == ' ' || out.message[form.size()] == '[');
            if (taken) {
                if (out.message.find(" must ") != std::string::npos)
                    EXPECT_EQ(out.message.rfind(signature.member + ": ", 0), 0u)
                        << shown << " given " << sample.label << ": " << out.message;
            } else {
                EXPECT_TRUE(in_form) << shown << " " << rule.name << " given " << sample.label
                                     << ": " << (out.message.empty() ? "taken" : out.message);
            }
        }
    }
}

TEST(ArgumentWalk, EveryMemberOfEverySignedModule) {
    SourceManager sources;
    DiagnosticEngine engine(sources, false);
    ModuleManager manager(engine);
    size_t positions = 0;
    std::set<std::string> walked;
    for (std::string_view module_name : ModuleManager::builtin_module_names()) {
        const std::string name(module_name);
        const Value module = *manager.get_builtin_module(name);
        for (const auto& [key, member] : *module.object_value()) {
            if (member.kind != Value::Kind::NativeFunction) continue;
            walk(name + "." + key, member, positions);
            walked.insert(name + "." + key);
        }
    }
    // A channel's members, from a channel the module makes.
    const Value concurrency = *manager.get_builtin_module("concurrency");
    const Value channel =
        concurrency.object_value()->at("channel").native_function_value()->call({}, SourceSpan{});
    for (const auto& [key, member] : *channel.object_value())
        walk("channel." + key, member, positions);
    EXPECT_TRUE(walked.contains("string.split") && walked.contains("time.sleep"));
    EXPECT_GT(positions, 100u);
}

// The members of the values the tensor, ai and data modules make, one value of each kind.
TEST(ArgumentWalk, EveryMemberOfEveryValueTheModulesMake) {
    using testing::arr;
    using testing::call_member;
    using testing::num;
    const Value tensor_module = ModuleManager::create_tensor_module();
    const Value ai_module = ModuleManager::create_ai_module();
    const Value data_module = ModuleManager::create_data_module();
    const Value dataset =
        Dataset::from_rows({"x", "y"}, {{num(1), num(2)}, {num(3), num(4)}}).to_value();
    Sequential model_object;
    const std::pair<std::string, Value> values[] = {
        {"tensor", call_member(tensor_module, "create",
                               {arr({arr({num(1), num(2)}), arr({num(3), num(4)})})})},
        {"layer", call_member(ai_module, "Dense", {num(2), num(2)})},
        {"model", call_member(ai_module, "linear", {num(1), num(1)})},
        {"model object", model_object.to_value()},
        {"dataset", dataset},
        {"loader", call_member(data_module, "dataloader", {dataset, num(1)})},
        {"frame", DataFrame({"x", "y"}, {{num(1), num(2)}, {num(3), num(4)}}).to_value()},
        {"column", Column("x", DataKind::Int64, {num(1), num(2)}).to_value()},
        {"data array", call_member(data_module, "array", {arr({num(1), num(2)})})},
    };
    size_t positions = 0;
    for (const auto& [shown, value] : values) {
        ASSERT_EQ(value.kind, Value::Kind::Object) << shown;
        const size_t before = positions;
        for (const auto& [key, member] : *value.object_value())
            if (member.kind == Value::Kind::NativeFunction)
                walk(shown + "." + key, member, positions);
        // The tensor, the model and the frame have arguments to walk.
        if (shown == "tensor" || shown == "model" || shown == "frame")
            EXPECT_GT(positions, before) << shown;
    }
    EXPECT_GT(positions, 30u);
}

class BuiltinAndMethodWalk : public ::testing::Test {
  protected:
    Value evaluate(const std::string& text) {
        sources_.add_file("<walk>", text);
        programs_.push_back(
            Parser(Lexer(text, "<walk>", diagnostics_, false).tokenize(), diagnostics_)
                .parse_program());
        const auto& stmt = dynamic_cast<const ExprStmt&>(*programs_.back()->statements.at(0));
        return interpreter_.evaluate(*stmt.expression);
    }
    SourceManager sources_;
    DiagnosticEngine diagnostics_{sources_, false};
    std::vector<std::unique_ptr<Program>> programs_;
    Interpreter interpreter_{diagnostics_};
};

TEST_F(BuiltinAndMethodWalk, EveryGlobalBuiltin) {
    size_t positions = 0;
    for (const BuiltinSpec& spec : kBuiltins) {
        const std::string name(spec.name);
        const std::optional<Value> fn = interpreter_.globals()->get(name);
        ASSERT_TRUE(fn.has_value()) << name;
        walk(name, *fn, positions);
        testing_support::expect_counts_of_row(*fn->native_function_value(), spec);
    }
    EXPECT_GT(positions, 30u);
}

TEST_F(BuiltinAndMethodWalk, EveryMethodOfStringsArraysAndObjects) {
    const std::pair<Value::Kind, const char*> receivers[] = {{Value::Kind::String, "'a,b'"},
                                                             {Value::Kind::Array, "[1, 2]"},
                                                             {Value::Kind::Object, "({})"}};
    size_t positions = 0;
    for (const auto& [kind, literal] : receivers) {
        for (std::string_view method : Interpreter::method_names(kind)) {
            const Value fn = evaluate(std::string(literal) + "." + std::string(method));
            walk(std::string(literal) + "." + std::string(method), fn, positions);
        }
    }
    EXPECT_GT(positions, 10u);
}

}  // namespace
}  // namespace quorvel
