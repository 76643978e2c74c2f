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
            register_for_removal(held);
            release_removal(register_for_removal(released));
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
        register_for_removal(held);
        ::kill(::getpid(), SIGTERM);
    });
    EXPECT_TRUE(WIFEXITED(ignored) && WEXITSTATUS(ignored) == 0);
    EXPECT_TRUE(fs::exists(held));
    const int parent = wait_status_of([&] {
        register_for_removal(held);
        const int child = wait_status_of([] { ::kill(::getpid(), SIGINT); });
        ::_exit(WIFSIGNALED(child) && WTERMSIG(child) == SIGINT && fs::exists(held) ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(parent) && WEXITSTATUS(parent) == 0);
    EXPECT_TRUE(fs::exists(held));
}

// A registered folder goes with everything below it, a link in it removed as a link: what it
// leads to, outside, stays; a released folder stays.
TEST(InterruptCleanup, StoppingSignalRemovesRegisteredFolderTrees) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        ScratchDir dir;
        const fs::path tree = dir.path() / ".pkg.partial-1";
        const fs::path kept = dir.path() / "kept";
        const fs::path outside = dir.path() / "outside";
        fs::create_directories(outside / "inner");
        make(outside / "inner" / "file");
        const int status = wait_status_of([&] {
            fs::path deep = tree;
            for (int level = 0; level < 12; ++level) {
                deep /= "level" + std::to_string(level);
                fs::create_directories(deep);
                for (int n = 0; n < 40; ++n) make(deep / ("file" + std::to_string(n)));
            }
            fs::create_directory_symlink(outside, tree / "out");
            fs::create_directories(kept / "sub");
            make(kept / "sub" / "file");
            register_for_removal(tree, Removal::kTree);
            release_removal(register_for_removal(kept, Removal::kTree));
            ::kill(::getpid(), signal_number);
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree))) << signal_number;
        EXPECT_TRUE(fs::exists(outside / "inner" / "file")) << signal_number;
        EXPECT_TRUE(fs::exists(kept / "sub" / "file")) << signal_number;
    }
}

// A program left by a broken run ends after this long.
constexpr unsigned kProgramDeadlineSeconds = 120;

// A registered program is given the signal that stops the command, and the command ends only
// once it has ended (here: written what it got); a program that ignores it is killed when the
// brief wait is over.
TEST(InterruptCleanup, RegisteredProgramsGetTheSignalBeforeTheCommandEnds) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        for (const bool ignores : {false, true}) {
            ScratchDir dir;
            const fs::path got = dir.path() / "got";
            // The program tells the command it is ready, and the command, once it registered
            // the program, tells the test.
            int ready[2];
            int program_ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            ASSERT_EQ(::pipe(program_ready), 0);
            const pid_t command = ::fork();
            if (command == 0) {
                const pid_t program = ::fork();
                if (program == 0) {
                    // Only so that a broken run does not leave it waiting for ever.
                    ::alarm(kProgramDeadlineSeconds);
                    ::signal(signal_number, ignores ? SIG_IGN : SIG_DFL);
                    sigset_t only;
                    ::sigemptyset(&only);
                    ::sigaddset(&only, signal_number);
                    ::sigprocmask(SIG_BLOCK, &only, nullptr);
                    (void)!::write(program_ready[1], "r", 1);
                    int taken = 0;
                    if (!ignores)
                        ::sigwait(&only, &taken);
                    else
                        ::pause();
                    std::ofstream(got) << taken;
                    ::_exit(0);
                }
                char mark = 0;
                if (::read(program_ready[0], &mark, 1) != 1) ::_exit(1);
                register_child(program);
                (void)!::write(ready[1], "r", 1);
                for (;;) ::pause();  // until the test's signal
            }
            char mark = 0;
            ASSERT_EQ(::read(ready[0], &mark, 1), 1);
            for (const int fd : {ready[0], ready[1], program_ready[0], program_ready[1]})
                ::close(fd);
            ::kill(command, signal_number);
            int status = 0;
            ::waitpid(command, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
            if (ignores) {
                EXPECT_FALSE(fs::exists(got));
            } else {
                ASSERT_TRUE(fs::exists(got)) << signal_number;
                std::ifstream in(got);
                int taken = 0;
                in >> taken;
                EXPECT_EQ(taken, signal_number);
            }
        }
    }
}

}  // namespace
}  // namespace quorvel
