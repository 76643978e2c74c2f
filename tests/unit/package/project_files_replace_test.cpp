// The manifest and the lockfile are replaced as every user's file is: through a link the file it
// points to, on a file with a second name both names, and (as root, handing the file to
// another user first) with the earlier owner, group and mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "package/lockfile.h"
#include "package/manifest.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ScratchDir;

// The unprivileged user and group the earlier files are handed to.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct ProjectFile {
    const char* name;
    std::function<bool(const fs::path&, std::string&)> save;
    std::string text;
};

std::vector<ProjectFile> project_files() {
    ProjectManifest manifest;
    manifest.name = "demo";
    Lockfile lock;
    lock.packages["util"] = {"util", *SemVer::parse("1.2.0"), "path:../util", "", {}};
    return {
        {"quorvel.toml",
         [manifest](const fs::path& p, std::string& e) { return manifest.save_to_file(p, e); },
         manifest.to_toml_string()},
        {"quorvel.lock",
         [lock](const fs::path& p, std::string& e) { return lock.save_to_file(p, e); },
         lock.to_lock_string()},
    };
}

TEST(ProjectFilesReplace, KeepLinksAndOtherNames) {
    for (const ProjectFile& file : project_files()) {
        ScratchDir dir;
        dir.write(std::string("shared/") + file.name, "earlier\n");
        const fs::path shared = dir.path() / "shared" / file.name;
        fs::create_directory(dir.path() / "project");
        fs::create_symlink(shared, dir.path() / "project" / file.name);
        fs::create_hard_link(shared, dir.path() / "second_name");
        std::string error;
        ASSERT_TRUE(file.save(dir.path() / "project" / file.name, error)) << error;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "project" / file.name)));
        EXPECT_EQ(read_text(shared), file.text) << file.name;
        EXPECT_EQ(read_text(dir.path() / "second_name"), file.text) << file.name;
    }
}

TEST(ProjectFilesReplace, KeepOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    for (const ProjectFile& file : project_files()) {
        ScratchDir dir;
        dir.write(file.name, "earlier\n");
        const fs::path path = dir.path() / file.name;
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNogroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        std::string error;
        ASSERT_TRUE(file.save(path, error)) << error;
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, kNobody) << file.name;
        EXPECT_EQ(status.st_gid, kNogroup) << file.name;
        EXPECT_EQ(status.st_mode & 07777, 0600u) << file.name;
        EXPECT_EQ(read_text(path), file.text) << file.name;
    }
}

}  // namespace
}  // namespace quorvel
