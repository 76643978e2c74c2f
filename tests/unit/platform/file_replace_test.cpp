// The replace shared by every writer: what it writes, what it keeps of the earlier file (its
// links, names, mode, owner and group), what it refuses and leaves as it was, and the causes
// its failures name. Cases that need another user run in a child that gave root up; the full
// disk is a small file system mounted in a child's own mount namespace.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <signal.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/file_replace.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScratchDir;

// The unprivileged user and group the root-only cases hand files to and run as.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// The small disk's unit of room, and the text its files hold before a write.
constexpr size_t kPage = 4096;
constexpr const char* kEarlierText = "the earlier text";

size_t entries_in(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
    return n;
}

struct stat status_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

// The two ways a writer replaces a file: the text in one call, or a file it fills itself.
using Writer = std::function<bool(const fs::path&, const std::string&, std::string*)>;
const struct {
    const char* name;
    Writer write;
} kWriters[] = {
    {"write_file_atomically", [](const fs::path& p, const std::string& t,
                                 std::string* why) { return write_file_atomically(p, t, why); }},
    {"write_file_or_in_place", [](const fs::path& p, const std::string& t,
                                  std::string* why) { return write_file_or_in_place(p, t, why); }},
    {"reserve_file_beside + move_into_place",
     [](const fs::path& p, const std::string& t, std::string* why) {
         auto temp = reserve_file_beside(p, why);
         if (!temp) return false;
         // As a program filling it would, the writer gives up on a failed write; its holder
         // removes the temporary.
         const int fd = ::open(temp->path().c_str(), O_WRONLY | O_TRUNC);
         if (fd < 0 || !write_all(fd, t) || ::close(fd) != 0) {
             if (why) *why = std::strerror(errno);
             return false;
         }
         return move_into_place(*temp, p, why);
     }},
    {"copy_file_replacing",
     [](const fs::path& p, const std::string& t, std::string* why) {
         // The source lies outside the target's folder, which may be a small disk of its own.
         char source[] = "/tmp/quorvel_copy_source_XXXXXX";
         const int fd = ::mkstemp(source);
         if (fd < 0 || !write_all(fd, t) || ::close(fd) != 0) return false;
         const bool copied = copy_file_replacing(source, p, why);
         ::unlink(source);
         return copied;
     }},
};

// Runs `body` in a child process as an unprivileged user (nobody, where the test runs as root)
// and gives its exit status; 100 when the child could not give root up.
int as_unprivileged(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST(FileReplace, WritesNewAndOldFilesKeepingModeAndLinks) {
    ScratchDir dir;
    const fs::path fresh = dir.path() / "fresh.txt";
    ASSERT_TRUE(write_file_atomically(fresh, "one"));
    EXPECT_EQ(read_whole_file(fresh), "one");

    dir.write("kept.txt", "old");
    const fs::path kept = dir.path() / "kept.txt";
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(write_file_atomically(kept, "new"));
    EXPECT_EQ(read_whole_file(kept), "new");
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Through a link the target changes and the link stays a link.
    fs::create_symlink("kept.txt", dir.path() / "link.txt");
    ASSERT_TRUE(write_file_atomically(dir.path() / "link.txt", "via link"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "link.txt")));
    EXPECT_EQ(read_whole_file(kept), "via link");
    // No temporary is left beside them.
    EXPECT_EQ(entries_in(dir.path()), 3u);
}

// A chain of links, relative to each link's own folder, ends at the file that is written; a
// dangling link makes the file it names.
TEST(FileReplace, FollowsLinksToTheirTargetsFolder) {
    for (const auto& writer : kWriters) {
        ScratchDir dir;
        dir.write("runs/v1.txt", "old");
        fs::create_symlink("runs/v1.txt", dir.path() / "latest.txt");
        fs::create_directory(dir.path() / "elsewhere");
        fs::create_symlink("../latest.txt", dir.path() / "elsewhere" / "chained.txt");
        fs::create_symlink("runs/v2.txt", dir.path() / "dangling.txt");
        std::string why;
        ASSERT_TRUE(writer.write(dir.path() / "elsewhere" / "chained.txt", "new", &why))
            << writer.name << ": " << why;
        ASSERT_TRUE(writer.write(dir.path() / "dangling.txt", "made", &why))
            << writer.name << ": " << why;
        EXPECT_EQ(read_text(dir.path() / "runs" / "v1.txt"), "new") << writer.name;
        EXPECT_EQ(read_text(dir.path() / "runs" / "v2.txt"), "made") << writer.name;
        for (const char* link : {"latest.txt", "dangling.txt", "elsewhere/chained.txt"})
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / link))) << writer.name;
        EXPECT_EQ(entries_in(dir.path() / "runs"), 2u) << writer.name;
        EXPECT_EQ(entries_in(dir.path() / "elsewhere"), 1u) << writer.name;
    }
}

