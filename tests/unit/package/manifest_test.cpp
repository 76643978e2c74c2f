// The manifest: defaults, every table of the reader with its quirks, the error
// texts, the exact written text and write/read round trips, atomic saves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "package/manifest.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

using testing::read_text;
using testing::ScratchDir;

ProjectManifest parse(const std::string& text) {
    std::string error;
    auto m = ProjectManifest::parse_toml(text, error);
    EXPECT_TRUE(m.has_value()) << error;
    return m.value_or(ProjectManifest{});
}

std::string parse_error(const std::string& text) {
    std::string error;
    EXPECT_FALSE(ProjectManifest::parse_toml(text, error).has_value()) << text;
    return error;
}

TEST(Manifest, DefaultsAndDefaultText) {
    const ProjectManifest m = parse("");
    EXPECT_EQ(m.name, "my_project");
    EXPECT_EQ(m.version.to_string(), "0.1.0");
    EXPECT_EQ(m.license, "MIT");
    EXPECT_EQ(m.category, "general");
    EXPECT_EQ(m.main, "src/main.qv");
    EXPECT_EQ(ProjectManifest{}.to_toml_string(),
              "[project]\n"
              "name = \"my_project\"\n"
              "version = \"0.1.0\"\n"
              "license = \"MIT\"\n"
              "category = \"general\"\n"
              "main = \"src/main.qv\"\n"
              "\n"
              "[dependencies]\n");
}

TEST(Manifest, ProjectKeys) {
    struct Case {
        const char* text;
        const char* name;
    };
    const Case names[] = {
        {"[project]\nname = \"demo\"", "demo"},
        {"[project]\nname = 'demo'", "demo"},
        {"[project]\nname = demo", "demo"},
        {"[package]\r\nname = \"demo\"\r\n", "demo"},
        {"[project]\nname = \"demo\" # note", "\"demo\" # note"},
        {"name = \"early\"\n[project]", "my_project"},            // before any header
        {"[ project ]\nname = \"x\"", "my_project"},              // blanks belong to the name
        {"\xEF\xBB\xBF[project]\nname = \"bom\"", "my_project"},  // a BOM spoils the header
        {"[project] # c\nname = \"x\"", "my_project"},            // not a header; no section
        {"[project]\n[project] # c\nname = \"x\"", "x"},          // previous section stays
        {"[project]\nname = \"a\"\nname = \"b\"", "b"},
        {"[other]\nname = \"x\"", "my_project"},
    };
    for (const Case& c : names) EXPECT_EQ(parse(c.text).name, c.name) << c.text;

    const ProjectManifest m = parse(
        "# comment\n[project]\nversion = \"2\"\ndescription = \"says \"hi\"\"\n"
        "license = 'Apache-2.0'\nrepository = \"r\"\nhomepage = \"h\"\ndocumentation = \"d\"\n"
        "category = \"ai\"\nmain = \"app.qv\"\nkeywords = [\"a,b\", \"c\"]\nauthors = []\n"
        "unknown = \"ignored\"\nkeywords_multi = [\n\"x\"\n]\n");
    EXPECT_EQ(m.version.to_string(), "2.0.0");
    EXPECT_EQ(m.description, "says \"hi\"");
    EXPECT_EQ(m.license, "Apache-2.0");
    EXPECT_EQ(m.repository, "r");
    EXPECT_EQ(m.homepage, "h");
    EXPECT_EQ(m.documentation, "d");
    EXPECT_EQ(m.category, "ai");
    EXPECT_EQ(m.main, "app.qv");
    EXPECT_EQ(m.keywords, (std::vector<std::string>{"\"a", "b\"", "c"}));
    EXPECT_TRUE(m.authors.empty());
    EXPECT_EQ(parse("[project]\nkeywords = [\n\"x\"\n]").keywords, std::vector<std::string>{});
}

TEST(Manifest, ErrorTexts) {
    EXPECT_EQ(parse_error("[project]\nname = \"x\"\nversion = \"1.x\""),
              "Invalid semver '\"1.x\"' in manifest at line 3");
    EXPECT_EQ(parse_error("\n\n# c\n[package]\nversion = 99999999999\n"),
              "Invalid semver '99999999999' in manifest at line 5");
    EXPECT_EQ(parse_error("[project]\nname = \"\""),
              "Manifest missing required 'name' field under [project]");
    std::string error;
    EXPECT_FALSE(ProjectManifest::load_from_file("/nonexistent/quorvel.toml", error));
    EXPECT_EQ(error, "Could not open manifest file: /nonexistent/quorvel.toml");
}

