// The four losses in the order of ai_loss.h. Tensor::abs and Tensor::clamp record nothing, so
// MAE and BCE attach their own backward nodes to those two steps to keep the predictions in
// the graph: the sign of the difference, and a pass-through inside the clamp's range.
#include "ai/ai_loss.h"

#include <cstdint>

#include "tensor/autograd.h"

namespace quorvel {

namespace {

// d|x|/dx = sign(x), 0 at 0.
class LossAbsBackwardNode final : public AutogradNode {
  public:
    explicit LossAbsBackwardNode(const Tensor& input) : input_(input.clone()) {}
    std::string name() const override { return "LossAbsBackward"; }
    std::vector<Tensor> backward(const Tensor& g) override {
        Tensor out = Tensor::uninitialized(input_.shape(), g.dtype(), g.device());
        for (size_t i = 0; i < out.numel(); ++i) {
            const double x = input_.get_flat(i);
            out.set_flat(i, x > 0 ? g.get_flat(i) : x < 0 ? -g.get_flat(i) : 0.0);
        }
        return {out};
    }

  private:
    Tensor input_;
};

// The gradient passes where the input lay inside [low, high] and stops where it was clamped.
class LossClampBackwardNode final : public AutogradNode {
  public:
    LossClampBackwardNode(const Tensor& input, double low, double high)
        : input_(input.clone()), low_(low), high_(high) {}
    std::string name() const override { return "LossClampBackward"; }
    std::vector<Tensor> backward(const Tensor& g) override {
        Tensor out = Tensor::uninitialized(input_.shape(), g.dtype(), g.device());
        for (size_t i = 0; i < out.numel(); ++i) {
            const double x = input_.get_flat(i);
            out.set_flat(i, x >= low_ && x <= high_ ? g.get_flat(i) : 0.0);
        }
        return {out};
    }

  private:
    Tensor input_;
    double low_, high_;
};

Tensor one_minus(const Tensor& t) {
    return t.scalar_mul(-1.0).scalar_add(1.0);
}

}  // namespace

Tensor MSELoss::forward(const Tensor& predictions, const Tensor& targets) {
    const Tensor d = predictions.sub(targets);
    return d.mul(d).mean(-1, false);
}

Tensor MAELoss::forward(const Tensor& predictions, const Tensor& targets) {
    const Tensor d = predictions.sub(targets);
    Tensor a = d.abs();
    if (!a.grad_fn()) record_operation<LossAbsBackwardNode>(a, {&d}, d);
    return a.mean(-1, false);
}

Tensor BCELoss::forward(const Tensor& predictions, const Tensor& targets) {
    Tensor p = predictions.clamp(epsilon, 1.0 - epsilon);
    if (!p.grad_fn())
        record_operation<LossClampBackwardNode>(p, {&predictions}, predictions, epsilon,
                                                1.0 - epsilon);
    const Tensor lp = p.log(epsilon);
    const Tensor lq = one_minus(p).log(epsilon);
    const Tensor q = one_minus(targets);
    const Tensor r = targets.mul(lp).add(q.mul(lq));
    return r.scalar_mul(-1.0).mean(-1, false);
}

Tensor CrossEntropyLoss::forward(const Tensor& predictions, const Tensor& targets) {
    const int64_t class_dim = predictions.ndim() == 2 ? 1 : -1;
    const Tensor lp = predictions.softmax(class_dim).log(epsilon);
    if (predictions.shape() == targets.shape())
        return targets.mul(lp).scalar_mul(-1.0).sum(class_dim, false).mean(-1, false);
    if (predictions.ndim() == 2 && targets.ndim() == 1) {
        const int64_t rows = predictions.shape()[0];
        const int64_t classes = predictions.shape()[1];
        Tensor t = Tensor::zeros({rows, classes}, predictions.dtype(), predictions.device());
        for (int64_t i = 0; i < rows; ++i) {
            const int64_t k = saturate_to_int64(targets.get_flat(static_cast<size_t>(i)));
            if (k >= 0 && k < classes) t.set({i, k}, 1.0);
        }
        return t.mul(lp).scalar_mul(-1.0).sum(1, false).mean(-1, false);
    }
    return targets.mul(lp).scalar_mul(-1.0).mean(-1, false);
}

}  // namespace quorvel
