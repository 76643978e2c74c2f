// Starting a child: posix_spawnp with file actions for the redirections, or, for a child that
// must end with this process, fork with the same redirections, the child registered for a stop
// (platform/interrupt_cleanup.h) and the death signal set before the exec; then the input
// written and the capture pipe read together, and the wait.
// run_in_child over fork; TempFile over the platform's holder of temporaries.
#include "stdlib/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/interrupt_cleanup.h"

extern char** environ;

namespace quorvel {

namespace {

// Pipe reads and file reads move this many bytes at a time.
constexpr size_t kReadChunk = 64 * 1024;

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
    void duplicate(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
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

// Points the child's descriptor `target` where `r` says; in a forked child, before the exec.
void redirect_in_child(const Redirect& r, int target, int capture_fd) {
    int from = -1;
    switch (r.kind) {
        case Redirect::Kind::Inherit:
            return;
        case Redirect::Kind::Null:
            from = open("/dev/null", O_WRONLY);
            break;
        case Redirect::Kind::File:
            from = r.fd;
            break;
        case Redirect::Kind::Capture:
            from = capture_fd;
            break;
    }
    if (from == target) {
        fcntl(target, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
    } else if (from >= 0) {
        dup2(from, target);
    }
}

// Forks a child registered to be given this process's stopping signal and waited for (the
// registration in `slot`), and that receives SIGKILL should this thread's process die
// otherwise, then redirects and execs it. The stopping signals are held back from the fork
// until the registration, so none finds the child unregistered. An exec that fails sends its
// errno back through a close-on-exec pipe. Returns 0 or errno.
int start_ending_with_parent(const std::vector<char*>& args, const Redirect& out,
                             const Redirect& err, int capture_fd, int input_fd, pid_t& pid,
                             int& slot) {
    const std::string program = find_on_path(args[0]);
    if (program.empty()) return ENOENT;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t parent = getpid();
    {
        const StopSignalsHeld held;
        pid = fork();
        if (pid > 0) slot = register_child(pid);
    }
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (pid == 0) {
        // A parent that died before the signal was set would never send it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        if (input_fd >= 0) dup2(input_fd, STDIN_FILENO);
        redirect_in_child(out, STDOUT_FILENO, capture_fd);
        redirect_in_child(err, STDERR_FILENO, capture_fd);
        execv(program.c_str(), args.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n != static_cast<ssize_t>(sizeof error)) return 0;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    release_child(slot);
    slot = -1;
    return error;
}

// Writes `input` to `input_fd` while reading `capture_fd` to its end (either may be -1), so that
// a child that writes much before it has read all its input blocks neither side; closes both.
// SIGPIPE is held back meanwhile: a child that stops reading fails the write, and must not end
// this process.
void exchange(int input_fd, std::string_view input, int capture_fd, std::string& captured) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    if (input_fd >= 0) fcntl(input_fd, F_SETFL, fcntl(input_fd, F_GETFL) | O_NONBLOCK);
    auto close_input = [&] {
        close(input_fd);
        input_fd = -1;
    };
    if (input_fd >= 0 && input.empty()) close_input();
    char buffer[kReadChunk];
    while (input_fd >= 0 || capture_fd >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        if (input_fd >= 0) fds[count++] = {input_fd, POLLOUT, 0};
        if (capture_fd >= 0) fds[count++] = {capture_fd, POLLIN, 0};
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == input_fd) {
                const ssize_t n = write(input_fd, input.data(), std::min(input.size(), kReadChunk));
                if (n > 0) input.remove_prefix(static_cast<size_t>(n));
                if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) close_input();
            } else {
                const ssize_t n = read(capture_fd, buffer, sizeof buffer);
                if (n > 0) {
                    captured.append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    close(capture_fd);
                    capture_fd = -1;
                }
            }
        }
    }
    if (input_fd >= 0) close(input_fd);
    if (capture_fd >= 0) close(capture_fd);
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The child's wait status. A registered child is waited for without being reaped first and
// only then released, so a stop in between never signals a process id used again.
int wait_for(pid_t pid, int slot) {
    if (slot >= 0) {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        release_child(slot);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

std::string find_on_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/bin:/usr/bin";
    for (;;) {
        const size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return "";
        dirs.remove_prefix(colon + 1);
    }
}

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

SpawnResult spawn_and_wait(const std::vector<std::string>& argv, Redirect out, Redirect err,
                           const SpawnOptions& options) {
    SpawnResult result;
    if (argv.empty()) {
        result.error = "no program to start";
        return result;
    }
    bool capturing = out.kind == Redirect::Kind::Capture || err.kind == Redirect::Kind::Capture;
    int pipe_fds[2] = {-1, -1};
    int input_fds[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {pipe_fds[0], pipe_fds[1], input_fds[0], input_fds[1]})
            if (fd >= 0) close(fd);
    };
    if ((capturing && pipe2(pipe_fds, O_CLOEXEC) != 0) ||
        (options.input && pipe2(input_fds, O_CLOEXEC) != 0)) {
        result.error = std::strerror(errno);
        close_all();
        return result;
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::cout.flush();
    std::fflush(stdout);
    pid_t pid = 0;
    int rc = 0;
    int slot = -1;
    if (options.end_with_parent) {
        rc = start_ending_with_parent(args, out, err, pipe_fds[1], input_fds[0], pid, slot);
    } else {
        FileActions actions;
        if (options.input) actions.duplicate(input_fds[0], STDIN_FILENO);
        actions.redirect(out, STDOUT_FILENO, pipe_fds[1]);
        actions.redirect(err, STDERR_FILENO, pipe_fds[1]);
        rc = posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    }
    for (int* fd : {&pipe_fds[1], &input_fds[0]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (rc != 0) {
        close_all();
        result.error = std::strerror(rc);
        return result;
    }
    result.started = true;
    exchange(input_fds[1], options.input.value_or(std::string_view()), pipe_fds[0],
             result.captured);
    result.status = wait_for(pid, slot);
    if (options.end_with_parent) end_as_stopped_child(result.status);
    return result;
}

std::optional<TempFile> TempFile::create(const std::string& lead, const std::string& suffix) {
    std::optional<Temporary> file = Temporary::unique_file(lead, suffix);
    if (!file) return std::nullopt;
    return TempFile(std::move(*file));
}

std::optional<std::string> TempFile::read_all() const {
    std::string content;
    if (fd() < 0 || lseek(fd(), 0, SEEK_SET) != 0 || !read_to_end(fd(), content))
        return std::nullopt;
    return content;
}

void TempFile::close_descriptor() {
    file_.close_descriptor();
}

void TempFile::remove() {
    file_.remove();
    path_.clear();
}

}  // namespace quorvel
