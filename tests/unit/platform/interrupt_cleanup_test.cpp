// The removal of registered temporaries when a stopping signal ends the process: each case
// runs in a child of its own that registers files and is sent a real signal, so the handler
// that is installed, and the status the child ends with, are those a command would have.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/interrupt_cleanup.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Runs `body` in a child and gives its wait status.
int wait_status_of(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

void make(const fs::path& path) {
    std::ofstream(path) << "temporary";
}

TEST(InterruptCleanup, StoppingSignalRemovesRegisteredFilesAndEndsBySignal) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        ScratchDir dir;
        const fs::path held = dir.path() / "held.c";
        const fs::path released = dir.path() / "released";
        const fs::path unregistered = dir.path() / "output";
        const int status = wait_status_of([&] {
            make(held);
            make(released);
            make(unregistered);
            const RemovedIfInterrupted guard(held);
            { const RemovedIfInterrupted done(released); }
            ::kill(::getpid(), signal_number);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << signal_number;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_FALSE(fs::exists(held)) << signal_number;
        EXPECT_TRUE(fs::exists(released)) << signal_number;
        EXPECT_TRUE(fs::exists(unregistered)) << signal_number;
    }
}

// A signal the process was told to ignore stays ignored; a forked child that has not yet run
// another program, stopped by a signal, leaves its parent's files alone.
TEST(InterruptCleanup, IgnoredSignalsAndForkedChildrenLeaveTheFiles) {
    ScratchDir dir;
    const fs::path held = dir.path() / "held";
    make(held);
    const int ignored = wait_status_of([&] {
        ::signal(SIGTERM, SIG_IGN);
        const RemovedIfInterrupted guard(held);
        ::kill(::getpid(), SIGTERM);
    });
    EXPECT_TRUE(WIFEXITED(ignored) && WEXITSTATUS(ignored) == 0);
    EXPECT_TRUE(fs::exists(held));
    const int parent = wait_status_of([&] {
        const RemovedIfInterrupted guard(held);
        const int child = wait_status_of([] { ::kill(::getpid(), SIGINT); });
        ::_exit(WIFSIGNALED(child) && WTERMSIG(child) == SIGINT && fs::exists(held) ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(parent) && WEXITSTATUS(parent) == 0);
    EXPECT_TRUE(fs::exists(held));
}

}  // namespace
}  // namespace quorvel
