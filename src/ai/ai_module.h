// The script side of the neural-network library: the handle builders with their registries,
// the tensor-argument copy, and the module "ai".
#pragma once

#include <memory>

#include "ai/ai_model.h"
#include "runtime/argument_readers.h"
#include "runtime/value.h"

namespace quorvel {

// Register the object under a new id and return its handle; Nil for a null pointer.
Value wrap_module(std::shared_ptr<Module> module);
Value wrap_optimizer(std::shared_ptr<Optimizer> optimizer);
Value wrap_loss(std::shared_ptr<Loss> loss);

// A tensor argument's values as a new tensor without autograd record; anything but a tensor
// (or an object with "to_list" and a "shape" it fills) is refused naming `name`.
Tensor copy_tensor_argument(const Value& value, const ArgumentName& name, const SourceSpan& span);

// The module object "ai" with its 48 entries.
Value create_ai_subsystem_module();

// The data module's "dataloader" function (ai_loader_function.cpp).
Value create_dataloader_function();

}  // namespace quorvel
