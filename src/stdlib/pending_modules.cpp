// Factories of the built-in modules whose own code has not landed yet: each
// gives an empty module object. A module's real factory replaces its line here.
#include "stdlib/module.h"

namespace quorvel {

namespace {
Value pending_module() { return Value::make_object({}); }
}  // namespace

Value ModuleManager::create_string_module() { return pending_module(); }
Value ModuleManager::create_collections_module() { return pending_module(); }
Value ModuleManager::create_math_module() { return pending_module(); }
Value ModuleManager::create_json_module() { return pending_module(); }
Value ModuleManager::create_csv_module() { return pending_module(); }
Value ModuleManager::create_crypto_module() { return pending_module(); }
Value ModuleManager::create_regex_module() { return pending_module(); }
Value ModuleManager::create_random_module() { return pending_module(); }
Value ModuleManager::create_data_module() { return pending_module(); }
Value ModuleManager::create_tensor_module() { return pending_module(); }
Value ModuleManager::create_ai_module() { return pending_module(); }

}  // namespace quorvel
