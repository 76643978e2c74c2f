// The atomic replace shared by every writer: what it writes, what it keeps of the old file,
// and the targets it refuses and leaves as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "package/file_io.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

size_t entries_in(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicReplace, WritesNewAndOldFilesKeepingModeAndLinks) {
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

TEST(AtomicReplace, RefusesWhatIsNotARegularFile) {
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
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
    EXPECT_EQ(entries_in(dir.path()), 3u);
}

}  // namespace
}  // namespace quorvel
