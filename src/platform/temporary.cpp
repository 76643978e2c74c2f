// The holder's making, moving and removal; folders made; the names beside a file and how one
// is read back; the sweeps of what dead runs left, which list a folder once per process and
// form. Ordered: names and their reading; the sweeps; the holder; folders made.
#include "platform/temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <set>

#include "platform/interrupt_cleanup.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The longest name a folder entry may have on the systems written for (NAME_MAX): a
// temporary's name is cut to it, so a file whose own name is that long can still be replaced.
constexpr size_t kMaxNameBytes = 255;
// The most bytes a cut drops beyond the limit so as not to split a UTF-8 character.
constexpr size_t kMaxCutBackBytes = 3;
// The endings makers give a temporary beside a file: none, and a C file's (the native back
// end's, so that its compiler reads it as C).
constexpr std::string_view kBesideEndings[] = {"", ".tmp.c"};
// What a temporary beside a file carries between the target's name and the process id, and
// what replaces it when a failure keeps the file.
constexpr std::string_view kBesideMark = ".tmp";
constexpr std::string_view kKeptMark = ".new";
static_assert(kKeptMark.size() == kBesideMark.size());
// The digits of the number that tells a process's temporaries beside one file apart.
constexpr size_t kMaxBesideNumberDigits = 6;
// The digits of the largest process id.
constexpr size_t kMaxPidDigits = 10;
// The unique part that mkstemp and mkdtemp fill in, and its length.
constexpr std::string_view kUniqueMarker = "XXXXXX";

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A number as a process writes it (no leading zero), within `max_digits`.
bool plain_number(std::string_view text, size_t max_digits) {
    return all_digits(text) && text.size() <= max_digits && (text.size() == 1 || text[0] != '0');
}

// The process id that `text` is, or 0.
pid_t pid_of(std::string_view text) {
    if (!plain_number(text, kMaxPidDigits)) return 0;
    long long value = 0;
    for (const char c : text) value = value * 10 + (c - '0');
    return value > 0 && value <= INT_MAX ? static_cast<pid_t>(value) : 0;
}

// A temporary's name beside a file, read back: the target's name (maybe cut) and the maker.
struct BesideName {
    std::string_view stem;
    pid_t maker = 0;
};

std::optional<BesideName> read_beside(std::string_view name) {
    for (const std::string_view ending : kBesideEndings) {
        if (!name.ends_with(ending)) continue;
        const std::string_view core = name.substr(0, name.size() - ending.size());
        const size_t underscore = core.rfind('_');
        if (underscore == std::string_view::npos ||
            !plain_number(core.substr(underscore + 1), kMaxBesideNumberDigits))
            continue;
        const std::string_view before = core.substr(0, underscore);
        const size_t mark = before.rfind(kBesideMark);
        if (mark == std::string_view::npos || mark == 0) continue;
        const pid_t maker = pid_of(before.substr(mark + kBesideMark.size()));
        if (maker == 0) continue;
        return BesideName{before.substr(0, mark), maker};
    }
    return std::nullopt;
}

// Whether the temporary `name`, of the stem `stem`, was made beside a file named `target`:
// the stem is that name, or the name cut because the whole reached the limit.
bool made_beside(std::string_view stem, std::string_view name, std::string_view target) {
    if (stem == target) return true;
    return stem.size() < target.size() && target.starts_with(stem) &&
           name.size() + kMaxCutBackBytes >= kMaxNameBytes;
}

// A run's own temporaries stay, as do those of any process that runs.
bool left_by_dead_run(pid_t maker) {
    return maker != ::getpid() && process_gone(maker);
}

// Removes `name` in `folder` if it is a regular file (never a link's target or a folder).
void remove_file_named(const fs::path& folder, const std::string& name) {
    const fs::path path = folder.empty() ? fs::path(name) : folder / name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) ::unlink(path.c_str());
}

// The names in `folder` that `keep` takes, read once.
std::vector<std::string> names_in(const fs::path& folder,
                                  const std::function<bool(std::string_view)>& keep) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir))
        if (keep(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// The temporaries beside files that dead runs left, by folder: listed at the first replace in
// a folder, then taken out as the files they were made for are replaced.
std::mutex g_stale_lock;
std::map<std::string, std::vector<std::string>> g_stale_beside;
// The forms of unique files already swept in this process.
std::set<std::string> g_swept_forms;

std::string folder_key(const fs::path& folder) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
    return (ec ? folder : absolute).lexically_normal().string();
}

void sweep_beside(const fs::path& folder,
                  const std::function<bool(std::string_view stem, std::string_view name)>& mine) {
    const std::lock_guard<std::mutex> lock(g_stale_lock);
    const auto [at, first] = g_stale_beside.try_emplace(folder_key(folder));
    std::vector<std::string>& stale = at->second;
    if (first)
        stale = names_in(folder, [](std::string_view name) {
            const auto read = read_beside(name);
            return read && left_by_dead_run(read->maker);
        });
    for (auto it = stale.begin(); it != stale.end();) {
        const auto read = read_beside(*it);
        if (!read || !mine(read->stem, *it)) {
            ++it;
            continue;
        }
        if (left_by_dead_run(read->maker)) remove_file_named(folder, *it);
        it = stale.erase(it);
    }
}

// Removes the files named `lead`, a dead process's id, "_", six unique characters and
// `suffix`, once per form and process.
void sweep_unique(const std::string& lead, const std::string& suffix) {
    {
        const std::lock_guard<std::mutex> lock(g_stale_lock);
        if (!g_swept_forms.insert(lead + '\0' + suffix).second) return;
    }
    const fs::path lead_path(lead);
    const std::string prefix = lead_path.filename().string();
    const fs::path folder = lead_path.parent_path();
    const auto stale = [&](std::string_view name) {
        if (prefix.empty() || !name.starts_with(prefix) || !name.ends_with(suffix)) return false;
        std::string_view middle =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (middle.size() < kUniqueMarker.size() + 1) return false;
        const std::string_view unique = middle.substr(middle.size() - kUniqueMarker.size());
        for (const char c : unique)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                return false;
        middle.remove_suffix(kUniqueMarker.size());
        if (!middle.ends_with('_')) return false;
        middle.remove_suffix(1);
        const pid_t maker = pid_of(middle);
        return maker != 0 && left_by_dead_run(maker);
    };
    for (const std::string& name : names_in(folder, stale)) remove_file_named(folder, name);
}

}  // namespace

