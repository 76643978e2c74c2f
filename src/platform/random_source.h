// The one random source of the standard library, so that `random.seed` makes a
// whole run repeat: the 64-bit Mersenne Twister that the random module draws
// from, and the seeds of the generators that random tensors, initial weights
// and dropout masks make for each call. One per thread, as scripts run in one.
// Until the thread's source is seeded those generators take their seeds from
// the system's random device, as the engine's own first seed is; once seeded,
// every seed is the engine's next draw.
#pragma once

#include <cstdint>
#include <random>

namespace quorvel {

// The thread's engine, seeded from the random device when first used.
std::mt19937_64& random_engine();

// Seeds the thread's engine with `seed` and makes `generator_seed` draw from it.
void seed_random_source(uint64_t seed);

// A seed for a generator made for one call: from the random device until the
// thread's source is seeded, then the engine's next draw.
uint32_t generator_seed();

}  // namespace quorvel
