// The process-wide recording switch.
#include "tensor/autograd.h"

namespace quorvel {

bool AutogradContext::grad_enabled_ = true;

}  // namespace quorvel
