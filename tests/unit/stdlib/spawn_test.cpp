// The spawn helper: redirections, capture order, exit statuses, programs that
// cannot start; temporary files: exclusive, unique, removed on every path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "stdlib/spawn.h"

namespace quorvel {
namespace {

// Runs short shell commands and small programs through spawn_and_wait, then compares the captured
// bytes, the started flag and the wait status with what each command must produce. A status is
// decoded only after the test has seen that the program started. The temporary file tests check
// the disk itself: a path is copied out while its owner lives and looked up after the owner is
// gone. That lookup uses lstat, so a link whose target is missing still counts as present. The
// child-process tests judge by the returned number and by a local variable that the child changes.
bool path_exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The expected text is a std::string with its own length, so it can hold a NUL byte. exit_code is
// the decoded code, not the raw wait status.
struct CaptureCase {
    const char* script;
    Redirect out;
    Redirect err;
    std::string captured;
    int exit_code;
};

TEST(Spawn, RedirectionsAndStatus) {
    // The first two rows swap the order of the writes, so output grouped by stream would fail one
    // of them. In the last row printf emits a real NUL byte, and the explicit length 3 keeps the
    // expected text from ending after "a".
    const CaptureCase cases[] = {
        {"echo out; echo err >&2", Redirect::capture(), Redirect::capture(), "out\nerr\n", 0},
        {"echo err >&2; echo out", Redirect::capture(), Redirect::capture(), "err\nout\n", 0},
        {"echo out; echo err >&2", Redirect::capture(), Redirect::null(), "out\n", 0},
        {"echo out; echo err >&2", Redirect::null(), Redirect::capture(), "err\n", 0},
        {"echo out; exit 3", Redirect::null(), Redirect::null(), "", 3},
        {"printf 'a\\0b'", Redirect::capture(), Redirect::inherit(), std::string("a\0b", 3), 0},
    };
    for (const CaptureCase& c : cases) {
        SpawnResult r = spawn_and_wait({"sh", "-c", c.script}, c.out, c.err);
        ASSERT_TRUE(r.started) << c.script;
        EXPECT_EQ(r.captured, c.captured) << c.script;
        // WEXITSTATUS means something only for a normal exit, so this has to hold before the next
        // line reads the code.
        ASSERT_TRUE(WIFEXITED(r.status)) << c.script;
        EXPECT_EQ(WEXITSTATUS(r.status), c.exit_code) << c.script;
        EXPECT_EQ(r.succeeded(), c.exit_code == 0) << c.script;
    }
}

// printf reuses its format for each further argument, so the bar after each one shows where it
// ended: "a b" has to arrive as one argument, not two.
TEST(Spawn, ArgumentsReachTheProgramUnchanged) {
    // No shell in between: quotes, dollars and semicolons are plain bytes.
    SpawnResult r =
        spawn_and_wait({"printf", "%s|", "a b", "$HOME;`x`", "'\""}, Redirect::capture());
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(r.captured, "a b|$HOME;`x`|'\"|");
}

// The shell replaces $$ with its own process id and so kills itself. The status then carries a
// signal and no exit code.
TEST(Spawn, SignalEndsAreNotSuccess) {
    SpawnResult r = spawn_and_wait({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(WIFSIGNALED(r.status));
    EXPECT_FALSE(r.succeeded());
}

TEST(Spawn, MissingProgramDoesNotStart) {
    for (const bool bound : {false, true}) {
        SpawnOptions options;
        options.end_with_parent = bound;
        // The bare name is searched for along PATH, while the name with slashes is used as it
        // stands. Both have to end in the same error text.
        for (const char* name : {"quorvel-no-such-program-xyz", "/nonexistent/dir/prog"}) {
            SpawnResult r =
                spawn_and_wait({name}, Redirect::capture(), Redirect::capture(), options);
            EXPECT_FALSE(r.started) << name << " bound " << bound;
            EXPECT_FALSE(r.succeeded()) << name << " bound " << bound;
            EXPECT_EQ(r.error, "No such file or directory") << name << " bound " << bound;
        }
    }
    // An empty argument list names no program, and has to come back as not started.
    EXPECT_FALSE(spawn_and_wait({}).started);
}

// Far more than a pipe holds, so the input is written while the output is read.
TEST(Spawn, InputIsWrittenWhileOutputIsRead) {
    std::string input(3 << 20, 'x');
    // Stamps a changing byte every 4099 positions, for example 4099 % 251 = 83 at the second
    // stamp, so a lost, repeated or shifted block shows up in the comparison.
    for (size_t i = 0; i < input.size(); i += 4099) input[i] = static_cast<char>(i % 251);
    for (const bool bound : {false, true}) {
        SpawnOptions options;
        options.end_with_parent = bound;
        options.input = input;
        SpawnResult echoed =
            spawn_and_wait({"cat"}, Redirect::capture(), Redirect::inherit(), options);
        ASSERT_TRUE(echoed.succeeded()) << "bound " << bound;
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 3 MiB each.
        EXPECT_TRUE(echoed.captured == input) << "bound " << bound;
        // A child that never reads its input ends the write, not this process.
        SpawnResult deaf = spawn_and_wait({"sh", "-c", "echo done; exit 4"}, Redirect::capture(),
                                          Redirect::inherit(), options);
        ASSERT_TRUE(deaf.started) << "bound " << bound;
        EXPECT_EQ(deaf.captured, "done\n");
        EXPECT_EQ(shell_status(deaf.status), 4);
        // wc prints its count only at the end of its input, so an empty input still has to reach
        // the child as an immediate end of file.
        options.input = std::string_view();
        SpawnResult empty =
            spawn_and_wait({"wc", "-c"}, Redirect::capture(), Redirect::inherit(), options);
        EXPECT_EQ(empty.captured, "0\n") << "bound " << bound;
    }
}

TEST(TempFile, ExclusiveUniqueAndRemoved) {
    std::string first_path;
    {
        std::optional<TempFile> a = TempFile::create("/tmp/qv_spawn_test_", ".txt");
        std::optional<TempFile> b = TempFile::create("/tmp/qv_spawn_test_", ".txt");
        ASSERT_TRUE(a && b);
        first_path = a->path();
        EXPECT_NE(a->path(), b->path());
        EXPECT_EQ(a->path().rfind("/tmp/qv_spawn_test_", 0), 0u);
        EXPECT_EQ(a->path().substr(a->path().size() - 4), ".txt");
        struct stat st;
        ASSERT_EQ(stat(a->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // A fresh file reads as an empty text, which differs from the missing value that read_all
        // gives once the file is removed.
        EXPECT_EQ(a->read_all(), std::string());
    }
    EXPECT_FALSE(path_exists(first_path));
}

TEST(TempFile, ChildOutputReadBackAndMovedOwnership) {
    std::optional<TempFile> file = TempFile::create("/tmp/qv_spawn_test_");
    ASSERT_TRUE(file);
    // Both streams share one descriptor and therefore one file offset, so the second echo lands
    // after the first instead of over it.
    SpawnResult r = spawn_and_wait({"sh", "-c", "echo one; echo two >&2"},
                                   Redirect::file(file->fd()), Redirect::file(file->fd()));
    ASSERT_TRUE(r.succeeded());
    EXPECT_EQ(file->read_all(), "one\ntwo\n");

    std::string path = file->path();
    TempFile moved = std::move(*file);
    // Destroys the moved-from object. The file has to survive this, because ownership now lies
    // with the new one.
    file.reset();
    EXPECT_TRUE(path_exists(path));
    moved.remove();
    EXPECT_FALSE(path_exists(path));
    EXPECT_FALSE(moved.read_all());
}

// Whatever the body does to its process ends only the child.
TEST(RunInChild, StatusOfResultExitThrowAndSignal) {
    int touched = 0;
    EXPECT_EQ(run_in_child([&] {
                  touched = 1;
                  return 7;
              }),
              7);
    // The child wrote to its own copy of the memory, so the 1 it stored never shows here.
    EXPECT_EQ(touched, 0);
    EXPECT_EQ(run_in_child([] {
                  std::exit(5);
                  return 0;
              }),
              5);
    // The return type is spelled out because a body that only throws would be deduced as void. The
    // exception has to turn into status 1.
    EXPECT_EQ(run_in_child([]() -> int { throw std::runtime_error("x"); }), 1);
    // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(run_in_child([] {
                  raise(SIGKILL);
                  return 0;
              }),
              128 + SIGKILL);
}

// Failure is told by an empty optional; an exception would fail this test.
TEST(TempFile, MissingDirectoryGivesNothing) {
    EXPECT_FALSE(TempFile::create("/nonexistent/dir/qv_"));
}

}  // namespace
}  // namespace quorvel
