// What must not outlive a command stopped by a signal (Ctrl-C, SIGTERM, a closed terminal):
// the temporaries it holds (files, and scratch folders with all below them) and the outside
// programs it runs. Each is registered where it is made, for as long as it is held. When
// SIGINT, SIGTERM or SIGHUP ends the process, the handler sends the same signal to every
// registered program, waits for them a brief, bounded while (then kills what is left), removes
// every registered path, and ends the process by the signal with its default action, so the
// status is the signal's. The handler only reads fixed tables and calls async-signal-safe
// functions. A signal this process was told to ignore (nohup, a shell's background job) stays
// ignored. Ordered: paths, programs, the scoped forms.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>

namespace quorvel {

// Registers `path` (made absolute) for removal on a stopping signal; with `tree`, a folder
// removed with everything below it (to a bounded depth). Gives the slot to release, or -1 when
// the table has no room or the path is too long for it (then nothing is registered).
int register_for_removal(const std::filesystem::path& path, bool tree = false);
// Ends a registration (which does not remove the file: the command's own path does that, or
// moves it into place). -1 is ignored.
void release_removal(int slot);
// Ends the registration of `path` made by this process, if there is one.
void release_removal(const std::filesystem::path& path);

// Registers a started program to be given a stopping signal, and waited for, before this
// process ends by it; the slot, or -1 when the table is full.
int register_child(pid_t pid);
void release_child(int slot);

// When `wait_status` says that a registered program was ended by a stopping signal this
// process handles, the stop was meant for the command: it ends the same way, removing what
// is registered. While another thread ends the process for a stop, waits for that end.
// Otherwise returns.
void end_as_stopped_child(int wait_status);

// The stopping signals held back while it lives, for a few steps that must all be done
// (the files of a command written together); one that came meanwhile is taken at its end.
class StopSignalsHeld {
  public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t before_;
};

// A file registered from construction to destruction.
class RemovedIfInterrupted {
  public:
    explicit RemovedIfInterrupted(const std::filesystem::path& path)
        : slot_(register_for_removal(path)) {}
    ~RemovedIfInterrupted() { release_removal(slot_); }
    RemovedIfInterrupted(const RemovedIfInterrupted&) = delete;
    RemovedIfInterrupted& operator=(const RemovedIfInterrupted&) = delete;

    bool registered() const { return slot_ >= 0; }

  private:
    int slot_ = -1;
};

}  // namespace quorvel
