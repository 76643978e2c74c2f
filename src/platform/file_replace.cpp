// Whole-file reads through a stream; writes and the replace through POSIX calls, so that each
// step's failure is seen with its cause. Ordered: reads and write_all; finding the target and
// what may be replaced; the temporary beside it; putting it in place (rename or in-place copy);
// the public calls.
#include "platform/file_replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "platform/interrupt_cleanup.h"
#include "platform/temporary.h"

namespace quorvel {

namespace fs = std::filesystem;

bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::optional<std::string> read_whole_file(const fs::path& path) {
    // A directory or a pipe under the name is no file to read.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

// Unique temporary names are tried this many times before giving up; a collision needs
// another writer using the same random suffix.
constexpr int kTempNameAttempts = 16;
// Symbolic links followed on the way to a write's target: the system's own limit for a path.
constexpr int kMaxLinkHops = 40;
// The in-place copy moves this many bytes at a time.
constexpr size_t kCopyStep = size_t{1} << 16;
// The unique numbers of temporaries beside a file are below this.
constexpr unsigned kTempNumbers = 1000000;
// The cause of a refusal that is no error of the system.
constexpr int kNotRegular = -1;

std::string cause(int error) {
    return error == kNotRegular ? "not a regular file" : std::strerror(error);
}

bool failed(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return false;
}

// The file a write through `path` lands in: each symbolic link at the end of the path is
// replaced by what it names, so that the temporary is made in the target's own folder.
fs::path write_target(const fs::path& path) {
    fs::path target = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return target;
        std::error_code ec;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) return target;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;  // still a link: its stat reports the loop
}

// The file at the target before the replace.
struct Earlier {
    bool present = false;
    struct stat status {};
};

// 0 when `target` may be replaced (or made), else the cause; fills `earlier`.
int refusal(const fs::path& target, Earlier& earlier) {
    if (::stat(target.c_str(), &earlier.status) != 0) return errno == ENOENT ? 0 : errno;
    earlier.present = true;
    if (!S_ISREG(earlier.status.st_mode)) return kNotRegular;
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

// A fresh file beside `target`, its name ending in `suffix`, opened for writing; nothing
// (errno set) when none can be made. It is private while it replaces a file, whose permissions
// it takes when it is put in place; a new file has `new_mode` less the umask. The holder
// removes it on a stop and when it goes, until it is moved into place. What dead runs left
// beside the target goes first.
std::optional<Temporary> create_beside(const fs::path& target, const Earlier& earlier,
                                       std::string_view suffix, mode_t new_mode) {
    remove_stale_beside(target);
    std::random_device device;
    const mode_t mode = earlier.present ? S_IRUSR | S_IWUSR : new_mode;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        auto temp = Temporary::file_at(name_beside(target, device() % kTempNumbers, suffix), mode);
        if (temp || errno != EEXIST) return temp;
    }
    return std::nullopt;
}

// The names of the extended attributes of `path` (the ACL among them), or nothing with errno
// set; a file system without them has none.
std::optional<std::vector<std::string>> attribute_names(const fs::path& path) {
    for (;;) {
        const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
        if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
            return std::vector<std::string>{};
        if (size < 0) return std::nullopt;
        std::string list(static_cast<size_t>(size), '\0');
        const ssize_t got = size > 0 ? ::listxattr(path.c_str(), list.data(), list.size()) : 0;
        if (got < 0 && errno == ERANGE) continue;  // grown meanwhile
        if (got < 0) return std::nullopt;
        std::vector<std::string> names;
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            const size_t end = list.find('\0', at);
            names.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return names;
    }
}

// The cause given when an attribute cannot be carried to a new file: the earlier one is
// written in place instead.
constexpr int kAttributesStay = -2;

// Gives `temp` the extended attributes of `target` (its ACL, user.* and security.* ones),
// dropping any the fresh file took from its folder that the target lacks: 0,
// kAttributesStay when one may not be set here, or the cause.
int carry_attributes(const fs::path& target, const fs::path& temp) {
    const auto names = attribute_names(target);
    if (!names) return errno;
    if (const auto own = attribute_names(temp))
        for (const std::string& name : *own)
            if (std::find(names->begin(), names->end(), name) == names->end())
                ::removexattr(temp.c_str(), name.c_str());
    for (const std::string& name : *names) {
        std::string value;
        ssize_t got = -1;
        do {
            const ssize_t size = ::getxattr(target.c_str(), name.c_str(), nullptr, 0);
            if (size < 0) return errno == ENODATA ? 0 : errno;
            value.resize(static_cast<size_t>(size));
            got = ::getxattr(target.c_str(), name.c_str(), value.data(), value.size());
        } while (got < 0 && errno == ERANGE);
        if (got < 0) return errno == ENODATA ? 0 : errno;
        if (::setxattr(temp.c_str(), name.c_str(), value.data(), static_cast<size_t>(got), 0) == 0)
            continue;
        if (errno == EPERM || errno == EACCES || errno == ENOTSUP || errno == EOPNOTSUPP)
            return kAttributesStay;
        return errno;
    }
    return 0;
}

// Why putting the temporary in place failed, and whether it now holds the only whole copy of
// the new text.
struct Failure {
    int error = 0;
    bool temp_kept = false;
};

// The rest of `in` written over `out` from its first byte, and `out` cut where it ends: 0 or
// the cause.
int copy_over(int in, int out) {
    char buffer[kCopyStep];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (!write_all(out, std::string_view(buffer, static_cast<size_t>(n)))) return errno;
    }
    const off_t end = ::lseek(out, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(out, end) != 0 || ::fsync(out) != 0) return errno;
    return 0;
}

