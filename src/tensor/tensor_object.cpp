// The tensor script object: the process-wide registry of tensors handed to scripts, the shared
// argument readers, the member bodies in the order of their table, the table itself, and
// Tensor::to_value, which binds one object record to the table.
//
// One record per object holds the shared tensor copy and the native-function records of all its
// members with the cells of their values; every member value points into it, so building an
// object costs the record, the entry map and the data entries, not a closure or a cell per
// member. The registry only remembers records: a tensor lives while an object's members, a
// graph node or a gradient refers to it, and its id then answers as unknown.
#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/module_builder.h"
#include "tensor/autograd.h"
#include "tensor/tensor_bindings.h"
#include "tensor/tensor_module.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;

// ---- the registry ------------------------------------------------------------------------

// Ids run 1, 2, 3, ... and are never reused; an entry goes when its object record goes. The
// nodes of removed entries serve the next ones, so registering a result allocates nothing.
class TensorRegistry {
  public:
    int64_t add() {
        std::lock_guard<std::mutex> lock(mutex_);
        return next_id_++;
    }
    void bind(int64_t id, std::weak_ptr<Tensor> tensor) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) {
            entries_.emplace(id, std::move(tensor));
            return;
        }
        Entries::node_type node = std::move(spare_.back());
        spare_.pop_back();
        node.key() = id;
        node.mapped() = std::move(tensor);
        entries_.insert(std::move(node));
    }
    void remove(int64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        Entries::node_type node = entries_.extract(id);
        if (node.empty() || spare_.size() >= kSpareNodes) return;
        node.mapped().reset();  // a kept weak reference would keep the record's memory
        spare_.push_back(std::move(node));
    }
    std::shared_ptr<Tensor> find(int64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = entries_.find(id);
        return entry == entries_.end() ? nullptr : entry->second.lock();
    }

  private:
    using Entries = std::unordered_map<int64_t, std::weak_ptr<Tensor>>;
    // Spare nodes kept at most: enough for the results that a loop discards in turn.
    static constexpr size_t kSpareNodes = 64;

    std::mutex mutex_;
    Entries entries_;
    std::vector<Entries::node_type> spare_;
    int64_t next_id_ = 1;
};

// Never destroyed: objects that scripts or statics release during exit still unregister.
TensorRegistry& registry() {
    static TensorRegistry* const instance = new TensorRegistry;
    return *instance;
}

}  // namespace

// ---- argument readers --------------------------------------------------------------------

const NativeFunctionObject* native_member(const Value& object, const std::string& key) {
    if (object.kind != Value::Kind::Object || !object.object_value()) return nullptr;
    auto it = object.object_value()->find(key);
    if (it == object.object_value()->end()) return nullptr;
    const Value& fn = it->second;
    if (fn.kind != Value::Kind::NativeFunction || !fn.native_function_value() ||
        !fn.native_function_value()->body) {
        return nullptr;
    }
    return fn.native_function_value().get();
}

std::shared_ptr<Tensor> get_tensor_from_value(const Value& value) {
    if (value.kind != Value::Kind::Object || !value.object_value()) return nullptr;
    auto it = value.object_value()->find("__tensor_id__");
    if (it == value.object_value()->end() || it->second.kind != Value::Kind::Int) return nullptr;
    return registry().find(it->second.int_value);
}

namespace {

// A registered tensor, or a float32 CPU tensor from a tensor-like object's "to_list" and
// "shape"; null when the value is neither (a missing, non-native or empty "to_list", one that
// gives no Array, a "shape" that is no Array, or a list the shape does not fit).
std::shared_ptr<Tensor> resolve_tensor_argument(const Value& value, const ArgumentName& name,
                                                const SourceSpan& span) {
    if (auto registered = get_tensor_from_value(value)) return registered;
    const NativeFunctionObject* to_list = native_member(value, "to_list");
    if (!to_list) return nullptr;
    auto shape_entry = value.object_value()->find("shape");
    if (shape_entry == value.object_value()->end() ||
        shape_entry->second.kind != Value::Kind::Array) {
        return nullptr;
    }
    const Value list = to_list->call({}, span);
    if (list.kind != Value::Kind::Array || !list.array_value()) return nullptr;
    const std::string shape_name = std::string(name.argument) + ".shape";
    const std::string list_name = std::string(name.argument) + ".to_list()";
    // A list the shape does not fit is no tensor: it would be padded or cut.
    auto tensor = std::make_shared<Tensor>(
        read_tensor_shape(shape_entry->second, {name.member, shape_name}),
        numbers_of_list(list, {name.member, list_name}), DType::Float32, Device::CPU);
    return tensor->numel() == list.array_value()->size() ? tensor : nullptr;
}

}  // namespace

