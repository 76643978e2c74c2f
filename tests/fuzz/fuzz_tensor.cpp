// Fuzz target of the tensor core: the input picks small shapes, element types and values, which
// leaves require gradients, and a sequence of operations; each result's element count must
// match its shape and every element must be readable, and a backward pass from any result must
// leave each gradient readable, of its tensor's shape and outside any graph. Library errors are
// expected. Where a GPU is present some tensors live on it, and an element-wise result must
// match the same operation on copies moved to the other device. The same bytes also build
// script values for the tensor module: nested lists (ragged, mixed and too deep ones included)
// and shapes and indices of every kind (whole, fractional and negative numbers, NaN, text,
// Bools, nil, lists, objects); a tensor made from them holds exactly the values given, in their
// order, and a shape exactly the sizes given, or the call is refused; an element is read only
// with one whole index per dimension inside its axis.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "fuzz_script_values.h"
#include "runtime/value.h"
#include "tensor/autograd.h"
#include "tensor/gpu_backend.h"
#include "tensor/tensor.h"
#include "tensor/tensor_module.h"

namespace {

using fuzz_values::call;
using fuzz_values::count_value;
using fuzz_values::is_whole_size;
using quorvel::Device;
using quorvel::DType;
using quorvel::Tensor;
using quorvel::Value;

// Bytes of input, read from the front; zeros once it runs out.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool done() const { return pos_ >= size_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Small shapes keep each run fast; the limit tests are the unit tests' job.
constexpr int64_t kMaxExtent = 6;
constexpr size_t kMaxSteps = 24;
constexpr size_t kMaxPool = 8;

// A tensor of up to three dimensions; one head bit makes every size 1, so one-element
// operands of every shape ([], [1], [1, 1], [1, 1, 1]) meet every other on either side.
Tensor make_tensor(Input& in) {
    const uint8_t head = in.next();
    std::vector<int64_t> shape(head % 4);
    for (int64_t& size : shape) size = (head & 4) ? 1 : in.next() % kMaxExtent;
    const DType dtype = static_cast<DType>(in.next() % 4);
    Tensor t(shape, dtype);
    for (uint64_t k = 0; k < t.numel(); ++k) t.set_flat(k, static_cast<int8_t>(in.next()) / 4.0);
    const uint8_t flags = in.next();
    if ((flags & 2) && quorvel::GPUTensorBackend::is_gpu_available()) t = t.to(Device::GPU);
    if (flags & 1) t.set_requires_grad(true);
    return t;
}

uint64_t product(const std::vector<int64_t>& shape) {
    uint64_t n = 1;
    for (int64_t s : shape) n *= static_cast<uint64_t>(s);
    return n;
}

void check(const Tensor& t) {
    if (t.numel() != product(t.shape())) __builtin_trap();
    if (t.strides().size() != t.shape().size()) __builtin_trap();
    volatile double sink = 0;
    for (uint64_t k = 0; k <= t.numel(); ++k) sink = sink + t.get_flat(k);
    (void)t.to_string();
}

constexpr uint8_t kOperations = 24;
// The operations up to this code (but the matrix product) are element-wise.
constexpr uint8_t kLastElementwise = 13;
constexpr uint8_t kMatmul = 4;

Tensor apply(Input& in, const Tensor& a, const Tensor& b) {
    switch (in.next() % kOperations) {
        case 0:
            return a.add(b);
        case 1:
            return a.sub(b);
        case 2:
            return a.mul(b);
        case 3:
            return a.div(b);
        case 4:
            return a.matmul(b);
        case 5:
            return a.scalar_add(in.next() / 8.0);
        case 6:
            return a.scalar_mul(in.next() / 8.0 - 16);
        case 7:
            return a.pow(in.next() % 4);
        case 8:
            return a.exp();
        case 9:
            return a.log();
        case 10:
            return a.relu();
        case 11:
            return a.sigmoid();
        case 12:
            return a.tanh();
        case 13:
            return a.abs();
        case 14:
            return a.sum(static_cast<int64_t>(in.next() % 4) - 2, in.next() & 1);
        case 15:
            return a.mean(static_cast<int64_t>(in.next() % 4) - 2, in.next() & 1);
        case 16:
            return a.max(-1, in.next() & 1);
        case 17:
            return a.argmax(in.next() % 2 ? 1 : -1);
        case 18:
            return a.softmax(in.next() % 2 ? 1 : -1);
        case 19:
            return a.T();
        case 20: {
            std::vector<int64_t> shape(in.next() % 3 + 1);
            for (int64_t& s : shape) s = static_cast<int64_t>(in.next() % 8) - 1;
            return a.reshape(shape);
        }
        case 21: {
            // Steps of a quarter, as the elements have, put elements at the ends; crossed ends too.
            const double low = static_cast<int8_t>(in.next()) / 4.0;
            return a.clamp(low, static_cast<int8_t>(in.next()) / 4.0);
        }
        case 22:
            return a.min(-1, in.next() & 1);
        default:
            return a.flatten();
    }
}

// A gradient is readable, has its tensor's shape and is no part of a graph.
void check_gradient(const Tensor& t, const Tensor& grad) {
    check(grad);
    if (grad.shape() != t.shape()) __builtin_trap();
    if (grad.requires_grad() || grad.grad_fn()) __builtin_trap();
}

Tensor on_other_device(const Tensor& t) {
    return t.to(t.device() == Device::GPU ? Device::CPU : Device::GPU);
}

// The devices agree to float rounding (a float32 map may differ in its last places, a
// subnormal result in its last few).
void check_devices(const Tensor& result, const Tensor& other) {
    if (other.numel() != result.numel() || other.dtype() != result.dtype()) __builtin_trap();
    for (uint64_t k = 0; k < result.numel(); ++k) {
        const double x = result.get_flat(k), y = other.get_flat(k);
        if (!(x == y || (std::isnan(x) && std::isnan(y)) ||
              std::fabs(x - y) <= 1e-6 * std::fabs(x) + 1e-40))
            __builtin_trap();
    }
}

// ---- script values through the tensor module ----------------------------------------------

// Lists nest at most this deep, one past what a tensor takes.
constexpr int kMaxNesting = 3;

// A number of the input: an Int, or a Float in steps of a quarter (exact in float32).
Value number_value(uint8_t b) {
    return (b & 1) ? Value::make_int(static_cast<int64_t>(b >> 2) - 16)
                   : Value::make_float(static_cast<int8_t>(b) / 4.0);
}

// A list of up to three elements, each a number or, now and then, a list again: rows of any
// lengths, lists among numbers and lists too deep for a tensor all come out.
Value nested_values(Input& in, int depth) {
    std::vector<Value> items;
    for (size_t n = in.next() % 4; n > 0; --n) {
        const uint8_t b = in.next();
        items.push_back(depth < kMaxNesting && (b & 6) == 0 ? nested_values(in, depth + 1)
                                                            : number_value(b));
    }
    return Value::make_array(std::move(items));
}

void leaves(const Value& v, std::vector<double>& out) {
    if (v.kind != Value::Kind::Array) {
        out.push_back(v.as_double());
        return;
    }
    for (const Value& item : *v.array_value()) leaves(item, out);
}

std::vector<double> values_of(const Value& tensor) {
    std::vector<double> out;
    const Value list = call(tensor, "to_list", {});
    for (const Value& v : *list.array_value()) out.push_back(v.float_value);
    return out;
}

void check_module_builders(Input& in) {
    static const Value module = quorvel::create_tensor_subsystem_module();
    const Value nested = nested_values(in, 0);
    std::vector<double> given;
    leaves(nested, given);
    try {
        if (values_of(call(module, "create", {nested})) != given) __builtin_trap();
    } catch (const std::exception&) {
    }

    std::vector<Value> dims;
    bool whole = true;
    for (size_t n = in.next() % 3 + 1; n > 0; --n) {
        dims.push_back(count_value(in.next()));
        whole = whole && is_whole_size(dims.back());
    }
    const Value shape = Value::make_array(dims);
    std::vector<Value> flat;
    for (size_t n = in.next() % 10; n > 0; --n) flat.push_back(number_value(in.next()));
    bool made = false;
    try {
        const Value t = call(module, "create", {shape, Value::make_array(flat)});
        made = true;
        const Value& got = t.object_value()->at("shape");
        if (got.array_value()->size() != dims.size()) __builtin_trap();
        for (size_t i = 0; i < dims.size(); ++i) {
            if (static_cast<double>((*got.array_value())[i].int_value) != dims[i].as_double())
                __builtin_trap();
        }
        std::vector<double> given_flat;
        leaves(Value::make_array(flat), given_flat);
        if (values_of(t) != given_flat) __builtin_trap();
        // An index given as a whole Float reads what the same Int reads.
        std::vector<Value> ints, floats;
        for (const Value& d : dims) {
            const int64_t i = static_cast<int64_t>(d.as_double()) / 2;
            ints.push_back(Value::make_int(i));
            floats.push_back(Value::make_float(static_cast<double>(i)));
        }
        if (call(t, "get", ints).float_value != call(t, "get", floats).float_value)
            __builtin_trap();
    } catch (const std::exception&) {
    }
    if (made && !whole) __builtin_trap();

    // Device arguments of every kind and spelling: only "cpu", "auto", nil (the default) and,
    // where a GPU is usable, "gpu" are taken; nothing else is read as the CPU.
    const Value devices[] = {
        Value::make_string("cpu"),    Value::make_string("auto"),   Value::make_string("gpu"),
        Value::make_string("GPU"),    Value::make_string("gpu "),   Value::make_string("cuda"),
        Value::make_string("mps"),    Value::make_string("custom"), Value::make_string(""),
        Value::make_int(42),          Value::make_bool(true),       Value(),
        Value::make_array({Value()}), Value::make_object({})};
    const Value& device = devices[in.next() % std::size(devices)];
    const bool gpu = quorvel::GPUTensorBackend::is_gpu_available();
    const bool served = device.kind == Value::Kind::Nil ||
                        (device.kind == Value::Kind::String &&
                         (device.string_value() == "cpu" || device.string_value() == "auto" ||
                          (gpu && device.string_value() == "gpu")));
    bool taken = true;
    try {
        call(module, "zeros", {Value::make_int(2), device});
    } catch (const std::exception&) {
        taken = false;
    }
    if (taken != served) __builtin_trap();

    // Indices of every kind: read only when there is one per dimension, each a whole number
    // inside its own axis.
    try {
        const Value t =
            call(module, "zeros", {Value::make_array({Value::make_int(2), Value::make_int(3)})});
        std::vector<Value> indices;
        for (size_t n = in.next() % 4; n > 0; --n) indices.push_back(count_value(in.next()));
        const int64_t sizes[] = {2, 3};
        bool inside = indices.empty() || indices.size() == 2;
        for (size_t i = 0; i < indices.size() && inside; ++i)
            inside = is_whole_size(indices[i]) && indices[i].as_double() < sizes[i];
        bool read = true;
        try {
            call(t, "get", indices);
        } catch (const std::exception&) {
            read = false;
        }
        if (read != inside) __builtin_trap();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input builders(data, size);
    check_module_builders(builders);
    Input in(data, size);
    std::vector<Tensor> pool;
    pool.push_back(make_tensor(in));
    pool.push_back(make_tensor(in));
    for (size_t step = 0; step < kMaxSteps && !in.done(); ++step) {
        const Tensor& a = pool[in.next() % pool.size()];
        const Tensor& b = pool[in.next() % pool.size()];
        try {
            Input replay = in;  // the operation's own bytes, to run it again
            const uint8_t code = Input(replay).next() % kOperations;
            Tensor result = apply(in, a, b);
            check(result);
            if (code <= kLastElementwise && code != kMatmul &&
                quorvel::GPUTensorBackend::is_gpu_available())
                check_devices(result, apply(replay, on_other_device(a), on_other_device(b)));
            if (result.requires_grad() && (in.next() & 3) == 0) {
                result.backward();
                for (const Tensor& t : pool) {
                    if (t.grad()) check_gradient(t, *t.grad());
                }
            }
            if (pool.size() < kMaxPool)
                pool.push_back(result);
            else
                pool[in.next() % kMaxPool] = result;
        } catch (const std::exception&) {
        }
    }
    return 0;
}
