// Whole-file reads through a stream; writes and the replace through POSIX calls, so that each
// step's failure is seen with its cause. Ordered: reads and write_all; finding the target and
// what may be replaced; the temporary beside it; putting it in place (rename or in-place copy);
// the public calls.
#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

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

// A fresh file beside `target`, opened for writing; -1 (errno set) when none can be made. It
// is private while it replaces a file, whose permissions it takes when it is put in place.
int create_beside(const fs::path& target, const Earlier& earlier, fs::path& temp) {
    std::random_device device;
    const mode_t mode = earlier.present ? S_IRUSR | S_IWUSR : 0666;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        temp = target.string() + ".tmp" + std::to_string(::getpid()) + "_" +
               std::to_string(device() % 1000000);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Why putting the temporary in place failed, and whether it now holds the only whole copy of
// the new text.
struct Failure {
    int error = 0;
    bool temp_kept = false;
};

// The rest of `in` written over `out` from its first byte, and `out` cut to `size`: 0 or the
// cause.
int copy_over(int in, int out, off_t size) {
    char buffer[kCopyStep];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (!write_all(out, std::string_view(buffer, static_cast<size_t>(n)))) return errno;
    }
    if (::ftruncate(out, size) != 0 || ::fsync(out) != 0) return errno;
    return 0;
}

// Writes the temporary's text into the target's own inode. Room for the whole text is reserved
// first, so that a full disk is met before the target's text changes.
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
    const int reserved = status.st_size > 0 ? ::posix_fallocate(out, 0, status.st_size) : 0;
    if (reserved != 0) {
        // A partial reservation may have lengthened the file; its text is still the earlier one.
        if (::ftruncate(out, earlier.status.st_size) != 0) failure.temp_kept = true;
        failure.error = reserved;
    } else if (const int error = copy_over(in, out, status.st_size)) {
        failure = {error, true};
    }
    if (::close(out) != 0 && failure.error == 0) failure = {errno, true};
    ::close(in);
    if (failure.error == 0) ::unlink(temp.c_str());
    return failure;
}

// Puts the filled temporary where the earlier file was (or makes the target).
Failure put_in_place(const fs::path& temp, const fs::path& target, const Earlier& earlier) {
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
    if (keep_inode) return copy_in_place(temp, target, earlier);
    // After the chown, which clears set-user-id bits.
    if (earlier.present && ::chmod(temp.c_str(), earlier.status.st_mode & 07777) != 0)
        return {errno};
    if (::rename(temp.c_str(), target.c_str()) != 0) return {errno};
    return {};
}

bool failed_in_place(std::string* why, const fs::path& temp, const Failure& failure) {
    if (!failure.temp_kept) {
        ::unlink(temp.c_str());
        return failed(why, cause(failure.error));
    }
    return failed(why, cause(failure.error) + "; the new text is kept in '" + temp.string() + "'");
}

// The temporary for a write through `path`, opened for writing (fd -1, with the cause in
// `error`, when no file can be made beside it or, with `refuse_first`, the target is refused).
struct Beside {
    fs::path target;
    fs::path temp;
    Earlier earlier;
    int fd = -1;
    int error = 0;
    bool refused = false;
};

Beside open_beside(const fs::path& path, bool refuse_first) {
    Beside beside;
    beside.target = write_target(path);
    beside.error = refusal(beside.target, beside.earlier);
    beside.refused = beside.error != 0;
    if (beside.refused && refuse_first) return beside;
    beside.fd = create_beside(beside.target, beside.earlier, beside.temp);
    if (beside.fd < 0) beside.error = errno;
    return beside;
}

// Fills the open temporary and puts it in place of `path`'s target.
bool fill_and_move(int fd, const fs::path& temp, const fs::path& path, std::string_view text,
                   std::string* why) {
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    const int write_error = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return failed(why, cause(write_error != 0 ? write_error : EIO));
    }
    return move_into_place(temp, path, why);
}

bool write_in_place(const fs::path& path, std::string_view text, std::string* why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return failed(why, cause(errno));
    const bool ok = write_all(fd, text);
    const int write_error = errno;
    if (::close(fd) != 0 && ok) return failed(why, cause(errno));
    return ok || failed(why, cause(write_error));
}

}  // namespace

std::optional<fs::path> reserve_file_beside(const fs::path& path, std::string* why) {
    // What the target refuses is told when the filled file is moved.
    const Beside beside = open_beside(path, false);
    if (beside.fd < 0) {
        failed(why, cause(beside.error));
        return std::nullopt;
    }
    ::close(beside.fd);
    return beside.temp;
}

bool move_into_place(const fs::path& temp, const fs::path& path, std::string* why) {
    const fs::path target = write_target(path);
    Earlier earlier;
    if (const int error = refusal(target, earlier)) {
        ::unlink(temp.c_str());
        return failed(why, cause(error));
    }
    const Failure failure = put_in_place(temp, target, earlier);
    return failure.error == 0 || failed_in_place(why, temp, failure);
}

bool write_file_atomically(const fs::path& path, std::string_view text, std::string* why) {
    const Beside beside = open_beside(path, true);
    if (beside.fd < 0) return failed(why, cause(beside.error));
    return fill_and_move(beside.fd, beside.temp, path, text, why);
}

bool write_file_or_in_place(const fs::path& path, std::string_view text, std::string* why) {
    // A pipe, a terminal or a device takes the text as it comes; a folder's open says why not.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return write_in_place(path, text, why);
    const Beside beside = open_beside(path, true);
    if (beside.fd >= 0) return fill_and_move(beside.fd, beside.temp, path, text, why);
    // A writable file in a folder that may not be written.
    if (!beside.refused && beside.earlier.present &&
        (beside.error == EACCES || beside.error == EPERM))
        return write_in_place(beside.target, text, why);
    return failed(why, cause(beside.error));
}

}  // namespace quorvel