TEST(FileReplace, HardLinkedFileKeepsEveryName) {
    for (const auto& writer : kWriters) {
        ScratchDir dir;
        dir.write("a.txt", "an earlier and longer text");
        fs::create_hard_link(dir.path() / "a.txt", dir.path() / "b.txt");
        const ino_t inode = status_of(dir.path() / "a.txt").st_ino;
        for (const std::string text : {"short", "a text longer than the earlier one was", ""}) {
            std::string why;
            ASSERT_TRUE(writer.write(dir.path() / "a.txt", text, &why)) << writer.name << why;
            EXPECT_EQ(read_text(dir.path() / "b.txt"), text) << writer.name;
            EXPECT_EQ(status_of(dir.path() / "a.txt").st_ino, inode) << writer.name;
        }
        EXPECT_EQ(entries_in(dir.path()), 2u) << writer.name;
    }
}

TEST(FileReplace, KeepsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    for (const auto& writer : kWriters) {
        ScratchDir dir;
        dir.write("model.txt", "old");
        const fs::path file = dir.path() / "model.txt";
        ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        std::string why;
        ASSERT_TRUE(writer.write(file, "new", &why)) << writer.name << ": " << why;
        const struct stat after = status_of(file);
        EXPECT_EQ(after.st_uid, kNobody) << writer.name;
        EXPECT_EQ(after.st_gid, kNogroup) << writer.name;
        EXPECT_EQ(after.st_mode & 07777, 0640u) << writer.name;
        EXPECT_EQ(read_text(file), "new") << writer.name;
    }
}

// What an unprivileged writer may not do: a file it may not write is refused and stays, even
// in a folder it may write; a file it may write but does not own keeps its owner; a writable
// file in a folder it may not write is replaced in place only where the caller allows it.
TEST(FileReplace, UnprivilegedWriterKeepsWhatItMayNotChange) {
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    dir.write("open/read_only.txt", "kept");
    dir.write("open/shared.txt", "old");
    dir.write("closed/writable.txt", "old");
    const fs::path read_only = dir.path() / "open" / "read_only.txt";
    const fs::path shared = dir.path() / "open" / "shared.txt";
    const fs::path writable = dir.path() / "closed" / "writable.txt";
    fs::permissions(dir.path() / "open", fs::perms::all);
    fs::permissions(dir.path() / "closed", fs::perms(0555));
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
    // Its own owner may not write it either.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(read_only.c_str(), kNobody, kNogroup), 0);
    }
    const struct stat shared_before = status_of(shared);

    for (const auto& writer : kWriters) {
        const int refused = as_unprivileged([&] {
            std::string why;
            return !writer.write(read_only, "new", &why) && why == "Permission denied" ? 0 : 1;
        });
        ASSERT_NE(refused, 100) << "cannot give root up";
        EXPECT_EQ(refused, 0) << writer.name;
        EXPECT_EQ(read_text(read_only), "kept") << writer.name;
        EXPECT_EQ(
            as_unprivileged([&] { return writer.write(shared, writer.name, nullptr) ? 0 : 1; }), 0)
            << writer.name;
        EXPECT_EQ(read_text(shared), writer.name) << writer.name;
        EXPECT_EQ(status_of(shared).st_uid, shared_before.st_uid) << writer.name;
        EXPECT_EQ(status_of(shared).st_ino, shared_before.st_ino) << writer.name;
    }
    EXPECT_EQ(entries_in(dir.path() / "open"), 2u);

    const int atomic = as_unprivileged([&] {
        std::string why;
        return !write_file_atomically(writable, "new", &why) && why == "Permission denied" ? 0 : 1;
    });
    EXPECT_EQ(atomic, 0);
    EXPECT_EQ(read_text(writable), "old");
    EXPECT_EQ(as_unprivileged([&] { return write_file_or_in_place(writable, "new") ? 0 : 1; }), 0);
    EXPECT_EQ(read_text(writable), "new");
}

