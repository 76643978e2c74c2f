// Whole-file reads in bounded steps: a file at the limit is read whole, one byte more and a
// device without end are refused without growing past the limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "stdlib/module.h"
#include "stdlib/spawn.h"

namespace quorvel {
namespace {

TEST(ReadWholeFile, BoundedByTheLimit) {
    std::optional<TempFile> file = TempFile::create("/tmp/qv_fs_read_test_");
    ASSERT_TRUE(file);
    const std::string text(200'000, 'q');
    ASSERT_EQ(write(file->fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(read_whole_file(file->path(), text.size()), text);
    EXPECT_FALSE(read_whole_file(file->path(), text.size() - 1));
    // A device tells no size: the read stops at the limit.
    EXPECT_FALSE(read_whole_file("/dev/zero", 1 << 20));
    EXPECT_EQ(read_whole_file("/dev/null", 10), std::string());
    EXPECT_FALSE(read_whole_file("/tmp", 10));
    EXPECT_FALSE(read_whole_file("/nonexistent/qv_file", 10));
}

}  // namespace
}  // namespace quorvel
