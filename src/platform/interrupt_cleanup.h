// What must not outlive a command stopped by a signal (Ctrl-C, SIGTERM, a closed terminal):
// the temporaries it holds (files, scratch folders with all below them, folders it made that
// are left empty) and the outside programs it runs. Each is registered where it is made (by the
// holder of platform/temporary.h), for as long as it is held. When SIGINT, SIGTERM or SIGHUP
// ends the process, on whichever thread it lands, the handler first marks the stop, so that no
// thread begins a hold after it, and waits for the holds under way in every thread to end;
// then it sends the same signal to every registered program, waits for them a brief, bounded
// while (then kills what is left), removes every registered path, and ends the process by the
// signal with its default action, so the status is the signal's. The handler only reads fixed
// tables and atomics and calls async-signal-safe functions. A signal this process was told to
// ignore (nohup, a shell's background job) stays ignored. Ordered: paths, programs, the hold.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>

namespace quorvel {

// How a registered path goes: a file; a folder with everything below it (to a bounded depth);
// a folder only when it is empty (one the command made, which something else may have filled).
enum class Removal { kFile, kTree, kIfEmpty };

// Registers `path` (made absolute) for removal on a stopping signal. Gives the slot to release,
// or -1 with errno set (EMFILE: the table has no room; ENAMETOOLONG: the path does not fit it),
// and then nothing is registered. A maker of a temporary calls it in a StopSignalsHeld together
// with the making, so that a stop finds every temporary registered.
int register_for_removal(const std::filesystem::path& path, Removal how = Removal::kFile);
// Ends a registration (which does not remove the file: the command's own path does that, or
// moves it into place). -1 is ignored.
void release_removal(int slot);

// Registers a started program to be given a stopping signal, and waited for, before this
// process ends by it; the slot, or -1 when the table is full.
int register_child(pid_t pid);
void release_child(int slot);

// When `wait_status` says that a registered program was ended by a stopping signal this
// process handles, the stop was meant for the command: it ends the same way, removing what
// is registered. While another thread ends the process for a stop, waits for that end.
// Otherwise returns.
void end_as_stopped_child(int wait_status);

// A stop of the process held back while it lives, for a few steps that must all be done
// (a temporary made and registered, a file moved into place, the files of a command written
// together): the stopping signals are blocked on this thread, and a stop that lands on
// another thread waits for every hold to end (for a bounded while: a hold that never ends must
// not keep the process from ending) before it removes anything. A thread that begins a hold
// once a stop is under way waits there for the process to end, so nothing is made or moved
// after the stop's cleanup began. Holds nest.
class StopSignalsHeld {
  public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

  private:
    sigset_t before_;
};

}  // namespace quorvel
