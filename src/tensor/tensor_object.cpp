// The tensor script object: the process-wide registry of tensors handed to scripts, the
// shared argument readers, Tensor::to_value with its data entries, and its 31 members in the
// order of their table.
#include <map>
#include <mutex>

#include "runtime/module_builder.h"
#include "tensor/autograd.h"
#include "tensor/tensor_bindings.h"
#include "tensor/tensor_module.h"

namespace quorvel {

namespace {

// Entries are never erased: a tensor handed to a script lives until exit.
std::map<int64_t, std::shared_ptr<Tensor>> g_tensor_registry;
std::mutex g_tensor_registry_mutex;
int64_t g_next_tensor_id = 1;

int64_t register_tensor(std::shared_ptr<Tensor> tensor) {
    std::lock_guard<std::mutex> lock(g_tensor_registry_mutex);
    const int64_t id = g_next_tensor_id++;
    g_tensor_registry.emplace(id, std::move(tensor));
    return id;
}

}  // namespace

// ---- argument readers --------------------------------------------------------------------

std::vector<int64_t> integers_of(const Value& array) {
    std::vector<int64_t> out;
    if (array.kind != Value::Kind::Array || !array.array_value()) return out;
    out.reserve(array.array_value()->size());
    for (const Value& v : *array.array_value()) out.push_back(integer_of(v));
    return out;
}

const NativeFunctionObject* native_member(const Value& object, const std::string& key) {
    if (object.kind != Value::Kind::Object || !object.object_value()) return nullptr;
    auto it = object.object_value()->find(key);
    if (it == object.object_value()->end()) return nullptr;
    const Value& fn = it->second;
    if (fn.kind != Value::Kind::NativeFunction || !fn.native_function_value() ||
        !fn.native_function_value()->fn) {
        return nullptr;
    }
    return fn.native_function_value().get();
}

std::shared_ptr<Tensor> get_tensor_from_value(const Value& value) {
    if (value.kind != Value::Kind::Object || !value.object_value()) return nullptr;
    auto it = value.object_value()->find("__tensor_id__");
    if (it == value.object_value()->end() || it->second.kind != Value::Kind::Int) return nullptr;
    std::lock_guard<std::mutex> lock(g_tensor_registry_mutex);
    auto entry = g_tensor_registry.find(it->second.int_value);
    return entry == g_tensor_registry.end() ? nullptr : entry->second;
}

std::shared_ptr<Tensor> resolve_tensor_argument(const Value& value, const SourceSpan& span) {
    if (auto registered = get_tensor_from_value(value)) return registered;
    const NativeFunctionObject* to_list = native_member(value, "to_list");
    if (!to_list) return nullptr;
    auto shape_entry = value.object_value()->find("shape");
    if (shape_entry == value.object_value()->end() ||
        shape_entry->second.kind != Value::Kind::Array) {
        return nullptr;
    }
    const Value list = to_list->fn({}, span);
    if (list.kind != Value::Kind::Array || !list.array_value()) return nullptr;
    std::vector<double> values;
    values.reserve(list.array_value()->size());
    for (const Value& v : *list.array_value()) values.push_back(number_of(v));
    return std::make_shared<Tensor>(integers_of(shape_entry->second), values, DType::Float32,
                                    Device::CPU);
}

// ---- the object --------------------------------------------------------------------------

namespace {

using Self = std::shared_ptr<Tensor>;
using Args = std::vector<Value>;

int64_t dim_argument(const Args& args) {
    return args.empty() ? -1 : integer_of(args[0]);
}

// A member of fixed arity whose body makes a new tensor from the shared one.
void tensor_member(ModuleBuilder& b, const Self& self, const std::string& name, int arity,
                   std::function<Tensor(const Tensor&, const Args&)> op) {
    b.fn(name, arity, [self, op](const Args& args, const SourceSpan& span) {
        return guard_library(span, [&] { return op(*self, args).to_value(); });
    });
}

// "add", "sub", "mul" and "div": a number takes the constant path, an object must resolve.
void arithmetic_member(ModuleBuilder& b, const Self& self, const std::string& name,
                       Tensor (Tensor::*op)(const Tensor&) const,
                       std::function<Tensor(const Tensor&, double)> with_number) {
    b.fn(name, 1, [self, name, op, with_number](const Args& args, const SourceSpan& span) {
        return guard_library(span, [&] {
            const Value& operand = arg(args, 0);
            if (operand.is_number()) return with_number(*self, number_of(operand)).to_value();
            if (operand.kind != Value::Kind::Object) {
                throw RuntimeError("Expected Tensor or number for " + name, span, "");
            }
            const std::shared_ptr<Tensor> other = resolve_tensor_argument(operand, span);
            if (!other) throw RuntimeError("Expected Tensor", span, "");
            return ((*self).*op)(*other).to_value();
        });
    });
}

Value nil_after(const std::function<void()>& effect, const SourceSpan& span) {
    return guard_library(span, [&] {
        effect();
        return Value();
    });
}

}  // namespace

Value Tensor::to_value() const {
    const Self self = std::make_shared<Tensor>(*this);
    const int64_t id = register_tensor(self);
    ModuleBuilder b;
    b.data("__tensor_id__", Value::make_int(id));
    b.data("$type", Value::make_string("Tensor"));
    b.data("ndim", Value::make_int(static_cast<int64_t>(ndim())));
    b.data("numel", Value::make_int(static_cast<int64_t>(numel_)));
    b.data("device_name", Value::make_string(device_to_string(device_)));
    b.data("dtype", Value::make_string(dtype_to_string(dtype_)));
    b.data("requires_grad", Value::make_bool(requires_grad()));
    std::vector<Value> dims;
    for (int64_t size : shape_) dims.push_back(Value::make_int(size));
    b.data("shape", Value::make_array(std::move(dims)));
    const std::shared_ptr<Tensor> gradient = grad();
    b.data("grad", gradient ? gradient->to_value() : Value());

    b.fn("device", 0, [self](const Args&, const SourceSpan& span) {
        return guard_library(span,
                             [&] { return Value::make_string(device_to_string(self->device())); });
    });
    b.fn("set_requires_grad", 1, [self](const Args& args, const SourceSpan& span) {
        const Value& flag = arg(args, 0);
        return nil_after(
            [&] { self->set_requires_grad(flag.kind == Value::Kind::Bool && flag.bool_value); },
            span);
    });
    b.fn("backward", -1, [self](const Args& args, const SourceSpan& span) {
        return nil_after(
            [&] {
                std::shared_ptr<Tensor> seed;
                if (!args.empty() && args[0].kind == Value::Kind::Object) {
                    seed = resolve_tensor_argument(args[0], span);
                }
                self->backward(seed ? *seed : Tensor());
            },
            span);
    });
    b.fn("zero_grad", 0, [self](const Args&, const SourceSpan& span) {
        return nil_after([&] { self->zero_grad(); }, span);
    });
    tensor_member(b, self, "detach", 0, [](const Tensor& t, const Args&) { return t.detach(); });
    b.fn("to_string", 0, [self](const Args&, const SourceSpan& span) {
        return guard_library(span, [&] { return Value::make_string(self->to_string()); });
    });
    b.fn("item", 0, [self](const Args&, const SourceSpan& span) {
        return guard_library(span, [&] { return Value::make_float(self->item()); });
    });
    b.fn("get", -1, [self](const Args& args, const SourceSpan& span) {
        return guard_library(span, [&] {
            if (args.empty()) return Value::make_float(self->item());
            std::vector<int64_t> indices;
            for (const Value& v : args) indices.push_back(integer_of(v));
            return Value::make_float(self->get(indices));
        });
    });
    b.fn("to_list", 0, [self](const Args&, const SourceSpan& span) {
        return guard_library(span, [&] {
            std::vector<Value> items;
            const std::vector<double> values = self->to_vector();
            items.reserve(values.size());
            for (double v : values) items.push_back(Value::make_float(v));
            return Value::make_array(std::move(items));
        });
    });
    tensor_member(b, self, "reshape", 1, [](const Tensor& t, const Args& args) {
        const Value& shape = arg(args, 0);
        return t.reshape(shape.kind == Value::Kind::Array
                             ? integers_of(shape)
                             : std::vector<int64_t>{integer_of(shape)});
    });
    tensor_member(b, self, "transpose", 2,
                  [](const Tensor& t, const Args&) { return t.transpose(0, 1); });
    tensor_member(b, self, "T", 0, [](const Tensor& t, const Args&) { return t.T(); });
    b.fn("matmul", 1, [self](const Args& args, const SourceSpan& span) {
        return guard_library(span, [&] {
            const Value& operand = arg(args, 0);
            if (operand.kind != Value::Kind::Object) {
                throw RuntimeError("matmul requires a Tensor", span, "");
            }
            const std::shared_ptr<Tensor> other = resolve_tensor_argument(operand, span);
            if (!other) throw RuntimeError("Expected Tensor for matmul", span, "");
            return self->matmul(*other).to_value();
        });
    });
    arithmetic_member(b, self, "add", &Tensor::add,
                      [](const Tensor& t, double c) { return t.scalar_add(c); });
    arithmetic_member(b, self, "sub", &Tensor::sub,
                      [](const Tensor& t, double c) { return t.scalar_add(-c); });
    arithmetic_member(b, self, "mul", &Tensor::mul,
                      [](const Tensor& t, double c) { return t.scalar_mul(c); });
    arithmetic_member(b, self, "div", &Tensor::div,
                      [](const Tensor& t, double c) { return t.scalar_mul(1.0 / c); });
    tensor_member(b, self, "relu", 0, [](const Tensor& t, const Args&) { return t.relu(); });
    tensor_member(b, self, "sigmoid", 0, [](const Tensor& t, const Args&) { return t.sigmoid(); });
    tensor_member(b, self, "tanh", 0, [](const Tensor& t, const Args&) { return t.tanh(); });
    tensor_member(b, self, "softmax", -1,
                  [](const Tensor& t, const Args& args) { return t.softmax(dim_argument(args)); });
    tensor_member(b, self, "sum", -1, [](const Tensor& t, const Args& args) {
        return t.sum(dim_argument(args), false);
    });
    tensor_member(b, self, "mean", -1, [](const Tensor& t, const Args& args) {
        return t.mean(dim_argument(args), false);
    });
    tensor_member(b, self, "argmax", -1,
                  [](const Tensor& t, const Args& args) { return t.argmax(dim_argument(args)); });
    tensor_member(b, self, "abs", 0, [](const Tensor& t, const Args&) { return t.abs(); });
    tensor_member(b, self, "exp", 0, [](const Tensor& t, const Args&) { return t.exp(); });
    tensor_member(b, self, "log", -1, [](const Tensor& t, const Args& args) {
        // Without an argument the floor is the one the losses use.
        constexpr double kDefaultLogFloor = 1e-12;
        if (args.empty()) return t.log(kDefaultLogFloor);
        const Value& floor = args[0];
        return t.log(floor.as_double());
    });
    tensor_member(b, self, "neg", 0,
                  [](const Tensor& t, const Args&) { return t.scalar_mul(-1.0); });
    tensor_member(b, self, "max", -1, [](const Tensor& t, const Args& args) {
        return t.max(dim_argument(args), false);
    });
    tensor_member(b, self, "min", -1, [](const Tensor& t, const Args& args) {
        return t.min(dim_argument(args), false);
    });
    tensor_member(b, self, "to", 1, [](const Tensor& t, const Args& args) {
        const Value& name = arg(args, 0);
        return t.to(string_to_device(name.kind == Value::Kind::String ? name.string_value() : ""));
    });
    return b.build();
}

}  // namespace quorvel
