// The toolchain's version and release code name, shared by the command line,
// the shell, the sys module and the language server.
#pragma once

namespace quorvel {

inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kCodeName = "Zenthe";

}  // namespace quorvel
