// The settings that turn a family of fast paths off, so that a run, a test or the bench runner
// can hold it to the plain path it stands for: the VM's fused instructions and the
// tree-walker's forms decided at a node's first run. Each is on unless its variable says "off".
#pragma once

namespace quorvel {

// QUORVEL_VM_FUSION=off: the VM runs each function's code as compiled, with no fused instruction.
inline constexpr const char* kVmFusionVariable = "QUORVEL_VM_FUSION";
// QUORVEL_TREE_FORMS=off: the tree-walker keeps every node on its general path.
inline constexpr const char* kTreeFormsVariable = "QUORVEL_TREE_FORMS";

// False only when the variable is set to "off" or "0"; read anew on each call.
bool fast_paths_enabled(const char* variable);

}  // namespace quorvel
