// Factory of the tensor module until its subsystem lands: an empty module object.
// The subsystem's bindings replace this file with the real factory.
#include "stdlib/module.h"

namespace quorvel {

Value ModuleManager::create_tensor_module() { return Value::make_object({}); }

}  // namespace quorvel
