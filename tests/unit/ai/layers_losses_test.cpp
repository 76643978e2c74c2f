// Layers (Dense sizes and lazy creation, Dropout, Flatten, activations, JSON texts), the four
// losses with their gradient paths, and the metrics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ai/ai_layers.h"
#include "ai/ai_loss.h"
#include "ai/ai_metrics.h"
#include "tensor/autograd.h"

namespace quorvel {
namespace {

using Shape = std::vector<int64_t>;
using Values = std::vector<double>;

// The values come in as doubles and are stored as Float32, so tests on these tensors allow about
// 1e-6 for rounding, unless, like 1, 2 and 3, the numbers fit a float exactly.
Tensor make(const Shape& shape, const Values& values) {
    return Tensor(shape, values, DType::Float32);
}

TEST(Dense, SizedLayerHasItsParametersAtOnce) {
    Dense d(4, 3, true, "relu");
    // 4 inputs by 3 units give 12 weights, and the 3 biases make 15. Both sizes are known to the
    // constructor, so no forward is needed first.
    EXPECT_EQ(d.count_parameters(), 15);
    ASSERT_EQ(d.params.size(), 2u);
    // The weight has a row per unit and a column per input, and it comes before the bias in
    // params; code that walks the list depends on both.
    EXPECT_EQ(d.params[0]->tensor.shape(), (Shape{3, 4}));
    EXPECT_EQ(d.params[1]->tensor.shape(), (Shape{3}));
    // This is the bound of Glorot's uniform rule, sqrt(6 / (in + out)): with 4 in and 3 out it is
    // about 0.926. The weights are random, so only their range can be checked.
    const double limit = std::sqrt(6.0 / 7.0);
    for (double w : d.weight->tensor.to_vector()) EXPECT_LE(std::fabs(w), limit);
    for (double b : d.bias->tensor.to_vector()) EXPECT_EQ(b, 0.0);
    // Backward stores gradients in leaves that require them. A parameter that failed either check
    // would silently stop training.
    for (const auto& p : d.params) {
        EXPECT_EQ(p->tensor.dtype(), DType::Float32);
        EXPECT_TRUE(p->tensor.requires_grad());
        EXPECT_TRUE(p->tensor.is_leaf());
    }
}

TEST(Dense, LazyLayerTakesItsInputWidthFromTheFirstForward) {
    // With one size given, that size is the unit count. The input width is unknown, so the layer
    // reports 0 parameters until it meets data.
    Dense one_row(3, "relu");
    EXPECT_EQ(one_row.count_parameters(), 0);
    EXPECT_FALSE(one_row.initialized);
    // A one-dimensional input counts as a single row of 5 features, and the result has no batch
    // dimension either. The layer then holds 3 * 5 weights and 3 biases, 18 in all.
    const Tensor y = one_row.forward(Tensor::ones({5}));
    EXPECT_EQ(y.shape(), (Shape{3}));
    EXPECT_EQ(one_row.in_features, 5);
    EXPECT_EQ(one_row.count_parameters(), 18);

    Dense batch(3, "");
    EXPECT_EQ(batch.forward(Tensor::ones({8, 5})).shape(), (Shape{8, 3}));
    // The first forward fixed the width at 5. A later batch of width 4 must be refused, not
    // answered by building new weights, which would throw away what was learnt.
    EXPECT_THROW(batch.forward(Tensor::ones({8, 4})), std::invalid_argument);
}

TEST(Dense, ZeroDimensionalInputIsRefused) {
    Dense d(3, "relu");
    const Tensor scalar(Shape{}, Values{5.0});
    // An empty shape with one value must really be zero-dimensional. A one-element vector would be
    // a valid row, and the test would no longer reach the refusal.
    ASSERT_EQ(scalar.ndim(), 0u);
    try {
        d.forward(scalar);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Dense input must have at least one dimension");
    }
    // The check has to come before the lazy creation. The layer stays unbuilt after the error and
    // can still take its width from a later, valid input.
    EXPECT_FALSE(d.initialized);
}

TEST(Dense, SizesNearTheIntegerLimitGiveTheElementLimitError) {
    // Multiplied in plain 64-bit arithmetic these sizes wrap around: kMax by 2 would give -2 and
    // kMax by kMax would give 1, which is a perfectly small count. The limit must therefore be
    // tested without trusting a wrapped product or a wrapped sum of the two sizes.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t in, out;
        const char* message;
    };
    const char* kTooMany = "Tensor shape exceeds maximum allowed elements (100,000,000)";
    const char* kNegative = "Negative dimension size in Tensor";
    for (const Case& c : {Case{kMax, 2, kTooMany}, Case{2, kMax, kTooMany},
                          Case{kMax, kMax, kTooMany}, Case{kMax - 1, 100, kTooMany}}) {
        try {
            Dense d(c.in, c.out, true, "none");
            ADD_FAILURE() << c.in << " by " << c.out << ": no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message) << c.in << " by " << c.out;
        }
    }
    // A lazy layer adds the input width of its first forward to its unit count.
    for (const Case& c : {Case{kMax, 3, kTooMany}, Case{kMin, 3, kNegative}}) {
        // Here the fields swap their roles: in is the unit count and out is the width of the
        // input. Building the layer must succeed even with kMin units, because the sizes are only
        // checked when the tensors are made.
        Dense lazy(c.in, "none");
        try {
            lazy.forward(Tensor::ones({1, c.out}));
            ADD_FAILURE() << c.in << " units: no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message) << c.in << " units";
        }
    }
}

TEST(Dense, ActivationsByName) {
    // Weight [[1, -1]], bias 0: input [2, 3] gives -1 before the activation.
    struct Case {
        const char* activation;
        double expected;
    };
    // Softmax over a single unit is exp(-1) / exp(-1), so it gives 1 for any input. The name RELU
    // matches nothing, and the constructor accepts it and applies no activation, while the
    // module's dense builder refuses the same name.
    const Case cases[] = {{"relu", 0.0},
                          {"ReLU", 0.0},
                          {"tanh", std::tanh(-1.0)},
                          {"Tanh", std::tanh(-1.0)},
                          {"sigmoid", 1 / (1 + std::exp(1.0))},
                          {"Sigmoid", 1 / (1 + std::exp(1.0))},
                          {"softmax", 1.0},
                          {"Softmax", 1.0},
                          {"RELU", -1.0},
                          {"linear", -1.0},
                          {"", -1.0}};
    for (const Case& c : cases) {
        Dense d(2, 1, true, c.activation);
        // The constructor leaves the bias at 0, so setting the two weights is enough to fix the
        // raw output: 2 * 1 + 3 * -1 = -1.
        d.weight->tensor.set_flat(0, 1);
        d.weight->tensor.set_flat(1, -1);
        EXPECT_NEAR(d.forward(make({1, 2}, {2, 3})).item(), c.expected, 1e-6) << c.activation;
    }
}

TEST(Dense, OneRowIntoOneUnitKeepsItsRow) {
    // With every size equal to 1, code that dropped dimensions of size one would return {1} or a
    // scalar. The batch dimension must survive in the output, and the weight's gradient must keep
    // the weight's own shape.
    Dense d(1, 1, true, "");
    Tensor x = make({1, 1}, {2});
    const Tensor y = d.forward(x);
    EXPECT_EQ(y.shape(), (Shape{1, 1}));
    y.sum().backward();
    EXPECT_EQ(d.weight->tensor.grad()->shape(), (Shape{1, 1}));
}

TEST(Dense, BackwardReachesWeightAndBias) {
    Dense d(2, 2, true, "sigmoid");
    // The sum turns the {3, 2} output into a single value from which backward can start. The
    // gradients of the three rows add up, so the weight's gradient is {2, 2} whatever the batch
    // size.
    d.forward(make({3, 2}, {1, 2, 3, 4, 5, 6})).sum().backward();
    ASSERT_TRUE(d.weight->tensor.grad());
    ASSERT_TRUE(d.bias->tensor.grad());
    EXPECT_EQ(d.weight->tensor.grad()->shape(), (Shape{2, 2}));
}

TEST(Dropout, RateIsClampedAndEvaluationPassesThrough) {
    // The upper clamp keeps 1 - rate above zero. Kept elements are scaled up by 1 / (1 - rate),
    // which a rate of 1 would turn into a division by zero; at 0.999 the factor is 1000.
    EXPECT_DOUBLE_EQ(Dropout(1.5).rate, 0.999);
    EXPECT_DOUBLE_EQ(Dropout(-0.2).rate, 0.0);
    const Tensor x = Tensor::ones({4, 4});
    Dropout zero(0.0);
    // A new layer is in training mode, so here it is the rate of 0 alone that lets the input
    // through. The layer below has a rate of 0.5 and passes its input on only because of eval.
    EXPECT_EQ(zero.forward(x).data(), x.data());
    Dropout half(0.5);
    half.eval();
    EXPECT_FALSE(half.training);
    EXPECT_EQ(half.forward(x).data(), x.data());
}

TEST(Dropout, TrainingKeepsScaledElementsOrZeros) {
    Dropout d(0.5);
    // At a rate of 0.5 a kept 3 becomes 3 / 0.5 = 6. All three numbers are exact in Float32, so
    // the elements can be compared with == below.
    const Tensor x = Tensor::full({1000}, 3.0);
    const Values a = d.forward(x).to_vector();
    const Values b = d.forward(x).to_vector();
    size_t kept = 0;
    for (double v : a) {
        EXPECT_TRUE(v == 0.0 || v == 6.0) << v;
        kept += v != 0.0;
    }
    // With 1000 elements kept at even odds the mean is 500 and the standard deviation about 16.
    // These limits lie more than nine deviations out, so chance practically never fails the test.
    EXPECT_GT(kept, 350u);
    EXPECT_LT(kept, 650u);
    // Each forward must draw a new mask. Two independent masks of 1000 elements have no realistic
    // chance of being equal.
    EXPECT_NE(a, b);
}

TEST(Flatten, KeepsTheFirstDimension) {
    // An end of -1 stands for the last dimension, so dimensions 1 and up are merged: 3 * 4 = 12
    // columns. An empty batch {0, 5} comes out as {0, 0}, and a vector, which has no dimension 1,
    // passes through as it is.
    Flatten f(1, -1);
    EXPECT_EQ(f.forward(Tensor::ones({2, 3, 4})).shape(), (Shape{2, 12}));
    EXPECT_EQ(f.forward(Tensor::ones({0, 5})).shape(), (Shape{0, 0}));
    const Tensor v = Tensor::ones({7});
    EXPECT_EQ(f.forward(v).data(), v.data());
}

TEST(ActivationLayers, Values) {
    const Tensor x = make({1, 3}, {-1, 0, 2});
    struct Case {
        // The layers are held through their base class, so name, count_parameters and forward are
        // all reached by virtual calls, as they are inside a model.
        std::shared_ptr<Module> layer;
        const char* name;
        Values expected;
    };
    // This is the softmax denominator for the inputs -1, 0 and 2: 0.368 + 1 + 7.389, about 8.757.
    // The three expected shares therefore add up to 1.
    const double s = std::exp(-1.0) + 1 + std::exp(2.0);
    const Case cases[] = {
        {std::make_shared<ReLULayer>(), "ReLU", {0, 0, 2}},
        {std::make_shared<SigmoidLayer>(),
         "Sigmoid",
         {1 / (1 + std::exp(1.0)), 0.5, 1 / (1 + std::exp(-2.0))}},
        {std::make_shared<TanhLayer>(), "Tanh", {std::tanh(-1.0), 0, std::tanh(2.0)}},
        {std::make_shared<SoftmaxLayer>(-1),
         "Softmax",
         {std::exp(-1.0) / s, 1 / s, std::exp(2.0) / s}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.layer->name(), c.name);
        EXPECT_EQ(c.layer->count_parameters(), 0);
        const Values got = c.layer->forward(x).to_vector();
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.name;
    }
}

TEST(Layers, JsonDescriptions) {
    EXPECT_EQ(Dense(2, 3, false, "tanh").to_json(),
              "{\"type\": \"Dense\", \"in_features\": 2, \"out_features\": 3, \"has_bias\": "
              "false, \"activation\": \"tanh\"}");
    // A layer that has not met data yet reports in_features as 0, its mark for an unknown width.
    EXPECT_EQ(Dense(3, "relu").to_json(),
              "{\"type\": \"Dense\", \"in_features\": 0, \"out_features\": 3, \"has_bias\": "
              "true, \"activation\": \"relu\"}");
    EXPECT_EQ(Dropout(0.25).to_json(), "{\"type\": \"Dropout\", \"rate\": 0.250000}");
    EXPECT_EQ(Flatten(1, -1).to_json(),
              "{\"type\": \"Flatten\", \"start_dim\": 1, \"end_dim\": -1}");
    // The softmax dimension is left out of the text, so layers over different dimensions describe
    // themselves alike.
    EXPECT_EQ(SoftmaxLayer(0).to_json(), "{\"type\": \"Softmax\"}");
    EXPECT_EQ(ReLULayer().to_json(), "{\"type\": \"ReLU\"}");
}

// A layer whose train is its own: eval must reach it.
class CountingLayer : public ReLULayer {
  public:
    void train(bool mode) override {
        ++calls;
        // The override must pass the mode on, because the base method is what sets the training
        // flag. Without this call the layer would stay in training mode after eval.
        Module::train(mode);
    }
    int calls = 0;
};

TEST(Layers, EvalGoesThroughTheVirtualTrain) {
    CountingLayer layer;
    // If eval set the flag itself, training would be false but calls would stay 0. A count of 1
    // shows that it went through the override, exactly once.
    layer.eval();
    EXPECT_EQ(layer.calls, 1);
    EXPECT_FALSE(layer.training);
}

// ---- losses ------------------------------------------------------------------------------

TEST(Losses, ValuesAndNames) {
    // Only the last pair differs, by 2, so the squared error is 4 / 3 and the absolute error 2 /
    // 3, both averaged over all three elements.
    const Tensor p = make({3}, {1, 2, 3});
    const Tensor t = make({3}, {1, 2, 5});
    EXPECT_NEAR(MSELoss().forward(p, t).item(), 4.0 / 3.0, 1e-6);
    EXPECT_NEAR(MAELoss().forward(p, t).item(), 2.0 / 3.0, 1e-6);
    EXPECT_EQ(MSELoss().name(), "MSE");
    EXPECT_EQ(MAELoss().name(), "MAE");
    EXPECT_EQ(BCELoss().name(), "BinaryCrossEntropy");
    EXPECT_EQ(CrossEntropyLoss().name(), "CrossEntropy");
}

TEST(Losses, BinaryCrossEntropy) {
    const Tensor p = make({2}, {0.8, 0.3});
    const Tensor t = make({2}, {1, 0});
    EXPECT_NEAR(BCELoss().forward(p, t).item(), -(std::log(0.8) + std::log(0.7)) / 2, 1e-6);
    // A prediction of exactly 0 against target 1 stays finite: -ln(1e-12).
    EXPECT_NEAR(BCELoss().forward(make({1}, {0}), make({1}, {1})).item(), 27.631, 1e-3);
}

TEST(Losses, CrossEntropyTargetForms) {
    const Tensor p = make({2, 3}, {1, 2, 3, 0, 0, 5});
    // Works out the expected loss of one row apart from the class under test: the softmax share of
    // the label, then minus its logarithm. For the row 1, 2, 3 and label 2 this is about 0.408.
    auto row_loss = [&](int row, int label) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += std::exp(p.get({row, k}));
        return -std::log(std::exp(p.get({row, label})) / s);
    };
    // The second row, 0, 0, 5 with label 0, costs about 5.013, so the mean is about 2.710. The
    // one-hot rows and the labels below name the same classes 2 and 0 and must give the same loss.
    const double expected = (row_loss(0, 2) + row_loss(1, 0)) / 2;
    CrossEntropyLoss ce;
    EXPECT_NEAR(ce.forward(p, make({2, 3}, {0, 0, 1, 1, 0, 0})).item(), expected, 1e-5);
    // Labels truncate toward zero: 2.9 is class 2, -0.5 is class 0.
    EXPECT_NEAR(ce.forward(p, make({2}, {2.9, -0.5})).item(), expected, 1e-5);
    // A label out of range contributes a zero row that still counts in the mean.
    EXPECT_NEAR(ce.forward(p, make({2}, {2, 3})).item(), row_loss(0, 2) / 2, 1e-5);
    // [N, 1] targets broadcast across the classes and are not summed per row.
    const Tensor column = make({2, 1}, {1, 0});
    double broadcast = 0;
    for (int k = 0; k < 3; ++k) broadcast += row_loss(0, k);
    // The target 1 of row 0 applies to all three classes: 2.408 + 1.408 + 0.408 = 4.223. Row 1 has
    // target 0 and adds nothing. The mean runs over all 6 elements instead of the 2 rows, giving
    // about 0.704.
    EXPECT_NEAR(ce.forward(p, column).item(), broadcast / 6, 1e-5);
}

