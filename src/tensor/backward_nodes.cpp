// The gradient rules of the node kinds, in the order of backward_nodes.h; the element-wise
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

Gradients add_rule(const SavedPair<false>& s, const Tensor& g) {
    return {reduce_to_shape(g.clone(), s.a.shape()), reduce_to_shape(g.clone(), s.b.shape())};
}

Gradients sub_rule(const SavedPair<false>& s, const Tensor& g) {
    return {reduce_to_shape(g.clone(), s.a.shape()), reduce_to_shape(g.neg(), s.b.shape())};
}

Gradients mul_rule(const SavedPair<true>& s, const Tensor& g) {
    return {reduce_to_shape(g.mul(s.b), s.a.shape()), reduce_to_shape(g.mul(s.a), s.b.shape())};
}

Gradients div_rule(const SavedPair<true>& s, const Tensor& g) {
    const Tensor b_squared = s.b.mul(s.b);
    const Tensor grad_b = g.mul(s.a).div(b_squared).neg();
    return {reduce_to_shape(g.div(s.b), s.a.shape()), reduce_to_shape(grad_b, s.b.shape())};
}

Gradients matmul_rule(const SavedPair<true>& s, const Tensor& g) {
    const Tensor& a = s.a;
    const Tensor& b = s.b;
    const bool a_vector = a.ndim() == 1;
    const bool b_vector = b.ndim() == 1;
    Tensor G = g;
    if (g.ndim() == 1) {
        const int64_t p = g.shape()[0];
        if (a_vector)
            G = g.reshape({1, p});
        else if (b_vector)
            G = g.reshape({p, 1});
    }
    const Tensor A = a_vector ? a.reshape({1, a.shape()[0]}) : a;
    const Tensor B = b_vector ? b.reshape({b.shape()[0], 1}) : b;
    Tensor grad_a = G.matmul(B.T());
    Tensor grad_b = A.T().matmul(G);
    if (a_vector) grad_a = grad_a.reshape(a.shape());
    if (b_vector) grad_b = grad_b.reshape(b.shape());
    return {grad_a, grad_b};
}

Gradients transpose_rule(const SavedNothing&, const Tensor& g) {
    return {g.T()};
}

Gradients scalar_mul_rule(const SavedScalar& s, const Tensor& g) {
    return {g.scalar_mul(s.value)};
}

Gradients scalar_add_rule(const SavedNothing&, const Tensor& g) {
    return {g.clone()};
}

Gradients sum_rule(const SavedShape& s, const Tensor& g) {
    return {spread_sum(g, s.shape, s.dim)};
}

Gradients mean_rule(const SavedShape& s, const Tensor& g) {
    int64_t dim = s.dim;
    if (dim < -1) dim += static_cast<int64_t>(s.shape.size());
    const double divisor = s.count > 1.0 ? s.count : 1.0;
    return {spread_sum(g, s.shape, dim).scalar_mul(1.0 / divisor)};
}

// The gradient goes to the elements equal to the extreme, shared evenly by ties; a NaN extreme
// is shared by the NaN elements.
Gradients extreme_rule(const SavedTensor& s, const Tensor& g) {
    const double best = s.value;
    auto is_best = [best](double x) { return best != best ? x != x : x == best; };
    size_t ties = 0;
    for (size_t k = 0; k < s.tensor.numel(); ++k) ties += is_best(s.tensor.get_flat(k));
    const double share = ties > 0 ? g.item() / static_cast<double>(ties) : 0.0;
    return {
        elementwise_rule(s.tensor, g, [&](double x, double) { return is_best(x) ? share : 0.0; })};
}

Gradients relu_rule(const SavedTensor& s, const Tensor& g) {
    return {elementwise_rule(s.tensor, g, [](double x, double gk) { return x > 0.0 ? gk : 0.0; })};
}

Gradients sigmoid_rule(const SavedTensor& s, const Tensor& g) {
    return {
        elementwise_rule(s.tensor, g, [](double y, double gk) { return (y * gk) * (1.0 - y); })};
}

Gradients tanh_rule(const SavedTensor& s, const Tensor& g) {
    return {elementwise_rule(s.tensor, g,
                             [](double t, double gk) { return std::fma(-t, t, 1.0) * gk; })};
}

Gradients softmax_rule(const SavedTensor& s, const Tensor& g) {
    const Tensor& y = s.tensor;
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

// Where the floor replaced the input (below it, or NaN) the value is constant, so nothing
// passes; from the floor up, as clamp at its ends, the gradient is g / (x + eps).
Gradients log_rule(const SavedTensor& s, const Tensor& g) {
    const double eps = s.value;
    return {elementwise_rule(
        s.tensor, g, [eps](double x, double gk) { return x >= eps ? gk / (x + eps) : 0.0; })};
}

Gradients exp_rule(const SavedTensor& s, const Tensor& g) {
    return {g.mul(s.tensor)};
}

Gradients pow_rule(const SavedTensor& s, const Tensor& g) {
    const double p = s.value;
    return {elementwise_rule(s.tensor, g,
                             [p](double x, double gk) { return (p * std::pow(x, p - 1.0)) * gk; })};
}

// g times the sign of the input, 0 at 0 (and for NaN).
Gradients abs_rule(const SavedTensor& s, const Tensor& g) {
    return {elementwise_rule(s.tensor, g, [](double x, double gk) {
        return gk * (x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0);
    })};
}

// The gradient passes where the input lay within [low, high], its ends included, and stops
// where it was clamped (and for NaN).
Gradients clamp_rule(const SavedTensor& s, const Tensor& g) {
    const double low = s.value, high = s.upper;
    return {elementwise_rule(s.tensor, g, [low, high](double x, double gk) {
        return x >= low && x <= high ? gk : 0.0;
    })};
}

Gradients reshape_rule(const SavedShape& s, const Tensor& g) {
    return {g.reshape(s.shape)};
}

}  // namespace quorvel
