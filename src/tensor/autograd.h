// Reverse-mode differentiation: the autograd record of a tensor, the process-wide recording
// switch and the abstract node of the recorded graph.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tensor/tensor.h"

namespace quorvel {

// Shared by a tensor and its shallow copies.
struct AutogradMeta {
    bool requires_grad = false;
    bool is_leaf = true;
    std::shared_ptr<Tensor> grad;
    std::shared_ptr<AutogradNode> grad_fn;
};

class AutogradContext {
  public:
    // Process-wide switch of gradient recording; on from the start.
    static bool grad_enabled_;
};

// A recorded operation: its operands (shallow copies, sharing storage and record) and the
// rule that turns the result's gradient into one gradient per operand.
class AutogradNode {
  public:
    virtual ~AutogradNode() = default;
    virtual std::string name() const = 0;
    virtual std::vector<Tensor> backward(const Tensor& grad_output) = 0;

    const std::vector<std::shared_ptr<Tensor>>& inputs() const { return inputs_; }
    void set_inputs(std::vector<std::shared_ptr<Tensor>> inputs) { inputs_ = std::move(inputs); }

  private:
    std::vector<std::shared_ptr<Tensor>> inputs_;
};

}  // namespace quorvel
