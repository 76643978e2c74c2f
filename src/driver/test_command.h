// The test command: runs test scripts and reports each with a summary, or
// starts the project's own test runner when there are none.
#pragma once

namespace quorvel {

int test_command(int argc, char** argv);

}  // namespace quorvel
