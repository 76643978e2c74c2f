// The model's own script object (a copy sharing the layers) and the AIModel facade: one
// gradient step, training from dataset columns, and the answers without a model.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ai/ai_facade.h"
#include "runtime/value.h"
#include "support/member_call.h"

namespace quorvel {
namespace {

using testing::call;

// The weight gets a fixed start of 0.5, which a later check compares against exactly to see
// whether training moved it. Change both together.
std::shared_ptr<Dense> unit_dense() {
    auto d = std::make_shared<Dense>(1, 1, true, "");
    d->weight->tensor.set_flat(0, 0.5);
    return d;
}

// A null model makes each call a no-op with an empty answer: a loss of 0, a tensor without
// elements, Nil. Neither add_layer nor fit creates a model on the way, which the last check
// confirms.
TEST(AIModel, WithoutAModelEverythingIsEmpty) {
    AIModel none(nullptr);
    EXPECT_EQ(none.train_step(Tensor::ones({1, 1}), Tensor::ones({1, 1}), 0.1), 0.0);
    EXPECT_EQ(none.forward(Tensor::ones({2})).numel(), 0u);
    EXPECT_EQ(none.predict(Tensor::ones({2})).numel(), 0u);
    EXPECT_EQ(none.to_value().kind, Value::Kind::Nil);
    none.add_layer(std::make_shared<ReLULayer>());
    none.fit(Dataset(), {}, {}, 1, 0.1, 1);
    none.save("/nonexistent/never.qvm");
    EXPECT_FALSE(none.model);
}

TEST(AIModel, TrainStepAndFitFromADataset) {
    AIModel m;
    auto dense = unit_dense();
    m.add_layer(dense);
    // The targets follow y = 2x + 1, which one weight and one bias can fit exactly, so the loss
    // has room to fall.
    const Tensor x({4, 1}, {0, 1, 2, 3});
    const Tensor y({4, 1}, {1, 3, 5, 7});
    const double first = m.train_step(x, y, 0.05);
    const double second = m.train_step(x, y, 0.05);
    // Both calls use the same batch, so the loss can only differ if the first call changed the
    // layer.
    EXPECT_LT(second, first);
    EXPECT_EQ(m.model->optimizer->name(), "SGD");
    // The count is 1 after two calls because optimizer state does not carry over from one
    // train_step to the next.
    EXPECT_EQ(m.model->optimizer->step_count, 1);
    EXPECT_TRUE(m.model->metrics.empty());

    std::vector<Dataset::Row> rows;
    for (int k = 0; k < 8; ++k) rows.push_back({Value::make_int(k), Value::make_int(2 * k + 1)});
    const Dataset data({"x", "y"}, rows);
    const double before = dense->weight->tensor.get_flat(0);
    // Columns are picked by name for inputs and targets. fit also replaces the SGD optimizer left
    // by train_step, as the name check below shows.
    m.fit(data, {"x"}, {"y"}, 30, 0.05, 4);
    EXPECT_NE(dense->weight->tensor.get_flat(0), before);
    EXPECT_EQ(m.model->optimizer->name(), "Adam");
}

TEST(AIModel, TrainStepReachesWeightsItsForwardPassCreates) {
    AIModel m;
    // Built without an input size, this layer has no weights until a forward pass shows it the
    // width of its input. Parameters collected before that pass would miss them.
    auto dense = std::make_shared<Dense>(1, "");
    m.add_layer(dense);
    m.train_step(Tensor({4, 1}, {0, 1, 2, 3}), Tensor({4, 1}, {1, 3, 5, 7}), 0.05);
    ASSERT_TRUE(dense->bias);
    // A bias still at 0 would mean that the step never reached the newly created parameters.
    EXPECT_NE(dense->bias->tensor.get_flat(0), 0.0);
}

TEST(SequentialObject, CopySharesTheLayers) {
    auto model = std::make_shared<Sequential>();
    auto dense = unit_dense();
    model->add(dense);
    const Value o = AIModel(model).to_value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : *o.object_value()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"$type", "add", "device", "fit", "layers_count",
                                              "params_count", "predict", "save", "summary", "to"}));
    EXPECT_EQ(o.object_value()->at("layers_count").int_value, 1);
    // One input and one unit make one weight and one bias.
    EXPECT_EQ(o.object_value()->at("params_count").int_value, 2);
    // Something that is not a layer is answered with Nil, and the source model keeps its single
    // layer.
    EXPECT_EQ(call(o, "add", {Value::make_int(3)}).kind, Value::Kind::Nil);
    EXPECT_EQ(model->layers.size(), 1u);
    EXPECT_EQ(call(call(o, "to", {Value::make_string("cpu")}), "device").string_value(), "cpu");

    const Value x = Tensor({4, 1}, {0, 1, 2, 3}).to_value();
    const Value y = Tensor({4, 1}, {1, 3, 5, 7}).to_value();
    // The epoch count arrives as a Float, and a whole one is taken as its integer value.
    const Value h = call(o, "fit", {x, y, Value::make_float(5.0)});
    EXPECT_EQ(h.object_value()->at("epochs").int_value, 5);
    // Training ran through the script object, yet the weight of the original layer moved, because
    // both hold the same layer.
    EXPECT_NE(dense->weight->tensor.get_flat(0), 0.5);
    // The compile state belongs to the copy.
    EXPECT_FALSE(model->optimizer);

    // Messages are compared in full, including the value received. The last case passes a valid y,
    // so only x can be the cause of the error.
    for (const auto& [name, args, message] :
         std::vector<std::tuple<std::string, std::vector<Value>, std::string>>{
             {"predict", {Value::make_int(1)}, "predict: x must be a Tensor (got 1)"},
             {"fit", {x}, "fit takes 2 to 5 arguments (got 1): y is missing"},
             {"fit", {Value::make_int(1), y}, "fit: x must be a Tensor (got 1)"},
         }) {
        try {
            call(o, name, args);
            // Unlike FAIL, this records the failure without leaving the test, so the remaining
            // cases still run.
            ADD_FAILURE() << message;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

}  // namespace
}  // namespace quorvel
