// The table of registered paths, the handler that empties it, and registration. A slot goes
// free -> filling -> ready under one atomic, so the handler reads only whole paths.
#include "platform/interrupt_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace quorvel {

namespace {

// A command holds a few temporaries at once (a C file, the executable it becomes, a
// benchmark's binary); room for more keeps nested uses safe.
constexpr int kMaxPaths = 32;
// The signals that stop a command from outside it.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

enum SlotState : int { kFree, kFilling, kReady };

struct Slot {
    std::atomic<int> state{kFree};
    // The process that registered it: a forked child that has not yet run another program
    // inherits the table and must not remove its parent's files.
    pid_t owner = 0;
    char path[PATH_MAX] = {};
};

Slot g_slots[kMaxPaths];

extern "C" void remove_and_stop(int signal_number) {
    const pid_t self = ::getpid();
    for (Slot& slot : g_slots)
        if (slot.state.load() == kReady && slot.owner == self) ::unlink(slot.path);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
}

// Once per process; a signal with a handler or an ignore of its own is left alone.
void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        static_assert(std::atomic<int>::is_always_lock_free);
        for (const int signal_number : kStopSignals) {
            struct sigaction earlier {};
            if (::sigaction(signal_number, nullptr, &earlier) != 0) continue;
            if ((earlier.sa_flags & SA_SIGINFO) != 0 || earlier.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = remove_and_stop;
            ::sigemptyset(&action.sa_mask);
            for (const int other : kStopSignals) ::sigaddset(&action.sa_mask, other);
            ::sigaction(signal_number, &action, nullptr);
        }
    });
}

}  // namespace

RemovedIfInterrupted::RemovedIfInterrupted(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.empty() || text.size() >= PATH_MAX) return;
    install_handlers();
    for (int i = 0; i < kMaxPaths; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_slots[i].path, text.c_str(), text.size() + 1);
        g_slots[i].owner = ::getpid();
        g_slots[i].state.store(kReady);
        slot_ = i;
        return;
    }
}

RemovedIfInterrupted::~RemovedIfInterrupted() {
    if (slot_ >= 0) g_slots[slot_].state.store(kFree);
}

}  // namespace quorvel
