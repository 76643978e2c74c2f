// The four losses in the order of ai_loss.h, each a composition of recording tensor operations.
#include "ai/ai_loss.h"

#include <cstdint>

namespace quorvel {

namespace {

// Each loss chains tensor operations, so the result of forward can be differentiated back to the
// predictions. The entropy losses keep the logarithm's input off zero with their epsilon. Cross
// entropy applies softmax itself, so it takes raw scores, and the shapes of predictions and
// targets choose its path.
Tensor one_minus(const Tensor& t) {
    return t.scalar_mul(-1.0).scalar_add(1.0);
}

}  // namespace

Tensor MSELoss::forward(const Tensor& predictions, const Tensor& targets) {
    const Tensor d = predictions.sub(targets);
    return d.mul(d).mean(-1, false);
}

Tensor MAELoss::forward(const Tensor& predictions, const Tensor& targets) {
    return predictions.sub(targets).abs().mean(-1, false);
}

Tensor BCELoss::forward(const Tensor& predictions, const Tensor& targets) {
    // Both ends are clamped because p and 1 - p each go into a logarithm.
    const Tensor p = predictions.clamp(epsilon, 1.0 - epsilon);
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
            // An index outside the classes leaves its row all zero: with one such index in four
            // rows, three terms are summed but still divided by 4.
            if (k >= 0 && k < classes) t.set({i, k}, 1.0);
        }
        return t.mul(lp).scalar_mul(-1.0).sum(1, false).mean(-1, false);
    }
    return targets.mul(lp).scalar_mul(-1.0).mean(-1, false);
}

}  // namespace quorvel
