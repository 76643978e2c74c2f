// The random module: the library's random source (one 64-bit Mersenne Twister
// per thread, seeded once from the random device when the module is first built
// in the thread, and reseeded by `seed` for every source that draws from it),
// and the conversions of its draws into floats in [0, 1) and integers in a
// range (multiply and reject), on which every member is built.
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "platform/random_source.h"
#include "runtime/module_builder.h"
#include "runtime/numeric.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;

std::mt19937_64& rng() {
    return random_engine();
}

// One draw scaled by 2^-64; a product that rounds up to 1 gives the largest double below 1.
double next_unit() {
    const double u = static_cast<double>(rng()()) * 0x1p-64;
    return u < 1.0 ? u : std::nextafter(1.0, 0.0);
}

// An integer in [0, range - 1] for range >= 1, without bias.
uint64_t next_below(uint64_t range) {
    unsigned __int128 product = static_cast<unsigned __int128>(rng()()) * range;
    uint64_t low = static_cast<uint64_t>(product);
    if (low < range) {
        const uint64_t threshold = (0 - range) % range;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(rng()()) * range;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<uint64_t>(product >> 64);
}

// A whole-number argument (the signature let nothing else through): an Int its value, a whole
// Float its integer value.
int64_t int_arg(const Args& args, size_t i) {
    const Value& v = arg(args, i);
    return v.kind == Value::Kind::Float ? saturating_float_to_int(v.float_value)
                                        : static_cast<int64_t>(v.int_value);
}

double float_arg(const Args& args, size_t i) {
    const Value& v = arg(args, i);
    return v.as_double();
}

Value random_float(const Args&, const SourceSpan&) { return Value::make_float(next_unit()); }

Value randint(const Args& args, const SourceSpan&) {
    int64_t lo = int_arg(args, 0), hi = int_arg(args, 1);
    if (hi < lo) std::swap(lo, hi);
    const uint64_t range = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    const uint64_t offset = range == 0 ? rng()() : next_below(range);  // 0: all 2^64 values
    return Value::make_int(static_cast<int64_t>(static_cast<uint64_t>(lo) + offset));
}

Value uniform(const Args& args, const SourceSpan&) {
    double lo = float_arg(args, 0), hi = float_arg(args, 1);
    if (hi < lo) std::swap(lo, hi);
    double u = next_unit();
    double width = hi - lo;
    if (std::isinf(width) && std::isfinite(lo) && std::isfinite(hi)) {
        // The width leaves the double range: weigh the two ends instead, each term finite.
        return Value::make_float(std::clamp(lo * (1.0 - u) + hi * u, lo, hi));
    }
    return Value::make_float(std::fma(u, width, lo));
}

Value choice(const Args& args, const SourceSpan& span) {
    const Value& list = arg(args, 0);
    if (list.kind != Value::Kind::Array || !list.array_value() || list.array_value()->empty()) {
        throw RuntimeError("random.choice requires non-empty list", span);
    }
    return (*list.array_value())[next_below(list.array_value()->size())];
}

// Swaps in pairs from one draw while n * n fits in 64 bits, one swap per draw otherwise.
void shuffle_in_place(std::vector<Value>& items) {
    const uint64_t n = items.size();
    if (n < 2) return;
    if (n <= UINT64_MAX / n) {
        uint64_t i = 1;
        if (n % 2 == 0) {
            std::swap(items[1], items[next_below(2)]);
            i = 2;
        }
        for (; i + 1 < n; i += 2) {
            const uint64_t b0 = i + 1, b1 = i + 2;
            const uint64_t x = next_below(b0 * b1);
            std::swap(items[i], items[x / b1]);
            std::swap(items[i + 1], items[x % b1]);
        }
        return;
    }
    for (uint64_t i = 1; i < n; ++i) std::swap(items[i], items[next_below(i + 1)]);
}

Value shuffle(const Args& args, const SourceSpan&) {
    std::vector<Value> items = *arg(args, 0).array_value();
    shuffle_in_place(items);
    return Value::make_array(std::move(items));
}

Value seed(const Args& args, const SourceSpan&) {
    seed_random_source(static_cast<uint64_t>(int_arg(args, 0)));
    return Value();
}

}  // namespace

Value ModuleManager::create_random_module() {
    rng();  // seeds the thread's generator on the first build
    using namespace takes;
    return ModuleBuilder("random")
        .fn("random", ArgumentList(), random_float)
        .fn("randint", {whole_number("low"), whole_number("high")}, randint)
        .fn("uniform", {finite_number("low"), finite_number("high")}, uniform)
        .fn("choice", {list("items")}, choice)
        .fn("shuffle", {list("items")}, shuffle)
        .fn("seed", {whole_number("seed")}, seed)
        .build();
}

}  // namespace quorvel
