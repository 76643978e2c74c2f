// The library's random source: once seeded, the engine gives the standard 64-bit
// Mersenne Twister's sequence for that seed and the generator seeds are its
// draws, so a second seeding with the same value repeats both; each thread has
// a source of its own.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/random_source.h"

namespace quorvel {
namespace {

std::vector<uint64_t> draws_after(uint64_t seed) {
    seed_random_source(seed);
    std::vector<uint64_t> out;
    for (int i = 0; i < 4; ++i) out.push_back(generator_seed());
    for (int i = 0; i < 4; ++i) out.push_back(random_engine()());
    return out;
}

TEST(RandomSource, ASeedRepeatsTheEngineAndTheGeneratorSeeds) {
    const std::vector<uint64_t> first = draws_after(42);
    EXPECT_EQ(draws_after(42), first);
    EXPECT_NE(draws_after(43), first);
    std::mt19937_64 reference(42);
    for (size_t i = 0; i < first.size(); ++i) {
        const uint64_t word = reference();
        EXPECT_EQ(first[i], i < 4 ? static_cast<uint32_t>(word) : word) << i;
    }
}

TEST(RandomSource, ASeedStaysInItsThread) {
    seed_random_source(7);
    const uint64_t expected = std::mt19937_64(7)();
    std::thread other([] { seed_random_source(99); });
    other.join();
    EXPECT_EQ(random_engine()(), expected);
}

}  // namespace
}  // namespace quorvel
