// Layers and parameters: the shared `Parameter`, the abstract `Module` with its parameter
// walks, the activation names a dense layer knows, then the seven layer kinds (Dense, Dropout,
// Flatten and the four activations).
// Fields are public because the model file reads and rebuilds layers through them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tensor/tensor.h"

namespace quorvel {

class Value;

// A named tensor that training may change, shared by its layer and the optimizer.
struct Parameter {
    Parameter(std::string name, Tensor tensor, bool trainable);

    std::string name;
    Tensor tensor;
    bool trainable;
};

using ParameterList = std::vector<std::shared_ptr<Parameter>>;

class Module {
  public:
    virtual ~Module() = default;
    virtual std::string type_name() const = 0;
    virtual std::string name() const { return type_name(); }
    virtual Tensor forward(const Tensor& input) = 0;
    virtual ParameterList parameters() { return params; }
    virtual ParameterList trainable_parameters();
    virtual void train(bool mode) { training = mode; }
    virtual void eval() { train(false); }
    virtual void to(Device device);
    virtual void zero_grad();
    virtual int64_t count_parameters() const;
    virtual std::string to_json() const;
    virtual void from_json(const std::string&) {}
    // The plain description object of the layer (defined with the script bindings).
    virtual Value to_value();

    bool training = true;
    ParameterList params;
};

// What a dense layer applies after its affine map.
enum class Activation { none, relu, tanh, sigmoid, softmax };

// The activation a name stands for, nothing for a name that is none of the known ones.
std::optional<Activation> activation_named(std::string_view name);
// "unknown activation" and the name, then every known name; the builders and the model file
// refuse an unknown name with it.
std::string unknown_activation_message(std::string_view name);

class Dense : public Module {
  public:
    // Lazy: the first forward fixes the input feature count.
    Dense(int64_t units, const std::string& activation);
    Dense(int64_t in_features, int64_t out_features, bool has_bias, const std::string& activation);
    std::string type_name() const override { return "Dense"; }
    Tensor forward(const Tensor& input) override;
    std::string to_json() const override;
    // Glorot-uniform weights and zero bias for `in` input features.
    void initialize_weights(int64_t in);
    // Makes the parameters from given tensors, a weight of [out_features, in] and a bias of
    // [out_features] (ignored without a bias), as initialize_weights does from drawn ones.
    void install_weights(int64_t in, Tensor w, Tensor b);

    int64_t in_features = 0;
    int64_t out_features = 0;
    bool has_bias = true;
    // Any text: a name that is no known activation applies none (builders refuse such names).
    std::string activation;
    bool initialized = false;
    std::shared_ptr<Parameter> weight;
    std::shared_ptr<Parameter> bias;
};

class Dropout : public Module {
  public:
    // A rate of 1 would divide by zero in the kept elements' scale.
    static constexpr double kMaxRate = 0.999;

    // Rates a script or a model file may ask for: 1 and above would drop every value, a
    // negative or NaN one means nothing. The constructor still clamps what host code passes.
    static constexpr const char* kRateTakes = "at least 0 and below 1";
    static bool accepts_rate(double rate) { return rate >= 0.0 && rate < 1.0; }

    explicit Dropout(double rate);
    std::string type_name() const override { return "Dropout"; }
    Tensor forward(const Tensor& input) override;
    std::string to_json() const override;

    double rate;
};

class Flatten : public Module {
  public:
    Flatten(int64_t start_dim, int64_t end_dim) : start_dim(start_dim), end_dim(end_dim) {}
    std::string type_name() const override { return "Flatten"; }
    Tensor forward(const Tensor& input) override;
    std::string to_json() const override;

    int64_t start_dim;
    int64_t end_dim;
};

class ReLULayer : public Module {
  public:
    std::string type_name() const override { return "ReLU"; }
    Tensor forward(const Tensor& input) override { return input.relu(); }
};

class SigmoidLayer : public Module {
  public:
    std::string type_name() const override { return "Sigmoid"; }
    Tensor forward(const Tensor& input) override { return input.sigmoid(); }
};

class TanhLayer : public Module {
  public:
    std::string type_name() const override { return "Tanh"; }
    Tensor forward(const Tensor& input) override { return input.tanh(); }
};

class SoftmaxLayer : public Module {
  public:
    explicit SoftmaxLayer(int64_t dim) : dim(dim) {}
    std::string type_name() const override { return "Softmax"; }
    Tensor forward(const Tensor& input) override { return input.softmax(dim); }

    int64_t dim;
};

}  // namespace quorvel
