// Factories of the built-in modules whose own code has not landed yet: each
// gives an empty module object. A module's real factory replaces its line here.
#include "stdlib/module.h"

namespace quorvel {

namespace {
Value pending_module() { return Value::make_object({}); }
}  // namespace

Value ModuleManager::create_data_module() { return pending_module(); }
Value ModuleManager::create_tensor_module() { return pending_module(); }
Value ModuleManager::create_ai_module() { return pending_module(); }

}  // namespace quorvel
