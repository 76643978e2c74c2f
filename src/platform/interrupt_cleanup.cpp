// The tables of registered paths and programs, the count of holds, the handler that empties
// the tables, and registration. A slot goes free -> filling -> ready under one atomic, so the
// handler reads only whole entries. Ordered: the tables and the count; the handler's parts
// (holds, programs, folders, the whole stop); installing it; registration; the hold.
#include "platform/interrupt_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace quorvel {

namespace {

// A command holds a few temporaries at once (a C file, the executable it becomes, a download
// and the folder it unpacks into), and a script's threads may each write a file: room for more
// keeps nested and concurrent uses safe.
constexpr int kMaxPaths = 64;
// A command runs one outside program at a time; threads of a script may run a few.
constexpr int kMaxChildren = 16;
// The signals that stop a command from outside it.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// A stop waits this long for the holds under way in other threads: far longer than the steps
// a hold covers take, but bounded, as a hold whose thread waits on a lock that the thread the
// signal interrupted holds would never end.
constexpr long kHoldWaitStepNanos = 10'000'000;
constexpr int kHoldWaitSteps = 1000;
// A stopped program gets this long to clean up after itself (a compiler removing its files,
// tar closing its archive) before it is killed: brief, as the user asked the command to end.
constexpr long kChildWaitStepNanos = 10'000'000;
constexpr int kChildWaitSteps = 300;
// Folders deeper than this below a registered one are left: the walk keeps a buffer per
// level on the handler's stack. An unpacked package is far shallower.
constexpr int kMaxTreeDepth = 48;
// The directory entries read at a time at each level of that walk.
constexpr size_t kDirentBytes = 2048;

enum SlotState : int { kFree, kFilling, kReady };

struct PathSlot {
    std::atomic<int> state{kFree};
    // The process that registered it: a forked child that has not yet run another program
    // inherits the table and must not remove its parent's files.
    pid_t owner = 0;
    Removal how = Removal::kFile;
    char path[PATH_MAX] = {};
};

struct ChildSlot {
    std::atomic<int> state{kFree};
    pid_t owner = 0;
    pid_t pid = 0;
};

PathSlot g_paths[kMaxPaths];
ChildSlot g_children[kMaxChildren];
// Set once the handlers are in place: only then is a stop this process's to pass on.
std::atomic<bool> g_handling[NSIG];
// The process that a handler is ending, once one runs: the signal may come to any thread, and
// the others must not go on as if the programs it stops had failed.
std::atomic<pid_t> g_stopping{0};
// The threads of this process inside a hold, and this thread's depth of nested holds.
std::atomic<int> g_holds{0};
thread_local int t_hold_depth = 0;

// A forked child has only the thread that forked: its holds are that thread's, and a stop of
// its parent is not its own.
void reset_in_child() {
    g_holds.store(t_hold_depth > 0 ? 1 : 0);
    g_stopping.store(0);
}

[[maybe_unused]] const int g_fork_reset = ::pthread_atfork(nullptr, nullptr, reset_in_child);

// --- the handler's parts ---------------------------------------------------------------------

void pause_briefly(long nanos) {
    timespec step{0, nanos};
    ::nanosleep(&step, nullptr);
}

// Until no thread but the stopping one (`own` of them: 1 when it stops inside a hold of its
// own) is inside a hold, within the bound.
void wait_for_holds(int own) {
    for (int step = 0; g_holds.load() > own && step < kHoldWaitSteps; ++step)
        pause_briefly(kHoldWaitStepNanos);
}

// Gives every registered program the signal, waits for them within the bound, then kills and
// reaps what is left.
void stop_children(int signal_number, pid_t self) {
    bool waiting = false;
    for (ChildSlot& slot : g_children) {
        if (slot.state.load() != kReady || slot.owner != self) continue;
        ::kill(slot.pid, signal_number);
        waiting = true;
    }
    for (int step = 0; waiting && step < kChildWaitSteps; ++step) {
        waiting = false;
        for (ChildSlot& slot : g_children) {
            if (slot.state.load() != kReady || slot.owner != self) continue;
            const pid_t done = ::waitpid(slot.pid, nullptr, WNOHANG);
            if (done == slot.pid || (done < 0 && errno == ECHILD))
                slot.state.store(kFree);
            else
                waiting = true;
        }
        if (waiting) pause_briefly(kChildWaitStepNanos);
    }
    for (ChildSlot& slot : g_children) {
        if (slot.state.load() != kReady || slot.owner != self) continue;
        ::kill(slot.pid, SIGKILL);
        while (::waitpid(slot.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        slot.state.store(kFree);
    }
}

struct LinuxDirent {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

bool is_dot_or_dots(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes `name` in the folder `parent` and, for a folder, all below it, never following a
// link: the entries are read and removed pass by pass until a pass removes none.
void remove_entry(int parent, const char* name, int depth) {
    if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
    if (depth >= kMaxTreeDepth) return;
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    alignas(LinuxDirent) char buffer[kDirentBytes];
    for (bool removed = true; removed;) {
        removed = false;
        if (::lseek(folder, 0, SEEK_SET) != 0) break;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const LinuxDirent*>(buffer + at);
                at += entry->d_reclen;
                if (is_dot_or_dots(entry->d_name)) continue;
                remove_entry(folder, entry->d_name, depth + 1);
                removed = true;
            }
        }
    }
    ::close(folder);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// A thread that finds another thread ending the process waits for the end.
[[noreturn]] void wait_for_the_end() {
    for (;;) ::pause();
}

// Removes the registered files and trees, then the folders left empty, deepest first: a pass
// at a time until one removes none, as a folder empties when the one in it goes.
void remove_paths(pid_t self) {
    for (PathSlot& slot : g_paths) {
        if (slot.state.load() != kReady || slot.owner != self) continue;
        if (slot.how == Removal::kTree)
            remove_entry(AT_FDCWD, slot.path, 0);
        else if (slot.how == Removal::kFile)
            ::unlink(slot.path);
    }
    for (bool removed = true; removed;) {
        removed = false;
        for (PathSlot& slot : g_paths) {
            if (slot.state.load() != kReady || slot.owner != self) continue;
            if (slot.how != Removal::kIfEmpty || ::rmdir(slot.path) != 0) continue;
            slot.state.store(kFree);
            removed = true;
        }
    }
}

// The stop itself, from the handler or from a thread that saw its program stopped (`own`: the
// holds that thread is inside, 0 or 1).
void stop_process(int signal_number, int own) {
    // A second stop must not land on this thread while it ends the process: it would wait here
    // for the end this thread brings.
    sigset_t stops;
    ::sigemptyset(&stops);
    for (const int stop : kStopSignals) ::sigaddset(&stops, stop);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    const pid_t self = ::getpid();
    pid_t none = 0;
    if (!g_stopping.compare_exchange_strong(none, self) && none == self) wait_for_the_end();
    wait_for_holds(own);
    stop_children(signal_number, self);
    remove_paths(self);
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

extern "C" void remove_and_stop(int signal_number) {
    stop_process(signal_number, 0);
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
            if (::sigaction(signal_number, &action, nullptr) == 0)
                g_handling[signal_number].store(true);
        }
    });
}

// The first free slot of `slots`, now filling, or -1.
template <typename Slot, int N>
int claim(Slot (&slots)[N]) {
    for (int i = 0; i < N; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kFilling)) return i;
    }
    return -1;
}

}  // namespace