// Central-difference check of d loss / d predictions for the losses that train.
TEST(Losses, EveryLossCarriesAGradientToThePredictions) {
    // Every value lies strictly between 0 and 1 and away from its target. A prediction at a clamp
    // or at the kink of the absolute error would have different slopes on its two sides, and a
    // central difference would not match the gradient.
    const Values pv = {0.2, 0.9, 0.4, 0.65};
    const Tensor t = Tensor({4}, {0, 1, 1, 0}, DType::Float64);
    const std::shared_ptr<Loss> losses[] = {
        std::make_shared<MSELoss>(), std::make_shared<MAELoss>(), std::make_shared<BCELoss>(),
        std::make_shared<CrossEntropyLoss>()};
    for (const auto& loss : losses) {
        // Each loss gets a new leaf tensor, so that the gradient of one loss cannot mix with that
        // of the one before. Float64 is needed because the tiny difference steps would drown in
        // Float32 rounding.
        Tensor p({4}, pv, DType::Float64);
        p.set_requires_grad(true);
        loss->forward(p, t).backward();
        ASSERT_TRUE(p.grad()) << loss->name();
        const double err = check_numerical_gradient(
            [&](const Tensor& x) { return loss->forward(x, t).item(); }, p, *p.grad(), 1e-6);
        EXPECT_LT(err, 1e-4) << loss->name();
    }
}

