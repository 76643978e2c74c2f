// The import and export statements: asking the module manager for a module
// and binding it, or some of its entries, in the current scope; the run of a
// module's program, through which the manager executes a module file; and the
// report of a call of a member that a module lacks.
// The interpreter owns the module manager: including stdlib/module.h here is
// one of the two named crossings of the layer order.
#include <string_view>
#include <utility>

#include "runtime/interpreter.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

// The name a plain import binds: the module text without a "std." prefix,
// without directories and without a ".qv" suffix.
std::string derived_binding_name(const std::string& module) {
    std::string_view name = module;
    if (name.size() > 3 && name.starts_with("std.")) name.remove_prefix(4);
    if (!name.empty()) {
        const size_t slash = name.find_last_of("/\\");
        if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    }
    if (name.size() > 2 && name.ends_with(".qv")) name.remove_suffix(3);
    return std::string(name);
}

}  // namespace

void Interpreter::set_script_arguments(const std::string& script,
                                       const std::vector<std::string>& args) {
    module_manager().set_script_arguments(script, args);
}

ModuleManager& Interpreter::module_manager() {
    if (!module_manager_) module_manager_ = std::make_shared<ModuleManager>(diagnostics_);
    return *module_manager_;
}

bool Interpreter::run_module(const Program& program, ScopePtr scope, const std::string& file) {
    // Exceptions included: the importer's scope and file come back on every way out.
    struct Restore {
        Interpreter& in;
        ScopePtr scope;
        std::string file;
        ~Restore() {
            in.environment_ = std::move(scope);
            in.current_file_ = std::move(file);
        }
    } restore{*this, std::exchange(environment_, std::move(scope)),
              std::exchange(current_file_, file)};
    return execute(program);
}

// A refusal of the module system, reported at the script's line that met it.
void Interpreter::module_error(const ModuleError& error, const SourceSpan& span) {
    diagnostics_.error(error.message, span, error.help, error.code);
    RuntimeError thrown(error.message, span, error.help);
    thrown.recorded = true;
    throw thrown;
}

void Interpreter::report_missing_member(const Value& receiver, const std::string& member,
                                        const SourceSpan& span) {
    if (const auto missing = module_manager().missing_member(receiver, member))
        module_error(*missing, span);
}

void Interpreter::missing_method_error(const Value& receiver, const std::string& method,
                                       const SourceSpan& span) {
    std::string methods;
    for (std::string_view name : method_names(receiver.kind)) {
        if (!methods.empty()) methods += ", ";
        methods += name;
    }
    module_error({"QV4003", receiver.type_name() + " has no method '" + method + "'",
                  "its methods: " + methods},
                 span);
}

void Interpreter::visit_import_stmt(const ImportStmt& node) {
    ModuleError refusal;
    const std::optional<Value> module =
        module_manager().load_module(node.module, current_file_, *this, &refusal);
    if (!module && !refusal.message.empty()) module_error(refusal, node.span);
    if (!module) runtime_error("failed to import module '" + node.module + "'", node.span);
    if (module->kind != Value::Kind::Object || !module->object_value())
        runtime_error("invalid module export for '" + node.module + "'", node.span);

    if (node.is_from) {
        const auto& entries = *module->object_value();
        for (const ImportStmt::ImportItem& item : node.items) {
            const auto found = entries.find(item.name);
            if (found == entries.end())
                runtime_error("module '" + node.module + "' does not export symbol '" + item.name + "'",
                              node.span);
            environment_->define(item.alias, found->second, false, "");
        }
        return;
    }
    if (!node.alias.empty()) {
        environment_->define(node.alias, *module, false, "");
        return;
    }
    const std::string name = derived_binding_name(node.module);
    environment_->define(name, *module, false, "");
    if (name != node.module) environment_->define(node.module, *module, false, "");
}

// What a module offers is every binding of its scope; `export` restricts nothing.
void Interpreter::visit_export_stmt(const ExportStmt& node) {
    if (node.declaration) node.declaration->accept(*this);
}

}  // namespace quorvel
