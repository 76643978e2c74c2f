// The gradient rules of the node classes, in the order of backward_nodes.h; the element-wise
// rules share one loop, the sum and mean rules one spreading step.
#include "tensor/backward_nodes.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// A fresh tensor shaped like `saved` whose element k is rule(saved[k], g[k]); elements that g
// lacks read as 0.
template <typename Rule>
Tensor elementwise_rule(const Tensor& saved, const Tensor& g, Rule rule) {
    Tensor out(saved.shape(), saved.dtype(), saved.device());
    for (size_t k = 0; k < saved.numel(); ++k)
        out.set_flat(k, rule(saved.get_flat(k), g.get_flat(k)));
    return out;
}

// The sum rule: spreads g back over input_shape.
Tensor spread_sum(const Tensor& g, const std::vector<int64_t>& input_shape, int64_t dim) {
    Tensor out = Tensor::zeros(input_shape, g.dtype(), g.device());
    if (dim == -1 || input_shape.size() == 1) {
        const double value = g.item();
        for (size_t k = 0; k < out.numel(); ++k) out.set_flat(k, value);
    } else if (input_shape.size() == 2 && (dim == 0 || dim == 1)) {
        for (int64_t i = 0; i < input_shape[0]; ++i) {
            for (int64_t j = 0; j < input_shape[1]; ++j) {
                out.set({i, j}, g.get_flat(static_cast<size_t>(dim == 1 ? i : j)));
            }
        }
    }
    return out;
}

}  // namespace

std::vector<Tensor> AddBackwardNode::backward(const Tensor& g) {
    return {reduce_to_shape(g.clone(), a_.shape()), reduce_to_shape(g.clone(), b_.shape())};
}

std::vector<Tensor> SubBackwardNode::backward(const Tensor& g) {
    return {reduce_to_shape(g.clone(), a_.shape()), reduce_to_shape(g.neg(), b_.shape())};
}

std::vector<Tensor> MulBackwardNode::backward(const Tensor& g) {
    return {reduce_to_shape(g.mul(b_), a_.shape()), reduce_to_shape(g.mul(a_), b_.shape())};
}

std::vector<Tensor> DivBackwardNode::backward(const Tensor& g) {
    const Tensor b_squared = b_.mul(b_);
    const Tensor grad_b = g.mul(a_).div(b_squared).neg();
    return {reduce_to_shape(g.div(b_), a_.shape()), reduce_to_shape(grad_b, b_.shape())};
}

std::vector<Tensor> MatMulBackwardNode::backward(const Tensor& g) {
    const bool a_vector = a_.ndim() == 1;
    const bool b_vector = b_.ndim() == 1;
    Tensor G = g;
    if (g.ndim() == 1) {
        const int64_t p = g.shape()[0];
        if (a_vector)
            G = g.reshape({1, p});
        else if (b_vector)
            G = g.reshape({p, 1});
    }
    const Tensor A = a_vector ? a_.reshape({1, a_.shape()[0]}) : a_;
    const Tensor B = b_vector ? b_.reshape({b_.shape()[0], 1}) : b_;
    Tensor grad_a = G.matmul(B.T());
    Tensor grad_b = A.T().matmul(G);
    if (a_vector) grad_a = grad_a.reshape(a_.shape());
    if (b_vector) grad_b = grad_b.reshape(b_.shape());
    return {grad_a, grad_b};
}

std::vector<Tensor> TransposeBackwardNode::backward(const Tensor& g) {
    return {g.T()};
}

std::vector<Tensor> ScalarMulBackwardNode::backward(const Tensor& g) {
    return {g.scalar_mul(scalar_)};
}

std::vector<Tensor> ScalarAddBackwardNode::backward(const Tensor& g) {
    return {g.clone()};
}

std::vector<Tensor> SumBackwardNode::backward(const Tensor& g) {
    return {spread_sum(g, input_shape_, dim_)};
}

std::vector<Tensor> MeanBackwardNode::backward(const Tensor& g) {
    int64_t dim = dim_;
    if (dim < -1) dim += static_cast<int64_t>(input_shape_.size());
    const double divisor = count_ > 1.0 ? count_ : 1.0;
    return {spread_sum(g, input_shape_, dim).scalar_mul(1.0 / divisor)};
}

std::vector<Tensor> ReLUBackwardNode::backward(const Tensor& g) {
    return {elementwise_rule(input_, g, [](double x, double gk) { return x > 0.0 ? gk : 0.0; })};
}

std::vector<Tensor> SigmoidBackwardNode::backward(const Tensor& g) {
    return {elementwise_rule(output_, g, [](double y, double gk) { return (y * gk) * (1.0 - y); })};
}

std::vector<Tensor> TanhBackwardNode::backward(const Tensor& g) {
    return {elementwise_rule(output_, g,
                             [](double t, double gk) { return std::fma(-t, t, 1.0) * gk; })};
}

std::vector<Tensor> SoftmaxBackwardNode::backward(const Tensor& g) {
    const Tensor& y = output_;
    Tensor out(y.shape(), y.dtype(), y.device());
    if (y.ndim() == 2) {
        const int64_t rows = y.shape()[0], cols = y.shape()[1];
        for (int64_t i = 0; i < rows && cols > 0; ++i) {
            double d = 0.0;
            for (int64_t j = 0; j < cols; ++j) d = std::fma(g.get({i, j}), y.get({i, j}), d);
            for (int64_t j = 0; j < cols; ++j) {
                out.set({i, j}, (g.get({i, j}) - d) * y.get({i, j}));
            }
        }
    } else if (y.numel() > 0) {
        double d = 0.0;
        for (size_t k = 0; k < y.numel(); ++k) d = std::fma(g.get_flat(k), y.get_flat(k), d);
        for (size_t k = 0; k < y.numel(); ++k) out.set_flat(k, (g.get_flat(k) - d) * y.get_flat(k));
    }
    return {out};
}

std::vector<Tensor> LogBackwardNode::backward(const Tensor& g) {
    const double eps = eps_;
    return {elementwise_rule(input_, g, [eps](double x, double gk) { return gk / (x + eps); })};
}

std::vector<Tensor> ExpBackwardNode::backward(const Tensor& g) {
    return {g.mul(output_)};
}

std::vector<Tensor> PowBackwardNode::backward(const Tensor& g) {
    const double p = exponent_;
    return {elementwise_rule(input_, g,
                             [p](double x, double gk) { return (p * std::pow(x, p - 1.0)) * gk; })};
}

std::vector<Tensor> ReshapeBackwardNode::backward(const Tensor& g) {
    return {g.reshape(input_shape_)};
}

}  // namespace quorvel
