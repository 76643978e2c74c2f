// Sequential: the layer walks, device moves, compile, predict and evaluate, the training loop
// with its batch copies and shuffle, then the summary and the model-file forwarders.
#include "ai/ai_model.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>

#include "ai/ai_metrics.h"
#include "ai/ai_serialization.h"
#include "tensor/autograd.h"
#include "tensor/gpu_backend.h"

namespace quorvel {

namespace {

// Runs a stack of layers as one module and trains it in mini-batches. Each batch goes through row
// gathering, the forward pass, the loss, the backward pass and the optimizer step; each epoch then
// ends with a pass over the full data in evaluation mode for the metrics. The optimizer works on
// its own list of parameters, so compile, to and fit gather that list again from the layers. Null
// layers are skipped in every walk.
void check_training_data(const Tensor& x, const Tensor& y) {
    if (x.ndim() == 0)
        throw std::invalid_argument("Training inputs must have at least one dimension");
    if (y.ndim() == 0)
        throw std::invalid_argument("Training targets must have at least one dimension");
    if (x.shape()[0] != y.shape()[0])
        throw std::invalid_argument("Training targets have " + std::to_string(y.shape()[0]) +
                                    " rows but the inputs have " + std::to_string(x.shape()[0]));
}

// Rows index[start .. start + n) of `source`, each `row` elements long, as a new tensor.
Tensor gather_rows(const Tensor& source, const std::vector<int64_t>& index, size_t start, int64_t n,
                   uint64_t row) {
    std::vector<int64_t> shape = source.shape();
    shape[0] = n;
    // The memory starts uninitialized, so the row loop and the zero fill after it must together
    // write every element.
    Tensor batch = Tensor::uninitialized(shape, source.dtype(), source.device());
    const size_t bytes = static_cast<size_t>(row) * dtype_size(source.dtype());
    const char* from = static_cast<const char*>(source.host_data());
    char* to = static_cast<char*>(batch.host_data());
    for (int64_t j = 0; j < n; ++j) {
        const uint64_t s = static_cast<uint64_t>(index[start + static_cast<size_t>(j)]);
        // The fast copy needs host pointers on both sides and a row lying wholly inside the
        // source; otherwise elements are moved one at a time through the flat accessors.
        if (from && to && (s + 1) * row <= source.numel()) {
            std::memcpy(to + static_cast<size_t>(j) * bytes, from + s * bytes, bytes);
        } else {
            for (uint64_t k = 0; k < row; ++k)
                batch.set_flat(static_cast<size_t>(j * row + k), source.get_flat(s * row + k));
        }
    }
    // Elements past the copied rows (targets that do not divide into rows) stay zero.
    for (uint64_t k = static_cast<uint64_t>(n) * row; k < batch.numel(); ++k) batch.set_flat(k, 0);
    return batch;
}

}  // namespace

Tensor Sequential::forward(const Tensor& input) {
    Tensor out = input;
    for (auto& layer : layers)
        if (layer) out = layer->forward(out);
    return out;
}

// The layers' lists, concatenated in layer order.
ParameterList Sequential::gather(ParameterList (Module::*list)()) {
    ParameterList out;
    for (auto& layer : layers) {
        if (!layer) continue;
        // The call through the member pointer is still virtual, so a nested Sequential answers
        // with the parameters of its own layers.
        auto p = ((*layer).*list)();
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

ParameterList Sequential::parameters() {
    return gather(&Module::parameters);
}

ParameterList Sequential::trainable_parameters() {
    return gather(&Module::trainable_parameters);
}

void Sequential::train(bool mode) {
    // The inherited eval calls train(false), so it reaches the layers through this override as
    // well.
    training = mode;
    for (auto& layer : layers)
        if (layer) layer->train(mode);
}

void Sequential::to(Device target) {
    // Auto is resolved first, and the GPU check comes before any assignment, so a refused move
    // leaves the model and its layers as they were.
    if (target == Device::Auto)
        target = GPUTensorBackend::is_gpu_available() ? Device::GPU : Device::CPU;
    if (target == Device::GPU && !GPUTensorBackend::is_gpu_available())
        throw std::runtime_error(
            "GPU unavailable: No compatible GPU or Vulkan compute device found for model "
            "execution");
    device = target;
    for (auto& layer : layers)
        if (layer) layer->to(target);
    // Gathered after the layers have moved, so the optimizer updates the parameters the layers now
    // hold.
    if (optimizer) optimizer->params = trainable_parameters();
}

void Sequential::zero_grad() {
    for (auto& layer : layers)
        if (layer) layer->zero_grad();
}

void Sequential::add(std::shared_ptr<Module> layer) {
    if (layer) layers.push_back(std::move(layer));
}

void Sequential::compile(std::shared_ptr<Optimizer> new_optimizer, std::shared_ptr<Loss> new_loss,
                         std::vector<std::string> new_metrics) {
    optimizer = std::move(new_optimizer);
    loss = std::move(new_loss);
    metrics = std::move(new_metrics);
    // Replaces whatever list the optimizer was built with; a layer added after this is picked up
    // by the next fit or device move.
    if (optimizer) optimizer->params = trainable_parameters();
}

Tensor Sequential::predict(const Tensor& x) {
    // The model stays in evaluation mode afterwards; fit switches training back on by itself.
    eval();
    NoGradScope no_grad;
    return forward(x);
}

std::map<std::string, double> Sequential::evaluate(const Tensor& x, const Tensor& y) {
    check_training_data(x, y);
    eval();
    NoGradScope no_grad;
    const Tensor pred = forward(x);
    std::map<std::string, double> result;
    // Without a loss the result has no "loss" entry, only the metrics.
    if (loss) result["loss"] = loss->forward(pred, y).item();
    for (const auto& name : metrics) result[name] = Metrics::compute(name, pred, y);
    return result;
}

History Sequential::fit(const Tensor& x, const Tensor& y, int epochs, uint64_t batch_size,
                        bool shuffle, const Tensor& x_val, const Tensor& y_val,
                        const EpochObserver& on_epoch) {
    // Defaults chosen here are stored in the model, so they remain for later calls to fit and
    // evaluate.
    if (!loss) loss = std::make_shared<MSELoss>();
    if (optimizer)
        optimizer->params = trainable_parameters();
    else
        optimizer = std::make_shared<Adam>(trainable_parameters(), 0.001, 0.9, 0.999, 1e-8, 0.0);
    History history;
    history.epochs = epochs;
    if (epochs > 0) check_training_data(x, y);
    const int64_t n_samples = x.ndim() > 0 ? x.shape()[0] : 0;
    std::vector<int64_t> index(static_cast<size_t>(std::max<int64_t>(n_samples, 0)));
    std::iota(index.begin(), index.end(), 0);
    // Seeded anew on each call, so every fit starts from the same sequence. Within one call the
    // generator and the index carry on, which gives each epoch a different order.
    std::mt19937 generator(kShuffleSeed);
    // A batch size of 0 becomes 1, as the batch loop would otherwise never advance.
    const uint64_t step = batch_size == 0 ? 1 : batch_size;
    const uint64_t n = static_cast<uint64_t>(index.size());
    // Elements per row: inputs of shape [100, 28, 28] give 78400 / 100 = 784. The test on n avoids
    // dividing by zero.
    const uint64_t row_x = n ? x.numel() / n : 0;
    const uint64_t row_y = n ? y.numel() / n : 0;
    const bool validate = x_val.numel() > 0 && y_val.numel() > 0;
    bool retargeted = false;
    for (int epoch = 1; epoch <= epochs; ++epoch) {
        // Needed in every epoch, because the previous one ended in evaluation mode.
        train(true);
        if (shuffle) std::shuffle(index.begin(), index.end(), generator);
        double sum = 0;
        int64_t batches = 0;
        for (uint64_t start = 0; start < n; start += step) {
            // A step beyond the signed range gives a negative size, refused by the tensor.
            const int64_t rows = static_cast<int64_t>(std::min(step, n - start));
            const int64_t count = step > static_cast<uint64_t>(INT64_MAX) ? -1 : rows;
            const Tensor bx = gather_rows(x, index, start, count, row_x);
            const Tensor by = gather_rows(y, index, start, count, row_y);
            // Gradients are cleared before the backward pass so that the step uses this batch's
            // gradients alone.
            optimizer->zero_grad();
            const Tensor pred = forward(bx);
            // Layers built without an input size create their weights in the first forward
            // pass, after the optimizer was given the parameters: it is given them again
            // before its first step. Sized layers give the same list.
            if (!retargeted) {
                optimizer->params = trainable_parameters();
                retargeted = true;
            }
            const Tensor l = loss->forward(pred, by);
            sum += l.item();
            ++batches;
            l.backward(Tensor());
            optimizer->step();
            // Leaving before the increment keeps start + step from wrapping around for a huge
            // step; n - start cannot underflow because start is below n here.
            if (n - start <= step) break;
        }
        // A mean of batch means, not weighted by size: in the 4, 4, 2 case the short batch counts
        // a full third.
        history.loss.push_back(batches ? sum / static_cast<double>(batches) : 0.0);
        eval();
        // Metrics and the validation loss read values only, so nothing here is recorded.
        NoGradScope no_grad;
        // Metrics come from the weights as they stand after the epoch, whereas the recorded loss
        // was averaged while they were still changing.
        const Tensor pred = forward(x);
        for (const auto& name : metrics)
            history.metrics[name].push_back(Metrics::compute(name, pred, y));
        if (validate) {
            const Tensor vpred = forward(x_val);
            history.val_loss.push_back(loss->forward(vpred, y_val).item());
            for (const auto& name : metrics)
                history.val_metrics[name].push_back(Metrics::compute(name, vpred, y_val));
        }
        if (on_epoch) on_epoch(epoch, epochs, history.loss.back());
    }
    // Also covers a call with no epochs, so fit leaves the model in evaluation mode whenever it
    // returns normally.
    eval();
    return history;
}

std::string Sequential::summary() const {
    const std::string rule(65, '=');
    auto pad = [](const std::string& text, size_t width) {
        // Text wider than its column is kept whole and pushes the rest of the line right. The
        // widths 29, 26 and 10 add up to the 65 characters of the rule.
        return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
    };
    std::ostringstream out;
    out << rule << '\n'
        << pad("Layer (type)", 29) << pad("Output Shape", 26) << pad("Param #", 10) << '\n'
        << rule << '\n';
    int64_t total = 0, trainable = 0;
    for (const auto& layer : layers) {
        if (!layer) continue;
        const int64_t count = layer->count_parameters();
        out << pad(layer->name(), 29) << pad("Multiple", 26) << pad(std::to_string(count), 10)
            << '\n';
        total += count;
        if (!layer->trainable_parameters().empty()) trainable += count;
    }
    out << rule << '\n'
        << "Total params: " << total << '\n'
        << "Trainable params: " << trainable << '\n'
        << "Non-trainable params: " << total - trainable << '\n'
        << rule << '\n';
    return out.str();
}

void Sequential::save(const std::string& path) const {
    ModelSerializer::save_sequential(*this, path);
}

std::shared_ptr<Sequential> Sequential::load(const std::string& path) {
    return ModelSerializer::load_sequential(path);
}

}  // namespace quorvel
