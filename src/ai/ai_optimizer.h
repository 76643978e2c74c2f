// Optimizers: the abstract `Optimizer` over shared parameters, then SGD, Momentum, Adam and
// AdamW. Each step updates every element on the host from the gradient the backward pass
// left, keeping per-parameter state tensors of the parameters' shape, type and device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ai/ai_layers.h"

namespace quorvel {

class Optimizer {
  public:
    Optimizer(ParameterList params, double lr, double weight_decay)
        : params(std::move(params)), lr(lr), weight_decay(weight_decay) {}
    virtual ~Optimizer() = default;
    virtual std::string name() const = 0;
    virtual void step() = 0;
    virtual void zero_grad();
    // An object with "$type", "name", "lr" and "weight_decay" (defined with the bindings).
    virtual Value to_value();

    ParameterList params;
    double lr;
    double weight_decay;
    int64_t step_count = 0;
};

class SGD : public Optimizer {
  public:
    SGD(ParameterList params, double lr, double momentum, double weight_decay)
        : Optimizer(std::move(params), lr, weight_decay), momentum(momentum) {}
    std::string name() const override { return "SGD"; }
    void step() override;

    double momentum;
    std::vector<Tensor> velocity;
};

class MomentumOptimizer : public Optimizer {
  public:
    MomentumOptimizer(ParameterList params, double lr, double momentum, double weight_decay)
        : Optimizer(std::move(params), lr, weight_decay), momentum(momentum) {}
    std::string name() const override { return "Momentum"; }
    void step() override;

    double momentum;
    std::vector<Tensor> velocity;
};

// Adam and AdamW share their state and step; AdamW applies the weight decay to the parameter
// itself instead of adding it to the gradient.
class AdamFamily : public Optimizer {
  public:
    void step() override;

    double beta1;
    double beta2;
    double eps;
    std::vector<Tensor> m;
    std::vector<Tensor> v;

  protected:
    AdamFamily(ParameterList params, double lr, double beta1, double beta2, double eps,
               double weight_decay, bool decoupled)
        : Optimizer(std::move(params), lr, weight_decay),
          beta1(beta1),
          beta2(beta2),
          eps(eps),
          decoupled_(decoupled) {}

  private:
    bool decoupled_;
};

class Adam : public AdamFamily {
  public:
    Adam(ParameterList params, double lr, double beta1, double beta2, double eps,
         double weight_decay)
        : AdamFamily(std::move(params), lr, beta1, beta2, eps, weight_decay, false) {}
    std::string name() const override { return "Adam"; }
};

class AdamW : public AdamFamily {
  public:
    AdamW(ParameterList params, double lr, double beta1, double beta2, double eps,
          double weight_decay)
        : AdamFamily(std::move(params), lr, beta1, beta2, eps, weight_decay, true) {}
    std::string name() const override { return "AdamW"; }
};

}  // namespace quorvel
