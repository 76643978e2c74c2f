// Optimizer steps against hand-computed values, the bias-correction floor, deterministic
// regressions per optimizer and loss, and the Sequential model's fit, evaluate, predict,
// summary and history object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/ai_model.h"
#include "runtime/value.h"
#include "tensor/autograd.h"
#include "tensor/gpu_backend.h"

namespace quorvel {
namespace {

using Shape = std::vector<int64_t>;
using Values = std::vector<double>;

// A trainable parameter holding `values` with gradient `grad`.
std::shared_ptr<Parameter> param_with_grad(const Values& values, const Values& grad,
                                           DType dtype = DType::Float64) {
    // The gradient is written straight into the autograd record, so an optimizer step can be
    // tested without a forward or backward pass. It takes the shape and dtype of the parameter and
    // stays in place until something replaces it, which the tests that step twice rely on.
    const Shape shape{static_cast<int64_t>(values.size())};
    auto p = std::make_shared<Parameter>("w", Tensor(shape, values, dtype), true);
    p->tensor.autograd_meta()->grad = std::make_shared<Tensor>(shape, grad, dtype);
    return p;
}

// ASSERT_EQ leaves only this helper on a size mismatch, which keeps the loop from reading past the
// shorter vector; the calling test goes on. A tolerance of 0 asks for exact equality.
void expect_values(const Tensor& t, const Values& expected, double tol) {
    const Values got = t.to_vector();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], tol) << i;
}

TEST(Optimizers, AdamFirstStepMovesByTheLearningRate) {
    for (DType dtype : {DType::Float64, DType::Float32}) {
        auto p = param_with_grad({1, 1, 1}, {0.5, -2, 1e-3}, dtype);
        Adam adam({p}, 0.1, 0.9, 0.999, 1e-8, 0.0);
        adam.step();
        expect_values(p->tensor, {0.9, 1.1, 0.9}, 1e-5);
        EXPECT_EQ(adam.step_count, 1);
        ASSERT_EQ(adam.m.size(), 1u);
    }
}

TEST(Optimizers, FloatAdamStepsMatchTheElementRuleBitForBit) {
    // Enough elements for whole lanes and a tail; the rule is applied here one element at a
    // time with every stored value rounded to float, as the optimizer stores them.
    constexpr size_t kCount = 1003;
    // Three rules are covered: no decay, decay added to the gradient (Adam), and decay applied to
    // the parameter itself (AdamW). The flag picks both the optimizer class and the branch of the
    // reference rule.
    struct Case {
        bool decoupled;
        double weight_decay;
    };
    for (const Case& c : {Case{false, 0.0}, Case{false, 0.01}, Case{true, 0.01}}) {
        Values values(kCount), grad(kCount);
        for (size_t i = 0; i < kCount; ++i) {
            // Both inputs are rounded to float before use, so the double arithmetic below starts
            // from exactly the values that the Float32 tensors hold. Each seventh gradient is
            // scaled to 1e-6 rather than 0.5; without decay, eps = 1e-8 is then at least a
            // hundredth of the root in the first step, so a misplaced eps would show.
            values[i] = static_cast<float>(std::sin(0.37 * i) * 2);
            grad[i] = static_cast<float>(std::cos(0.11 * i) * (i % 7 == 0 ? 1e-6 : 0.5));
        }
        auto p = param_with_grad(values, grad, DType::Float32);
        const double lr = 0.001, b1 = 0.9, b2 = 0.999, eps = 1e-8;
        std::unique_ptr<Optimizer> opt;
        if (c.decoupled)
            opt = std::make_unique<AdamW>(ParameterList{p}, lr, b1, b2, eps, c.weight_decay);
        else
            opt = std::make_unique<Adam>(ParameterList{p}, lr, b1, b2, eps, c.weight_decay);
        // The reference moments start at zero, as vector elements do by default, and are carried
        // across the three steps. The gradient is not cleared between steps, so each step sees the
        // same raw values.
        std::vector<float> want(values.begin(), values.end()), m(kCount), v(kCount);
        for (int t = 1; t <= 3; ++t) {
            opt->step();
            // The correction uses the step number counted from 1. At t = 1 the divisors are 0.1
            // and 0.001; counting from 0 would make both of them zero.
            const double bc1 = 1 - std::pow(b1, t), bc2 = 1 - std::pow(b2, t);
            for (size_t j = 0; j < kCount; ++j) {
                // The old parameter value feeds both kinds of decay. Decoupled decay changes only
                // the base that the update is subtracted from, while the coupled kind goes into gj
                // and so reaches both moments.
                const double pj = want[j];
                double gj = grad[j];
                double base = pj;
                if (c.decoupled)
                    base = pj - c.weight_decay * lr * pj;
                else if (c.weight_decay != 0)
                    gj += c.weight_decay * pj;
                const double mj = b1 * m[j] + (1 - b1) * gj;
                const double vj = b2 * v[j] + (1 - b2) * gj * gj;
                // Only the stored moments are rounded to float. The update below uses the
                // unrounded mj and vj, and its order of operations is part of the rule: reading
                // m[j] and v[j] back, or regrouping the product with lr, could change the last bit
                // and fail the exact comparison.
                m[j] = static_cast<float>(mj);
                v[j] = static_cast<float>(vj);
                want[j] = static_cast<float>(base - (mj / bc1 * lr) / (std::sqrt(vj / bc2) + eps));
            }
            // Comparing after each step, and stopping at the first mismatch, names the step and
            // element where the two first part, before the difference spreads through later
            // moments.
            for (size_t j = 0; j < kCount; ++j)
                ASSERT_EQ(static_cast<float>(p->tensor.get_flat(j)), want[j])
                    << "step " << t << " element " << j << " decoupled " << c.decoupled;
        }
    }
}