int register_for_removal(const std::filesystem::path& path, Removal how) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    const std::string& text = ec ? path.native() : absolute.native();
    if (text.empty() || text.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    install_handlers();
    const int i = claim(g_paths);
    if (i < 0) {
        errno = EMFILE;
        return -1;
    }
    std::memcpy(g_paths[i].path, text.c_str(), text.size() + 1);
    g_paths[i].how = how;
    g_paths[i].owner = ::getpid();
    g_paths[i].state.store(kReady);
    return i;
}

void release_removal(int slot) {
    if (slot >= 0 && slot < kMaxPaths) g_paths[slot].state.store(kFree);
}

int register_child(pid_t pid) {
    install_handlers();
    const int i = claim(g_children);
    if (i < 0) return -1;
    g_children[i].pid = pid;
    g_children[i].owner = ::getpid();
    g_children[i].state.store(kReady);
    return i;
}

void release_child(int slot) {
    if (slot >= 0 && slot < kMaxChildren) g_children[slot].state.store(kFree);
}

void end_as_stopped_child(int wait_status) {
    if (g_stopping.load() == ::getpid()) wait_for_the_end();
    if (wait_status == -1 || !WIFSIGNALED(wait_status)) return;
    const int signal_number = WTERMSIG(wait_status);
    for (const int stop : kStopSignals)
        if (stop == signal_number && g_handling[signal_number].load()) {
            struct sigaction now {};
            // A handler the program set since (the shell's own) takes the signal its way.
            if (::sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler == remove_and_stop)
                stop_process(signal_number, t_hold_depth > 0 ? 1 : 0);
            if (g_stopping.load() == ::getpid()) wait_for_the_end();
        }
}

// The count rises before the stop is looked at, and the stop marks itself before it reads the
// count (both sequentially consistent): either the stop waits for this hold, or this hold sees
// the stop.
StopSignalsHeld::StopSignalsHeld() {
    sigset_t stops;
    ::sigemptyset(&stops);
    for (const int signal_number : kStopSignals) ::sigaddset(&stops, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before_);
    if (t_hold_depth++ > 0) return;
    g_holds.fetch_add(1);
    if (g_stopping.load() == ::getpid()) {
        g_holds.fetch_sub(1);
        wait_for_the_end();
    }
}

// The count falls before the signals are let through, so a stop that waited on this thread
// finds no hold of its own.
StopSignalsHeld::~StopSignalsHeld() {
    if (--t_hold_depth == 0) g_holds.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace quorvel
