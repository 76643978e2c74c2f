// The script side of the neural-network library: the handle builders with their registries,
// the tensor-argument copy, and the module "ai".
#pragma once

#include <memory>

#include "ai/ai_model.h"
#include "runtime/value.h"

namespace quorvel {

// Register the object under a new id and return its handle; Nil for a null pointer.
Value wrap_module(std::shared_ptr<Module> module);
Value wrap_optimizer(std::shared_ptr<Optimizer> optimizer);
Value wrap_loss(std::shared_ptr<Loss> loss);

// A new float32 CPU tensor without autograd record from a tensor object's "to_list" and
// "shape"; `not_object` is the message for an argument that is no Object.
Tensor copy_tensor_argument(const Value& value, const SourceSpan& span,
                            const char* not_object = "Expected Tensor");

// The module object "ai" with its 48 entries.
Value create_ai_subsystem_module();

// The data module's "dataloader" function (ai_loader_function.cpp).
Value create_dataloader_function();

}  // namespace quorvel
