// The nodes of the recorded graph, one kind per differentiable operation. Every kind is the one
// template RuleNode over what it saves and its gradient rule: first the saved-data records,
// then the rules (defined in backward_nodes.cpp), then the template and the 22 node kinds,
// two-operand nodes, constant nodes, reductions, element maps and shape nodes in that order.
// name() is the kind's name without its last word.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tensor/autograd.h"

namespace quorvel {

// ---- what the nodes save -----------------------------------------------------------------

// Both operands: shallow copies when only their shapes are read, else deep clones.
template <bool kDeep>
struct SavedPair {
    SavedPair(const Tensor& x, const Tensor& y)
        : a(kDeep ? x.clone() : x), b(kDeep ? y.clone() : y) {}
    Tensor a, b;
};

// A deep clone of one tensor (the input or the result) and the operation's constants: one
// value, a clamp's two ends (value and upper), or a dimension.
struct SavedTensor {
    explicit SavedTensor(const Tensor& t) : tensor(t.clone()) {}
    SavedTensor(const Tensor& t, double c) : tensor(t.clone()), value(c) {}
    SavedTensor(const Tensor& t, double low, double high)
        : tensor(t.clone()), value(low), upper(high) {}
    SavedTensor(const Tensor& t, int64_t d) : tensor(t.clone()), dim(d) {}
    Tensor tensor;
    double value = 0.0;
    double upper = 0.0;
    int64_t dim = 0;
};

struct SavedScalar {
    explicit SavedScalar(double c) : value(c) {}
    double value;
};

struct SavedNothing {};

// The input's shape, and for the reductions the dimension, keepdim and the element count.
struct SavedShape {
    explicit SavedShape(const std::vector<int64_t>& s) : shape(s) {}
    SavedShape(const std::vector<int64_t>& s, int64_t d, bool k) : shape(s), dim(d), keepdim(k) {}
    SavedShape(const std::vector<int64_t>& s, int64_t d, bool k, double n)
        : shape(s), dim(d), keepdim(k), count(n) {}
    std::vector<int64_t> shape;
    int64_t dim = 0;
    bool keepdim = false;
    double count = 0.0;
};

// ---- the rules ---------------------------------------------------------------------------

using Gradients = std::vector<Tensor>;

Gradients add_rule(const SavedPair<false>& s, const Tensor& g);
Gradients sub_rule(const SavedPair<false>& s, const Tensor& g);
Gradients mul_rule(const SavedPair<true>& s, const Tensor& g);
Gradients div_rule(const SavedPair<true>& s, const Tensor& g);
Gradients matmul_rule(const SavedPair<true>& s, const Tensor& g);
Gradients transpose_rule(const SavedNothing& s, const Tensor& g);
Gradients scalar_mul_rule(const SavedScalar& s, const Tensor& g);
Gradients scalar_add_rule(const SavedNothing& s, const Tensor& g);
Gradients sum_rule(const SavedShape& s, const Tensor& g);
Gradients mean_rule(const SavedShape& s, const Tensor& g);
Gradients extreme_rule(const SavedTensor& s, const Tensor& g);
Gradients relu_rule(const SavedTensor& s, const Tensor& g);
Gradients sigmoid_rule(const SavedTensor& s, const Tensor& g);
Gradients tanh_rule(const SavedTensor& s, const Tensor& g);
Gradients softmax_rule(const SavedTensor& s, const Tensor& g);
Gradients log_rule(const SavedTensor& s, const Tensor& g);
Gradients exp_rule(const SavedTensor& s, const Tensor& g);
Gradients pow_rule(const SavedTensor& s, const Tensor& g);
Gradients abs_rule(const SavedTensor& s, const Tensor& g);
Gradients clamp_rule(const SavedTensor& s, const Tensor& g);
Gradients reshape_rule(const SavedShape& s, const Tensor& g);

// ---- the node kinds ----------------------------------------------------------------------

// A node that saves `Saved` from its constructor's arguments and answers `Rule` for its
// gradients.
template <typename Saved, Gradients (*Rule)(const Saved&, const Tensor&), const char* Name>
class RuleNode final : public AutogradNode {
  public:
    template <typename... Args>
    explicit RuleNode(Args&&... args) : saved_(std::forward<Args>(args)...) {}
    std::string name() const override { return Name; }
    Gradients backward(const Tensor& g) override { return Rule(saved_, g); }

