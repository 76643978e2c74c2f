// The json module: parse and stringify over the shared JSON reader and writer.
#include <exception>

#include "runtime/argument_readers.h"
#include "runtime/module_builder.h"
#include "stdlib/json.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

// The widest indent: deeper than any layout needs, and a depth of nesting times it stays small.
constexpr double kMostIndent = 64;

Value json_parse(const std::vector<Value>& args, const SourceSpan& span) {
    try {
        JsonParser parser(arg(args, 0).string_value());
        return parser.parse();
    } catch (const std::exception& e) {
        throw failure_at(e, span, "json.parse error: ");
    }
}

Value json_stringify(const std::vector<Value>& args, const SourceSpan& span) {
    const Value& width = arg(args, 1);
    const int indent = width.kind == Value::Kind::Nil ? 0 : static_cast<int>(width.as_double());
    try {
        return Value::make_string(json_stringify_val(args[0], indent, 0));
    } catch (const std::exception& e) {
        throw failure_at(e, span, "json.stringify error: ");
    }
}

}  // namespace

Value ModuleManager::create_json_module() {
    using namespace takes;
    return ModuleBuilder("json")
        .fn("parse", {text("text")}, json_parse)
        .fn("stringify", {any_value("value"), count("indent", kMostIndent).or_nil()},
            json_stringify)
        .build();
}

}  // namespace quorvel
