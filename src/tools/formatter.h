// The source formatter and the fmt command.
#pragma once

namespace quorvel {

int fmt_command(int argc, char** argv);

}  // namespace quorvel