TEST(Optimizers, GpuParametersStepOnTheDevice) {
    // A machine without a GPU reports this test as skipped rather than failed; nothing below may
    // touch Device::GPU before this check.
    if (!GPUTensorBackend::is_gpu_available()) GTEST_SKIP() << "no GPU";
    const Shape shape{3};
    auto p = std::make_shared<Parameter>("w", Tensor(shape, {1, 1, 1}, DType::Float32, Device::GPU),
                                         true);
    p->tensor.autograd_meta()->grad =
        std::make_shared<Tensor>(shape, Values{0.5, -2, 1e-3}, DType::Float32, Device::GPU);
    Adam adam({p}, 0.1, 0.9, 0.999, 1e-8, 0.0);
    adam.step();
    // The moment buffer has to live on the same device as its parameter. The expected values are
    // those of the CPU test of Adam's first step.
    EXPECT_EQ(adam.m[0].device(), Device::GPU);
    expect_values(p->tensor, {0.9, 1.1, 0.9}, 1e-5);
    auto q = std::make_shared<Parameter>("w", Tensor(shape, {2, 2, 2}, DType::Float32, Device::GPU),
                                         true);
    q->tensor.autograd_meta()->grad =
        std::make_shared<Tensor>(shape, Values{1, 1, 1}, DType::Float32, Device::GPU);
    // Decay is added to the gradient here: g' = 1 + 0.5 * 2 = 2, so the parameter goes from 2 to 2
    // - 0.1 * 2 = 1.8.
    SGD sgd({q}, 0.1, 0.0, 0.5);
    sgd.step();
    expect_values(q->tensor, {1.8, 1.8, 1.8}, 1e-6);
}

TEST(Optimizers, SgdAndMomentumMatchHandSteps) {
    // lr 0.1, decay 0.5, p 2, g 1: g' = 2, then with momentum 0.9 and g' = 1.9, v = 3.7.
    auto p = param_with_grad({2}, {1});
    SGD sgd({p}, 0.1, 0.9, 0.5);
    sgd.step();
    expect_values(p->tensor, {1.8}, 1e-12);
    // The gradient is still 1, but decay now sees p = 1.8, so g' = 1 + 0.5 * 1.8 = 1.9. The
    // velocity was 2 after the first step and becomes 0.9 * 2 + 1.9 = 3.7, which moves the
    // parameter by 0.37.
    sgd.step();
    expect_values(p->tensor, {1.8 - 0.37}, 1e-12);
    expect_values(sgd.velocity[0], {3.7}, 1e-12);

    auto plain = param_with_grad({2}, {1});
    SGD no_momentum({plain}, 0.1, 0.0, 0.0);
    no_momentum.step();
    expect_values(plain->tensor, {1.9}, 1e-12);
    // With momentum 0, SGD steps straight from the gradient and leaves its velocity at exact zero,
    // although the buffer exists.
    expect_values(no_momentum.velocity[0], {0}, 0);

    auto q = param_with_grad({2}, {1});
    // MomentumOptimizer differs from SGD in this respect: even with momentum 0 it stores the
    // velocity, here 1 + 0.5 * 2 = 2, and steps by 0.1 times that.
    MomentumOptimizer momentum({q}, 0.1, 0.0, 0.5);
    momentum.step();
    expect_values(momentum.velocity[0], {2}, 1e-12);
    expect_values(q->tensor, {1.8}, 1e-12);
}