std::shared_ptr<Tensor> read_tensor(const Value& value, const ArgumentName& name,
                                    const SourceSpan& span, std::string_view takes) {
    std::shared_ptr<Tensor> tensor = resolve_tensor_argument(value, name, span);
    if (!tensor) refuse_argument(value, name, takes);
    return tensor;
}

std::vector<int64_t> read_tensor_shape(const Value& v, const ArgumentName& name) {
    std::vector<int64_t> shape = read_new_shape(v, name, Tensor::kMaxElements);
    // The library bounds every size, not only the element count, which a size of 0 keeps at 0.
    for (size_t i = 0; i < shape.size(); ++i) {
        if (static_cast<uint64_t>(shape[i]) <= Tensor::kMaxElements) continue;
        const bool listed = v.kind == Value::Kind::Array;
        const std::string size_name = listed ? name.element(i) : std::string(name.argument);
        read_count(listed ? (*v.array_value())[i] : v, {name.member, size_name},
                   static_cast<int64_t>(Tensor::kMaxElements));
    }
    return shape;
}

// ---- member bodies -----------------------------------------------------------------------

namespace {

// The body of one member: the shared tensor, the call's arguments and span.
using MemberBody = Value (*)(Tensor& self, const Args& args, const SourceSpan& span);

// A member's result as a new tensor object; library failures leave as RuntimeErrors.
template <typename Op>
Value tensor_result(const SourceSpan& span, Op op) {
    return guard_library(span, [&] { return op().to_value(); });
}

template <typename Effect>
Value nil_after(const SourceSpan& span, Effect effect) {
    return guard_library(span, [&] {
        effect();
        return Value();
    });
}

// Negative dimensions count from the end; left out or nil, every element (-1).
int64_t dim_argument(const char* member, const Args& args) {
    return read_integer_or(arg(args, 0), {member, "dim"}, -1);
}

// "add", "sub", "mul" and "div": a number takes the constant path, an object must resolve.
template <typename WithTensor, typename WithNumber>
Value arithmetic(const char* name, const Args& args, const SourceSpan& span, WithTensor with_tensor,
                 WithNumber with_number) {
    return guard_library(span, [&] {
        const Value& operand = arg(args, 0);
        if (operand.is_number()) return with_number(operand.as_double()).to_value();
        const std::shared_ptr<Tensor> other =
            read_tensor(operand, {name, "other"}, span, "a Tensor or a number");
        return with_tensor(*other).to_value();
    });
}

Value member_device(Tensor& self, const Args&, const SourceSpan& span) {
    return guard_library(span, [&] { return Value::make_string(device_to_string(self.device())); });
}

Value member_set_requires_grad(Tensor& self, const Args& args, const SourceSpan& span) {
    return nil_after(span, [&] {
        self.set_requires_grad(read_flag(arg(args, 0), {"set_requires_grad", "flag"}));
    });
}

Value member_backward(Tensor& self, const Args& args, const SourceSpan& span) {
    return nil_after(span, [&] {
        // Left out or nil, the seed is ones; anything else must be a tensor.
        const Value& given = arg(args, 0);
        std::shared_ptr<Tensor> seed;
        if (given.kind != Value::Kind::Nil) {
            seed = read_tensor(given, {"backward", "seed"}, span);
        }
        self.backward(seed ? *seed : Tensor());
    });
}

Value member_zero_grad(Tensor& self, const Args&, const SourceSpan& span) {
    return nil_after(span, [&] { self.zero_grad(); });
}

Value member_detach(Tensor& self, const Args&, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.detach(); });
}

Value member_to_string(Tensor& self, const Args&, const SourceSpan& span) {
    return guard_library(span, [&] { return Value::make_string(self.to_string()); });
}

// The first element in row-major order; a tensor without elements has none to give.
Value first_element(const Tensor& self, const char* member) {
    if (self.numel() == 0)
        throw std::invalid_argument(std::string(member) + ": item of an empty tensor");
    return Value::make_float(self.item());
}

Value member_item(Tensor& self, const Args&, const SourceSpan& span) {
    return guard_library(span, [&] { return first_element(self, "item"); });
}

