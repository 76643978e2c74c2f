// The thread's engine and whether a script has seeded it; both thread-local,
// so no lock is needed and a seed reaches exactly the draws of its thread.
#include "platform/random_source.h"

namespace quorvel {

namespace {

thread_local bool seeded = false;

}  // namespace

std::mt19937_64& random_engine() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return engine;
}

void seed_random_source(uint64_t seed) {
    random_engine().seed(seed);
    seeded = true;
}

uint32_t generator_seed() {
    if (!seeded) return std::random_device{}();
    return static_cast<uint32_t>(random_engine()());
}

}  // namespace quorvel
