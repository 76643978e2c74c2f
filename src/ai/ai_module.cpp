// Script bindings of the neural-network library, in three parts: the registries and handle
// builders with the members every layer handle has; the eight members of a model handle; and
// the module "ai" (layer, optimizer and loss constructors, load, linear, tensor factories and
// the device questions shared with the tensor module).
#include "ai/ai_module.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "ai/ai_metrics.h"
#include "runtime/module_builder.h"
#include "tensor/tensor_bindings.h"
#include "tensor/tensor_module.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;

// Layer and model handles keep their object alive through their members, so the module map
// holds it weakly: a model built or loaded in a loop goes with its last handle, and its memory
// serves the next one. Optimizer and loss handles carry only their id, so those maps keep their
// objects until exit. Declared so that exit destroys the loss map first, then the optimizer
// map, then the module map.
std::map<int64_t, std::weak_ptr<Module>> g_module_map;
std::map<int64_t, std::shared_ptr<Optimizer>> g_optimizer_map;
std::map<int64_t, std::shared_ptr<Loss>> g_loss_map;
std::mutex g_registry_mutex;
std::atomic<int64_t> g_next_id{1};

// The module map is swept of gone objects when it has doubled since the last sweep, so it stays
// within twice the live entries at a constant cost a registration; never below this size.
constexpr size_t kFirstModuleSweep = 64;
size_t g_module_sweep_at = kFirstModuleSweep;

template <typename T>
int64_t register_object(std::map<int64_t, std::shared_ptr<T>>& map, std::shared_ptr<T> object) {
    const int64_t id = g_next_id.fetch_add(1);
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    map.emplace(id, std::move(object));
    return id;
}

int64_t register_module(const std::shared_ptr<Module>& module) {
    const int64_t id = g_next_id.fetch_add(1);
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_module_map.emplace(id, module);
    if (g_module_map.size() >= g_module_sweep_at) {
        std::erase_if(g_module_map, [](const auto& entry) { return entry.second.expired(); });
        g_module_sweep_at = std::max(kFirstModuleSweep, 2 * g_module_map.size());
    }
    return id;
}

bool has_entry(const Value& v, const char* key) {
    return v.kind == Value::Kind::Object && v.object_value() && v.object_value()->count(key);
}

// The registered object named by the handle's id entry; null without the entry or the id.
template <typename T>
std::shared_ptr<T> lookup(const std::map<int64_t, std::shared_ptr<T>>& map, const Value& handle,
                          const char* key) {
    if (!has_entry(handle, key)) return nullptr;
    const int64_t id = integer_of(handle.object_value()->at(key));
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
}

// A path argument: a String without a NUL byte.
const std::string& path_argument(const Value& v, const char* member, const SourceSpan& span) {
    read_text(v, {member, "path"});
    return system_text(v, member, "path", span);
}

// A member whose body runs under the library-exception guard.
template <typename Body>
NativeFn member(Body body) {
    return [body](const Args& args, SourceSpan span) {
        return guard_library(span, [&] { return body(args, span); });
    };
}

void add_model_members(ModuleBuilder& b, const std::shared_ptr<Sequential>& model);

}  // namespace

Tensor copy_tensor_argument(const Value& value, const ArgumentName& name, const SourceSpan& span) {
    // The values the object holds, on the CPU where the model reads them: none made up for a
    // value that is no number, none padded or cut for a list the shape does not fit.
    const std::shared_ptr<Tensor> given = read_tensor(value, name, span);
    return Tensor(given->shape(), given->to_vector(), DType::Float32, Device::CPU);
}