// Reserves room in the open file `out` for `size` bytes before any of its bytes change, so
// that a full disk is met while the file still holds its earlier text: 0 or the cause. A
// partial reservation may have lengthened the file; it is cut back to `earlier_size`, and
// `cut_back` says whether that succeeded.
int reserve_room(int out, off_t size, off_t earlier_size, bool& cut_back) {
    cut_back = true;
    const int reserved = size > 0 ? ::posix_fallocate(out, 0, size) : 0;
    if (reserved != 0 && ::ftruncate(out, earlier_size) != 0) cut_back = false;
    return reserved;
}

// Writes the text of `temp` (a temporary, or a copy's source) into the target's own inode, room
// for it reserved first; the caller removes a temporary once this succeeded.
Failure copy_in_place(const fs::path& temp, const fs::path& target, const Earlier& earlier) {
    const int in = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return {errno};
    struct stat status {};
    const int out = ::fstat(in, &status) == 0 ? ::open(target.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return {error};
    }
    Failure failure;
    bool cut_back = true;
    if (const int reserved = reserve_room(out, status.st_size, earlier.status.st_size, cut_back)) {
        failure = {reserved, !cut_back};
    } else if (const int error = copy_over(in, out)) {
        failure = {error, true};
    }
    if (::close(out) != 0 && failure.error == 0) failure = {errno, true};
    ::close(in);
    return failure;
}

