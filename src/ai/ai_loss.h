// Losses: the abstract `Loss` and its four kinds, each a composition of recording tensor
// operations that ends in the mean over all elements.
#pragma once

#include <string>

#include "tensor/tensor.h"

namespace quorvel {

class Value;

class Loss {
  public:
    virtual ~Loss() = default;
    virtual std::string name() const = 0;
    virtual Tensor forward(const Tensor& predictions, const Tensor& targets) = 0;
    // An object with "$type" and "name" (defined with the script bindings).
    Value to_value();
};

// Floor of the probabilities inside the logarithms of the two entropy losses.
inline constexpr double kLossEpsilon = 1e-12;

class MSELoss : public Loss {
  public:
    std::string name() const override { return "MSE"; }
    Tensor forward(const Tensor& predictions, const Tensor& targets) override;
};

class MAELoss : public Loss {
  public:
    std::string name() const override { return "MAE"; }
    Tensor forward(const Tensor& predictions, const Tensor& targets) override;
};

class BCELoss : public Loss {
  public:
    explicit BCELoss(double epsilon = kLossEpsilon) : epsilon(epsilon) {}
    std::string name() const override { return "BinaryCrossEntropy"; }
    Tensor forward(const Tensor& predictions, const Tensor& targets) override;

    double epsilon;
};

class CrossEntropyLoss : public Loss {
  public:
    explicit CrossEntropyLoss(double epsilon = kLossEpsilon) : epsilon(epsilon) {}
    std::string name() const override { return "CrossEntropy"; }
    Tensor forward(const Tensor& predictions, const Tensor& targets) override;

    double epsilon;
};

}  // namespace quorvel