// An extended attribute of the user's, and the ACL, stay with the replaced file for every
// writer, by a rename where the fresh file may take them.
TEST(FileReplace, KeepsExtendedAttributesAndTheAcl) {
    // An ACL entry giving the user nobody read and write, in the form the system stores it.
    const unsigned char acl[] = {2,    0, 0, 0,                           // version
                                 1,    0, 6, 0, 0xff, 0xff, 0xff, 0xff,   // user::rw
                                 2,    0, 6, 0, 0xfe, 0xff, 0,    0,      // nobody rw
                                 4,    0, 4, 0, 0xff, 0xff, 0xff, 0xff,   // group::r
                                 0x10, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,   // mask rw
                                 0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};  // other
    for (const auto& writer : kWriters) {
        ScratchDir dir;
        dir.write("kept.txt", kEarlierText);
        const fs::path kept = dir.path() / "kept.txt";
        if (::setxattr(kept.c_str(), "user.origin", "kept", 4, 0) != 0)
            GTEST_SKIP() << "this file system refuses extended attributes: "
                         << std::strerror(errno);
        const bool with_acl =
            ::setxattr(kept.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
        std::string why;
        ASSERT_TRUE(writer.write(kept, "new", &why)) << writer.name << ": " << why;
        EXPECT_EQ(read_whole_file(kept), "new") << writer.name;
        char value[16] = {};
        EXPECT_EQ(::getxattr(kept.c_str(), "user.origin", value, sizeof value), 4) << writer.name;
        EXPECT_STREQ(value, "kept") << writer.name;
        if (with_acl) {
            unsigned char back[sizeof acl] = {};
            EXPECT_EQ(::getxattr(kept.c_str(), "system.posix_acl_access", back, sizeof back),
                      static_cast<ssize_t>(sizeof acl))
                << writer.name;
            EXPECT_EQ(std::memcmp(back, acl, sizeof acl), 0) << writer.name;
        }
        EXPECT_EQ(entries_in(dir.path()), 1u) << writer.name;
    }
}

// A writer stopped by a signal while its fresh file exists leaves nothing beside the target,
// whose earlier text stays whole, and ends by the signal. The stop comes mid-write: the file
// size limit, met by the write, raises it.
int stop_signal_for_limit = 0;
extern "C" void stop_at_limit(int) {
    ::raise(stop_signal_for_limit);
}

TEST(FileReplace, StoppedWriterLeavesNothingBeside) {
    constexpr rlim_t kLimit = 4 * kPage;
    const std::string text(16 * kPage, 'n');
    for (const auto& writer : kWriters) {
        for (const int signal_number : {SIGINT, SIGTERM}) {
            ScratchDir dir;
            dir.write("kept.txt", kEarlierText);
            const fs::path kept = dir.path() / "kept.txt";
            // Made before the limit is set, for the copy.
            char source[] = "/tmp/quorvel_stop_source_XXXXXX";
            const int source_fd = ::mkstemp(source);
            ASSERT_TRUE(source_fd >= 0 && write_all(source_fd, text) && ::close(source_fd) == 0);
            const pid_t child = ::fork();
            if (child == 0) {
                stop_signal_for_limit = signal_number;
                ::signal(SIGXFSZ, stop_at_limit);
                const rlimit limit{kLimit, kLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                if (std::string(writer.name) == "copy_file_replacing")
                    copy_file_replacing(source, kept);
                else
                    writer.write(kept, text, nullptr);
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ::unlink(source);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
                << writer.name << " " << signal_number << ": status " << status;
            EXPECT_EQ(entries_in(dir.path()), 1u) << writer.name << " " << signal_number;
            EXPECT_EQ(read_whole_file(kept), kEarlierText) << writer.name;
        }
    }
}

TEST(FileReplace, RefusesWhatIsNotARegularFile) {
    ScratchDir dir;
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink("pipe", dir.path() / "to_pipe");
    const fs::path cases[] = {fifo, dir.path() / "folder", dir.path() / "to_pipe"};
    for (const fs::path& target : cases) {
        std::string why;
        EXPECT_FALSE(write_file_atomically(target, "text", &why)) << target;
        EXPECT_EQ(why, "not a regular file") << target;
        auto temp = reserve_file_beside(target, &why);
        ASSERT_TRUE(temp) << target << ": " << why;
        EXPECT_FALSE(move_into_place(*temp, target, &why)) << target;
        EXPECT_EQ(why, "not a regular file") << target;
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
    EXPECT_EQ(entries_in(dir.path()), 3u);
}

// Where there is no regular file to replace, write_file_or_in_place writes what is there as it
// is, and says the system's cause when that fails.
TEST(FileReplace, InPlaceWhereNoFileIsReplaced) {
    ScratchDir dir;
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(write_file_or_in_place(fifo, "through the pipe"));
    char got[64] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 16);
    EXPECT_STREQ(got, "through the pipe");
    ::close(reader);
    const struct {
        fs::path path;
        const char* why;
    } failures[] = {
        {"/dev/full", "No space left on device"},
        {dir.path() / "no" / "such" / "x.txt", "No such file or directory"},
        {dir.path(), "Is a directory"},
    };
    for (const auto& failure : failures) {
        std::string why;
        EXPECT_FALSE(write_file_or_in_place(failure.path, "x", &why)) << failure.path;
        EXPECT_EQ(why, failure.why) << failure.path;
    }
    std::string why;
    EXPECT_FALSE(write_file_atomically(dir.path() / "no" / "x.txt", "x", &why));
    EXPECT_EQ(why, "No such file or directory");
}

// A copy onto a pipe or a device writes it as write_file_or_in_place does, through the name
// as the system resolves it (/dev/stdout's link into /proc names no file of a folder); a
// folder is refused.
TEST(FileReplace, CopyOntoWhatIsNotARegularFileWritesInPlace) {
    ScratchDir dir;
    dir.write("src.txt", "through the pipe");
    const fs::path source = dir.path() / "src.txt";
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int saved_stdout = ::dup(STDOUT_FILENO);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ::dup2(writer, STDOUT_FILENO);
    std::string why;
    const bool copied = copy_file_replacing(source, "/dev/stdout", &why);
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    ::close(writer);
    EXPECT_TRUE(copied) << why;
    EXPECT_TRUE(copy_file_replacing(source, fifo, &why)) << why;
    char got[64] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 32);
    EXPECT_STREQ(got, "through the pipethrough the pipe");
    ::close(reader);
    const struct {
        fs::path path;
        const char* why;
    } failures[] = {
        {"/dev/full", "No space left on device"},
        {dir.path(), "not a regular file"},
    };
    for (const auto& failure : failures) {
        EXPECT_FALSE(copy_file_replacing(source, failure.path, &why)) << failure.path;
        EXPECT_EQ(why, failure.why) << failure.path;
    }
}

// A name as long as a folder entry may be (255 bytes), in ASCII and in characters of three
// bytes, is written by every writer; no temporary is left, nor one of a longer name made.
TEST(FileReplace, WritesNamesOfTheLongestLength) {
    std::string japanese;
    for (int i = 0; i < 85; ++i) japanese += "\u65e5";
    const std::string names[] = {std::string(255, 'a'), std::string(241, 'b'), japanese,
                                 japanese.substr(0, 249), japanese.substr(0, 249) + "z.tx"};
    for (const auto& writer : kWriters) {
        for (const std::string& name : names) {
            ScratchDir dir;
            const fs::path file = dir.path() / name;
            std::string why;
            ASSERT_TRUE(writer.write(file, "first", &why))
                << writer.name << " " << name.size() << ": " << why;
            ASSERT_TRUE(writer.write(file, "second", &why)) << writer.name << ": " << why;
            EXPECT_EQ(read_text(file), "second") << writer.name;
            EXPECT_EQ(entries_in(dir.path()), 1u) << writer.name << " " << name.size();
        }
    }
    // The temporary of a long name is cut between characters, never inside one.
    ScratchDir dir;
    const auto temp = reserve_file_beside(dir.path() / japanese, nullptr, ".c");
    ASSERT_TRUE(temp);
    const std::string temp_name = temp->path().filename().string();
    EXPECT_LE(temp_name.size(), 255u);
    EXPECT_TRUE(temp_name.ends_with(".c"));
    EXPECT_EQ(temp_name.find(".tmp") % 3, 0u) << temp_name;
    EXPECT_EQ(temp_name.compare(0, temp_name.find(".tmp"), japanese, 0, temp_name.find(".tmp")), 0);
}

// In a child with its own mount namespace, a tmpfs of a few pages on `mount_point` holding
// plain.txt, and linked.txt also named other_name.txt, filled up to `free_pages` free pages;
// runs `body` there and gives its exit status, or -1 when no such mount is allowed here.
int on_small_disk(const fs::path& mount_point, size_t free_pages,
                  const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(102);
        std::ofstream(mount_point / "plain.txt") << kEarlierText;
        std::ofstream(mount_point / "linked.txt") << kEarlierText;
        fs::create_hard_link(mount_point / "linked.txt", mount_point / "other_name.txt");
        struct statvfs disk {};
        if (::statvfs(mount_point.c_str(), &disk) != 0) ::_exit(103);
        const size_t free_bytes = disk.f_bavail * disk.f_frsize;
        const size_t keep = free_pages * kPage;
        if (free_bytes < keep) ::_exit(104);
        std::ofstream(mount_point / "fill", std::ios::binary)
            << std::string(free_bytes - keep, 'x');
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 102) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// 0 when writing `text` over `name` fails for want of room and leaves the earlier text whole
// under every name, with no temporary beside it; else which of these did not hold.
int refused_for_room(const Writer& write, const fs::path& disk, const char* name,
                     const std::string& text) {
    std::string why;
    if (write(disk / name, text, &why)) return 1;
    if (why != "No space left on device") return 2;
    for (const char* each : {"plain.txt", "linked.txt", "other_name.txt"})
        if (read_text(disk / each) != kEarlierText) return 3;
    return entries_in(disk) == 4 ? 0 : 4;
}

// On a full disk every way of writing fails with the system's cause and leaves the earlier
// text whole under all its names.
TEST(FileReplace, FullDiskLeavesEarlierTextWhole) {
    for (const auto& writer : kWriters) {
        ScratchDir dir;
        const int status = on_small_disk(dir.path(), 0, [&] {
            const std::string text(kPage, 'n');
            const int plain = refused_for_room(writer.write, dir.path(), "plain.txt", text);
            return plain != 0 ? plain
                              : refused_for_room(writer.write, dir.path(), "linked.txt", text);
        });
        if (status == -1) GTEST_SKIP() << "mounting a file system is not allowed here";
        EXPECT_EQ(status, 0) << writer.name;
    }
}

// A file the writer may write in a folder it may not (so written in place) keeps its earlier
// text on a full disk: the room is asked for before any byte of the file changes.
TEST(FileReplace, InPlaceWriteOnFullDiskKeepsTheEarlierText) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder closed to a writer who may write its file needs root";
    const std::string earlier(2704, 'e');
    ScratchDir dir;
    const int status = on_small_disk(dir.path(), 0, [&] {
        const fs::path file = dir.path() / "plain.txt";
        std::ofstream(file, std::ios::binary) << earlier;
        if (::chown(file.c_str(), kNobody, kNogroup) != 0 || ::chmod(dir.path().c_str(), 0755) != 0)
            return 10;
        const int refused = as_unprivileged([&] {
            std::string why;
            if (write_file_or_in_place(file, std::string(2 * kPage, 'n'), &why)) return 1;
            return why == "No space left on device" ? 0 : 2;
        });
        if (refused != 0) return refused;
        return read_text(file) == earlier && entries_in(dir.path()) == 4 ? 0 : 3;
    });
    if (status == -1) GTEST_SKIP() << "mounting a file system is not allowed here";
    EXPECT_EQ(status, 0);
}

// A file with two names is written in place only once room for the whole text is set aside:
// where the text fits once beside it but not twice, the plain file is replaced and the linked
// one refused, whole.
TEST(FileReplace, LinkedFileOnTightDiskIsRefusedWhole) {
    for (const auto& writer : kWriters) {
        ScratchDir dir;
        const int status = on_small_disk(dir.path(), 2, [&] {
            const std::string text(2 * kPage, 'n');
            if (const int linked = refused_for_room(writer.write, dir.path(), "linked.txt", text))
                return linked;
            if (!writer.write(dir.path() / "plain.txt", text, nullptr)) return 5;
            return read_text(dir.path() / "plain.txt") == text ? 0 : 6;
        });
        if (status == -1) GTEST_SKIP() << "mounting a file system is not allowed here";
        EXPECT_EQ(status, 0) << writer.name;
    }
}

}  // namespace
}  // namespace quorvel
