// Reverse-mode differentiation: the autograd record of a tensor, the process-wide recording
// switch and the scope that turns it off, the abstract node of the recorded graph, the
// recording step of the operations, the broadcast-gradient reduction and the numerical
// gradient check. The backward pass itself is Tensor::backward (autograd.cpp); the node
// classes are in backward_nodes.h.
#pragma once

#include <functional>
#include <initializer_list>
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

// Turns gradient recording off for a scope and restores the earlier setting on every exit.
class NoGradScope {
  public:
    NoGradScope() : saved_(AutogradContext::grad_enabled_) {
        AutogradContext::grad_enabled_ = false;
    }
    ~NoGradScope() { AutogradContext::grad_enabled_ = saved_; }
    NoGradScope(const NoGradScope&) = delete;
    NoGradScope& operator=(const NoGradScope&) = delete;

  private:
    bool saved_;
};

// A recorded operation: its operands (shallow copies, sharing storage and record) and the
// rule that turns the result's gradient into one gradient per operand.
class AutogradNode {
  public:
    // Releases the graph behind the inputs with a loop, not one nested destructor per node.
    virtual ~AutogradNode();
    virtual std::string name() const = 0;
    virtual std::vector<Tensor> backward(const Tensor& grad_output) = 0;

    const std::vector<std::shared_ptr<Tensor>>& inputs() const { return inputs_; }
    void set_inputs(std::vector<std::shared_ptr<Tensor>> inputs) { inputs_ = std::move(inputs); }
    std::vector<std::shared_ptr<Tensor>> take_inputs() { return std::move(inputs_); }

  private:
    std::vector<std::shared_ptr<Tensor>> inputs_;
};

// True when recording is on and an operand's record requires a gradient.
bool should_record(std::initializer_list<const Tensor*> operands);

// The recording step: marks `result` as a non-leaf that requires a gradient, builds the node
// from `args` (after the marking, so clones of the result carry it) and lists the operands.
template <typename Node, typename... Args>
void record_operation(Tensor& result, std::initializer_list<const Tensor*> operands,
                      Args&&... args) {
    if (!should_record(operands)) return;
    result.ensure_autograd_meta();
    result.autograd_meta()->requires_grad = true;
    result.autograd_meta()->is_leaf = false;
    auto node = std::make_shared<Node>(std::forward<Args>(args)...);
    std::vector<std::shared_ptr<Tensor>> inputs;
    inputs.reserve(operands.size());
    for (const Tensor* operand : operands) inputs.push_back(std::make_shared<Tensor>(*operand));
    node->set_inputs(std::move(inputs));
    result.set_grad_fn(std::move(node));
}

// Sums a broadcast gradient back toward an operand's shape.
Tensor reduce_to_shape(Tensor gradient, const std::vector<int64_t>& shape);

// Largest relative difference between the central-difference gradient of f at x and
// `analytic_grad`; runs f with recording off and restores the switch.
double check_numerical_gradient(const std::function<double(const Tensor&)>& f, const Tensor& x,
                                const Tensor& analytic_grad, double eps);

}  // namespace quorvel
