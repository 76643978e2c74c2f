// The C emitter of the native back end: the text of one C translation unit for an IR module,
// the runtime preamble first.
#pragma once

#include <cstdint>
#include <string>

#include "backends/ir.h"
#include "frontend/diagnostic.h"

namespace quorvel {

// Calls that may be in progress at once in the interpreter; compiled programs fail at the same
// depth, with the same report.
inline constexpr int64_t kNativeMaxCallDepth = 1000;

// The complete C text of the module. Run-time failures of the compiled program print the
// diagnostic that the interpreter would print, rendered from the engine's sources.
std::string emit_c_source(const IRModule& module, const DiagnosticEngine& engine);

}  // namespace quorvel