Value wrap_module(std::shared_ptr<Module> module) {
    if (!module) return Value();
    const int64_t id = register_module(module);
    ModuleBuilder b;
    b.data("$type", Value::make_string(module->type_name()));
    b.data("__module_id__", Value::make_int(id));
    b.data("name", Value::make_string(module->name()));
    b.data("params_count", Value::make_int(module->count_parameters()));
    b.fn("to", {device_position("device")}, member([module](const Args& args, const SourceSpan&) {
             module->to(read_device(arg(args, 0), {"to", "device"}));
             return wrap_module(module);
         }));
    b.fn("device", {}, member([module](const Args&, const SourceSpan&) {
             auto* model = dynamic_cast<Sequential*>(module.get());
             return Value::make_string(model ? device_to_string(model->device) : "cpu");
         }));
    b.fn("forward", {tensor_position("x")},
         member([module](const Args& args, const SourceSpan& span) {
             const Tensor x = copy_tensor_argument(arg(args, 0), {"forward", "x"}, span);
             return module->forward(x).to_value();
         }));
    if (auto model = std::dynamic_pointer_cast<Sequential>(module)) add_model_members(b, model);
    return b.build();
}

Value wrap_optimizer(std::shared_ptr<Optimizer> optimizer) {
    if (!optimizer) return Value();
    const int64_t id = register_object(g_optimizer_map, optimizer);
    return Value::make_object({{"$type", Value::make_string("Optimizer")},
                               {"__optimizer_id__", Value::make_int(id)},
                               {"name", Value::make_string(optimizer->name())},
                               {"lr", Value::make_float(optimizer->lr)}});
}

Value wrap_loss(std::shared_ptr<Loss> loss) {
    if (!loss) return Value();
    const int64_t id = register_object(g_loss_map, loss);
    return Value::make_object({{"$type", Value::make_string("Loss")},
                               {"__loss_id__", Value::make_int(id)},
                               {"name", Value::make_string(loss->name())}});
}

// ---- model handle members ----------------------------------------------------------------

namespace {

// Training values the script leaves out.
constexpr int64_t kDefaultEpochs = 10;
constexpr int64_t kDefaultBatchSize = 32;
// The training loop counts epochs in an int: a larger count would wrap rather than train.
constexpr int64_t kMaxEpochs = std::numeric_limits<int>::max();

// The line fit shows per epoch when standard error is a terminal: the epoch of the count, the
// epoch's loss and the time so far, written over in place. The last one stays, ended by a
// newline, also when training stops with an error.
class FitProgress {
  public:
    FitProgress() : start_(std::chrono::steady_clock::now()) {}
    ~FitProgress() {
        if (shown_) std::cerr << "\n" << std::flush;
    }
    FitProgress(const FitProgress&) = delete;
    FitProgress& operator=(const FitProgress&) = delete;

    void show(int epoch, int epochs, double loss) {
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start_;
        char line[128];
        std::snprintf(line, sizeof line, "\r\033[Kepoch %d/%d  loss %.6g  %.1fs", epoch, epochs,
                      loss, spent.count());
        std::cerr << line << std::flush;
        shown_ = true;
    }

