// The one holder of the temporaries this process makes (files and folders), the folders a
// command makes to hold them, and the sweep of the temporaries that runs no longer running
// left. A temporary is made and registered for removal on a stop (platform/interrupt_cleanup.h)
// in one step that a stop waits for, so that a stop finds every temporary registered and none
// is made once the stop's cleanup began. Every name a temporary gets carries its maker's
// process id: that is how a later run tells what a run killed outright left (no handler sees
// SIGKILL) from what a running one holds, and only names of exactly these forms whose process
// no longer runs are removed. Ordered: the holder; folders made; names beside a file; the sweeps.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// A temporary held from its making to its removal: removed when the holder goes, unless kept.
class Temporary {
  public:
    // A file at `path` itself, made exclusively (`mode` less the umask) and opened for writing;
    // nothing, errno set, when it cannot be made (EEXIST: the name is taken) or registered.
    static std::optional<Temporary> file_at(const std::filesystem::path& path, mode_t mode);
    // A file named `lead`, this process's id, "_", six unique characters and `suffix` (mode
    // 0600, opened for reading and writing). The first of a form that a process makes first
    // removes the files of that form that runs no longer running left.
    static std::optional<Temporary> unique_file(const std::string& lead,
                                                const std::string& suffix = "");
    // A folder named `lead`, this process's id, "-" and six unique characters (mode 0700),
    // removed with everything below it.
    static std::optional<Temporary> unique_folder(const std::string& lead);

    Temporary(Temporary&& other) noexcept;
    Temporary& operator=(Temporary&& other) noexcept;
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary();

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    // Closes the descriptor (the file stays held): 0, or the cause of a failed close.
    int close_descriptor();
    // It is no longer this holder's to remove: moved into place, or kept and named by a failure.
    void keep();
    // Removes it now; then nothing is held.
    void remove();

  private:
    Temporary(std::filesystem::path path, int fd, int slot, bool folder)
        : path_(std::move(path)), fd_(fd), slot_(slot), folder_(folder) {}
    // Makes it by `make` (handed the name, whose unique part it may fill in; a descriptor, or
    // 0 for a folder, or -1 with errno set) and registers it, in one hold.
    static std::optional<Temporary> made(std::string name, bool folder,
                                         const std::function<int(char*)>& make);

    std::filesystem::path path_;
    int fd_ = -1;
    int slot_ = -1;  // its registration for removal on a stop
    bool folder_ = false;
};

// The folder `path` with the parents it lacks. Each folder made here is registered, and is
// removed again if it is left empty, when the holder goes and when a stop ends the process: a
// stopped or failed command leaves no empty folder of its own. A folder another run made
// meanwhile is not this holder's.
class FoldersMade {
  public:
    explicit FoldersMade(const std::filesystem::path& path);
    ~FoldersMade();
    FoldersMade(const FoldersMade&) = delete;
    FoldersMade& operator=(const FoldersMade&) = delete;

  private:
    std::vector<std::pair<std::filesystem::path, int>> made_;  // outermost first, with slots
};

// The name of a temporary beside `target`: the target's name, cut where needed so that what
// makes it unique fits within the longest name a folder takes (a cut never splits a UTF-8
// character), then ".tmp", this process's id, "_", `number` and `suffix`.
std::filesystem::path name_beside(const std::filesystem::path& target, unsigned number,
                                  std::string_view suffix);

// The name a temporary beside a file takes when a failure keeps it, holding the only whole copy
// of the new text: ".new" in place of ".tmp" (as long, so it fits where the temporary's name
// did), a name no sweep removes.
std::filesystem::path kept_name(const std::filesystem::path& temp);

// Removes the temporaries named beside `target` (with any of the endings makers give them)
// whose process no longer runs.
void remove_stale_beside(const std::filesystem::path& target);
// The same for the targets in `folder` whose names `wanted` takes.
void remove_stale_beside_in(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& wanted);

// Whether the process `pid` no longer runs; one that runs but may not be signalled runs.
bool process_gone(pid_t pid);

}  // namespace quorvel
