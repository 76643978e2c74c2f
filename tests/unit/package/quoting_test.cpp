// What the package files hold of outside text: every written string is escaped so that it
// cannot end its line or its string, reads back as it was, and names are checked.
#include <gtest/gtest.h>

#include <string>

#include "package/lockfile.h"
#include "package/manifest.h"
#include "package/package_text.h"

namespace quorvel {
namespace {

// Each row is run both ways: in_quotes must turn the text into exactly the written form, and
// string_value must turn that form back into the text. A change to one function that the other
// does not follow fails here.
TEST(Quoting, EscapedOnWriteAndDecodedOnRead) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"one\ntwo\r\tx", "\"one\\ntwo\\r\\tx\""},
        {std::string("nul\0bell\a", 9) + "\x7f", "\"nul\\u0000bell\\u0007\\u007f\""},
        {"ends with \\", "\"ends with \\\\\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(in_quotes(c.text), c.written);
        EXPECT_EQ(string_value(c.written), c.text) << c.written;
    }
    // Backslashes that the writer never produces read as they stand, as in older files.
    EXPECT_EQ(string_value("\"C:\\dir\\bin\""), "C:\\dir\\bin");
    EXPECT_EQ(string_value("\"\\u00e9\""), "\\u00e9");
    // Between single quotes nothing is decoded: the backslash and the n stay two characters.
    EXPECT_EQ(string_value("'a\\nb'"), "a\\nb");
}

TEST(Quoting, HostileManifestTextStaysInItsField) {
    ProjectManifest m;
    m.name = "demo";
    // Written unescaped, this text would close its string and open a dependencies table with an
    // entry of its own.
    m.description = "x\"\n[dependencies]\nevil = { path = \"/etc\" }\n#";
    m.repository = "r\\\"";
    DependencySpec dep;
    dep.name = "util";
    dep.kind = SourceKind::Git;
    dep.git = "https://h/x.git\" }\nevil2 = \"*";
    dep.ref = "v1\"";
    m.dependencies["util"] = dep;
    std::string error;
    const auto back = ProjectManifest::parse_toml(m.to_toml_string(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->description, m.description);
    EXPECT_EQ(back->repository, m.repository);
    // One entry means that neither evil nor evil2 got out of its string to become a dependency.
    ASSERT_EQ(back->dependencies.size(), 1u);
    EXPECT_EQ(back->dependencies.at("util").git, dep.git);
    EXPECT_EQ(back->dependencies.at("util").ref, dep.ref);

    Lockfile lock;
    lock.packages["p"] = LockedPackage{
        "p", SemVer{1, 0, 0, "", ""}, "path:a\"\n[[package]]\nname = \"q", "", {"d\"x"}};
    const auto read = Lockfile::parse_lock_text(lock.to_lock_string(), error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->packages.size(), 1u);
    EXPECT_EQ(read->packages.at("p").source, lock.packages["p"].source);
    EXPECT_EQ(read->packages.at("p").dependencies, lock.packages["p"].dependencies);
}

TEST(PackageNames, WhatAddAndInitAccept) {
    const std::pair<std::string, bool> cases[] = {
        {"mathx", true},
        {"math_utils", true},
        {"a-b.c", true},
        {"_x", true},
        {"9lives", true},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"-x", false},
        {"--path", false},
        {"ok=1", false},
        {"a\nline", false},
        {"a/b", false},
        {"a b", false},
        {"q\"", false},
        {"caf\xC3\xA9", false},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
    };
    // The two long rows fix the length limit: 128 characters pass, 129 do not.
    for (const auto& [name, ok] : cases) EXPECT_EQ(is_package_name(name), ok) << name;
    EXPECT_EQ(printable("a\nb\x1b[31m\\"), "a\\nb\\u001b[31m\\\\");
}

}  // namespace
}  // namespace quorvel