Value member_get(Tensor& self, const Args& args, const SourceSpan& span) {
    return guard_library(span, [&] {
        if (args.empty()) return first_element(self, "get");
        // One index per dimension, each inside its own axis: a flat offset computed from
        // indices past their axis would read another element.
        const std::vector<int64_t>& shape = self.shape();
        if (args.size() != shape.size()) {
            throw ArgumentRefusal("get: a tensor of " + std::to_string(shape.size()) +
                                  " dimensions takes " + std::to_string(shape.size()) +
                                  " indices (got " + std::to_string(args.size()) + ")");
        }
        std::vector<int64_t> indices;
        indices.reserve(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string name = ArgumentName{"get", "index"}.element(i);
            indices.push_back(read_element_index(args[i], {"get", name}, i, shape[i]));
        }
        return Value::make_float(self.get(indices));
    });
}

Value member_to_list(Tensor& self, const Args&, const SourceSpan& span) {
    return guard_library(span, [&] {
        std::vector<Value> items;
        const std::vector<double> values = self.to_vector();
        items.reserve(values.size());
        for (double v : values) items.push_back(Value::make_float(v));
        return Value::make_array(std::move(items));
    });
}

// A new shape must keep the tensor's elements, with at most one size (-1) left to infer.
void check_new_shape(const Tensor& self, const std::vector<int64_t>& sizes, const Value& shape) {
    const auto unknowns = std::count(sizes.begin(), sizes.end(), int64_t{-1});
    if (unknowns > 1) {
        throw ArgumentRefusal("reshape: shape must hold at most one -1 (got " + shape.to_string() +
                              ")");
    }
    int64_t known = 1;
    bool overflow = false;
    for (int64_t size : sizes)
        if (size != -1) overflow = overflow || __builtin_mul_overflow(known, size, &known);
    const auto count = static_cast<int64_t>(self.numel());
    const bool keeps =
        !overflow &&
        (unknowns == 0 ? known == count : (known == 0 ? count == 0 : count % known == 0));
    if (!keeps) {
        throw ArgumentRefusal("reshape: shape must keep the tensor's " + std::to_string(count) +
                              " elements (got " + shape.to_string() + ")");
    }
}

Value member_reshape(Tensor& self, const Args& args, const SourceSpan& span) {
    const Value& shape = arg(args, 0);
    return tensor_result(span, [&] {
        // -1 is the size left to infer; the reader refuses the other negatives.
        const std::vector<int64_t> sizes = read_reshape(shape, {"reshape", "shape"});
        check_new_shape(self, sizes, shape);
        return self.reshape(sizes);
    });
}

Value member_transpose(Tensor& self, const Args&, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.transpose(0, 1); });
}

Value member_T(Tensor& self, const Args&, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.T(); });
}

Value member_matmul(Tensor& self, const Args& args, const SourceSpan& span) {
    return guard_library(span, [&] {
        const std::shared_ptr<Tensor> other = read_tensor(arg(args, 0), {"matmul", "other"}, span);
        return self.matmul(*other).to_value();
    });
}

Value member_add(Tensor& self, const Args& args, const SourceSpan& span) {
    return arithmetic(
        "add", args, span, [&](const Tensor& o) { return self.add(o); },
        [&](double c) { return self.scalar_add(c); });
}

Value member_sub(Tensor& self, const Args& args, const SourceSpan& span) {
    return arithmetic(
        "sub", args, span, [&](const Tensor& o) { return self.sub(o); },
        [&](double c) { return self.scalar_add(-c); });
}

Value member_mul(Tensor& self, const Args& args, const SourceSpan& span) {
    return arithmetic(
        "mul", args, span, [&](const Tensor& o) { return self.mul(o); },
        [&](double c) { return self.scalar_mul(c); });
}

Value member_div(Tensor& self, const Args& args, const SourceSpan& span) {
    return arithmetic(
        "div", args, span, [&](const Tensor& o) { return self.div(o); },
        [&](double c) { return self.scalar_mul(1.0 / c); });
}

Value member_relu(Tensor& self, const Args&, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.relu(); });
}

Value member_sigmoid(Tensor& self, const Args&, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.sigmoid(); });
}

Value member_tanh(Tensor& self, const Args&, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.tanh(); });
}

Value member_softmax(Tensor& self, const Args& args, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.softmax(dim_argument("softmax", args)); });
}