TEST(Losses, ClampedPredictionsGetNoGradient) {
    // One prediction is below the clamp's range and one above it, each with the target that would
    // make an unclamped slope steep. The gradient must exist and be zero, which differs from there
    // being none at all.
    Tensor p({2}, {0.0, 1.5}, DType::Float64);
    p.set_requires_grad(true);
    BCELoss().forward(p, Tensor({2}, {1, 0}, DType::Float64)).backward();
    ASSERT_TRUE(p.grad());
    EXPECT_EQ(p.grad()->to_vector(), (Values{0, 0}));
}

// Values and gradients of the four losses on fixed inputs: bit for bit what they were while MAE
// and BCE carried nodes of their own for abs and clamp (hex literals hold the exact doubles), and
// close to PyTorch's float64 values where it has the same rule.
TEST(Losses, ValuesAndGradientsAreExact) {
    struct Case {
        const char* loss;
        DType dtype;
        Shape p_shape;
        Values p;
        Shape t_shape;
        Values t;
        double value;
        Values grad;
        double torch_value;  // PyTorch's, with the same floors and clamps
        Values torch_grad;
        // log's gradient g / (x + floor) is PyTorch's g / x to within floor / x: looser where a
        // logarithm's input is small, no gradient compared where it is the floor itself.
        double tolerance = 1e-9;
    };
    const double below_one = 1.0 - 1e-12;  // the clamp's upper end
    // The first row shows how to read the table: the differences 0.2, -0.1, -0.6 and 0.65 have
    // squares whose mean is 0.208125, and the first gradient is 2 * 0.2 / 4 = 0.1. Where the
    // shapes differ, the smaller side is broadcast: a single 0.5 against 0, 0.5 and 2 collects
    // +1/3, 0 and -1/3, so its gradient is 0.
    const Case cases[] = {
        // clang-format off
        {"MSE", DType::Float32, {4}, {0.2, 0.9, 0.4, 0.65}, {4}, {0, 1, 1, 0},
         0x1.aa3d7p-3, {0x1.99999ap-4, -0x1.9999ap-5, -0x1.333334p-2, 0x1.4cccccp-2},
         0.208124991953, {0.10000000149, -0.0500000119209, -0.29999999702, 0.324999988079}},
        {"MSE", DType::Float64, {2, 3}, {0.5, -1, 2, 0.25, 3, -0.75}, {3}, {1, 0, -1},
         0x1.a8p+1, {-0x1.5555555555555p-3, -0x1.5555555555555p-2, 0x1p+0, -0x1p-2, 0x1p+0,
          0x1.5555555555555p-4},
         3.3125, {-0.166666666667, -0.333333333333, 1, -0.25, 1, 0.0833333333333}},
        {"MAE", DType::Float32, {4}, {0.2, 1, 0.4, -0.65}, {4}, {0, 1, 1, 0},
         0x1.733334p-2, {0x1p-2, 0x0p+0, -0x1p-2, -0x1p-2},
         0.362499993294, {0.25, 0, -0.25, -0.25}},
        {"MAE", DType::Float64, {2, 3}, {1, -1, 2, 0.25, 0, -0.75}, {3}, {1, 0, -1},
         0x1.aaaaaaaaaaaaap-1, {0x0p+0, -0x1.5555555555555p-3, 0x1.5555555555555p-3,
          -0x1.5555555555555p-3, 0x0p+0, 0x1.5555555555555p-3},
         0.833333333333, {0, -0.166666666667, 0.166666666667, -0.166666666667, 0, 0.166666666667}},
        {"MAE", DType::Float32, {1}, {0.5}, {3}, {0, 0.5, 2},
         0x1.555556p-1, {0x0p+0},
         0.666666666667, {0}},
        {"BCE", DType::Float32, {6}, {0, 1, 1.5, -0.5, 0.3, 0.99999994}, {6}, {1, 0, 0, 1, 1, 0},
         0x1.564d8ap+4, {0x0p+0, 0x0p+0, 0x0p+0, 0x0p+0, -0x1.1c71c6p-1, 0x1.5553dep+21},
         21.3939315936, {0, 0, 0, 0, -0.55555553348, 2796202.66667}, 1e-4},
        {"BCE", DType::Float64, {4}, {below_one, 0.8, 0, 0.5}, {4}, {1, 0, 0, 1},
         0x1.26bb1bbb566aep-1, {-0x1p-2, 0x1.3ffffffff920ep+0, 0x0p+0, -0x1.fffffffffb9a2p-2},
         0.575646273249, {-0.25, 1.25, 0, -0.5}},
        {"BCE", DType::Float64, {2}, {1e-12, 0.5}, {2}, {1, 0},
         0x1.c52fcb187d16fp+3, {-0x1.d1a94a2p+37, 0x1.fffffffffb9a2p-1},
         14.1620841482, {}},
        {"CE", DType::Float32, {2, 3}, {1, 2, 3, 0, 0, 5}, {2, 3}, {0, 0, 1, 1, 0, 0},
         0x1.5af188p+1, {0x1.70c3e6p-5, 0x1.f53434p-4, -0x1.56cb14p-3, -0x1.fc9894p-2, 0x1.b3b4ep-9,
          0x1.f9312ap-2},
         2.71049593308, {0.0450152865852, 0.122364235527, -0.167379522113, -0.496675822761,
          0.00332417723943, 0.493351645521}},
        {"CE", DType::Float32, {2, 3}, {1, 2, 3, 0, 0, 5}, {2}, {2.9, 3},
         0x1.a16376p-3, {0x1.70c3e6p-5, 0x1.f53434p-4, -0x1.56cb14p-3, -0x0p+0, -0x0p+0, -0x0p+0},
         0.203802982222, {0.0450152865852, 0.122364235527, -0.167379522113, 0, 0, 0}},
        {"CE", DType::Float32, {2, 3}, {1, 2, 3, 0, 0, 5}, {2, 1}, {1, 0},
         0x1.6858dep-1, {-0x1.f248b8p-4, -0x1.6aeceep-5, 0x1.53df98p-3, -0x0p+0, -0x0p+0, -0x0p+0},
         0.703802982222, {-0.121651380081, -0.0443024311393, 0.165953811221, 0, 0, 0}},
        {"CE", DType::Float64, {4}, {0.5, -1, 2, 0}, {4}, {0.1, 0.2, 0.3, 0.4},
         0x1.e47105b0f6aacp+0, {0x1.dec7707f90567p-5, -0x1.513207c593f12p-3, 0x1.a3f13bf36d75bp-2,
          -0x1.373126209587cp-2},
         1.89234958239, {0.058444709515, -0.164646206591, 0.410099922886, -0.30389842581}},
        {"CE", DType::Float64, {2, 3}, {0, 20, 0, 1, -1, 0.5}, {2}, {0, 2},
         0x1.50e11a82e41a5p+3, {-0x1.ffc07061f474ep-2, 0x1.ffc0705042212p-2, 0x1.1b253a76c952ep-30,
          0x1.25f00a830acedp-2, 0x1.3e3db837c6608p-5, -0x1.4db7c18a039afp-2},
         10.5274784619, {-0.499999998969, 0.499999997939, 1.03057680697e-09, 0.287048496484,
          0.0388477895743, -0.325896286058}, 1e-3},
        // clang-format on
    };
    // Any name other than the first three gives the cross entropy. The table only uses MSE, MAE,
    // BCE and CE, so a misspelt name would show up as wrong values and not as an error.
    auto loss_named = [](const std::string& name) -> std::shared_ptr<Loss> {
        if (name == "MSE") return std::make_shared<MSELoss>();
        if (name == "MAE") return std::make_shared<MAELoss>();
        if (name == "BCE") return std::make_shared<BCELoss>();
        return std::make_shared<CrossEntropyLoss>();
    };
    // The %a form shows every bit of a finite double, so equal texts mean equal values, and a
    // failure prints something that can be pasted into the table. It also tells -0 from 0, which
    // == does not, and the table expects -0 in several cross entropy rows.
    auto hex = [](const Values& v) {
        std::string text;
        char buffer[40];
        for (double x : v) {
            std::snprintf(buffer, sizeof buffer, "%a ", x);
            text += buffer;
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.loss) + " of " + hex(c.p));
        Tensor p(c.p_shape, c.p, c.dtype);
        p.set_requires_grad(true);
        const Tensor value = loss_named(c.loss)->forward(p, Tensor(c.t_shape, c.t, c.dtype));
        value.backward();
        ASSERT_TRUE(p.grad());
        const Values grad = p.grad()->to_vector();
        EXPECT_EQ(hex({value.item()}), hex({c.value}));
        EXPECT_EQ(hex(grad), hex(c.grad));
        // Float32 rows get at least 1e-6, since the reference values were not rounded the same
        // way. A looser tolerance given in the row, such as 1e-4, still wins.
        const double tolerance = std::max(c.tolerance, c.dtype == DType::Float32 ? 1e-6 : 0.0);
        EXPECT_NEAR(value.item(), c.torch_value, tolerance * std::fabs(c.torch_value));
        // The loop runs over the reference list, which is empty in the row whose input is the
        // floor itself. That row still has its exact gradient checked above.
        for (size_t i = 0; i < c.torch_grad.size(); ++i) {
            // The tolerance is relative for gradients above 1 and absolute below, so that the row
            // with a gradient near 2.8 million and the rows of zeros can share one rule.
            EXPECT_NEAR(grad[i], c.torch_grad[i],
                        tolerance * std::max(1.0, std::fabs(c.torch_grad[i])))
                << "element " << i;
        }
    }
}

