// Rewrites an IR module in place: folds integer arithmetic and comparisons of known constants
// and removes pure instructions whose results nothing reads, pass after pass per function.
#pragma once

#include "backends/ir.h"

namespace quorvel {

// Passes of folding and dead-code removal per function: bounds the work on long dead chains.
inline constexpr int kMaxOptimizerPasses = 10;

class IROptimizer {
public:
    void optimize(IRModule& module);
    // True when at least one instruction was folded.
    bool run_constant_folding(IRFunction& function);
    // True when at least one instruction was removed.
    bool run_dead_code_elimination(IRFunction& function);
};

}  // namespace quorvel