Value member_sum(Tensor& self, const Args& args, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.sum(dim_argument("sum", args), false); });
}

Value member_mean(Tensor& self, const Args& args, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.mean(dim_argument("mean", args), false); });
}

Value member_argmax(Tensor& self, const Args& args, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.argmax(dim_argument("argmax", args)); });
}

Value member_abs(Tensor& self, const Args&, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.abs(); });
}

Value member_exp(Tensor& self, const Args&, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.exp(); });
}

Value member_log(Tensor& self, const Args& args, const SourceSpan& span) {
    // Without an argument the floor is the one the losses use.
    constexpr double kDefaultLogFloor = 1e-12;
    return tensor_result(span, [&] {
        return self.log(read_number_or(arg(args, 0), {"log", "floor"}, kDefaultLogFloor));
    });
}

Value member_neg(Tensor& self, const Args&, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.scalar_mul(-1.0); });
}

Value member_max(Tensor& self, const Args& args, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.max(dim_argument("max", args), false); });
}

Value member_min(Tensor& self, const Args& args, const SourceSpan& span) {
    return tensor_result(span, [&] { return self.min(dim_argument("min", args), false); });
}

Value member_to(Tensor& self, const Args& args, const SourceSpan& span) {
    const Value& name = arg(args, 0);
    return tensor_result(span, [&] { return self.to(read_device(name, {"to", "device"})); });
}

// ---- the table ---------------------------------------------------------------------------

struct MemberEntry {
    const char* name;
    ArgumentList params;  // what each argument takes, checked before the body runs
    MemberBody body;
};

const ArgumentRule kDim = takes::whole_number("dim").or_nil();  // left out: every element
const ArgumentRule kOther =
    takes::kinds_of("other", kTakesObject | kTakesNumber, "a Tensor or a number");

const MemberEntry kMembers[] = {
    {"device", {}, member_device},
    {"set_requires_grad", {takes::flag("flag")}, member_set_requires_grad},
    {"backward", {tensor_position("seed").or_nil()}, member_backward},
    {"zero_grad", {}, member_zero_grad},
    {"detach", {}, member_detach},
    {"to_string", {}, member_to_string},
    {"item", {}, member_item},
    {"get", repeated({takes::kinds_of("index", kTakesNumber, "an index")}), member_get},
    {"to_list", {}, member_to_list},
    {"reshape", {shape_position("shape")}, member_reshape},
    {"transpose", {takes::whole_number("dim0"), takes::whole_number("dim1")}, member_transpose},
    {"T", {}, member_T},
    {"matmul", {tensor_position("other")}, member_matmul},
    {"add", {kOther}, member_add},
    {"sub", {kOther}, member_sub},
    {"mul", {kOther}, member_mul},
    {"div", {kOther}, member_div},
    {"relu", {}, member_relu},
    {"sigmoid", {}, member_sigmoid},
    {"tanh", {}, member_tanh},
    {"softmax", {kDim}, member_softmax},
    {"sum", {kDim}, member_sum},
    {"mean", {kDim}, member_mean},
    {"argmax", {kDim}, member_argmax},
    {"abs", {}, member_abs},
    {"exp", {}, member_exp},
    {"log", {takes::number("floor").or_nil()}, member_log},
    {"neg", {}, member_neg},
    {"max", {kDim}, member_max},
    {"min", {kDim}, member_min},
    {"to", {device_position("device")}, member_to},
};
constexpr size_t kMemberCount = std::size(kMembers);

// The members' signatures, made once and never destroyed: every object's member values point at
// them without counting references.
const std::array<const NativeSignature*, kMemberCount>& member_signatures() {
    static const auto* const signatures = [] {
        auto* out = new std::array<const NativeSignature*, kMemberCount>;
        for (size_t i = 0; i < kMemberCount; ++i) {
            const ArgumentList& list = kMembers[i].params;
            (*out)[i] = new NativeSignature{kMembers[i].name, list.params, list.rest};
        }
        return out;
    }();
    return *signatures;
}

// The data entries, computed from the tensor when its object is built.
enum class DataEntry { Id, Type, Ndim, Numel, DeviceName, Dtype, RequiresGrad, Shape, Grad };
constexpr std::pair<const char*, DataEntry> kDataEntries[] = {
    {"__tensor_id__", DataEntry::Id},
    {"$type", DataEntry::Type},
    {"ndim", DataEntry::Ndim},
    {"numel", DataEntry::Numel},
    {"device_name", DataEntry::DeviceName},
    {"dtype", DataEntry::Dtype},
    {"requires_grad", DataEntry::RequiresGrad},
    {"shape", DataEntry::Shape},
    {"grad", DataEntry::Grad},
};

