// The holder of temporaries: a stop that lands on one thread while another makes a temporary
// waits for it and removes it, and nothing is made once the stop began; folders made for a
// temporary go when left empty; the sweep removes what dead runs left, and only that. Stops
// run in a child of their own, sent a real signal. Ordered: stops; folders; the sweeps.
#include "platform/temporary.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/file_replace.h"
#include "platform/interrupt_cleanup.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

void make(const fs::path& path, const std::string& text = "left") {
    std::ofstream(path) << text;
}

// A process id that no process can have: above the system's largest.
pid_t dead_pid() {
    long most = 4194304;  // the largest the kernel allows, when its setting cannot be read
    std::ifstream("/proc/sys/kernel/pid_max") >> most;
    return static_cast<pid_t>(most + 1);
}

// The thread that makes temporaries holds the stop signals while it does, so the stop lands on
// the other thread: it waits for the hold under way, removes the file that hold made, and the
// thread's next temporary is never made. The program is told of each step through a pipe.
TEST(Temporary, AStopOnAnotherThreadWaitsForTheHoldAndEndsTheMaking) {
    for (const int signal_number : {SIGINT, SIGTERM}) {
        ScratchDir dir;
        const fs::path first = dir.path() / "first.tmp1_1";
        const fs::path second = dir.path() / "second.tmp1_2";
        int in_hold[2];
        int go_on[2];
        ASSERT_EQ(::pipe(in_hold), 0);
        ASSERT_EQ(::pipe(go_on), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            release_removal(
                register_for_removal(dir.path() / "unused"));  // the handler is in place
            std::thread maker([&] {
                std::optional<Temporary> made;
                {
                    const StopSignalsHeld held;
                    (void)!::write(in_hold[1], "h", 1);
                    char mark = 0;
                    if (::read(go_on[0], &mark, 1) != 1) ::_exit(2);
                    made = Temporary::file_at(first, 0600);
                }
                for (;;) Temporary::file_at(second, 0600).reset();
            });
            maker.join();  // the stop ends the process before the maker ends
            ::_exit(1);
        }
        char mark = 0;
        ASSERT_EQ(::read(in_hold[0], &mark, 1), 1);
        ::kill(child, signal_number);
        (void)!::write(go_on[1], "g", 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (const int fd : {in_hold[0], in_hold[1], go_on[0], go_on[1]}) ::close(fd);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_FALSE(fs::exists(first)) << signal_number;
        EXPECT_FALSE(fs::exists(second)) << signal_number;
    }
}

// A folder made for a temporary goes when it is left empty, by the holder or by a stop; one
// that held something, or was there before, stays.
TEST(FoldersMade, MadeFoldersGoWhenLeftEmpty) {
    ScratchDir dir;
    { const FoldersMade made(dir.path() / "a" / "b" / "c"); }
    EXPECT_FALSE(fs::exists(dir.path() / "a"));
    {
        const FoldersMade made(dir.path() / "a" / "b");
        make(dir.path() / "a" / "kept");
    }
    EXPECT_TRUE(fs::exists(dir.path() / "a" / "kept"));
    EXPECT_FALSE(fs::exists(dir.path() / "a" / "b"));
    { const FoldersMade made(dir.path() / "a"); }
    EXPECT_TRUE(fs::exists(dir.path() / "a" / "kept"));
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const pid_t child = ::fork();
        if (child == 0) {
            const FoldersMade made(dir.path() / "dist" / "inner");
            const auto temp =
                Temporary::unique_file((dir.path() / "dist" / "inner" / "t").string());
            ::kill(::getpid(), signal_number);
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_FALSE(fs::exists(dir.path() / "dist")) << signal_number;
    }
}

// Beside a file that is replaced, the temporaries of dead runs go: its own name's (also cut,
// for a long name, and a C file's); those of live runs, of other files and names of any other
// form stay.
TEST(Temporary, ReplacingAFileRemovesWhatDeadRunsLeftBesideIt) {
    const std::string dead = std::to_string(dead_pid());
    const std::string long_name(250, 'n');
    const struct {
        std::string name;
        bool goes;
    } kCases[] = {
        {"target.txt.tmp" + dead + "_123456", true},
        {"target.txt.tmp" + dead + "_7.tmp.c", true},
        {long_name.substr(0, 255 - 4 - dead.size() - 2) + ".tmp" + dead + "_4", true},
        {"target.txt.tmp1_123456", false},                              // process 1 runs
        {"target.txt.tmp" + std::to_string(::getpid()) + "_5", false},  // this run's own
        {"other.txt.tmp" + dead + "_1", false},                         // beside another file
        {"target.txt.tmp" + dead + "_1234567", false},                  // not a number of the form
        {"target.txt.tmp0" + dead + "_1", false},
        {"target.txt.tmp" + dead + "_1.bak", false},
        {"target.txt.tmp" + dead + "x_1", false},
        {"target.txt" + dead + "_1", false},
        {"target.txt.new" + dead + "_1", false},  // kept by a failure, named to the user
    };
    ScratchDir dir;
    for (const auto& c : kCases) make(dir.path() / c.name);
    fs::create_directory(dir.path() / ("target.txt.tmp" + dead + "_9"));  // no file: stays
    ASSERT_TRUE(write_file_atomically(dir.path() / "target.txt", "new"));
    ASSERT_TRUE(write_file_atomically(dir.path() / long_name, "new"));
    for (const auto& c : kCases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.goes) << c.name;
    EXPECT_TRUE(fs::is_directory(dir.path() / ("target.txt.tmp" + dead + "_9")));
}

TEST(Temporary, AKeptTemporaryTakesANameOfItsOwnAsLong) {
    EXPECT_EQ(kept_name("dir/a.tmp.txt.tmp12_3.tmp.c"), fs::path("dir/a.tmp.txt.new12_3.tmp.c"));
    EXPECT_EQ(kept_name("dir/a.txt.tmp12_3"), fs::path("dir/a.txt.new12_3"));
    EXPECT_EQ(kept_name("dir/other"), fs::path("dir/other"));
}

// A unique file's form: the first of a form in a process removes those of dead runs.
TEST(Temporary, AUniqueFileRemovesThoseOfItsFormThatDeadRunsLeft) {
    const std::string dead = std::to_string(dead_pid());
    const struct {
        std::string name;
        bool goes;
    } kCases[] = {
        {"kind_" + dead + "_AbC123.tar.gz", true},   {"kind_1_AbC123.tar.gz", false},
        {"kind_" + dead + "_AbC12.tar.gz", false},   {"kind_" + dead + "_AbC123.tar", false},
        {"other_" + dead + "_AbC123.tar.gz", false},
    };
    ScratchDir dir;
    for (const auto& c : kCases) make(dir.path() / c.name);
    const auto temp = Temporary::unique_file((dir.path() / "kind_").string(), ".tar.gz");
    ASSERT_TRUE(temp);
    for (const auto& c : kCases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.goes) << c.name;
}

}  // namespace
}  // namespace quorvel