TEST(Manifest, DependencyTables) {
    const ProjectManifest m = parse(
        "[dependencies]\n"
        "reg = \"^1.2\"\n"
        "empty = \"\"\n"
        "local = { path = \"../local\" }\n"
        "branchy = { git = \"https://g/x.git\", branch = \"dev\" }\n"
        "committed = { git = \"g\", commit = \"abc\", tag = \"v1\" }\n"
        "versioned = { version = \"^2.0\" }\n"
        "both = { path = \"p\", version = \"1.0\" }\n"
        "comma = { path = \"a,b\" }\n"
        "twice = \"1.0\"\n"
        "twice = { path = \"t\" }\n"
        "[dev-dependencies]\n"
        "tester = \"~0.3\"\n"
        "[scripts]\n"
        "build = \"quorvel build src/main.qv\"\n");
    const auto& d = m.dependencies;
    ASSERT_EQ(d.size(), 9u);
    EXPECT_EQ(d.at("reg").kind, SourceKind::Registry);
    EXPECT_EQ(d.at("reg").requirement.raw, "^1.2");
    EXPECT_EQ(d.at("empty").kind, SourceKind::Registry);
    EXPECT_EQ(d.at("empty").requirement.raw, "");
    EXPECT_EQ(d.at("empty").to_toml_value(), "\"*\"");
    EXPECT_EQ(d.at("local").kind, SourceKind::Path);
    EXPECT_EQ(d.at("local").path, "../local");
    EXPECT_EQ(d.at("branchy").kind, SourceKind::Git);
    EXPECT_EQ(d.at("branchy").ref, "dev");
    EXPECT_EQ(d.at("branchy").to_toml_value(), "{ git = \"https://g/x.git\", tag = \"dev\" }");
    EXPECT_EQ(d.at("committed").ref, "v1");  // tag wins over commit
    EXPECT_EQ(d.at("versioned").kind, SourceKind::Path);
    EXPECT_EQ(d.at("versioned").path, "");
    EXPECT_EQ(d.at("versioned").requirement.raw, "^2.0");
    EXPECT_EQ(d.at("both").requirement.raw, "1.0");
    EXPECT_EQ(d.at("both").to_toml_value(), "{ path = \"p\" }");
    EXPECT_EQ(d.at("comma").path, "\"a");
    EXPECT_EQ(d.at("twice").kind, SourceKind::Path);
    EXPECT_EQ(d.at("twice").requirement.raw, "*");
    EXPECT_EQ(m.dev_dependencies.at("tester").requirement.raw, "~0.3");
    EXPECT_EQ(m.scripts.at("build"), "quorvel build src/main.qv");
}

TEST(Manifest, WriteAndReadBack) {
    ProjectManifest m;
    m.name = "demo";
    m.version = *SemVer::parse("1.2.3-rc.1+b5");
    m.description = "has \"quotes\" inside";
    m.license = "";
    m.repository = "https://example.com/r";
    m.keywords = {"x", "y"};
    m.authors = {"A <a@x>"};
    DependencySpec reg;
    reg.name = "reg";
    reg.kind = SourceKind::Registry;
    reg.requirement = VersionRequirement::parse(">=1.0, <2.0");
    DependencySpec git;
    git.name = "g";
    git.kind = SourceKind::Git;
    git.git = "https://g";
    DependencySpec path;
    path.name = "p";
    path.path = "../p";
    m.dependencies = {{"reg", reg}, {"g", git}, {"p", path}};
    m.dev_dependencies = {{"p", path}};
    m.scripts = {{"test", "quorvel test"}};
    const std::string text = m.to_toml_string();
    EXPECT_EQ(text,
              "[project]\n"
              "name = \"demo\"\n"
              "version = \"1.2.3-rc.1+b5\"\n"
              // Inner quotes are escaped, so the value cannot end early.
              "description = \"has \\\"quotes\\\" inside\"\n"
              "repository = \"https://example.com/r\"\n"
              "category = \"general\"\n"
              "main = \"src/main.qv\"\n"
              "keywords = [\"x\", \"y\"]\n"
              "authors = [\"A <a@x>\"]\n"
              "\n[dependencies]\n"
              "g = { git = \"https://g\" }\n"
              "p = { path = \"../p\" }\n"
              "reg = \">=1.0, <2.0\"\n"
              "\n[dev-dependencies]\n"
              "p = { path = \"../p\" }\n"
              "\n[scripts]\n"
              "test = \"quorvel test\"\n");
    const ProjectManifest back = parse(text);
    const std::string again = back.to_toml_string();
    EXPECT_EQ(parse(again).to_toml_string(), again);
    EXPECT_EQ(again.substr(again.find("repository")), text.substr(text.find("repository")));
    EXPECT_EQ(back.description, m.description);
    EXPECT_EQ(back.license, "MIT");  // an empty license is not written, so the default returns
    EXPECT_EQ(back.dependencies.at("reg").requirement.constraints.size(), 2u);
}

TEST(Manifest, SaveReplacesAtomically) {
    ScratchDir dir;
    const auto path = dir.path() / "quorvel.toml";
    ProjectManifest m;
    std::string error;
    ASSERT_TRUE(m.save_to_file(path, error));
    m.name = "second";
    ASSERT_TRUE(m.save_to_file(path, error));
    EXPECT_EQ(read_text(path), m.to_toml_string());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A save into a directory the writer may not change fails, keeps the old file
// and leaves no temporary file. Root ignores modes, so the save runs in a child
// that has given root up.
TEST(Manifest, SaveIntoReadOnlyDirectoryKeepsEarlierFile) {
    ScratchDir dir;
    const auto path = dir.path() / "quorvel.toml";
    dir.write("quorvel.toml", "earlier\n");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string error;
        const bool saved = ProjectManifest{}.save_to_file(path, error);
        _exit(!saved && error == "Failed to write manifest to: " + path.string() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(path), "earlier\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace quorvel
