// posix_spawnp with file actions for the redirections, then the capture pipe
// read to its end and the wait; run_in_child over fork; TempFile over
// mkostemps.
#include "stdlib/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

extern char** environ;

namespace quorvel {

namespace {

// Pipe reads and file reads move this many bytes at a time.
constexpr size_t kReadChunk = 64 * 1024;

// Six characters that mkstemps replaces with the unique part of the name.
constexpr const char* kUniqueMarker = "XXXXXX";

class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // Points the child's descriptor `target` where `r` says.
    void redirect(const Redirect& r, int target, int capture_fd) {
        switch (r.kind) {
            case Redirect::Kind::Inherit:
                break;
            case Redirect::Kind::Null:
                posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_WRONLY, 0);
                break;
            case Redirect::Kind::File:
                posix_spawn_file_actions_adddup2(&actions_, r.fd, target);
                break;
            case Redirect::Kind::Capture:
                posix_spawn_file_actions_adddup2(&actions_, capture_fd, target);
                break;
        }
    }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Reads a descriptor to its end (retrying interrupted reads) into `out`.
bool read_to_end(int fd, std::string& out) {
    char buffer[kReadChunk];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

int run_in_child(const std::function<int()>& body) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return body();
    if (child == 0) {
        int status = 1;
        try {
            status = body();
        } catch (...) {
        }
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        _exit(status & 0xff);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return shell_status(status);
}

int shell_status(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    return WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : 1;
}

bool SpawnResult::succeeded() const {
    return started && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

SpawnResult spawn_and_wait(const std::vector<std::string>& argv, Redirect out, Redirect err) {
    SpawnResult result;
    if (argv.empty()) {
        result.error = "no program to start";
        return result;
    }
    bool capturing = out.kind == Redirect::Kind::Capture || err.kind == Redirect::Kind::Capture;
    int pipe_fds[2] = {-1, -1};
    if (capturing && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }

    FileActions actions;
    actions.redirect(out, STDOUT_FILENO, pipe_fds[1]);
    actions.redirect(err, STDERR_FILENO, pipe_fds[1]);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::cout.flush();
    std::fflush(stdout);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    if (capturing) close(pipe_fds[1]);
    if (rc != 0) {
        if (capturing) close(pipe_fds[0]);
        result.error = std::strerror(rc);
        return result;
    }
    result.started = true;
    if (capturing) {
        read_to_end(pipe_fds[0], result.captured);
        close(pipe_fds[0]);
    }
    result.status = wait_for(pid);
    return result;
}

std::optional<TempFile> TempFile::create(const std::string& prefix, const std::string& suffix) {
    std::string name = prefix + kUniqueMarker + suffix;
    int fd = mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return TempFile(std::move(name), fd);
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.path_.clear();
    other.fd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.path_.clear();
        other.fd_ = -1;
    }
    return *this;
}

TempFile::~TempFile() {
    remove();
}

std::optional<std::string> TempFile::read_all() const {
    std::string content;
    if (fd_ < 0 || lseek(fd_, 0, SEEK_SET) != 0 || !read_to_end(fd_, content)) return std::nullopt;
    return content;
}

void TempFile::close_descriptor() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void TempFile::remove() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
    fd_ = -1;
    path_.clear();
}

}  // namespace quorvel
