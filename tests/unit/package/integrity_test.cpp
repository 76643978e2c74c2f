// Digests and the tree hash: the standard vectors, the component-wise order,
// the left-out names, what does and does not change a tree's hash, the two
// forms of the hash, and the entries an archive of a tree packs.
#include <gtest/gtest.h>

#include "package/integrity.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

constexpr const char* kEmptyDigest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(PackageIntegrity, StandardVectors) {
    EXPECT_EQ(PackageIntegrity::sha256_hex(""), kEmptyDigest);
    EXPECT_EQ(PackageIntegrity::sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A message that needs the extra padding block.
    EXPECT_EQ(PackageIntegrity::sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(PackageIntegrity, MissingRootsAndEmptyTrees) {
    ScratchDir dir;
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(dir.path() / "absent"), "");
    dir.write("file", "x");
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(dir.path() / "file"), "");
    fs::create_directories(dir.path() / "empty" / ".git");
    dir.write("empty/.git/config", "x");
    dir.write("empty/build/out.bin", "x");
    dir.write("empty/.DS_Store", "x");
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(dir.path() / "empty"), kEmptyDigest);
    ScratchDir one;
    one.write("a.txt", "abc");
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(one.path(), TreeHashForm::Unframed),
              PackageIntegrity::sha256_hex("a.txt\nabc"));
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(one.path()),
              PackageIntegrity::sha256_hex("5:a.txt3:abc"));
}

TEST(PackageIntegrity, ComponentOrder) {
    ScratchDir dir;
    dir.write("a.txt", "3");
    dir.write("a-b.txt", "2");
    dir.write("a/b.txt", "1");
    // a/b.txt, a-b.txt, a.txt, although "/" sorts after "-" and "." as text.
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(dir.path(), TreeHashForm::Unframed),
              "159414ad6906e6387529fba5f4b9a89ca5de83d1c0f4a440e7080cd933a756d5");
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(dir.path()),
              PackageIntegrity::sha256_hex("7:a/b.txt1:17:a-b.txt1:25:a.txt1:3"));
}

TEST(PackageIntegrity, Exclusions) {
    ScratchDir dir;
    for (const char* left_out : {"build/out.bin", ".git/config", ".quorvel/packages/x/a",
                                 "dist/p.qvpkg", "target/t", "quorvel_modules/m/a", ".DS_Store"})
        dir.write(left_out, "x");
    dir.write("src/build/util.qv", "u");
    dir.write("sub/.DS_Store", "d");
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(dir.path(), TreeHashForm::Unframed),
              "7996d46a5c92ef59b131b9baec63eb1127cba9e43afccfdea8dc60d04e9f2f69");
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(dir.path()),
              PackageIntegrity::sha256_hex("17:src/build/util.qv1:u13:sub/.DS_Store1:d"));
}

TEST(PackageIntegrity, WhatChangesTheHash) {
    ScratchDir dir;
    dir.write("src/main.qv", "print(1)\n");
    dir.write("README", "r");
    const auto hash = [&] { return PackageIntegrity::compute_tree_hash(dir.path()); };
    const std::string base = hash();

    fs::permissions(dir.path() / "README", fs::perms(0600));
    fs::last_write_time(dir.path() / "README", fs::file_time_type::clock::now());
    fs::create_directories(dir.path() / "empty_dir");
    EXPECT_EQ(hash(), base);

    dir.write("README", "R");
    EXPECT_NE(hash(), base);
    dir.write("README", "r");
    EXPECT_EQ(hash(), base);
    dir.write("new_empty", "");
    EXPECT_NE(hash(), base);
    fs::remove(dir.path() / "new_empty");
    fs::rename(dir.path() / "README", dir.path() / "README.md");
    EXPECT_NE(hash(), base);
    fs::rename(dir.path() / "README.md", dir.path() / "README");

    // Two links to one file add it twice under the target's path.
    ScratchDir links;
    links.write("f", "x");
    fs::create_symlink("f", links.path() / "l1");
    fs::create_symlink("f", links.path() / "l2");
    fs::create_directory_symlink(dir.path(), links.path() / "dirlink");  // not descended
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(links.path(), TreeHashForm::Unframed),
              PackageIntegrity::sha256_hex("f\nxf\nxf\nx"));
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(links.path()),
              PackageIntegrity::sha256_hex("1:f1:x1:f1:x1:f1:x"));

    EXPECT_TRUE(PackageIntegrity::verify_tree_hash(dir.path(), ""));
    EXPECT_TRUE(PackageIntegrity::verify_tree_hash(dir.path(), base));
    std::string upper = base;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(PackageIntegrity::verify_tree_hash(dir.path(), upper));
}

// A link to a file outside the package adds nothing: no archive of the package holds that file,
// so a change to it leaves the hash as it was.
TEST(PackageIntegrity, LinksOutOfThePackageAreLeftOut) {
    ScratchDir outside;
    outside.write("notes.txt", "one");
    ScratchDir dir;
    dir.write("f", "x");
    fs::create_symlink(outside.path() / "notes.txt", dir.path() / "shared");
    const std::string with_link = PackageIntegrity::compute_tree_hash(dir.path());
    EXPECT_EQ(with_link, PackageIntegrity::sha256_hex("1:f1:x"));
    outside.write("notes.txt", "two, longer");
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(dir.path()), with_link);
}

// Bytes moved from a file into the one before it (the second deleted) keep the unframed hash;
// the framed one, which gives each file's length, tells the two trees apart.
TEST(PackageIntegrity, FramedFormSeesBytesMovedBetweenFiles) {
    ScratchDir two;
    two.write("a", "xy");
    two.write("b", "z");
    ScratchDir one;
    one.write("a", "xyb\nz");
    EXPECT_EQ(PackageIntegrity::compute_tree_hash(two.path(), TreeHashForm::Unframed),
              PackageIntegrity::compute_tree_hash(one.path(), TreeHashForm::Unframed));
    EXPECT_NE(PackageIntegrity::compute_tree_hash(two.path()),
              PackageIntegrity::compute_tree_hash(one.path()));
    EXPECT_TRUE(PackageIntegrity::verify_tree_hash(
        one.path(), PackageIntegrity::compute_tree_hash(one.path(), TreeHashForm::Unframed),
        TreeHashForm::Unframed));
}

// An archive packs the top-level entries whose files the hash can cover: the build and cache
// folders go whole, a top-level .DS_Store file goes, and everything of those names deeper stays.
TEST(PackageIntegrity, PackedEntriesAreWhatTheHashCovers) {
    ScratchDir dir;
    for (const char* file :
         {"build/out.bin", ".git/config", ".quorvel/packages/x/a", "dist/p.qvpkg", "target/t",
          "quorvel_modules/m/a", ".DS_Store", "src/build/util.qv", "docs/dist/index.html",
          "tools/build", "README", "dist2"})
        dir.write(file, "x");
    fs::create_directories(dir.path() / "tests");
    EXPECT_EQ(PackageIntegrity::packed_entries(dir.path()),
              (std::vector<std::string>{"README", "dist2", "docs", "src", "tests", "tools"}));
    // A top-level file named quorvel_modules is hashed, so it is packed; a .DS_Store folder's
    // files are hashed too.
    ScratchDir files;
    files.write("quorvel_modules", "x");
    files.write(".DS_Store/keep", "x");
    EXPECT_EQ(PackageIntegrity::packed_entries(files.path()),
              (std::vector<std::string>{".DS_Store", "quorvel_modules"}));
    EXPECT_EQ(PackageIntegrity::packed_entries(dir.path() / "absent"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