// Puts the filled temporary where the earlier file was (or makes the target).
Failure put_in_place(Temporary& held, const fs::path& target, const Earlier& earlier) {
    const fs::path& temp = held.path();
    bool keep_inode = earlier.present && earlier.status.st_nlink > 1;
    if (earlier.present && !keep_inode) {
        struct stat mine {};
        if (::stat(temp.c_str(), &mine) != 0) return {errno};
        const bool other_owner =
            mine.st_uid != earlier.status.st_uid || mine.st_gid != earlier.status.st_gid;
        // Only root may give a file away: anyone else keeps the owner by writing in place.
        if (other_owner &&
            ::chown(temp.c_str(), earlier.status.st_uid, earlier.status.st_gid) != 0) {
            if (errno != EPERM) return {errno};
            keep_inode = true;
        }
    }
    // After the chown, which clears set-user-id bits; the attributes after the mode, as the
    // ACL sets the group's bits of the mode.
    if (earlier.present && !keep_inode) {
        if (::chmod(temp.c_str(), earlier.status.st_mode & 07777) != 0) return {errno};
        const int carried = carry_attributes(target, temp);
        if (carried == kAttributesStay) keep_inode = true;
        if (carried != 0 && carried != kAttributesStay) return {carried};
    }
    if (keep_inode) {
        const Failure failure = copy_in_place(temp, target, earlier);
        if (failure.error == 0) held.remove();
        return failure;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) return {errno};
    return {};
}

bool failed_in_place(std::string* why, Temporary& temp, const Failure& failure) {
    if (!failure.temp_kept) {
        temp.remove();
        return failed(why, cause(failure.error));
    }
    // Under a name of its own, so that no later run takes it for one a dead run left.
    fs::path kept = kept_name(temp.path());
    if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0)
        kept = temp.path();
    temp.keep();
    return failed(why, cause(failure.error) + "; the new text is kept in '" + kept.string() + "'");
}

// The temporary for a write through `path`, opened for writing (fd -1, with the cause in
// `error`, when no file can be made beside it or, with `refuse_first`, the target is refused).
struct Beside {
    fs::path target;
    std::optional<Temporary> temp;
    Earlier earlier;
    int error = 0;
    bool refused = false;
};

Beside open_beside(const fs::path& path, bool refuse_first, std::string_view suffix = "",
                   mode_t new_mode = 0666) {
    Beside beside;
    beside.target = write_target(path);
    beside.error = refusal(beside.target, beside.earlier);
    beside.refused = beside.error != 0;
    if (beside.refused && refuse_first) return beside;
    beside.temp = create_beside(beside.target, beside.earlier, suffix, new_mode);
    if (!beside.temp) beside.error = errno;
    return beside;
}

// Fills the open temporary and puts it in place of `path`'s target.
bool fill_and_move(Temporary& temp, const fs::path& path, std::string_view text, std::string* why) {
    bool ok = write_all(temp.fd(), text) && ::fsync(temp.fd()) == 0;
    const int write_error = ok ? 0 : errno;
    const int close_error = temp.close_descriptor();
    if (!ok || close_error != 0) {
        temp.remove();
        return failed(why, cause(write_error != 0   ? write_error
                                 : close_error != 0 ? close_error
                                                    : EIO));
    }
    return move_into_place(temp, path, why);
}

// Writes `text` over the file at `path` itself. A regular file first gets room for the whole
// text and is cut to its length only after it is written, so that a full disk refuses the
// write before the earlier text changes; a pipe or a device takes the text as it comes.
bool write_in_place(const fs::path& path, std::string_view text, std::string* why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return failed(why, cause(errno));
    struct stat status {};
    int error = ::fstat(fd, &status) == 0 ? 0 : errno;
    if (error == 0 && S_ISREG(status.st_mode)) {
        bool cut_back = true;
        error = reserve_room(fd, static_cast<off_t>(text.size()), status.st_size, cut_back);
        if (error == 0 && !(write_all(fd, text) && ::ftruncate(fd, text.size()) == 0))
            error = errno;
    } else if (error == 0 && !write_all(fd, text)) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    return error == 0 || failed(why, cause(error));
}

