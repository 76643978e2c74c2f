// The ai module of the module manager: the neural-network library's own module object.
#include "ai/ai_module.h"
#include "stdlib/module.h"

namespace quorvel {

Value ModuleManager::create_ai_module() {
    return create_ai_subsystem_module();
}

}  // namespace quorvel
