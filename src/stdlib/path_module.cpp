// The path module: textual operations on POSIX path names. Joining follows
// its own three rules; the parent, last name, extension and normal form are
// those of the standard library's generic path names, which never touch the
// file system.
#include <filesystem>

#include "runtime/module_builder.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

std::string join(const std::vector<Value>& pieces) {
    std::string result;
    for (const Value& piece : pieces) {
        const std::string& p = piece.string_value();
        if (!p.empty() && p[0] == '/') {
            result = p;
        } else {
            if (!result.empty() && result.back() != '/') result += '/';
            result += p;
        }
    }
    return result;
}

// A member that maps one path text to a String.
template <typename Op>
NativeFn path_text_fn(Op op) {
    return [op](const std::vector<Value>& args, const SourceSpan&) {
        return Value::make_string(op(std::filesystem::path(arg(args, 0).string_value())).string());
    };
}

}  // namespace

Value ModuleManager::create_path_module() {
    using std::filesystem::path;
    using namespace takes;
    ModuleBuilder m("path");
    m.fn("join", repeated({text("pieces")}), [](const std::vector<Value>& args, const SourceSpan&) {
        return Value::make_string(join(args));
    });
    m.fn("dirname", {text("path")}, path_text_fn([](const path& p) { return p.parent_path(); }));
    m.fn("basename", {text("path")}, path_text_fn([](const path& p) { return p.filename(); }));
    m.fn("extname", {text("path")}, path_text_fn([](const path& p) { return p.extension(); }));
    m.alias("extension", "extname");
    m.fn("normalize", {text("path")},
         path_text_fn([](const path& p) { return p.lexically_normal(); }));
    m.fn("is_absolute", {text("path")}, [](const std::vector<Value>& args, const SourceSpan&) {
        const std::string& p = arg(args, 0).string_value();
        return Value::make_bool(!p.empty() && p[0] == '/');
    });
    m.data("separator", Value::make_string("/"));
    return m.build();
}

}  // namespace quorvel
