// The pause shared by the time and concurrency modules.
#pragma once

#include "runtime/value.h"

namespace quorvel {

// The `sleep` member: an Int is milliseconds, anything else Float seconds.
Value make_sleep_fn();

}  // namespace quorvel
