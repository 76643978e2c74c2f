// The tensor module of the registry, built by the tensor subsystem's bindings.
#include "tensor/tensor_module.h"
#include "stdlib/module.h"

namespace quorvel {

Value ModuleManager::create_tensor_module() {
    return create_tensor_subsystem_module();
}

}  // namespace quorvel
