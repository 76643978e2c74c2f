// Temporaries that must not outlive a command stopped by a signal (Ctrl-C, SIGTERM, a closed
// terminal). A command registers each temporary it makes for as long as it holds it; when
// SIGINT, SIGTERM or SIGHUP ends the process, the handler removes every registered path, then
// ends the process by the same signal with its default action, so the status is the signal's.
// The handler only reads a fixed table and calls async-signal-safe functions. A signal this
// process was told to ignore (nohup, a shell's background job) stays ignored.
#pragma once

#include <filesystem>

namespace quorvel {

// Registers `path` for removal on a stopping signal, from construction to destruction (which
// does not remove the file: the command's own path does that, or moves it into place). A path
// the table has no room for, or one too long for it, is not registered.
class RemovedIfInterrupted {
  public:
    explicit RemovedIfInterrupted(const std::filesystem::path& path);
    ~RemovedIfInterrupted();
    RemovedIfInterrupted(const RemovedIfInterrupted&) = delete;
    RemovedIfInterrupted& operator=(const RemovedIfInterrupted&) = delete;

    bool registered() const { return slot_ >= 0; }

  private:
    int slot_ = -1;
};

}  // namespace quorvel
