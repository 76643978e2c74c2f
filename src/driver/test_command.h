// The test command: runs test scripts and reports each with a summary, or
// starts the project's own test runner when there are none.
#pragma once

#include "driver/command_args.h"

namespace quorvel {

// [file or directory]: the words after "test".
int test_command(const CommandArgs& args);

}  // namespace quorvel