// Zero gradients keep both moments at zero, so only the decay moves the parameters, by the factor
// 1 - lr * decay = 1 - 1e-5: 3 becomes 2.99997. Decay fed through the gradient would instead be
// normalised by Adam to a move of about lr, giving roughly 2.999, far outside the tolerance.
TEST(Optimizers, AdamWDecaysBeforeTheUpdate) {
    auto p = param_with_grad({3, -2}, {0, 0});
    AdamW adamw({p}, 0.001, 0.9, 0.999, 1e-8, 0.01);
    adamw.step();
    expect_values(p->tensor, {3 * (1 - 1e-5), -2 * (1 - 1e-5)}, 1e-13);
    EXPECT_EQ(adamw.name(), "AdamW");
}

// With both betas at 1 the moments stay 0 and the correction 1 - 1^t is 0 at each step, so a plain
// division would be 0 / 0 and put NaN into the parameters. Only finiteness is checked, not the
// values.
TEST(Optimizers, BetaOfOneLeavesParametersFinite) {
    for (DType dtype : {DType::Float64, DType::Float32}) {
        auto a = param_with_grad({1, 2}, {0.5, -0.5}, dtype);
        auto b = param_with_grad({1, 2}, {0.5, -0.5}, dtype);
        Adam adam({a}, 0.01, 1.0, 1.0, 1e-8, 0.0);
        AdamW adamw({b}, 0.01, 1.0, 1.0, 1e-8, 0.0);
        for (int i = 0; i < 3; ++i) {
            adam.step();
            adamw.step();
        }
        for (const auto& p : {a, b})
            for (double v : p->tensor.to_vector()) EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(Optimizers, SkipsWhatHasNoGradientAndCountsEmptySteps) {
    // A step over an empty list does no update but still advances step_count, the counter that
    // bias correction depends on in Adam.
    SGD empty({}, 0.1, 0.0, 0.0);
    empty.step();
    EXPECT_EQ(empty.step_count, 1);
    // This parameter is trainable but has been given no gradient, and the list also holds a null
    // entry. The step must pass over both and leave the values exactly as they were.
    auto p = std::make_shared<Parameter>("w", Tensor({2}, {1, 2}), true);
    Adam adam({p, nullptr}, 0.1, 0.9, 0.999, 1e-8, 0.0);
    adam.step();
    expect_values(p->tensor, {1, 2}, 0);
    // Skipped entries keep their slot in m, so a moment buffer and its parameter share one index
    // even when some entries are never stepped.
    EXPECT_EQ(adam.m.size(), 2u);
}

// ---- training ----------------------------------------------------------------------------

struct RegressionData {
    Tensor x, y;
};

// 16 points of y = 2x + 1 on [-1, 1], or their signs as binary targets.
RegressionData line_data(bool binary) {
    Values xs, ys;
    for (int i = 0; i < 16; ++i) {
        // The points are spaced 2/15 apart and miss zero: i = 7 gives -1/15 and i = 8 gives 1/15.
        // The binary targets therefore split evenly, eight zeros and eight ones.
        const double x = -1.0 + 2.0 * i / 15.0;
        xs.push_back(x);
        ys.push_back(binary ? (x > 0 ? 1.0 : 0.0) : 2 * x + 1);
    }
    return {Tensor({16, 1}, xs), Tensor({16, 1}, ys)};
}

// The weight is overwritten with 0.5 so that separately built models start alike; the tests that
// compare two runs for exact equality depend on that.
std::shared_ptr<Sequential> line_model(const std::string& activation) {
    auto dense = std::make_shared<Dense>(1, 1, true, activation);
    dense->weight->tensor.set_flat(0, 0.5);
    auto model = std::make_shared<Sequential>();
    model->add(dense);
    return model;
}

TEST(Training, EveryOptimizerAndLossReducesTheLoss) {
    // Optimizers are made with an empty parameter list, and the model has to supply its own
    // parameters for training to have any effect. The bound limits the last epoch's loss. It is
    // loose for mae, whose gradient does not shrink as the error does, and looser for adamw than
    // for adam because decay keeps pulling on the weights.
    struct Case {
        const char* label;
        std::function<std::shared_ptr<Optimizer>()> optimizer;
        std::shared_ptr<Loss> loss;
        bool binary;
        double bound;
    };
    const Case cases[] = {
        {"sgd", [] { return std::make_shared<SGD>(ParameterList{}, 0.1, 0.0, 0.0); },
         std::make_shared<MSELoss>(), false, 1e-3},
        {"momentum",
         [] { return std::make_shared<MomentumOptimizer>(ParameterList{}, 0.05, 0.9, 0.0); },
         std::make_shared<MSELoss>(), false, 1e-3},
        {"adam",
         [] { return std::make_shared<Adam>(ParameterList{}, 0.05, 0.9, 0.999, 1e-8, 0.0); },
         std::make_shared<MSELoss>(), false, 1e-3},
        {"adamw",
         [] { return std::make_shared<AdamW>(ParameterList{}, 0.05, 0.9, 0.999, 1e-8, 0.01); },
         std::make_shared<MSELoss>(), false, 1e-2},
        {"mae", [] { return std::make_shared<Adam>(ParameterList{}, 0.05, 0.9, 0.999, 1e-8, 0.0); },
         std::make_shared<MAELoss>(), false, 0.1},
        {"bce", [] { return std::make_shared<Adam>(ParameterList{}, 0.1, 0.9, 0.999, 1e-8, 0.0); },
         std::make_shared<BCELoss>(), true, 0.2},
    };
    for (const Case& c : cases) {
        const RegressionData data = line_data(c.binary);
        // Binary cross entropy needs predictions between 0 and 1, so those cases get a sigmoid
        // output; the regression cases need an unbounded one.
        auto model = line_model(c.binary ? "sigmoid" : "");
        model->compile(c.optimizer(), c.loss, {});
        // The two empty tensors mean that no validation data is given. The size check that follows
        // is an ASSERT because front() and back() on an empty loss list would be undefined.
        const History h = model->fit(data.x, data.y, 150, 4, true, Tensor(), Tensor());
        ASSERT_EQ(h.loss.size(), 150u) << c.label;
        EXPECT_LT(h.loss.back(), c.bound) << c.label;
        EXPECT_LT(h.loss.back(), h.loss.front()) << c.label;
    }
}

TEST(Training, LayersWithoutAnInputSizeTrainThroughFit) {
    // The weights come into being in fit's first forward pass; the optimizer, compiled or
    // the default, must step those.
    struct Case {
        const char* label;
        std::shared_ptr<Optimizer> optimizer;
    };
    const Case cases[] = {
        {"compiled sgd", std::make_shared<SGD>(ParameterList{}, 0.1, 0.0, 0.0)},
        {"default adam", nullptr},
    };
    for (const Case& c : cases) {
        const RegressionData data = line_data(false);
        auto hidden = std::make_shared<Dense>(8, "tanh");
        auto out = std::make_shared<Dense>(1, "");
        auto model = std::make_shared<Sequential>();
        model->add(hidden);
        model->add(out);
        // A null optimizer leaves the model uncompiled, so fit has to install its own default
        // optimizer and loss.
        if (c.optimizer) model->compile(c.optimizer, std::make_shared<MSELoss>(), {});
        const History h = model->fit(data.x, data.y, 100, 4, true, Tensor(), Tensor());
        ASSERT_TRUE(hidden->initialized && out->initialized) << c.label;
        // The lists hold shared pointers, so equality means that the optimizer steps the very
        // Parameter objects the layers use, not copies with equal values.
        EXPECT_EQ(model->optimizer->params, model->trainable_parameters()) << c.label;
        EXPECT_LT(h.loss.back(), h.loss.front() / 4) << c.label;
        ASSERT_TRUE(hidden->bias);
        // Eight exact zeros, one per output, would betray a bias that no step had moved from a
        // zero start.
        EXPECT_NE(hidden->bias->tensor.to_vector(), Values(8, 0.0)) << c.label;
    }
}

TEST(Training, SizedLayersTrainAsAPlainLoopOverTheirParameters) {
    // fit without shuffling against the loop written out: zero_grad, forward, loss, backward,
    // step over the parameters the layers have from the start.
    const RegressionData data = line_data(false);
    auto model = line_model("");
    model->compile(std::make_shared<SGD>(ParameterList{}, 0.1, 0.0, 0.0),
                   std::make_shared<MSELoss>(), {});
    // Shuffling is off so that fit takes rows 0-3, 4-7, 8-11 and 12-15, in the same order as the
    // loop below.
    const History h = model->fit(data.x, data.y, 3, 4, false, Tensor(), Tensor());
    auto reference = line_model("");
    SGD sgd(reference->trainable_parameters(), 0.1, 0.0, 0.0);
    MSELoss mse;
    Values losses;
    for (int epoch = 0; epoch < 3; ++epoch) {
        double sum = 0;
        for (int64_t start = 0; start < 16; start += 4) {
            Values bx, by;
            for (int64_t j = start; j < start + 4; ++j) {
                bx.push_back(data.x.get_flat(static_cast<size_t>(j)));
                by.push_back(data.y.get_flat(static_cast<size_t>(j)));
            }
            // Clearing first keeps the previous batch's gradient out of this one; the step must
            // come after backward, which fills the gradients in.
            sgd.zero_grad();
            const Tensor l =
                mse.forward(reference->forward(Tensor({4, 1}, bx)), Tensor({4, 1}, by));
            sum += l.item();
            l.backward(Tensor());
            sgd.step();
        }
        // The plain mean of the four batch losses equals the mean over rows only because the
        // batches have equal size.
        losses.push_back(sum / 4);
    }
    // Equality is exact, with no tolerance, so fit has to perform the same arithmetic in the same
    // order, including the summing of the batch losses.
    EXPECT_EQ(h.loss, losses);
    EXPECT_EQ(model->parameters()[0]->tensor.to_vector(),
              reference->parameters()[0]->tensor.to_vector());
}

// Fixed weights for a [out, in] Dense layer, so a run is the same on every machine.
std::shared_ptr<Dense> fixed_dense(int64_t in, int64_t out, const std::string& activation) {
    auto dense = std::make_shared<Dense>(in, out, true, activation);
    // The sine gives each weight its own value, about 0.27 for k = 0 and 0.69 for k = 1, so units
    // of one layer do not start as copies that would learn the same thing. Changing these formulas
    // invalidates the recorded bits below.
    for (size_t k = 0; k < dense->weight->tensor.numel(); ++k)
        dense->weight->tensor.set_flat(k, std::sin(1.3 * static_cast<double>(k) + 0.4) * 0.7);
    for (size_t k = 0; k < dense->bias->tensor.numel(); ++k)
        dense->bias->tensor.set_flat(k, 0.05 * static_cast<double>(k) - 0.1);
    return dense;
}

// The losses of each epoch followed by every parameter value, as a run gives them.
Values run_bits(Sequential& model, const Tensor& x, const Tensor& y, int epochs) {
    // Four epochs of a 1-3-1 network give 4 losses followed by 3 + 3 + 3 + 1 = 10 parameter
    // values, 14 in total; with three outputs there are 18 parameter values and 22 in total.
    // Batches hold 4 rows and are not shuffled, since the row order affects every later bit.
    const History h = model.fit(x, y, epochs, 4, false, Tensor(), Tensor());
    Values out = h.loss;
    for (const auto& p : model.parameters())
        for (double v : p->tensor.to_vector()) out.push_back(v);
    return out;
}

std::string hex_list(const Values& values) {
    std::string out;
    char buf[40];
    for (double v : values) {
        // The %a format writes a double exactly in hexadecimal, so a failure message shows the
        // full value in the notation of the tables. The longest finite output, with sign, 13
        // fraction digits, exponent and separator, stays under 30 characters and fits the buffer.
        std::snprintf(buf, sizeof buf, "%a, ", v);
        out += buf;
    }
    return out;
}

TEST(Training, FitAndTheHandLoopKeepTheirExactBits) {
    // Held to the bit, so that a change in how gradients are built cannot move what training
    // computes.
    const RegressionData line = line_data(false);
    const RegressionData signs = line_data(true);
    Values cls;
    // Class labels run 0, 1, 2 in turn and are kept in a one-dimensional tensor of indices, unlike
    // the {16, 1} targets of the other losses.
    for (int i = 0; i < 16; ++i) cls.push_back(i % 3);
    const Tensor classes({16}, cls);
    struct Case {
        const char* label;
        std::function<std::shared_ptr<Optimizer>()> optimizer;
        std::shared_ptr<Loss> loss;
        const char* last_activation;
        int64_t outputs;
        Tensor y;
        Values bits;
    };
    const Case cases[] = {
        {"sgd mse",
         [] { return std::make_shared<SGD>(ParameterList{}, 0.1, 0.0, 0.0); },
         std::make_shared<MSELoss>(),
         "",
         1,
         line.y,
         {0x1.64d8276p+0, 0x1.14ce8b84p-1, 0x1.ef706962p-3, 0x1.2e1613ccp-4, 0x1.3d610ep-1,
          0x1.48c1c4p+0, 0x1.0f89b4p-2, 0x1.c103a6p-4, 0x1.d2a87p-3, 0x1.726ebcp-4, 0x1.40efa8p-1,
          0x1.827c54p+0, 0x1.18b478p-2, 0x1.83058p-1}},
        {"momentum mae",
         [] { return std::make_shared<MomentumOptimizer>(ParameterList{}, 0.05, 0.9, 0.01); },
         std::make_shared<MAELoss>(),
         "",
         1,
         line.y,
         {0x1.25cb2b4p+0, 0x1.6fd5a1cp-1, 0x1.0a9b99p-1, 0x1.d047958p-2, 0x1.74fb92p-1,
          0x1.97aa8ep+0, 0x1.3ca8b4p-2, 0x1.0e2948p-6, -0x1.35e0acp-6, 0x1.001d4ep-5, 0x1.4d1704p-1,
          0x1.a1e27p+0, 0x1.1d3d44p-2, 0x1.7c207ep-1}},
        {"adam bce",
         [] { return std::make_shared<Adam>(ParameterList{}, 0.05, 0.9, 0.999, 1e-8, 0.0); },
         std::make_shared<BCELoss>(),
         "sigmoid",
         1,
         signs.y,
         {0x1.28431acp-1, 0x1.dbbcd6p-2, 0x1.77ca60cp-2, 0x1.2038704p-2, 0x1.00f508p+0,
          0x1.6bc534p+0, 0x1.b7b42p-1, -0x1.c0a3bcp-5, -0x1.3be822p-6, 0x1.60216ap-5, 0x1.c6fadap-1,
          0x1.6abb9ap+0, 0x1.8b57c6p-1, -0x1.011e26p-3}},
        {"adamw cross entropy",
         [] { return std::make_shared<AdamW>(ParameterList{}, 0.05, 0.9, 0.999, 1e-8, 0.01); },
         std::make_shared<CrossEntropyLoss>(),
         "",
         3,
         classes,
         {0x1.21cfb38p+0, 0x1.1a3f788p+0, 0x1.18d522p+0,  0x1.1845e98p+0, 0x1.fa2bep-4,
          0x1.8dcff6p-2,  0x1.4ba88cp-5,  -0x1.d1de48p-7, 0x1.0bfb8ep-4,  0x1.b2909cp-7,
          -0x1.31a0fap-8, 0x1.7b1252p-2,  -0x1.4b594ap-3, -0x1.952a4ep-2, -0x1.4a98fcp-3,
          0x1.0c2d0ep-1,  0x1.006a1ap+0,  0x1.25cffp-2,   -0x1.95a556p-3, 0x1.9f282cp-5,
          -0x1.45b116p-3, -0x1.34dddep-3}},
    };
    for (const Case& c : cases) {
        // A new model for each case keeps one case's training out of the next. The order of the
        // add calls also fixes the order in which the parameters appear in the table.
        Sequential model;
        model.add(fixed_dense(1, 3, "tanh"));
        model.add(fixed_dense(3, c.outputs, c.last_activation));
        model.compile(c.optimizer(), c.loss, {});
        const Values got = run_bits(model, line.x, c.y, 4);
        EXPECT_EQ(got, c.bits) << c.label << ": " << hex_list(got);
    }

    // The hand-written loop of the members page: the gradient read, the next weights cut
    // from the graph.
    const Tensor x({3, 1}, Values{1, 2, 3});
    const Tensor y({3, 1}, Values{2, 4, 6});
    Tensor w({1, 1}, Values{0});
    w.set_requires_grad(true);
    Values got;
    // With y = 2x the answer is w = 2. At w = 0 the loss is (4 + 16 + 36) / 3 = 56/3 and the
    // gradient is 2 * (-2 - 8 - 18) / 3 = -56/3, the first two recorded values. Each step
    // multiplies the remaining error by 1 - 0.1 * 28/3 = 1/15, so by step 10 the recorded loss and
    // gradient are exactly zero.
    for (int step = 0; step < 50; ++step) {
        const Tensor error = x.matmul(w).sub(y);
        const Tensor loss = error.mul(error).mean();
        loss.backward();
        if (step % 10 == 0) got.push_back(loss.item());
        if (step % 10 == 0) got.push_back(w.grad()->item());
        // The gradient is read from the old w before the assignment replaces it. Detaching keeps
        // each step's graph from growing onto the last and yields a tensor without gradient
        // tracking, hence the line that turns it on again. As w is a new tensor each time, no
        // zeroing is needed.
        w = w.sub(w.grad()->scalar_mul(0.1)).detach();
        w.set_requires_grad(true);
    }
    got.push_back(w.item());
    const Values loop_bits = {0x1.2aaaaap+4, -0x1.2aaaaap+4, 0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0,
                              0x0p+0,        0x0p+0,         0x0p+0, 0x0p+0, 0x1p+1};
    EXPECT_EQ(got, loop_bits) << hex_list(got);

    // Gradients through the rules that multiply by saved operands, reached twice.
    Tensor a({2, 3}, Values{0.5, -1.25, 2, 0.75, -0.3, 1.1});
    Tensor b({3, 2}, Values{1.5, 0.2, -0.7, 0.9, 0.4, -1.6});
    Tensor c({2, 2}, Values{1.3, -0.6, 2.2, 0.8});
    for (Tensor* t : {&a, &b, &c}) t->set_requires_grad(true);
    const Tensor p = a.matmul(b);
    // The value is the mean of p² / c - c², so p and c each feed several operations and their
    // gradients must be summed over the paths. For the first element p = 2.425 and c = 1.3, and
    // the gradient of c is (-(2.425 / 1.3)² - 2 * 1.3) / 4, about -1.52, the thirteenth entry of
    // the table after six each for a and b.
    p.div(c).mul(p).sub(c.mul(c)).mean().backward();
    Values grads;
    for (const Tensor* t : {&a, &b, &c})
        for (double v : t->grad()->to_vector()) grads.push_back(v);
    const Values grad_bits = {0x1.0d35d4p+1,  0x1.4207dep+1,  -0x1.50a808p+2, 0x1.7aff0ep-2,
                              -0x1.5702ccp+0, 0x1.054b68p+1,  0x1.89ada6p-1,  0x1.c2221cp-1,
                              -0x1.49718p+0,  -0x1.031b4cp+2, 0x1.2791bap+1,  0x1.6ff256p+2,
                              -0x1.851926p+0, -0x1.83149cp+3, -0x1.4342dcp+0, -0x1.c7d70cp+0};
    EXPECT_EQ(grads, grad_bits) << hex_list(grads);
}

TEST(Training, FitRefusesDataWithoutRowsOrWithUnequalRows) {
    auto model = line_model("");
    // An empty shape makes a tensor with one value but no dimension, so it has no row count to
    // compare.
    const Tensor scalar(Shape{}, Values{1.0});
    const Tensor x = Tensor::ones({4, 1});
    struct Case {
        Tensor x, y;
        const char* message;
    };
    const Case cases[] = {
        {scalar, x, "Training inputs must have at least one dimension"},
        {x, scalar, "Training targets must have at least one dimension"},
        {x, Tensor::ones({3, 1}), "Training targets have 3 rows but the inputs have 4"},
    };
    for (const Case& c : cases) {
        // Both entry points are run on each case because they must refuse bad data with the same
        // text.
        for (int evaluate = 0; evaluate < 2; ++evaluate) {
            try {
                if (evaluate)
                    model->evaluate(c.x, c.y);
                else
                    model->fit(c.x, c.y, 1, 2, false, Tensor(), Tensor());
                // Reached only if the call returned normally. FAIL returns from the whole test, so
                // the cases after it are not run.
                FAIL() << c.message;
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
}

// With no epochs to run, fit still fills in the missing loss and optimizer, returns an empty
// history and ends with the training flag off.
TEST(Training, ZeroEpochsInstallsDefaultsAndLeavesEvaluationMode) {
    auto model = line_model("");
    const RegressionData data = line_data(false);
    const History h = model->fit(data.x, data.y, 0, 32, true, Tensor(), Tensor());
    EXPECT_TRUE(h.loss.empty());
    EXPECT_EQ(h.epochs, 0);
    ASSERT_TRUE(model->loss);
    EXPECT_EQ(model->loss->name(), "MSE");
    ASSERT_TRUE(model->optimizer);
    EXPECT_EQ(model->optimizer->name(), "Adam");
    EXPECT_FALSE(model->training);
}

TEST(Training, EvaluatePredictAndValidation) {
    auto model = line_model("");
    const RegressionData data = line_data(false);
    // Compiling with a null loss leaves evaluate nothing to report under "loss", so the result
    // holds just the two metrics.
    model->compile(nullptr, nullptr, {"mae", "mse"});
    auto result = model->evaluate(data.x, data.y);
    EXPECT_EQ(result.count("loss"), 0u);
    EXPECT_EQ(result.size(), 2u);

    // The flag is shared static state. It is set first so that the check after predict has a known
    // value to compare with: predict must return an untracked tensor yet leave recording on for
    // its caller.
    AutogradContext::grad_enabled_ = true;
    const Tensor p = model->predict(data.x);
    EXPECT_TRUE(AutogradContext::grad_enabled_);
    EXPECT_FALSE(p.requires_grad());

    // Sixteen rows in batches of 5 leave a last batch of one row, so a short batch is covered as
    // well. This fit also installs a default loss, which is why evaluate reports "loss"
    // afterwards.
    const History h = model->fit(data.x, data.y, 3, 5, true, data.x, data.y);
    EXPECT_EQ(h.val_loss.size(), 3u);
    EXPECT_EQ(h.metrics.at("mae").size(), 3u);
    EXPECT_EQ(h.val_metrics.at("mse").size(), 3u);
    result = model->evaluate(data.x, data.y);
    // The validation data is the training data and no step follows the last validation pass, so a
    // separate evaluate must arrive at the same loss.
    EXPECT_NEAR(result.at("loss"), h.val_loss.back(), 1e-6);
    // Two fits from the same state see the same shuffled orders.
    auto a = line_model("");
    auto b = line_model("");
    EXPECT_EQ(a->fit(data.x, data.y, 4, 3, true, Tensor(), Tensor()).loss,
              b->fit(data.x, data.y, 4, 3, true, Tensor(), Tensor()).loss);
}

TEST(Training, SummaryText) {
    Sequential model;
    // Two inputs by three outputs plus three biases give 9 parameters. The null layer added below
    // must produce no row and no count.
    model.add(std::make_shared<Dense>(2, 3, true, "relu"));
    model.add(std::make_shared<ReLULayer>());
    model.add(nullptr);
    const std::string rule(65, '=');
    const std::string expected =
        rule + "\n" + "Layer (type)                 Output Shape              Param #   \n" + rule +
        "\n" + "Dense                        Multiple                  9         \n" +
        "ReLU                         Multiple                  0         \n" + rule + "\n" +
        "Total params: 9\nTrainable params: 9\n" + "Non-trainable params: 0\n" + rule + "\n";
    EXPECT_EQ(model.summary(), expected);
    EXPECT_EQ(Sequential().summary(),
              rule + "\n" + "Layer (type)                 Output Shape              Param #   \n" +
                  rule + "\n" + rule + "\n" +
                  "Total params: 0\nTrainable params: 0\nNon-trainable params: 0\n" + rule + "\n");
}

TEST(Training, HistoryObject) {
    History h;
    h.loss = {0.5, 0.25};
    // Both spellings are present with different numbers so that the checks can tell which one
    // fills the top-level "accuracy" entry: it must be the "accuracy" series, starting at 0.3, not
    // "acc", starting at 0.1. Both remain under "metrics".
    h.metrics["acc"] = {0.1, 0.2};
    h.metrics["accuracy"] = {0.3, 0.4};
    h.val_metrics["acc"] = {0.9};
    h.epochs = 2;
    const Value v = h.to_value();
    ASSERT_EQ(v.kind, Value::Kind::Object);
    const auto& o = *v.object_value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : o) keys.push_back(key);
    // The comparison covers order as well as content, so it relies on the object yielding its keys
    // sorted. Validation metrics get no key here, while "val_loss" is present even when it is
    // empty.
    EXPECT_EQ(keys, (std::vector<std::string>{"$type", "accuracy", "epochs", "loss", "metrics",
                                              "val_loss"}));
    EXPECT_EQ(o.at("$type").string_value(), "History");
    EXPECT_EQ(o.at("epochs").int_value, 2);
    EXPECT_EQ(o.at("loss").array_value()->at(1).float_value, 0.25);
    EXPECT_EQ(o.at("accuracy").array_value()->at(0).float_value, 0.3);
    EXPECT_EQ(o.at("metrics").object_value()->size(), 2u);
    EXPECT_TRUE(o.at("val_loss").array_value()->empty());
}

TEST(Training, DescriptionObjects) {
    const Value dense = Dense(2, 2, false, "").to_value();
    EXPECT_EQ(dense.object_value()->at("$type").string_value(), "Dense");
    // Without a bias the count is the 2 * 2 weights alone.
    EXPECT_EQ(dense.object_value()->at("params_count").int_value, 4);
    const Value opt = AdamW({}, 0.001, 0.9, 0.999, 1e-8, 0.01).to_value();
    // An optimizer describes itself by the general type "Optimizer", not by its own name; a loss,
    // checked below, puts its name in both "$type" and "name".
    EXPECT_EQ(opt.object_value()->at("$type").string_value(), "Optimizer");
    EXPECT_EQ(opt.object_value()->at("lr").float_value, 0.001);
    EXPECT_EQ(opt.object_value()->at("weight_decay").float_value, 0.01);
    const Value loss = MSELoss().to_value();
    EXPECT_EQ(loss.object_value()->at("$type").string_value(), "MSE");
    EXPECT_EQ(loss.object_value()->at("name").string_value(), "MSE");
}

}  // namespace
}  // namespace quorvel
