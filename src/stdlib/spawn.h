// Starting outside programs without a shell, and exclusive temporary files.
// `spawn_and_wait` runs an argument vector found on the search path, with its
// standard output and error each inherited, discarded, sent to an open file or
// captured, its input given or inherited, and optionally bound to end with this
// process; `run_in_child` runs a part of this program in a child process of its
// own; `TempFile` owns a file created exclusively and removes it when it goes
// away, on every path (`write_all`, which fills one, comes with the file helpers);
// platform/temporary.h holds it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <vector>
#include "platform/temporary.h"

#include "platform/file_replace.h"

namespace quorvel {

// Where one standard stream of the child goes.
struct Redirect {
    enum class Kind { Inherit, Null, File, Capture };
    Kind kind = Kind::Inherit;
    int fd = -1;  // File: an open descriptor the child writes to

    static Redirect inherit() { return {Kind::Inherit, -1}; }
    static Redirect null() { return {Kind::Null, -1}; }
    static Redirect file(int fd) { return {Kind::File, fd}; }
    // Every stream set to Capture shares one pipe, so output and error
    // captured together keep the order in which they were written.
    static Redirect capture() { return {Kind::Capture, -1}; }
};

struct SpawnResult {
    bool started = false;  // false: nothing ran, `error` says why
    int status = -1;       // the wait status word; -1 when the wait failed
    std::string captured;  // bytes of the Capture streams, NULs kept
    std::string error;

    // The program ran and exited normally with status 0.
    bool succeeded() const;
};

// A wait status word as a shell reports it: the exit status (0-255) of a program that exited,
// 128 + the signal's number for one that a signal ended.
int shell_status(int wait_status);

// What else a child gets beside its output streams.
struct SpawnOptions {
    // Written to the child's standard input through a pipe, which is then closed; without it
    // the child inherits this process's standard input.
    std::optional<std::string_view> input;
    // The child ends with this process: a stopping signal (Ctrl-C, SIGTERM, SIGHUP) reaches it
    // as the same signal and this process waits for it briefly before it ends by that signal
    // (platform/interrupt_cleanup.h); any other death of this process kills it. A child that a
    // stopping signal ended ends this process the same way, as the stop was the command's. A
    // program that works for one call must not outlive the command that made it.
    bool end_with_parent = false;
};

// The program file that execvp would run for `name` (a name holding a slash is itself), found
// on PATH by this process, so that a forked child needs nothing but async-signal-safe calls
// before its exec; empty when there is none.
std::string find_on_path(const std::string& name);

// Starts argv[0] (looked up on PATH when it holds no slash) with argv as its
// arguments, feeds its input and reads the captured streams to their end, then
// waits for the program. Flushes this process's standard output first so output
// stays in order on a shared terminal or pipe.
SpawnResult spawn_and_wait(const std::vector<std::string>& argv, Redirect out = Redirect::inherit(),
                           Redirect err = Redirect::inherit(), const SpawnOptions& options = {});

// Runs `body` in a forked child and gives the child's exit status: the body's result (an
// exception counts as 1), the code of an exit the body makes itself, or 128 + the signal that
// ended it. Nothing the body does to its process reaches this one. Output streams are flushed
// before the fork. When no child can be made, the body runs in this process.
int run_in_child(const std::function<int()>& body);

// A file created with O_EXCL under a unique name (`lead`, this process's id, "_", six random
// characters, `suffix`), mode 0600, closed and unlinked by the destructor, and removed when a
// stopping signal ends the process while it exists (Temporary::unique_file, which also removes
// those of the form that runs no longer running left).
class TempFile {
  public:
    static std::optional<TempFile> create(const std::string& lead, const std::string& suffix = "");

    TempFile(TempFile&& other) noexcept = default;
    TempFile& operator=(TempFile&& other) noexcept = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() = default;

    const std::string& path() const { return path_; }
    int fd() const { return file_.fd(); }

    // The whole content from its first byte; empty optional on a read error.
    std::optional<std::string> read_all() const;
    // Closes and unlinks now; the destructor then does nothing.
    void remove();
    // Closes the descriptor and keeps the file, so that another program may replace or run
    // it; the destructor still unlinks it.
    void close_descriptor();

  private:
    explicit TempFile(Temporary file) : file_(std::move(file)), path_(file_.path().string()) {}

    Temporary file_;
    std::string path_;
};

}  // namespace quorvel
