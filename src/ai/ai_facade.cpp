// The AIModel operations in the order of ai_facade.h; each does nothing (or answers an empty
// value) without a model.
#include "ai/ai_facade.h"

#include "ai/ai_serialization.h"

namespace quorvel {

void AIModel::add_layer(std::shared_ptr<Module> layer) {
    if (model) model->add(std::move(layer));
}

Tensor AIModel::forward(const Tensor& x) {
    return model ? model->forward(x) : Tensor();
}

Tensor AIModel::predict(const Tensor& x) {
    return model ? model->predict(x) : Tensor();
}

double AIModel::train_step(const Tensor& x, const Tensor& y, double lr) {
    if (!model) return 0.0;
    // The forward pass comes first: it creates the weights of layers built without an
    // input size, which the step must reach.
    const Tensor pred = model->forward(x);
    model->compile(std::make_shared<SGD>(model->trainable_parameters(), lr, 0.0, 0.0),
                   std::make_shared<MSELoss>(), {});
    model->optimizer->zero_grad();
    const Tensor loss = model->loss->forward(pred, y);
    const double value = loss.item();
    loss.backward(Tensor());
    model->optimizer->step();
    return value;
}

void AIModel::fit(const Dataset& dataset, const std::vector<std::string>& features,
                  const std::vector<std::string>& targets, int epochs, double lr,
                  uint64_t batch_size) {
    if (!model) return;
    const Tensor x = dataset.to_tensor(features);
    const Tensor y = dataset.to_tensor(targets);
    model->compile(std::make_shared<Adam>(model->trainable_parameters(), lr, 0.9, 0.999, 1e-8, 0.0),
                   std::make_shared<MSELoss>(), {});
    model->fit(x, y, epochs, batch_size, true, Tensor(), Tensor());
}

void AIModel::save(const std::string& path) const {
    if (model) ModelSerializer::save_sequential(*model, path);
}

AIModel AIModel::load(const std::string& path) {
    return AIModel(ModelSerializer::load_sequential(path));
}

Value AIModel::to_value() const {
    return model ? model->to_value() : Value();
}

}  // namespace quorvel