  private:
    std::chrono::steady_clock::time_point start_;
    bool shown_ = false;
};

// quiet true keeps the progress line off.
const ArgumentList kFitArguments = {tensor_position("x"), tensor_position("y"),
                                    takes::kinds_of("epochs", kTakesNumber, "a count").or_nil(),
                                    takes::kinds_of("batch_size", kTakesNumber, "a count").or_nil(),
                                    takes::flag("quiet").or_nil()};

// fit(x, y, [epochs, batch_size, quiet]) from script arguments: shuffled, no validation data.
Value fit_with_arguments(Sequential& model, const Args& args, const SourceSpan& span) {
    const Tensor x = copy_tensor_argument(args[0], {"fit", "x"}, span);
    const Tensor y = copy_tensor_argument(args[1], {"fit", "y"}, span);
    const int epochs = static_cast<int>(
        read_count_or(arg(args, 2), {"fit", "epochs"}, kDefaultEpochs, kMaxEpochs));
    const int64_t batch = read_count_or(arg(args, 3), {"fit", "batch_size"}, kDefaultBatchSize);
    // A batch of no rows would take no step.
    if (batch == 0) throw RuntimeError("fit: batch_size must be at least 1 (got 0)", span, "");
    const Value& quiet = arg(args, 4);
    const bool progress =
        !(quiet.kind == Value::Kind::Bool && quiet.bool_value) && isatty(STDERR_FILENO);
    FitProgress line;
    Sequential::EpochObserver on_epoch;
    if (progress)
        on_epoch = [&line](int epoch, int epochs, double loss) { line.show(epoch, epochs, loss); };
    return model.fit(x, y, epochs, static_cast<uint64_t>(batch), true, Tensor(), Tensor(), on_epoch)
        .to_value();
}

// save(path): the model file at the path; a path holding a NUL byte is refused before any file
// is opened.
Value save_model(Sequential& model, const Args& args, const SourceSpan& span) {
    model.save(path_argument(arg(args, 0), "save", span));
    return Value();
}

std::shared_ptr<Optimizer> default_adam(Sequential& model) {
    return std::make_shared<Adam>(model.trainable_parameters(), 0.001, 0.9, 0.999, 1e-8, 0.0);
}

// What a script passed where a handle or a name belongs, for the error that refuses it.
std::string shown(const Value& v) {
    return v.kind == Value::Kind::String ? "'" + v.string_value() + "'" : v.type_name();
}

// compile's first argument: nil gives the default Adam, anything but a registered optimizer
// handle is refused rather than trained over with a default.
std::shared_ptr<Optimizer> compile_optimizer(Sequential& model, const Value& v,
                                             const SourceSpan& span) {
    if (v.kind == Value::Kind::Nil) return default_adam(model);
    if (auto optimizer = lookup(g_optimizer_map, v, "__optimizer_id__")) return optimizer;
    throw RuntimeError("compile: " + shown(v) +
                           " is not an optimizer handle (ai.Adam(), ai.AdamW(), ai.SGD() or "
                           "ai.Momentum() make one)",
                       span, "");
}

// compile's second argument: nil gives mean squared error; anything but a loss handle fails.
std::shared_ptr<Loss> compile_loss(const Value& v, const SourceSpan& span) {
    if (v.kind == Value::Kind::Nil) return std::make_shared<MSELoss>();
    if (auto loss = lookup(g_loss_map, v, "__loss_id__")) return loss;
    throw RuntimeError("compile: " + shown(v) +
                           " is not a loss handle (ai.MSE(), ai.MAE(), ai.CrossEntropy() or "
                           "ai.BinaryCrossEntropy() make one)",
                       span, "");
}

// The metric names, none when left out or nil; a name no metric answers to is refused.
std::vector<std::string> compile_metric_names(const Value& list, const SourceSpan& span) {
    std::vector<std::string> names;
    if (list.kind == Value::Kind::Nil) return names;
    if (list.kind != Value::Kind::Array || !list.array_value())
        refuse_argument(list, {"compile", "metrics"}, "a list of metric names");
    const ValueArray& items = *list.array_value();
    for (size_t i = 0; i < items.size(); ++i) {
        const Value& v = items[i];
        if (v.kind != Value::Kind::String)
            refuse_argument(v, {"compile", "metrics[" + std::to_string(i) + "]"}, "a metric name");
        if (!Metrics::is_known(v.string_value())) {
            throw RuntimeError("compile: unknown metric " + shown(v) +
                                   " (known: accuracy, acc, precision, recall, f1_score, f1, "
                                   "mae, mse)",
                               span, "");
        }
        names.push_back(v.string_value());
    }
    return names;
}

void add_model_members(ModuleBuilder& b, const std::shared_ptr<Sequential>& model) {
    using namespace takes;
    b.fn("summary", {}, member([model](const Args&, const SourceSpan&) {
             return Value::make_string(model->summary());
         }));
    // The optimizer and the loss may be nil (the defaults) but not left out.
    b.fn("compile",
         {kinds_of("optimizer", kTakesObject | kTakesNil, "an optimizer handle"),
          kinds_of("loss", kTakesObject | kTakesNil, "a loss handle"),
          kinds_of("metrics", kTakesArray, "a list of metric names").or_nil()},
         member([model](const Args& args, const SourceSpan& span) {
             std::shared_ptr<Optimizer> optimizer = compile_optimizer(*model, args[0], span);
             std::shared_ptr<Loss> loss = compile_loss(args[1], span);
             model->compile(std::move(optimizer), std::move(loss),
                            compile_metric_names(arg(args, 2), span));
             return Value();
         }));
    b.fn("fit", kFitArguments, member([model](const Args& args, const SourceSpan& span) {
             return fit_with_arguments(*model, args, span);
         }));
    b.fn("predict", {tensor_position("x")},
         member([model](const Args& args, const SourceSpan& span) {
             const Tensor x = copy_tensor_argument(arg(args, 0), {"predict", "x"}, span);
             return model->predict(x).to_value();
         }));
    b.fn("evaluate", {tensor_position("x"), tensor_position("y")},
         member([model](const Args& args, const SourceSpan& span) {
             const Tensor x = copy_tensor_argument(arg(args, 0), {"evaluate", "x"}, span);
             const Tensor y = copy_tensor_argument(arg(args, 1), {"evaluate", "y"}, span);
             ValueMap out;
             for (const auto& [name, value] : model->evaluate(x, y))
                 out[name] = Value::make_float(value);
             return Value::make_object(std::move(out));
         }));
    b.fn("save", {text("path")}, member([model](const Args& args, const SourceSpan& span) {
             return save_model(*model, args, span);
         }));
    b.fn("train", {}, member([model](const Args&, const SourceSpan&) {
             model->train(true);
             return Value();
         }));
    b.fn("eval", {}, member([model](const Args&, const SourceSpan&) {
             model->eval();
             return Value();
         }));
}

// ---- the module --------------------------------------------------------------------------

bool is_array(const Value& v) {
    return v.kind == Value::Kind::Array && v.array_value();
}

std::vector<int64_t> shape_of(const Value& v, const char* member) {
    const std::string name = std::string("ai.") + member;
    return read_tensor_shape(v, {name, "shape"});
}

// A layer size: a count, never negative.
int64_t features_of(const Value& v, const char* member, const char* argument) {
    return read_count(v, {member, argument});
}

// Argument i read as a number; left out or nil, `fallback`.
double number_or(const Args& args, size_t i, double fallback, const char* member,
                 const char* argument) {
    return read_number_or(arg(args, i), {member, argument}, fallback);
}

// The activation a builder was given; a name the layers do not know is refused, since the layer
// would silently apply none.
const std::string& known_activation(const std::string& name, const SourceSpan& span) {
    if (!activation_named(name))
        throw RuntimeError("Dense: " + unknown_activation_message(name), span, "");
    return name;
}

Value make_dense(const Args& args, const SourceSpan& span) {
    if (args.size() == 1)
        return wrap_module(std::make_shared<Dense>(features_of(args[0], "Dense", "units"), "none"));
    if (args.size() == 2 && args[1].kind == Value::Kind::String) {
        return wrap_module(std::make_shared<Dense>(features_of(args[0], "Dense", "units"),
                                                   known_activation(args[1].string_value(), span)));
    }
    const std::string activation =
        known_activation(read_text_or(arg(args, 2), {"Dense", "activation"}, "none"), span);
    const bool bias = read_flag_or(arg(args, 3), {"Dense", "bias"}, true);
    return wrap_module(std::make_shared<Dense>(features_of(args[0], "Dense", "in_features"),
                                               features_of(args[1], "Dense", "out_features"), bias,
                                               activation));
}

// The layer a handle names; null for anything else, and for a handle whose layer is gone.
std::shared_ptr<Module> registered_layer(const Value& item) {
    if (!has_entry(item, "__module_id__")) return nullptr;
    const int64_t id = integer_of(item.object_value()->at("__module_id__"));
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    auto it = g_module_map.find(id);
    return it == g_module_map.end() ? nullptr : it->second.lock();
}

// What a list entry is, for the error that refuses it: a handle by its type.
std::string entry_kind(const Value& v) {
    if (v.kind == Value::Kind::String) return "the String '" + v.string_value() + "'";
    if (v.kind == Value::Kind::Object && v.object_value()) {
        auto type = v.object_value()->find("$type");
        if (type != v.object_value()->end() && type->second.kind == Value::Kind::String)
            return "a " + type->second.string_value() + " handle";
    }
    return "a value of kind " + v.type_name();
}

Value make_sequential(const Args& args, const SourceSpan& span) {
    const Value& list = arg(args, 0);
    if (!is_array(list)) throw RuntimeError("Sequential requires a list of layers", span, "");
    auto model = std::make_shared<Sequential>();
    const auto& items = *list.array_value();
    for (size_t i = 0; i < items.size(); ++i) {
        std::shared_ptr<Module> layer = registered_layer(items[i]);
        // Passing over an entry would build, train and save a model without it.
        if (!layer) {
            throw RuntimeError("Sequential: list[" + std::to_string(i) + "] is " +
                                   entry_kind(items[i]) +
                                   ", not a layer (ai.Dense(), ai.ReLU() and the other layer "
                                   "builders make one)",
                               span, "");
        }
        model->add(std::move(layer));
    }
    return wrap_module(model);
}

Value make_tensor(const Args& args, const SourceSpan&) {
    // The forms and rules of tensor.create, on the CPU.
    return tensor_from_create_form(args, Device::CPU, "ai.tensor").to_value();
}

Value make_dropout(const Args& args, const SourceSpan&) {
    const double rate = number_or(args, 0, 0.5, "Dropout", "rate");
    if (!Dropout::accepts_rate(rate))
        refuse_argument(args[0], {"Dropout", "rate"}, Dropout::kRateTakes);
    return wrap_module(std::make_shared<Dropout>(rate));
}

Value make_flatten(const Args&, const SourceSpan&) {
    return wrap_module(std::make_shared<Flatten>(1, -1));
}

Value make_relu(const Args&, const SourceSpan&) {
    return wrap_module(std::make_shared<ReLULayer>());
}

Value make_sigmoid(const Args&, const SourceSpan&) {
    return wrap_module(std::make_shared<SigmoidLayer>());
}

Value make_tanh(const Args&, const SourceSpan&) {
    return wrap_module(std::make_shared<TanhLayer>());
}

Value make_softmax(const Args& args, const SourceSpan&) {
    return wrap_module(
        std::make_shared<SoftmaxLayer>(read_integer_or(arg(args, 0), {"Softmax", "dim"}, -1)));
}

// Adam and AdamW differ only in their class and the weight decay they default to.
template <typename Kind>
Value make_adam_like(const Args& a, const char* name, double default_weight_decay) {
    return wrap_optimizer(std::make_shared<Kind>(
        ParameterList{}, number_or(a, 0, 0.001, name, "lr"), number_or(a, 1, 0.9, name, "beta1"),
        number_or(a, 2, 0.999, name, "beta2"), number_or(a, 3, 1e-8, name, "eps"),
        number_or(a, 4, default_weight_decay, name, "weight_decay")));
}

Value make_adam(const Args& args, const SourceSpan&) {
    return make_adam_like<Adam>(args, "Adam", 0.0);
}

Value make_adamw(const Args& args, const SourceSpan&) {
    return make_adam_like<AdamW>(args, "AdamW", 0.01);
}

Value make_sgd(const Args& a, const SourceSpan&) {
    return wrap_optimizer(std::make_shared<SGD>(ParameterList{}, number_or(a, 0, 0.01, "SGD", "lr"),
                                                number_or(a, 1, 0.0, "SGD", "momentum"),
                                                number_or(a, 2, 0.0, "SGD", "weight_decay")));
}

Value make_momentum(const Args& a, const SourceSpan&) {
    return wrap_optimizer(std::make_shared<MomentumOptimizer>(
        ParameterList{}, number_or(a, 0, 0.01, "Momentum", "lr"),
        number_or(a, 1, 0.9, "Momentum", "momentum"),
        number_or(a, 2, 0.0, "Momentum", "weight_decay")));
}

Value make_mse(const Args&, const SourceSpan&) {
    return wrap_loss(std::make_shared<MSELoss>());
}

Value make_mae(const Args&, const SourceSpan&) {
    return wrap_loss(std::make_shared<MAELoss>());
}

Value make_cross_entropy(const Args&, const SourceSpan&) {
    return wrap_loss(std::make_shared<CrossEntropyLoss>(kLossEpsilon));
}

Value make_binary_cross_entropy(const Args&, const SourceSpan&) {
    return wrap_loss(std::make_shared<BCELoss>(kLossEpsilon));
}

// Every failure while reading the file carries the prefix, library errors included.
Value load_model(const Args& args, const SourceSpan& span) {
    // A path of another kind is refused in the readers' form, without the prefix of a read.
    std::string path;
    guard_library(span, [&] {
        path = path_argument(arg(args, 0), "ai.load", span);
        return Value();
    });
    try {
        return wrap_module(Sequential::load(path));
    } catch (const RuntimeError&) {
        throw;
    } catch (const std::exception& e) {
        throw library_failure_at(e, span, "ai.load failed: ");
    }
}

Value make_linear(const Args& args, const SourceSpan&) {
    auto model = std::make_shared<Sequential>();
    model->add(std::make_shared<Dense>(features_of(args[0], "ai.linear", "in_features"),
                                       features_of(args[1], "ai.linear", "out_features"),
                                       read_flag_or(arg(args, 2), {"ai.linear", "bias"}, true),
                                       "none"));
    return wrap_module(model);
}

Value make_zeros(const Args& args, const SourceSpan&) {
    return Tensor::zeros(shape_of(arg(args, 0), "zeros")).to_value();
}

Value make_ones(const Args& args, const SourceSpan&) {
    return Tensor::ones(shape_of(arg(args, 0), "ones")).to_value();
}

Value make_randn(const Args& args, const SourceSpan&) {
    return Tensor::randn(shape_of(arg(args, 0), "randn"),
                         number_or(args, 1, 0.0, "ai.randn", "mean"),
                         number_or(args, 2, 1.0, "ai.randn", "std"), Device::CPU)
        .to_value();
}

Value make_uniform(const Args& args, const SourceSpan&) {
    return Tensor::uniform(shape_of(arg(args, 0), "uniform"),
                           number_or(args, 1, 0.0, "ai.uniform", "low"),
                           number_or(args, 2, 1.0, "ai.uniform", "high"), Device::CPU)
        .to_value();
}

using ModuleBody = Value (*)(const Args&, const SourceSpan&);

// One function of the module: its primary name, the name its refusals give, what each argument
// takes, body, whether the body runs under the library-exception guard, and the aliases that
// run its body under their own names.
struct AiFunction {
    const char* name;
    const char* member;
    ArgumentList params;
    ModuleBody body;
    bool guarded;
    std::array<const char*, 2> aliases;
};

// A size of a layer: its kind here, its bounds in the body's reader.
constexpr ArgumentRule features(std::string_view name) {
    return takes::kinds_of(name, kTakesNumber, "a count");
}
constexpr ArgumentRule rate(std::string_view name) {
    return takes::number(name).or_nil();
}

const AiFunction kAiFunctions[] = {
    {"Sequential",
     "Sequential",
     {takes::kinds_of("layers", kTakesArray, "a list of layers")},
     make_sequential,
     true,
     {"sequential"}},
    {"Dense",
     "Dense",
     {features("in_features"),
      takes::kinds_of("out_features", kTakesNumber | kTakesString, "a count or an activation name")
          .or_nil(),
      takes::text("activation").or_nil(), takes::flag("bias").or_nil()},
     make_dense,
     true,
     {"dense"}},
    {"Dropout", "Dropout", {rate("rate")}, make_dropout, true, {"dropout"}},
    {"Flatten", "Flatten", {}, make_flatten, true, {"flatten"}},
    {"ReLU", "ReLU", {}, make_relu, true, {"relu"}},
    {"Sigmoid", "Sigmoid", {}, make_sigmoid, true, {"sigmoid"}},
    {"Tanh", "Tanh", {}, make_tanh, true, {"tanh"}},
    {"Softmax", "Softmax", {takes::whole_number("dim").or_nil()}, make_softmax, true, {"softmax"}},
    {"Adam",
     "Adam",
     {rate("lr"), rate("beta1"), rate("beta2"), rate("eps"), rate("weight_decay")},
     make_adam,
     true,
     {"adam"}},
    {"AdamW",
     "AdamW",
     {rate("lr"), rate("beta1"), rate("beta2"), rate("eps"), rate("weight_decay")},
     make_adamw,
     true,
     {"adamw"}},
    {"SGD", "SGD", {rate("lr"), rate("momentum"), rate("weight_decay")}, make_sgd, true, {"sgd"}},
    {"Momentum",
     "Momentum",
     {rate("lr"), rate("momentum"), rate("weight_decay")},
     make_momentum,
     true,
     {"momentum"}},
    {"MSE", "MSE", {}, make_mse, true, {"mse", "MSELoss"}},
    {"MAE", "MAE", {}, make_mae, true, {"mae", "MAELoss"}},
    {"CrossEntropy",
     "CrossEntropy",
     {},
     make_cross_entropy,
     true,
     {"cross_entropy", "CrossEntropyLoss"}},
    {"BinaryCrossEntropy",
     "BinaryCrossEntropy",
     {},
     make_binary_cross_entropy,
     true,
     {"binary_cross_entropy", "BCELoss"}},
    {"load", "ai.load", {takes::text("path")}, load_model, false, {}},
    {"linear",
     "ai.linear",
     {features("in_features"), features("out_features"), takes::flag("bias").or_nil()},
     make_linear,
     true,
     {}},
    {"tensor",
     "ai.tensor",
     {takes::kinds_of("shape", kTakesNumber | kTakesArray, "an Array or a size"),
      takes::list("values").or_nil()},
     make_tensor,
     true,
     {}},
    {"zeros", "ai.zeros", {shape_position("shape")}, make_zeros, true, {}},
    {"ones", "ai.ones", {shape_position("shape")}, make_ones, true, {}},
    {"randn",
     "ai.randn",
     {shape_position("shape"), rate("mean"), rate("std")},
     make_randn,
     true,
     {}},
    {"uniform",
     "ai.uniform",
     {shape_position("shape"), rate("low"), rate("high")},
     make_uniform,
     true,
     {}},
};

// The device questions are the tensor module's own functions, shared.
constexpr const char* kSharedWithTensorModule[] = {
    "is_gpu_available", "device_count", "device_name", "default_device", "set_default_device"};

}  // namespace

