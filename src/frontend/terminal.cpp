// Terminal tests on the three standard streams.
#include "frontend/terminal.h"

#include <cstdio>
#include <unistd.h>

namespace quorvel {

bool Terminal::stdin_is_terminal() { return isatty(fileno(stdin)) != 0; }
bool Terminal::stdout_is_terminal() { return isatty(fileno(stdout)) != 0; }
bool Terminal::stderr_is_terminal() { return isatty(fileno(stderr)) != 0; }

}  // namespace quorvel