fs::path name_beside(const fs::path& target, unsigned number, std::string_view suffix) {
    const std::string tail = std::string(kBesideMark) + std::to_string(::getpid()) + "_" +
                             std::to_string(number) + std::string(suffix);
    std::string name = target.filename().string();
    if (name.size() + tail.size() > kMaxNameBytes) {
        size_t keep = tail.size() < kMaxNameBytes ? kMaxNameBytes - tail.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name.resize(keep);
    }
    return target.parent_path() / (name + tail);
}

fs::path kept_name(const fs::path& temp) {
    const std::string name = temp.filename().string();
    const auto read = read_beside(name);
    if (!read) return temp;
    return temp.parent_path() / (std::string(read->stem) + std::string(kKeptMark) +
                                 name.substr(read->stem.size() + kBesideMark.size()));
}

void remove_stale_beside(const fs::path& target) {
    const std::string name = target.filename().string();
    sweep_beside(target.parent_path(), [&](std::string_view stem, std::string_view temp) {
        return made_beside(stem, temp, name);
    });
}

void remove_stale_beside_in(const fs::path& folder,
                            const std::function<bool(std::string_view name)>& wanted) {
    sweep_beside(folder, [&](std::string_view stem, std::string_view) { return wanted(stem); });
}

bool process_gone(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// --- the holder ------------------------------------------------------------------------------

std::optional<Temporary> Temporary::made(std::string name, bool folder,
                                         const std::function<int(char*)>& make) {
    const StopSignalsHeld held;
    const int fd = make(name.data());
    if (fd < 0) return std::nullopt;
    const int slot = register_for_removal(name, folder ? Removal::kTree : Removal::kFile);
    if (slot < 0) {
        const int error = errno;
        if (folder) {
            ::rmdir(name.c_str());
        } else {
            ::close(fd);
            ::unlink(name.c_str());
        }
        errno = error;
        return std::nullopt;
    }
    return Temporary(fs::path(std::move(name)), folder ? -1 : fd, slot, folder);
}

std::optional<Temporary> Temporary::file_at(const fs::path& path, mode_t mode) {
    return made(path.string(), false, [mode](char* name) {
        return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    });
}

std::optional<Temporary> Temporary::unique_file(const std::string& lead,
                                                const std::string& suffix) {
    sweep_unique(lead, suffix);
    const std::string name =
        lead + std::to_string(::getpid()) + "_" + std::string(kUniqueMarker) + suffix;
    return made(name, false, [&suffix](char* pattern) {
        return ::mkostemps(pattern, static_cast<int>(suffix.size()), O_CLOEXEC);
    });
}

std::optional<Temporary> Temporary::unique_folder(const std::string& lead) {
    const std::string name = lead + std::to_string(::getpid()) + "-" + std::string(kUniqueMarker);
    return made(name, true, [](char* pattern) { return ::mkdtemp(pattern) ? 0 : -1; });
}

Temporary::Temporary(Temporary&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), slot_(other.slot_), folder_(other.folder_) {
    other.path_.clear();
    other.fd_ = -1;
    other.slot_ = -1;
}

Temporary& Temporary::operator=(Temporary&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        slot_ = other.slot_;
        folder_ = other.folder_;
        other.path_.clear();
        other.fd_ = -1;
        other.slot_ = -1;
    }
    return *this;
}

Temporary::~Temporary() {
    remove();
}

int Temporary::close_descriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

void Temporary::keep() {
    close_descriptor();
    release_removal(slot_);
    slot_ = -1;
    path_.clear();
}

// Removed before its registration ends, so a stop in between finds nothing left to remove.
void Temporary::remove() {
    close_descriptor();
    if (!path_.empty()) {
        std::error_code ec;
        if (folder_)
            fs::remove_all(path_, ec);
        else
            ::unlink(path_.c_str());
    }
    release_removal(slot_);
    slot_ = -1;
    path_.clear();
}

// --- folders made ----------------------------------------------------------------------------

FoldersMade::FoldersMade(const fs::path& path) {
    std::vector<fs::path> missing;
    fs::path part = path.lexically_normal();
    if (part.filename().empty()) part = part.parent_path();  // a trailing separator
    for (; part.has_relative_path(); part = part.parent_path()) {
        struct stat status {};
        if (::lstat(part.c_str(), &status) == 0) break;
        missing.push_back(part);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const StopSignalsHeld held;
        if (::mkdir(it->c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;  // another run made it: not ours
            return;
        }
        const int slot = register_for_removal(*it, Removal::kIfEmpty);
        if (slot < 0) {
            ::rmdir(it->c_str());
            return;
        }
        made_.emplace_back(*it, slot);
    }
}

FoldersMade::~FoldersMade() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        ::rmdir(it->first.c_str());
        release_removal(it->second);
    }
}

}  // namespace quorvel
