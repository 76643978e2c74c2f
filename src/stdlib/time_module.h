// The pause shared by the time and concurrency modules.
#pragma once

#include <string>

#include "runtime/value.h"

namespace quorvel {

// The `sleep` member of `module` ("time", "concurrency"): an Int is milliseconds, a Float
// seconds; a negative, infinite or NaN duration, or one beyond a day, is refused.
Value make_sleep_fn(const std::string& module);

}  // namespace quorvel
