// A request to stop the running script, made from outside it (the shell's Ctrl-C handler) and
// noticed by the tree-walker where it loops and calls. Ordered: the flag, its cheap test, the
// two ways to set and take it, and the stop itself.
#pragma once

#include <atomic>

#include "frontend/diagnostic.h"

namespace quorvel {

namespace interrupt_detail {
// Set from a signal handler, so it must be lock-free; one flag for the whole process.
inline std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace interrupt_detail

// Read at every loop step and call: one relaxed load, a branch that is never taken.
inline bool interrupt_requested() noexcept {
    return interrupt_detail::requested.load(std::memory_order_relaxed);
}

// Safe in a signal handler. The request stays until taken, so a step that swallowed the stop
// (a native function that catches errors of its callback) meets it again at the next check.
inline void request_interrupt() noexcept {
    interrupt_detail::requested.store(true, std::memory_order_relaxed);
}

// Whether a request was pending; it is withdrawn.
inline bool take_interrupt() noexcept {
    return interrupt_detail::requested.exchange(false, std::memory_order_relaxed);
}

// Stops the running script at `where` with the error that says so.
[[noreturn, gnu::cold, gnu::noinline]] void stop_for_interrupt(const SourceSpan& where);

}  // namespace quorvel
