// The plain description objects of layers, losses, optimizers and the training history: the
// one place where the library's core meets script values.
#include "ai/ai_layers.h"
#include "ai/ai_loss.h"
#include "ai/ai_model.h"
#include "ai/ai_optimizer.h"
#include "runtime/value.h"

namespace quorvel {

namespace {

// Each number is boxed into a new array in order, so later changes to the source vector do not
// reach the result; an empty vector gives an empty array.
Value float_array(const std::vector<double>& values) {
    std::vector<Value> items;
    items.reserve(values.size());
    for (double v : values) items.push_back(Value::make_float(v));
    return Value::make_array(std::move(items));
}

}  // namespace

// The parameter count is taken anew on each call.
Value Module::to_value() {
    return Value::make_object({{"$type", Value::make_string(type_name())},
                               {"name", Value::make_string(name())},
                               {"params_count", Value::make_int(count_parameters())}});
}

// Both keys carry name(), whereas an optimizer's "$type" is the fixed word "Optimizer" and only
// its "name" tells the kinds apart.
Value Loss::to_value() {
    return Value::make_object(
        {{"$type", Value::make_string(name())}, {"name", Value::make_string(name())}});
}

Value Optimizer::to_value() {
    return Value::make_object({{"$type", Value::make_string("Optimizer")},
                               {"name", Value::make_string(name())},
                               {"lr", Value::make_float(lr)},
                               {"weight_decay", Value::make_float(weight_decay)}});
}

Value History::to_value() const {
    // Metrics sit in an object of their own, so one named "loss" cannot overwrite the training
    // loss series.
    ValueMap metric_entries;
    for (const auto& [name, values] : metrics) metric_entries[name] = float_array(values);
    // "val_loss" is present even when empty, but "accuracy" is added below only if a metric
    // supplies it: with just acc = [0.5, 0.8], both metrics.acc and accuracy hold those two
    // values, in separately built arrays.
    ValueMap entries{{"$type", Value::make_string("History")},
                     {"loss", float_array(loss)},
                     {"metrics", Value::make_object(metric_entries)},
                     {"val_loss", float_array(val_loss)},
                     {"epochs", Value::make_int(epochs)}};
    // "accuracy" wins over its short form when both were compiled.
    if (auto it = metrics.find("accuracy"); it != metrics.end())
        entries["accuracy"] = float_array(it->second);
    else if (auto acc = metrics.find("acc"); acc != metrics.end())
        entries["accuracy"] = float_array(acc->second);
    return Value::make_object(std::move(entries));
}

}  // namespace quorvel