Value create_ai_subsystem_module() {
    ModuleBuilder b;
    for (const AiFunction& f : kAiFunctions) {
        b.data(f.name, make_checked_native(f.name, f.member, f.params,
                                           f.guarded ? member(f.body) : NativeFn(f.body)));
        for (const char* alias : f.aliases)
            if (alias) b.alias(alias, f.name);
    }
    const Value tensor_module = create_tensor_subsystem_module();
    for (const char* name : kSharedWithTensorModule)
        b.data(name, tensor_module.object_value()->at(name));
    return b.build();
}

// ---- the model's own script object ------------------------------------------------------

Value Sequential::to_value() {
    auto copy = std::make_shared<Sequential>(*this);
    ModuleBuilder b;
    b.data("$type", Value::make_string("Sequential"));
    b.data("layers_count", Value::make_int(static_cast<int64_t>(layers.size())));
    b.data("params_count", Value::make_int(count_parameters()));
    // Kept for scripts that add to a built model: it takes any value and changes nothing.
    b.fn("add", {takes::any_value("layer")}, [](const Args&, SourceSpan) { return Value(); });
    b.fn("summary", {}, member([copy](const Args&, const SourceSpan&) {
             return Value::make_string(copy->summary());
         }));
    b.fn("predict", {tensor_position("x")},
         member([copy](const Args& args, const SourceSpan& span) {
             const Tensor x = copy_tensor_argument(arg(args, 0), {"predict", "x"}, span);
             return copy->predict(x).to_value();
         }));
    b.fn("fit", kFitArguments, member([copy](const Args& args, const SourceSpan& span) {
             return fit_with_arguments(*copy, args, span);
         }));
    b.fn("to", {device_position("device")}, member([copy](const Args& args, const SourceSpan&) {
             copy->to(read_device(arg(args, 0), {"to", "device"}));
             return copy->to_value();
         }));
    b.fn("device", {}, member([copy](const Args&, const SourceSpan&) {
             return Value::make_string(device_to_string(copy->device));
         }));
    b.fn("save", {takes::text("path")}, member([copy](const Args& args, const SourceSpan& span) {
             return save_model(*copy, args, span);
         }));
    return b.build();
}

}  // namespace quorvel
