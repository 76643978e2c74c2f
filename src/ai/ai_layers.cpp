// Parameters, the parameter walks of Module, the activation names, then each layer kind's
// construction, forward pass and JSON description, in the order of ai_layers.h.
#include "ai/ai_layers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>

#include "platform/random_source.h"
#include "tensor/autograd.h"

namespace quorvel {

Parameter::Parameter(std::string name, Tensor tensor, bool trainable)
    : name(std::move(name)), tensor(std::move(tensor)), trainable(trainable) {
    if (!trainable) return;
    this->tensor.ensure_autograd_meta();
    this->tensor.autograd_meta()->requires_grad = true;
    this->tensor.autograd_meta()->is_leaf = true;
}

// ---- Module ------------------------------------------------------------------------------

ParameterList Module::trainable_parameters() {
    ParameterList out;
    for (auto& p : parameters())
        if (p && p->trainable) out.push_back(p);
    return out;
}

void Module::to(Device device) {
    for (auto& p : parameters())
        if (p) p->tensor = p->tensor.to(device);
}

void Module::zero_grad() {
    for (auto& p : parameters())
        if (p) p->tensor.zero_grad();
}

int64_t Module::count_parameters() const {
    // parameters() is not const because Sequential gathers from its layers; it reads only.
    int64_t total = 0;
    for (auto& p : const_cast<Module*>(this)->parameters())
        if (p) total += static_cast<int64_t>(p->tensor.numel());
    return total;
}

std::string Module::to_json() const {
    return "{\"type\": \"" + type_name() + "\"}";
}

// ---- Activation names --------------------------------------------------------------------

namespace {

struct ActivationName {
    const char* name;
    Activation kind;
};

// Both spellings of each function; "none" is what the builders give a layer without one, and
// "linear" and the empty name mean none as well.
constexpr ActivationName kActivationNames[] = {
    {"relu", Activation::relu},       {"ReLU", Activation::relu},
    {"tanh", Activation::tanh},       {"Tanh", Activation::tanh},
    {"sigmoid", Activation::sigmoid}, {"Sigmoid", Activation::sigmoid},
    {"softmax", Activation::softmax}, {"Softmax", Activation::softmax},
    {"linear", Activation::none},     {"none", Activation::none},
    {"", Activation::none},
};

// An unknown name is shown up to this many bytes in a message; a longer one is cut.
constexpr size_t kShownActivationBytes = 40;

}  // namespace

std::optional<Activation> activation_named(std::string_view name) {
    for (const ActivationName& known : kActivationNames)
        if (name == known.name) return known.kind;
    return std::nullopt;
}

std::string unknown_activation_message(std::string_view name) {
    std::string text = "unknown activation \"";
    text.append(name.substr(0, kShownActivationBytes));
    text.append(name.size() > kShownActivationBytes ? "...\" (known:" : "\" (known:");
    const char* separator = " \"";
    for (const ActivationName& known : kActivationNames) {
        text.append(separator).append(known.name).append("\"");
        separator = ", \"";
    }
    return text + ")";
}

// ---- Dense -------------------------------------------------------------------------------

Dense::Dense(int64_t units, const std::string& activation)
    : out_features(units), activation(activation) {}

Dense::Dense(int64_t in_features, int64_t out_features, bool has_bias,
             const std::string& activation)
    : in_features(in_features),
      out_features(out_features),
      has_bias(has_bias),
      activation(activation) {
    if (in_features > 0 && out_features > 0) initialize_weights(in_features);
}

void Dense::initialize_weights(int64_t in) {
    in_features = in;
    // Sizes whose sum overflows are far beyond the element limit, which the tensor
    // constructor reports; the bound does not matter then.
    int64_t fan = 0;
    const bool overflows = __builtin_add_overflow(in, out_features, &fan);
    const double limit = overflows ? 0.0 : std::sqrt(6.0 / static_cast<double>(fan));
    Tensor w = Tensor::uniform({out_features, in}, -limit, limit, Device::CPU);
    install_weights(in, std::move(w), Tensor::zeros({out_features}, DType::Float32, Device::CPU));
}

void Dense::install_weights(int64_t in, Tensor w, Tensor b) {
    in_features = in;
    w.set_requires_grad(true);
    weight = std::make_shared<Parameter>("weight", std::move(w), true);
    params.push_back(weight);
    if (has_bias) {
        b.set_requires_grad(true);
        bias = std::make_shared<Parameter>("bias", std::move(b), true);
        params.push_back(bias);
    }
    initialized = true;
}

Tensor Dense::forward(const Tensor& input) {
    if (!initialized) {
        if (input.ndim() == 0)
            throw std::invalid_argument("Dense input must have at least one dimension");
        initialize_weights(input.ndim() >= 2 ? input.shape()[1] : input.shape()[0]);
    }
    const bool one_row = input.ndim() == 1;
    Tensor a = one_row ? input.reshape({1, input.shape()[0]}) : input;
    Tensor y = a.matmul(weight->tensor.T());
    if (has_bias && bias) {
        // A one-element product ([1, 1]) would take the bias's shape [1] under the
        // one-element broadcast and lose its row; matching shapes keep it.
        y = y.numel() == 1 ? y.add(bias->tensor.reshape(y.shape())) : y.add(bias->tensor);
    }
    switch (activation_named(activation).value_or(Activation::none)) {
        case Activation::relu:
            y = y.relu();
            break;
        case Activation::tanh:
            y = y.tanh();
            break;
        case Activation::sigmoid:
            y = y.sigmoid();
            break;
        case Activation::softmax:
            y = y.softmax(1);
            break;
        case Activation::none:
            break;
    }
    return one_row ? y.reshape({out_features}) : y;
}

std::string Dense::to_json() const {
    return "{\"type\": \"Dense\", \"in_features\": " + std::to_string(in_features) +
           ", \"out_features\": " + std::to_string(out_features) +
           ", \"has_bias\": " + (has_bias ? "true" : "false") + ", \"activation\": \"" +
           activation + "\"}";
}

// ---- Dropout -----------------------------------------------------------------------------

Dropout::Dropout(double rate) : rate(std::clamp(rate, 0.0, kMaxRate)) {
    if (std::isnan(rate)) this->rate = 0.0;
}

Tensor Dropout::forward(const Tensor& input) {
    if (!training || !(rate > 0)) return input;
    Tensor mask = Tensor::zeros(input.shape(), input.dtype(), input.device());
    std::mt19937 generator(generator_seed());  // the library's source: random.seed repeats it
    const double keep = 1.0 / (1.0 - rate);
    for (size_t j = 0; j < input.numel(); ++j) {
        const double u =
            std::generate_canonical<double, std::numeric_limits<double>::digits>(generator);
        mask.set_flat(j, u < 1.0 - rate ? keep : 0.0);
    }
    return input.mul(mask);
}

std::string Dropout::to_json() const {
    char text[64];
    std::snprintf(text, sizeof text, "%f", rate);
    return std::string("{\"type\": \"Dropout\", \"rate\": ") + text + "}";
}

// ---- Flatten -----------------------------------------------------------------------------

Tensor Flatten::forward(const Tensor& input) {
    if (input.ndim() < 2) return input;
    const int64_t rows = input.shape()[0];
    return input.reshape({rows, static_cast<int64_t>(input.numel()) / std::max<int64_t>(rows, 1)});
}

std::string Flatten::to_json() const {
    return "{\"type\": \"Flatten\", \"start_dim\": " + std::to_string(start_dim) +
           ", \"end_dim\": " + std::to_string(end_dim) + "}";
}

}  // namespace quorvel