// One key of the object in key order: a data entry, or the index of a member in kMembers.
struct Slot {
    std::string key;
    bool is_member;
    DataEntry data;
    size_t member;
};

// Every key of a tensor object in the map's order, worked out once, so that each object's map
// is built by appending at its end.
const std::vector<Slot>& slots_in_key_order() {
    static const std::vector<Slot> slots = [] {
        std::vector<Slot> out;
        for (const auto& [key, entry] : kDataEntries) out.push_back({key, false, entry, 0});
        for (size_t i = 0; i < kMemberCount; ++i) {
            out.push_back({kMembers[i].name, true, DataEntry::Id, i});
        }
        std::sort(out.begin(), out.end(),
                  [](const Slot& a, const Slot& b) { return KeyOrder{}(a.key, b.key); });
        return out;
    }();
    return slots;
}

// What every member value of one object points into.
struct TensorObjectRecord {
    explicit TensorObjectRecord(Tensor source) : tensor(std::move(source)) {}
    ~TensorObjectRecord() { registry().remove(id); }
    TensorObjectRecord(const TensorObjectRecord&) = delete;
    TensorObjectRecord& operator=(const TensorObjectRecord&) = delete;

    Tensor tensor;
    int64_t id = 0;
    std::array<NativeFunctionObject, kMemberCount> members;
    // The cells of the member values, so that they take no allocation of their own.
    std::array<EmbeddedNativeFunctionCell, kMemberCount> cells;
};

Value data_entry(DataEntry entry, const Tensor& t, int64_t id) {
    switch (entry) {
        case DataEntry::Id:
            return Value::make_int(id);
        case DataEntry::Type:
            return Value::make_string("Tensor");
        case DataEntry::Ndim:
            return Value::make_int(static_cast<int64_t>(t.ndim()));
        case DataEntry::Numel:
            return Value::make_int(static_cast<int64_t>(t.numel()));
        case DataEntry::DeviceName:
            return Value::make_string(device_to_string(t.device()));
        case DataEntry::Dtype:
            return Value::make_string(dtype_to_string(t.dtype()));
        case DataEntry::RequiresGrad:
            return Value::make_bool(t.requires_grad());
        case DataEntry::Shape: {
            std::vector<Value> dims;
            dims.reserve(t.ndim());
            for (int64_t size : t.shape()) dims.push_back(Value::make_int(size));
            return Value::make_array(std::move(dims));
        }
        case DataEntry::Grad: {
            const std::shared_ptr<Tensor> gradient = t.grad();
            return gradient ? gradient->to_value() : Value();
        }
    }
    return Value();
}

}  // namespace

namespace {

Value object_of(Tensor tensor) {
    auto record = std::make_shared<TensorObjectRecord>(std::move(tensor));
    TensorObjectRecord* const raw = record.get();
    raw->id = registry().add();
    registry().bind(raw->id, std::shared_ptr<Tensor>(record, &raw->tensor));
    for (size_t i = 0; i < kMemberCount; ++i) {
        const MemberBody body = kMembers[i].body;
        const NativeSignature* signature = member_signatures()[i];
        raw->members[i] = NativeFunctionObject{
            kMembers[i].name, signature->arity(),
            [raw, body](const Args& args, const SourceSpan& span) {
                return body(raw->tensor, args, span);
            },
            std::shared_ptr<const NativeSignature>(std::shared_ptr<void>(), signature)};
    }
    // Data entries first, so that the gradient's nested object takes the next id.
    ValueMap entries;
    entries.reserve(slots_in_key_order().size());
    for (const Slot& slot : slots_in_key_order()) {
        Value value = slot.is_member
                          ? Value::make_native_fn(raw->cells[slot.member],
                                                  std::shared_ptr<NativeFunctionObject>(
                                                      record, &raw->members[slot.member]))
                          : data_entry(slot.data, raw->tensor, raw->id);
        entries.emplace_hint(entries.end(), slot.key, std::move(value));
    }
    return Value::make_object(std::move(entries));
}

}  // namespace

Value Tensor::to_value() const& {
    return object_of(*this);
}

Value Tensor::to_value() && {
    return object_of(std::move(*this));
}

}  // namespace quorvel
