// Stand-in for the fmt command until the formatter lands.
#include "tools/formatter.h"
#include "runtime/not_available.h"

namespace quorvel {

int fmt_command(int, char**) { return command_not_available("fmt"); }

}  // namespace quorvel
