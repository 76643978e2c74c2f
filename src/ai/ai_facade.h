// AIModel: a value holding a shared Sequential model with one-call entry points, a single
// plain gradient step and training straight from dataset columns. Copies share the model.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ai/ai_dataset.h"
#include "ai/ai_model.h"

namespace quorvel {

class AIModel {
  public:
    AIModel() : model(std::make_shared<Sequential>()) {}
    explicit AIModel(std::shared_ptr<Sequential> model) : model(std::move(model)) {}

    void add_layer(std::shared_ptr<Module> layer);
    Tensor forward(const Tensor& x);
    Tensor predict(const Tensor& x);
    // One SGD step under MSE with a fresh optimizer; the loss before the step.
    double train_step(const Tensor& x, const Tensor& y, double lr);
    // Adam under MSE on the dataset's feature and target columns; the history is dropped.
    void fit(const Dataset& dataset, const std::vector<std::string>& features,
             const std::vector<std::string>& targets, int epochs, double lr, uint64_t batch_size);
    void save(const std::string& path) const;
    static AIModel load(const std::string& path);
    Value to_value() const;

    std::shared_ptr<Sequential> model;
};

}  // namespace quorvel
