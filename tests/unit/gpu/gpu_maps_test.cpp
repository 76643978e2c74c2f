// The element maps and the operations with a constant over a table of edge values (zeros of
// both signs, tiny, subnormal, huge, infinite and NaN elements) on both devices: the CPU gives
// the double result rounded to float, the GPU the same to float rounding; then a sweep of many
// ordinary values holds the GPU to the same bound.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gpu_test_support.h"
#include "tensor/tensor.h"

namespace quorvel {
namespace {

using gpu_test::floats_apart;

// The GPU computes in float: each map stays within this many floats of the CPU's result.
constexpr int64_t kGpuFloats = 2;

constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive normal float, not the most negative one; values nearer to zero are
// subnormal.
constexpr float kFloatMin = std::numeric_limits<float>::min();
constexpr float kFloatMax = std::numeric_limits<float>::max();

// Several values surround the limits of exp in float: 88.7 still gives a finite result and 89
// overflows, -87.5 to -100 give subnormal results, and -104 falls below half the smallest
// subnormal and rounds to 0.
const std::vector<double> kEdgeValues = {
    0.0,   -0.0, 1e-9,  -1e-9,     1e-30,      kFloatMin, -kFloatMin, 1e-40,       -1.4e-45,
    0.5,   1.0,  -3.0,  20.0,      88.7,       89.0,      -87.5,      -89.0,       -100.0,
    -104., 1e30, -1e30, kFloatMax, -kFloatMax, kInf,      -kInf,      std::nan("")};

// Ties a tensor operation to its reference on one element. The reference stays in double so that
// it is rounded to float once, at the comparison.
struct Map {
    std::string name;
    std::function<Tensor(const Tensor&)> apply;
    std::function<double(double)> value;  // the element's double result, rounded to float after
};

// A NaN input fails the comparison and takes the floor, so its result is log(floor). std::max(x,
// floor) would return the NaN instead.
double floored_log(double x, double floor) {
    return std::log(x > floor ? x : floor);
}

// Built on the first call and shared by the tests. Some constants lie outside the float range on
// purpose: as floats, 1e300 would be infinite and 1e-300 zero. Then -infinity + 1e300 and infinity
// * 1e-300 would give NaN, where the double results are infinite, and the floor 1e300 would lose
// its finite logarithm of about 690.8.
const std::vector<Map>& element_maps() {
    static const std::vector<Map> maps = {
        {"exp", [](const Tensor& t) { return t.exp(); }, [](double x) { return std::exp(x); }},
        {"log", [](const Tensor& t) { return t.log(); },
         [](double x) { return floored_log(x, 1e-12); }},
        {"log(0.5)", [](const Tensor& t) { return t.log(0.5); },
         [](double x) { return floored_log(x, 0.5); }},
        {"log(1e-45)", [](const Tensor& t) { return t.log(1e-45); },
         [](double x) { return floored_log(x, 1e-45); }},
        {"log(0)", [](const Tensor& t) { return t.log(0.0); },
         [](double x) { return floored_log(x, 0.0); }},
        {"log(-1)", [](const Tensor& t) { return t.log(-1.0); },
         [](double x) { return floored_log(x, -1.0); }},
        {"log(1e300)", [](const Tensor& t) { return t.log(1e300); },
         [](double x) { return floored_log(x, 1e300); }},
        {"relu", [](const Tensor& t) { return t.relu(); },
         [](double x) { return x > 0 ? x : 0.0; }},
        {"sigmoid", [](const Tensor& t) { return t.sigmoid(); },
         [](double x) { return 1.0 / (std::exp(-x) + 1.0); }},
        {"tanh", [](const Tensor& t) { return t.tanh(); }, [](double x) { return std::tanh(x); }},
        {"abs", [](const Tensor& t) { return t.abs(); }, [](double x) { return std::fabs(x); }},
        {"neg", [](const Tensor& t) { return t.neg(); }, [](double x) { return -x; }},
        {"scalar_add(1.25)", [](const Tensor& t) { return t.scalar_add(1.25); },
         [](double x) { return 1.25 + x; }},
        {"scalar_add(-0.1)", [](const Tensor& t) { return t.scalar_add(-0.1); },
         [](double x) { return -0.1 + x; }},
        {"scalar_add(1e300)", [](const Tensor& t) { return t.scalar_add(1e300); },
         [](double x) { return 1e300 + x; }},
        {"scalar_mul(-2)", [](const Tensor& t) { return t.scalar_mul(-2.0); },
         [](double x) { return x * -2.0; }},
        {"scalar_mul(0.1)", [](const Tensor& t) { return t.scalar_mul(0.1); },
         [](double x) { return x * 0.1; }},
        {"scalar_mul(1e-300)", [](const Tensor& t) { return t.scalar_mul(1e-300); },
         [](double x) { return x * 1e-300; }},
        {"pow(2)", [](const Tensor& t) { return t.pow(2.0); },
         [](double x) { return std::pow(x, 2.0); }},
        {"clamp(-1, 1)", [](const Tensor& t) { return t.clamp(-1, 1); },
         [](double x) {
             // NaN fails both comparisons and comes out unchanged, while either infinity ends at
             // its bound.
             const double v = x < -1 ? -1 : x;
             return 1 < v ? 1 : v;
         }},
    };
    return maps;
}

Tensor float_tensor(const std::vector<double>& values) {
    return Tensor({static_cast<int64_t>(values.size())}, values, DType::Float32, Device::CPU);
}

// Every element of `got` within `floats` of the double result of its input rounded to float.
void expect_map_values(const Map& map, const Tensor& input, const Tensor& got, int64_t floats,
                       const std::string& device) {
    // A fatal check, since the loop below indexes both tensors by the input's count. It leaves
    // only this helper; the caller goes on with the next map.
    ASSERT_EQ(got.numel(), input.numel()) << map.name;
    EXPECT_EQ(got.dtype(), DType::Float32) << map.name;
    size_t failures = 0;
    // Stops after five mismatches, so that a broken map does not bury the others in output.
    for (size_t i = 0; i < input.numel() && failures < 5; ++i) {
        // The input is read back from the tensor, not from the table, because the map saw the
        // value after its rounding to float; 88.7, for one, is not exact there.
        const double x = input.get_flat(i);
        const float want = static_cast<float>(map.value(x));
        const float value = static_cast<float>(got.get_flat(i));
        if (floats_apart(value, want) > floats) {
            ADD_FAILURE() << device << " " << map.name << "(" << x << ") gives " << value
                          << ", want " << want;
            ++failures;
        }
    }
}

TEST(GpuMaps, EdgeValuesOnTheCpuAreTheDoubleResultRounded) {
    const Tensor input = float_tensor(kEdgeValues);
    // The allowance of 0 demands the very float the reference rounds to. The GPU sweep further
    // down leans on this, as it takes the CPU's results for its reference.
    for (const Map& map : element_maps()) expect_map_values(map, input, map.apply(input), 0, "cpu");
}

TEST(GpuMaps, EdgeValuesOnTheGpuAreTheCpusToFloatRounding) {
    QUORVEL_REQUIRE_GPU();
    const Tensor input = float_tensor(kEdgeValues);
    // The input stays on the CPU as well, and the expected values are computed from that copy.
    const Tensor on_gpu = input.to(Device::GPU);
    for (const Map& map : element_maps()) {
        const Tensor got = map.apply(on_gpu);
        // The result must remain on the device; a map that moved its work to the CPU and returned
        // the tensor there would pass the value check alone.
        EXPECT_EQ(got.device(), Device::GPU) << map.name;
        expect_map_values(map, input, got, kGpuFloats, "gpu");
    }
}

// Magnitudes spread evenly over their logarithms from 1e-12 to 1e2.5, of both signs, and
// values spread evenly over [-20, 20].
std::vector<double> sweep_values() {
    // Each step adds two values, so the sweep holds 40000 elements.
    constexpr int kSpread = 20000;
    std::vector<double> values;
    for (int i = 0; i < kSpread; ++i) {
        // The exponent runs from -12 to just under 2.5; halfway, at i = 10000, it is -4.75. Signs
        // alternate with i, so both cover the whole range.
        const double magnitude = std::pow(10.0, -12.0 + 14.5 * i / kSpread);
        values.push_back(i % 2 ? -magnitude : magnitude);
        // Steps of 0.002. The 0.37 shifts the grid off round numbers: the first value is
        // -19.99926, and 0 is never hit exactly.
        values.push_back(-20.0 + 40.0 * (i + 0.37) / kSpread);
    }
    return values;
}

TEST(GpuMaps, OrdinaryValuesOnTheGpuAreTheCpusToFloatRounding) {
    QUORVEL_REQUIRE_GPU();
    const Tensor input = float_tensor(sweep_values());
    const Tensor on_gpu = input.to(Device::GPU);
    for (const Map& map : element_maps()) {
        // Both results come from the same rounded inputs, so a difference is due to the map alone.
        const Tensor want = map.apply(input), got = map.apply(on_gpu);
        // Only the largest distance is kept, so each map reports at most one failure, at its worst
        // input. Where nothing differs the index stays 0, which is valid because the sweep is not
        // empty.
        int64_t worst = 0;
        size_t worst_at = 0;
        for (size_t i = 0; i < input.numel(); ++i) {
            const int64_t apart = floats_apart(static_cast<float>(got.get_flat(i)),
                                               static_cast<float>(want.get_flat(i)));
            if (apart > worst) worst = apart, worst_at = i;
        }
        EXPECT_LE(worst, kGpuFloats)
            << map.name << " at " << input.get_flat(worst_at) << ": gpu " << got.get_flat(worst_at)
            << ", cpu " << want.get_flat(worst_at);
    }
}

}  // namespace
}  // namespace quorvel