// Where a logarithm's floor applied the loss is flat, so the predictions get no gradient, as
// in PyTorch: a class probability below 1e-12 (e^-40 here), and 1 - p below it at the clamp's
// upper end. Both once got a gradient through g / (x + floor).
TEST(Losses, FlooredLogarithmsPassNoGradient) {
    struct Case {
        std::shared_ptr<Loss> loss;
        Shape p_shape;
        Values p;
        Shape t_shape;
        Values t;
    };
    const Case cases[] = {
        {std::make_shared<CrossEntropyLoss>(), {1, 3}, {0, 40, 0}, {1}, {0}},
        {std::make_shared<BCELoss>(), {1}, {1.0 - 1e-12}, {1}, {0}},
    };
    for (const Case& c : cases) {
        Tensor p(c.p_shape, c.p, DType::Float64);
        p.set_requires_grad(true);
        const Tensor value = c.loss->forward(p, Tensor(c.t_shape, c.t, DType::Float64));
        // Both cases end at the logarithm's floor, so their value is 12 * ln(10), about 27.631.
        // The loss is finite there but no longer depends on the prediction.
        EXPECT_NEAR(value.item(), -std::log(1e-12), 1e-9) << c.loss->name();
        value.backward();
        ASSERT_TRUE(p.grad());
        EXPECT_EQ(p.grad()->to_vector(), Values(c.p.size(), 0.0)) << c.loss->name();
    }
}

