// Interpreter: import statements, which ask the module manager for a module,
// and export statements, which only run their declaration.
#include "runtime/interpreter.h"
#include "stdlib/module.h"

namespace quorvel {

void Interpreter::visit_import_stmt(const ImportStmt& node) {
    if (!module_manager_) module_manager_ = std::make_shared<ModuleManager>(diagnostics_);
    std::optional<Value> module = module_manager_->load_module(node.module, current_file_, *this);
    if (!module) runtime_error("failed to import module '" + node.module + "'", node.span);
    if (module->kind != Value::Kind::Object)
        runtime_error("invalid module export for '" + node.module + "'", node.span);
}

void Interpreter::visit_export_stmt(const ExportStmt& node) {
    if (node.declaration) node.declaration->accept(*this);
}

}  // namespace quorvel
