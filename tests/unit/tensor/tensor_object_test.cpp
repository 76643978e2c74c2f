// Tensor script objects and their registry: ids keep running and are never reused, a tensor
// lives while an object refers to it and its id then answers as unknown, objects see the
// member table unchanged, a long loop of discarded results stays within a bounded address
// space, and freed large blocks serve the next results.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/bounded_child.h"
#include "tensor/tensor.h"
#include "tensor/tensor_bindings.h"

namespace quorvel {
namespace {

const SourceSpan kSpan{};

using testing::kAddressSanitizer;

// A missing member throws instead of handing back null, so a test that misspells a name fails with
// that name in the message and never calls through a null pointer.
Value call(const Value& object, const std::string& member, std::vector<Value> args = {}) {
    const NativeFunctionObject* fn = native_member(object, member);
    if (!fn) throw std::runtime_error("no member " + member);
    return fn->call(args, kSpan);
}

// Reads the id from the object's own table. at() throws when the entry is missing, so a value
// without an id fails the test rather than yielding 0.
int64_t id_of(const Value& object) {
    return object.object_value()->at("__tensor_id__").int_value;
}

// Builds an object whose single entry is the id. It holds no reference to the tensor, so a lookup
// through it can succeed only by the number, and the probe itself keeps nothing alive.
Value id_only(int64_t id) {
    ValueMap entries;
    entries.emplace("__tensor_id__", Value::make_int(id));
    return Value::make_object(std::move(entries));
}

TEST(TensorObject, IdsRunOnWhileObjectsComeAndGo) {
    const Tensor t({2}, {1.0, 2.0});
    int64_t first = 0;
    {
        // The inner scope ends the life of this object while t lives on, so the later lookup shows
        // that the id belongs to the object and not to the tensor it came from.
        const Value a = t.to_value();
        first = id_of(a);
        ASSERT_NE(get_tensor_from_value(id_only(first)), nullptr);
    }
    // The object is gone, so its id answers as an unknown one, and no id comes back.
    EXPECT_EQ(get_tensor_from_value(id_only(first)), nullptr);
    const Value b = t.to_value();
    // Exactly one more than the first id: neither the hand-built probes nor the two lookups above
    // may use up an id.
    EXPECT_EQ(id_of(b), first + 1);
    const Value c = call(b, "add", {Value::make_int(1)});
    EXPECT_EQ(id_of(c), first + 2);
}

TEST(TensorObject, AMemberKeepsItsTensorAliveAfterTheObjectIsDropped) {
    // Declared outside the scope below so that it outlives the object it is taken from.
    Value to_list;
    int64_t id = 0;
    {
        const Value object = Tensor({3}, {4.0, 5.0, 6.0}).to_value();
        id = id_of(object);
        to_list = object.object_value()->at("to_list");
    }
    // The held member still answers, and the id still finds the tensor through it.
    const Value list = to_list.native_function_value()->call({}, kSpan);
    // Stops the test on a wrong size, because the next line indexes element 2 directly.
    ASSERT_EQ(list.array_value()->size(), 3u);
    EXPECT_DOUBLE_EQ((*list.array_value())[2].float_value, 6.0);
    ASSERT_NE(get_tensor_from_value(id_only(id)), nullptr);
    // Overwriting the member drops the last holder of the tensor, so the same id that was found
    // one line earlier must now be unknown.
    to_list = Value();
    EXPECT_EQ(get_tensor_from_value(id_only(id)), nullptr);
}

TEST(TensorObject, GradientsAndGraphNodesOutliveTheObjects) {
    Tensor x({2}, {1.0, 2.0});
    x.set_requires_grad(true);
    // Both operands are separate objects of the one tensor x, so y is x squared and both sides
    // must add to the same gradient. For x = 2 that is 2 + 2 = 4, the value expected at index 1
    // below; a single side would give 2.
    Value y = call(x.to_value(), "mul", {x.to_value()});
    Value total = call(y, "sum");
    // y goes before backward runs and total goes before the gradient is read, so the graph has to
    // hold its own nodes, and the gradient has to live on x.
    y = Value();
    call(total, "backward");
    total = Value();
    ASSERT_NE(x.grad(), nullptr);
    EXPECT_DOUBLE_EQ(x.grad()->get_flat(1), 4.0);
    const Value again = x.to_value();
    const Value& grad = again.object_value()->at("grad");
    ASSERT_EQ(grad.kind, Value::Kind::Object);
    // Converting x also makes an object for its gradient. The outer object takes its id first and
    // the gradient the next one.
    EXPECT_EQ(id_of(grad), id_of(again) + 1);
}

TEST(TensorObject, MembersAndDataEntriesAreTheTable) {
    const Value object = Tensor({2, 3}, {1, 2, 3, 4, 5, 6}).to_value();
    const ValueMap& entries = *object.object_value();
    // 31 callable members listed below plus 9 data entries: the id, $type, ndim, numel,
    // device_name, dtype, requires_grad, grad and shape. A new member or entry changes this total
    // as well as its list.
    EXPECT_EQ(entries.size(), 40u);
    struct Expected {
        const char* key;
        int arity;
    };
    const Expected members[] = {
        {"device", 0},    {"set_requires_grad", 1},
        {"backward", -1}, {"zero_grad", 0},
        {"detach", 0},    {"to_string", 0},
        {"item", 0},      {"get", -1},
        {"to_list", 0},   {"reshape", 1},
        {"transpose", 2}, {"T", 0},
        {"matmul", 1},    {"add", 1},
        {"sub", 1},       {"mul", 1},
        {"div", 1},       {"relu", 0},
        {"sigmoid", 0},   {"tanh", 0},
        {"softmax", -1},  {"sum", -1},
        {"mean", -1},     {"argmax", -1},
        {"abs", 0},       {"exp", 0},
        {"log", -1},      {"neg", 0},
        {"max", -1},      {"min", -1},
        {"to", 1},
    };
    for (const Expected& m : members) {
        ASSERT_EQ(entries.count(m.key), 1u) << m.key;
        const Value& fn = entries.at(m.key);
        ASSERT_EQ(fn.kind, Value::Kind::NativeFunction) << m.key;
        EXPECT_EQ(fn.native_function_value()->name, m.key);
        EXPECT_EQ(fn.native_function_value()->arity, m.arity) << m.key;
    }
    EXPECT_EQ(entries.at("$type").string_value(), "Tensor");
    EXPECT_EQ(entries.at("ndim").int_value, 2);
    EXPECT_EQ(entries.at("numel").int_value, 6);
    EXPECT_EQ(entries.at("device_name").string_value(), "cpu");
    EXPECT_EQ(entries.at("dtype").string_value(), "float32");
    EXPECT_FALSE(entries.at("requires_grad").bool_value);
    EXPECT_EQ(entries.at("grad").kind, Value::Kind::Nil);
    EXPECT_EQ(entries.at("shape").array_value()->size(), 2u);
    // Two objects of one tensor share its storage.
    const Tensor shared({1}, {1.0});
    const Value first = shared.to_value();
    const Value second = shared.to_value();
    EXPECT_EQ(get_tensor_from_value(first)->data(), get_tensor_from_value(second)->data());
}

TEST(TensorStorage, FreedLargeBlocksServeTheNextResults) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "under the address sanitizer every block is released at once";
    struct Case {
        std::vector<int64_t> shape;
        DType dtype;
    };
    for (const Case& c : {Case{{1000, 1000}, DType::Float32}, Case{{3, 100000}, DType::Float64},
                          Case{{5'000'000}, DType::Float32}}) {
        // Kept only as an address to compare with; it is never read through, since its block has
        // been released by then.
        const void* freed = nullptr;
        {
            const Tensor first = Tensor::ones(c.shape, c.dtype);
            freed = first.data().get();
        }
        const Tensor second = Tensor::ones(c.shape, c.dtype);
        EXPECT_EQ(second.data().get(), freed) << second.numel();
        // A reused block still has to be filled anew. The largest case sums to 5,000,000, below
        // 2^24, so the total is exact even in single precision.
        EXPECT_EQ(second.sum().item(), static_cast<double>(second.numel()));
    }
}

TEST(TensorObject, DiscardedResultsRunInBoundedAddressSpace) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
    }
    // 4,000 results of 400 KB each: 1.6 GB if every one were kept, far beyond the limit.
    constexpr int kRounds = 4000;
    constexpr int64_t kElements = 100'000;
    // 256 MiB, room for roughly 670 results of 400,000 bytes, so a loop that kept its results
    // would run out well before round 4,000.
    constexpr size_t kHeadroomBytes = size_t{256} << 20;
    const std::string stopped =
        testing::run_in_bounded_child(kHeadroomBytes, [](const std::function<void()>& bound) {
            const Tensor a = Tensor::ones({kElements});
            const Tensor b = Tensor::ones({kElements});
            const Value object = a.to_value();
            const Value operand = b.to_value();
            // Called after both operands and their objects exist, so the setup is done before the
            // limit and only the loop runs under it.
            bound();
            // The returned object dies at the end of each statement, which lets its block go
            // before the next add asks for one.
            for (int i = 0; i < kRounds; ++i) call(object, "add", {operand});
        });
    EXPECT_EQ(stopped, "");
}

}  // namespace
}  // namespace quorvel