// ---- metrics -----------------------------------------------------------------------------

TEST(Metrics, BinaryScores) {
    // The expected scores need 0.5 to count as positive. Then 0.2 and 0.7 are right, 0.5 is a
    // false positive and 0.1 a missed positive, which puts accuracy, precision, recall and F1 all
    // at one half.
    const Tensor p = make({4}, {0.2, 0.7, 0.5, 0.1});
    const Tensor t = make({4}, {0, 1, 0, 1});
    struct Case {
        const char* name;
        double expected;
    };
    // Names are matched exactly and an unknown one gives 0 without an error, so a misspelt metric
    // cannot be told from a score of zero by its value.
    const Case cases[] = {{"accuracy", 0.5},
                          {"acc", 0.5},
                          {"precision", 0.5},
                          {"recall", 0.5},
                          {"f1", 0.5},
                          {"f1_score", 0.5},
                          {"mae", (0.2 + 0.3 + 0.5 + 0.9) / 4},
                          {"mse", (0.04 + 0.09 + 0.25 + 0.81) / 4},
                          {"Accuracy", 0.0},
                          {"loss", 0.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(Metrics::compute(c.name, p, t), c.expected, 1e-6) << c.name;
    // No prediction reaches the threshold, so precision has no predicted positives to divide by,
    // and F1 has two zero parts. Each must answer 0 and not NaN.
    const Tensor low = make({3}, {0.1, 0.2, 0.4});
    const Tensor ones = make({3}, {1, 1, 1});
    EXPECT_EQ(Metrics::precision(low, ones), 0.0);
    EXPECT_EQ(Metrics::recall(low, ones), 0.0);
    EXPECT_EQ(Metrics::f1_score(low, ones), 0.0);
}

TEST(Metrics, AccuracyForms) {
    // The largest entries of the three rows are in columns 1, 0 and 2. With only two labels given,
    // the third row is compared with class 0 and counts as wrong, hence 2 / 3 below.
    const Tensor p = make({3, 3}, {0.1, 0.8, 0.1, 0.7, 0.2, 0.1, 0.2, 0.2, 0.6});
    // Class labels truncate: 2.7 is 2 and -0.5 is 0.
    EXPECT_NEAR(Metrics::accuracy(p, make({3}, {1, -0.5, 2.7})), 1.0, 1e-12);
    // Missing labels compare with 0.
    EXPECT_NEAR(Metrics::accuracy(p, make({2}, {1, 0})), 2.0 / 3.0, 1e-12);
    // One-hot targets: argmax of both sides; a tie picks the first maximum.
    const Tensor tie = make({1, 3}, {0.5, 0.5, 0.1});
    EXPECT_EQ(Metrics::accuracy(tie, make({1, 3}, {1, 0, 0})), 1.0);
    EXPECT_EQ(Metrics::accuracy(tie, make({1, 3}, {0, 1, 0})), 0.0);
    // [N, 1] against [N, 1]: thresholded.
    EXPECT_NEAR(Metrics::accuracy(make({3, 1}, {0.9, 0.2, 0.6}), make({3, 1}, {1, 1, 0})),
                1.0 / 3.0, 1e-12);
    // Element-wise metrics look at the shorter side only; an empty side gives 0.
    EXPECT_NEAR(Metrics::mae(make({5}, {1, 1, 1, 9, 9}), make({3}, {0, 1, 2})), 2.0 / 3.0, 1e-12);
    // The two sides differ in length on purpose: no predictions against two targets. Each metric
    // must return 0 without dividing by a count of zero.
    for (const char* name : {"accuracy", "precision", "recall", "f1", "mae", "mse"})
        EXPECT_EQ(Metrics::compute(name, Tensor::zeros({0}), make({2}, {1, 1})), 0.0) << name;
}

}  // namespace
}  // namespace quorvel
