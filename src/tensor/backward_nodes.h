// The node classes of the recorded graph, one per differentiable operation, each saving what
// its rule needs: two-operand nodes, then the constant nodes, the reductions, the element maps
// and the shape nodes. name() is the class name without its last word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tensor/autograd.h"

namespace quorvel {

#define QV_NODE_NAME(text)              \
    std::string name() const override { \
        return text;                    \
    }

// Two operands, saved as shallow copies (Add, Sub: only shapes are read) or deep clones.
class AddBackwardNode final : public AutogradNode {
  public:
    AddBackwardNode(const Tensor& a, const Tensor& b) : a_(a), b_(b) {}
    QV_NODE_NAME("AddBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor a_, b_;
};

class SubBackwardNode final : public AutogradNode {
  public:
    SubBackwardNode(const Tensor& a, const Tensor& b) : a_(a), b_(b) {}
    QV_NODE_NAME("SubBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor a_, b_;
};

class MulBackwardNode final : public AutogradNode {
  public:
    MulBackwardNode(const Tensor& a, const Tensor& b) : a_(a.clone()), b_(b.clone()) {}
    QV_NODE_NAME("MulBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor a_, b_;
};

class DivBackwardNode final : public AutogradNode {
  public:
    DivBackwardNode(const Tensor& a, const Tensor& b) : a_(a.clone()), b_(b.clone()) {}
    QV_NODE_NAME("DivBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor a_, b_;
};

class MatMulBackwardNode final : public AutogradNode {
  public:
    MatMulBackwardNode(const Tensor& a, const Tensor& b) : a_(a.clone()), b_(b.clone()) {}
    QV_NODE_NAME("MatMulBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor a_, b_;
};

class TransposeBackwardNode final : public AutogradNode {
  public:
    QV_NODE_NAME("TransposeBackward")
    std::vector<Tensor> backward(const Tensor& g) override;
};

class ScalarMulBackwardNode final : public AutogradNode {
  public:
    explicit ScalarMulBackwardNode(double c) : scalar_(c) {}
    QV_NODE_NAME("ScalarMulBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    double scalar_;
};

class ScalarAddBackwardNode final : public AutogradNode {
  public:
    QV_NODE_NAME("ScalarAddBackward")
    std::vector<Tensor> backward(const Tensor& g) override;
};

class SumBackwardNode final : public AutogradNode {
  public:
    SumBackwardNode(const std::vector<int64_t>& input_shape, int64_t dim, bool keepdim)
        : input_shape_(input_shape), dim_(dim), keepdim_(keepdim) {}
    QV_NODE_NAME("SumBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    std::vector<int64_t> input_shape_;
    int64_t dim_;
    bool keepdim_;
};

class MeanBackwardNode final : public AutogradNode {
  public:
    MeanBackwardNode(const std::vector<int64_t>& input_shape, int64_t dim, bool keepdim,
                     double count)
        : input_shape_(input_shape), dim_(dim), keepdim_(keepdim), count_(count) {}
    QV_NODE_NAME("MeanBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    std::vector<int64_t> input_shape_;
    int64_t dim_;
    bool keepdim_;
    double count_;
};

class ReLUBackwardNode final : public AutogradNode {
  public:
    explicit ReLUBackwardNode(const Tensor& input) : input_(input.clone()) {}
    QV_NODE_NAME("ReLUBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor input_;
};

class SigmoidBackwardNode final : public AutogradNode {
  public:
    explicit SigmoidBackwardNode(const Tensor& output) : output_(output.clone()) {}
    QV_NODE_NAME("SigmoidBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor output_;
};

class TanhBackwardNode final : public AutogradNode {
  public:
    explicit TanhBackwardNode(const Tensor& output) : output_(output.clone()) {}
    QV_NODE_NAME("TanhBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor output_;
};

class SoftmaxBackwardNode final : public AutogradNode {
  public:
    SoftmaxBackwardNode(const Tensor& output, int64_t dim) : output_(output.clone()), dim_(dim) {}
    QV_NODE_NAME("SoftmaxBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor output_;
    int64_t dim_;
};

class LogBackwardNode final : public AutogradNode {
  public:
    LogBackwardNode(const Tensor& input, double eps) : input_(input.clone()), eps_(eps) {}
    QV_NODE_NAME("LogBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor input_;
    double eps_;
};

class ExpBackwardNode final : public AutogradNode {
  public:
    explicit ExpBackwardNode(const Tensor& output) : output_(output.clone()) {}
    QV_NODE_NAME("ExpBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor output_;
};

class PowBackwardNode final : public AutogradNode {
  public:
    PowBackwardNode(const Tensor& input, double exponent)
        : input_(input.clone()), exponent_(exponent) {}
    QV_NODE_NAME("PowBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    Tensor input_;
    double exponent_;
};

class ReshapeBackwardNode final : public AutogradNode {
  public:
    explicit ReshapeBackwardNode(const std::vector<int64_t>& input_shape)
        : input_shape_(input_shape) {}
    QV_NODE_NAME("ReshapeBackward")
    std::vector<Tensor> backward(const Tensor& g) override;

  private:
    std::vector<int64_t> input_shape_;
};

#undef QV_NODE_NAME

}  // namespace quorvel
