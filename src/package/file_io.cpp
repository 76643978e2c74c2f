// Whole-file read through a stream; the atomic replace through POSIX calls so
// each step's failure is seen (stat, write, fsync, close, rename).
#include "package/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "stdlib/spawn.h"

namespace quorvel {

namespace {

// Unique temporary names are tried this many times before giving up; a
// collision needs another writer using the same random suffix.
constexpr int kTempNameAttempts = 16;

}  // namespace

bool exists_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    // A directory or a pipe under the name is no file to read.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

namespace {

// The file a write through `path` lands in: a symbolic link's final target.
std::filesystem::path write_target(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : target;
}

// A fresh file beside `target`, opened for writing; -1 when none can be made.
int create_beside(const std::filesystem::path& target, std::string& temp) {
    std::random_device device;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        temp = target.string() + ".tmp" + std::to_string(::getpid()) + "_" +
               std::to_string(device() % 1000000);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool failed(std::string* why, const std::string& reason) {
    if (why) *why = reason;
    return false;
}

}  // namespace

std::optional<std::filesystem::path> reserve_file_beside(const std::filesystem::path& path,
                                                         std::string* why) {
    std::string temp;
    const int fd = create_beside(write_target(path), temp);
    if (fd < 0) {
        failed(why, std::strerror(errno));
        return std::nullopt;
    }
    ::close(fd);
    return temp;
}

bool move_into_place(const std::filesystem::path& temp, const std::filesystem::path& path,
                     std::string* why) {
    const std::filesystem::path target = write_target(path);
    struct stat old_status {};
    const bool replacing = ::stat(target.c_str(), &old_status) == 0;
    int error = replacing && !S_ISREG(old_status.st_mode) ? -1 : 0;
    if (error == 0 && replacing && ::chmod(temp.c_str(), old_status.st_mode & 07777) != 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error == 0) return true;
    ::unlink(temp.c_str());
    return failed(why, error < 0 ? "not a regular file" : std::strerror(error));
}

bool write_file_atomically(const std::filesystem::path& path, std::string_view text,
                           std::string* why) {
    // A target that is no regular file is refused before anything is written beside it.
    struct stat status {};
    const std::filesystem::path target = write_target(path);
    if (::stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        return failed(why, "not a regular file");
    const auto temp = reserve_file_beside(target, why);
    if (!temp) return false;
    const int fd = ::open(temp->c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && write_all(fd, text) && ::fsync(fd) == 0;
    const int write_error = errno;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temp->c_str());
        return failed(why, std::strerror(write_error != 0 ? write_error : EIO));
    }
    return move_into_place(*temp, target, why);
}

}  // namespace quorvel
