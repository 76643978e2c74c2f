// The one exception by which the cores below the bindings (tensor, ai, data) refuse an argument
// of a call, apart from their other failures; it needs nothing of the project.
#pragma once

#include <stdexcept>

namespace quorvel {

// An argument of a call that the operation does not take (a dimension it has no rule for, a
// bound it cannot reach), so that the bindings can report it as a refused call.
class UnsupportedArgument : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace quorvel
