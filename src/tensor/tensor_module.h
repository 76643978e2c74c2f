// The module "tensor": GPU queries, the default device, the tensor factories and the matrix
// product of two tensor objects.
#pragma once

#include <string>

#include "runtime/value.h"
#include "tensor/storage.h"

namespace quorvel {

// A new module object with its 14 entries; touches no device while building.
Value create_tensor_subsystem_module();

}  // namespace quorvel