// The rest of `in` written to what `path` opens as (a pipe, a device): 0 or the cause.
int stream_into(int in, const fs::path& path) {
    const int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) return errno;
    char buffer[kCopyStep];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !write_all(out, std::string_view(buffer, static_cast<size_t>(n)))) {
            error = n < 0 || n > 0 ? errno : 0;
            break;
        }
    }
    if (::close(out) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

std::optional<Temporary> reserve_file_beside(const fs::path& path, std::string* why,
                                             std::string_view suffix) {
    // What the target refuses is told when the filled file is moved.
    Beside beside = open_beside(path, false, suffix);
    if (!beside.temp) {
        failed(why, cause(beside.error));
        return std::nullopt;
    }
    beside.temp->close_descriptor();
    return std::move(beside.temp);
}

// One step for a stop: a stop that comes meanwhile finds the file moved (and the temporary no
// longer registered) or not yet, and this thread does not go on once a stop began.
bool move_into_place(Temporary& temp, const fs::path& path, std::string* why) {
    const StopSignalsHeld held;
    const fs::path target = write_target(path);
    Earlier earlier;
    if (const int error = refusal(target, earlier)) {
        temp.remove();
        return failed(why, cause(error));
    }
    const Failure failure = put_in_place(temp, target, earlier);
    if (failure.error != 0) return failed_in_place(why, temp, failure);
    temp.keep();
    return true;
}

bool write_file_atomically(const fs::path& path, std::string_view text, std::string* why) {
    Beside beside = open_beside(path, true);
    if (!beside.temp) return failed(why, cause(beside.error));
    return fill_and_move(*beside.temp, path, text, why);
}

// A writable file in a folder that may not be written, where no temporary could be made.
bool in_place_allowed(const Beside& beside) {
    return !beside.refused && beside.earlier.present &&
           (beside.error == EACCES || beside.error == EPERM);
}

bool write_file_or_in_place(const fs::path& path, std::string_view text, std::string* why) {
    // A pipe, a terminal or a device takes the text as it comes; a folder's open says why not.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return write_in_place(path, text, why);
    Beside beside = open_beside(path, true);
    if (beside.temp) return fill_and_move(*beside.temp, path, text, why);
    if (in_place_allowed(beside)) return write_in_place(beside.target, text, why);
    return failed(why, cause(beside.error));
}

bool copy_file_replacing(const fs::path& from, const fs::path& to, std::string* why) {
    // Without waiting: a pipe under the name would block the open until someone writes it.
    const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return failed(why, cause(errno));
    struct stat source {};
    int error = ::fstat(in, &source) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(source.st_mode))
        error = S_ISDIR(source.st_mode) ? EISDIR : kNotRegular;
    if (error != 0) {
        ::close(in);
        return failed(why, cause(error));
    }
    // A pipe, a terminal or a device takes the bytes as they come, as write_text gives them;
    // a folder is refused below.
    struct stat destination {};
    if (::stat(to.c_str(), &destination) == 0 && !S_ISREG(destination.st_mode) &&
        !S_ISDIR(destination.st_mode)) {
        error = stream_into(in, to);
        ::close(in);
        return error == 0 || failed(why, cause(error));
    }
    Beside beside = open_beside(to, true, "", source.st_mode & 0777);
    const auto give_up = [&](const std::string& reason) {
        if (beside.temp) beside.temp->remove();
        ::close(in);
        return failed(why, reason);
    };
    // Writing a file over itself would first empty the very text it copies.
    if (beside.earlier.present && beside.earlier.status.st_dev == source.st_dev &&
        beside.earlier.status.st_ino == source.st_ino)
        return give_up("source and destination are the same file");
    if (!beside.temp && in_place_allowed(beside)) {
        const Failure failure = copy_in_place(from, beside.target, beside.earlier);
        ::close(in);
        return failure.error == 0 || failed(why, cause(failure.error));
    }
    if (!beside.temp) return give_up(cause(beside.error));
    if (const int copy_error = copy_over(in, beside.temp->fd())) return give_up(cause(copy_error));
    ::close(in);
    if (const int close_error = beside.temp->close_descriptor()) {
        beside.temp->remove();
        return failed(why, cause(close_error));
    }
    return move_into_place(*beside.temp, to, why);
}

}  // namespace quorvel
