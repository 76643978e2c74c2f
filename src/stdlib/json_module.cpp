// The json module: parse and stringify over the shared JSON reader and writer.
#include <exception>

#include "stdlib/json.h"
#include "stdlib/module.h"
#include "runtime/module_builder.h"

namespace quorvel {

namespace {

Value json_parse(const std::vector<Value>& args, const SourceSpan& span) {
    try {
        JsonParser parser(arg(args, 0).string_value());
        return parser.parse();
    } catch (const std::exception& e) {
        throw RuntimeError(std::string("json.parse error: ") + e.what(), span);
    }
}

Value json_stringify(const std::vector<Value>& args, const SourceSpan& span) {
    if (args.empty()) throw RuntimeError("json.stringify requires at least 1 argument", span);
    const int indent = args.size() > 1 ? static_cast<int32_t>(args[1].int_value) : 0;
    try {
        return Value::make_string(json_stringify_val(args[0], indent, 0));
    } catch (const std::exception& e) {
        throw RuntimeError(std::string("json.stringify error: ") + e.what(), span);
    }
}

}  // namespace

Value ModuleManager::create_json_module() {
    return ModuleBuilder().fn("parse", 1, json_parse).fn("stringify", -1, json_stringify).build();
}

}  // namespace quorvel
