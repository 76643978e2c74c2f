// Metrics: plain-number scores of predictions against targets, read element by element; they
// never take part in the backward pass. The by-name lookup is one table.
#pragma once

#include <string>

#include "tensor/tensor.h"

namespace quorvel {

class Metrics {
  public:
    // A value at or above this counts as positive (NaN counts as negative).
    static constexpr double kPositiveThreshold = 0.5;

    static double accuracy(const Tensor& predictions, const Tensor& targets);
    static double precision(const Tensor& predictions, const Tensor& targets);
    static double recall(const Tensor& predictions, const Tensor& targets);
    static double f1_score(const Tensor& predictions, const Tensor& targets);
    static double mae(const Tensor& predictions, const Tensor& targets);
    static double mse(const Tensor& predictions, const Tensor& targets);
    // The metric of that exact name; 0.0 for a name not in the table.
    static double compute(const std::string& name, const Tensor& predictions,
                          const Tensor& targets);
    // Whether `compute` knows the name.
    static bool is_known(const std::string& name);
};

}  // namespace quorvel