  private:
    Saved saved_;
};

namespace node_names {
inline constexpr char kAdd[] = "AddBackward";
inline constexpr char kSub[] = "SubBackward";
inline constexpr char kMul[] = "MulBackward";
inline constexpr char kDiv[] = "DivBackward";
inline constexpr char kMatMul[] = "MatMulBackward";
inline constexpr char kTranspose[] = "TransposeBackward";
inline constexpr char kScalarMul[] = "ScalarMulBackward";
inline constexpr char kScalarAdd[] = "ScalarAddBackward";
inline constexpr char kSum[] = "SumBackward";
inline constexpr char kMean[] = "MeanBackward";
inline constexpr char kMax[] = "MaxBackward";
inline constexpr char kMin[] = "MinBackward";
inline constexpr char kReLU[] = "ReLUBackward";
inline constexpr char kSigmoid[] = "SigmoidBackward";
inline constexpr char kTanh[] = "TanhBackward";
inline constexpr char kSoftmax[] = "SoftmaxBackward";
inline constexpr char kLog[] = "LogBackward";
inline constexpr char kExp[] = "ExpBackward";
inline constexpr char kPow[] = "PowBackward";
inline constexpr char kAbs[] = "AbsBackward";
inline constexpr char kClamp[] = "ClampBackward";
inline constexpr char kReshape[] = "ReshapeBackward";
}  // namespace node_names

// Made from (self, other); Add and Sub read only the shapes.
using AddBackwardNode = RuleNode<SavedPair<false>, add_rule, node_names::kAdd>;
using SubBackwardNode = RuleNode<SavedPair<false>, sub_rule, node_names::kSub>;
using MulBackwardNode = RuleNode<SavedPair<true>, mul_rule, node_names::kMul>;
using DivBackwardNode = RuleNode<SavedPair<true>, div_rule, node_names::kDiv>;
using MatMulBackwardNode = RuleNode<SavedPair<true>, matmul_rule, node_names::kMatMul>;
// Made from nothing, or the constant.
using TransposeBackwardNode = RuleNode<SavedNothing, transpose_rule, node_names::kTranspose>;
using ScalarMulBackwardNode = RuleNode<SavedScalar, scalar_mul_rule, node_names::kScalarMul>;
using ScalarAddBackwardNode = RuleNode<SavedNothing, scalar_add_rule, node_names::kScalarAdd>;
// Made from (input shape, dim, keepdim) and for the mean also the count.
using SumBackwardNode = RuleNode<SavedShape, sum_rule, node_names::kSum>;
using MeanBackwardNode = RuleNode<SavedShape, mean_rule, node_names::kMean>;
// Made from the input and the extreme the whole-tensor max or min found.
using MaxBackwardNode = RuleNode<SavedTensor, extreme_rule, node_names::kMax>;
using MinBackwardNode = RuleNode<SavedTensor, extreme_rule, node_names::kMin>;
// Made from the input (ReLU, Log with its floor, Pow with its exponent, Abs, Clamp with its
// ends) or the result (Sigmoid, Tanh, Exp, Softmax with its dim).
using ReLUBackwardNode = RuleNode<SavedTensor, relu_rule, node_names::kReLU>;
using SigmoidBackwardNode = RuleNode<SavedTensor, sigmoid_rule, node_names::kSigmoid>;
using TanhBackwardNode = RuleNode<SavedTensor, tanh_rule, node_names::kTanh>;
using SoftmaxBackwardNode = RuleNode<SavedTensor, softmax_rule, node_names::kSoftmax>;
using LogBackwardNode = RuleNode<SavedTensor, log_rule, node_names::kLog>;
using ExpBackwardNode = RuleNode<SavedTensor, exp_rule, node_names::kExp>;
using PowBackwardNode = RuleNode<SavedTensor, pow_rule, node_names::kPow>;
using AbsBackwardNode = RuleNode<SavedTensor, abs_rule, node_names::kAbs>;
using ClampBackwardNode = RuleNode<SavedTensor, clamp_rule, node_names::kClamp>;
// Made from the input's shape.
using ReshapeBackwardNode = RuleNode<SavedShape, reshape_rule, node_names::kReshape>;

}  // namespace quorvel
