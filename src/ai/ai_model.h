// The Sequential model: a stack of layers that is itself a Module, with its compile state,
// the mini-batch training loop, prediction, evaluation, the text summary and the model file;
// and History, the per-epoch record that fit returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/ai_layers.h"
#include "ai/ai_loss.h"
#include "ai/ai_optimizer.h"

namespace quorvel {

struct History {
    std::vector<double> loss;
    std::map<std::string, std::vector<double>> metrics;
    std::vector<double> val_loss;
    std::map<std::string, std::vector<double>> val_metrics;
    int epochs = 0;

    // The "History" script object (defined with the bindings).
    Value to_value() const;
};

class Sequential : public Module {
  public:
    // Seed of fit's shuffling generator, so that runs repeat.
    static constexpr uint32_t kShuffleSeed = 42;

    explicit Sequential(std::vector<std::shared_ptr<Module>> layers = {})
        : layers(std::move(layers)) {}
    std::string type_name() const override { return "Sequential"; }
    Tensor forward(const Tensor& input) override;
    ParameterList parameters() override;
    ParameterList trainable_parameters() override;
    void train(bool mode) override;
    void to(Device device) override;
    void zero_grad() override;
    // The model's own script object over a copy sharing the layers (ai_module.cpp).
    Value to_value() override;

    void add(std::shared_ptr<Module> layer);
    void compile(std::shared_ptr<Optimizer> optimizer, std::shared_ptr<Loss> loss,
                 std::vector<std::string> metrics);
    Tensor predict(const Tensor& x);
    std::map<std::string, double> evaluate(const Tensor& x, const Tensor& y);
    // Told the epoch (from 1), the epoch count and the epoch's mean loss after each epoch.
    using EpochObserver = std::function<void(int epoch, int epochs, double loss)>;
    History fit(const Tensor& x, const Tensor& y, int epochs, uint64_t batch_size, bool shuffle,
                const Tensor& x_val, const Tensor& y_val, const EpochObserver& on_epoch = {});
    std::string summary() const;
    void save(const std::string& path) const;
    static std::shared_ptr<Sequential> load(const std::string& path);

    Device device = Device::CPU;
    std::vector<std::shared_ptr<Module>> layers;
    std::shared_ptr<Optimizer> optimizer;
    std::shared_ptr<Loss> loss;
    std::vector<std::string> metrics;

  private:
    ParameterList gather(ParameterList (Module::*list)());
};

}  // namespace quorvel
