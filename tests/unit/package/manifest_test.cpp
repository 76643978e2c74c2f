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

// A refused text is reported and replaced by a default manifest, so the caller never reads an
// empty optional and its remaining checks still run. Such a manifest is named "my_project", which
// helps to recognise the follow-up failures.
ProjectManifest parse(const std::string& text) {
    std::string error;
    auto m = ProjectManifest::parse_toml(text, error);
    EXPECT_TRUE(m.has_value()) << error;
    return m.value_or(ProjectManifest{});
}

// The counterpart of parse for texts that must be refused. If the reader accepts one, the failure
// names the text and the returned message is whatever the reader left in error.
std::string parse_error(const std::string& text) {
    std::string error;
    EXPECT_FALSE(ProjectManifest::parse_toml(text, error).has_value()) << text;
    return error;
}

TEST(Manifest, DefaultsAndDefaultText) {
    EXPECT_EQ(ProjectManifest{}.name, "my_project");
    const ProjectManifest m = parse("[project]\nname = \"demo\"");
    EXPECT_EQ(m.version.to_string(), "0.1.0");
    EXPECT_EQ(m.license, "MIT");
    EXPECT_EQ(m.category, "general");
    EXPECT_EQ(m.main, "src/main.qv");
    // Empty fields such as description and repository get no line. [dependencies] is written even
    // with nothing in it, while empty dev-dependencies and scripts tables are left out.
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
    // Either [project] or [package] heads the project table, and a repeated key takes its last
    // value. In the case with a backslash, the escaped quote does not close the string, so the '#'
    // after it still belongs to the name and the result is a"#b.
    const Case names[] = {
        {"[project]\nname = \"demo\"", "demo"},
        {"[project]\nname = 'demo'", "demo"},
        {"[project]\nname = demo", "demo"},
        {"[package]\r\nname = \"demo\"\r\n", "demo"},
        // A '#' outside quotes ends the value; inside them it is text.
        {"[project]\nname = \"demo\" # note", "demo"},
        {"[project]\nname = demo# note", "demo"},
        {"[project]\nname = \"a # b\"  # c", "a # b"},
        {"[project]\nname = 'a#b'#c", "a#b"},
        {"[project]\nname = \"a\\\"#b\" # c", "a\"#b"},
        {"[project]\nname = It's#1", "It's"},  // an apostrophe in a word opens no string
        {"[project]\nname # = \"old\"\nname = \"new\"", "new"},  // before '=' a '#' always cuts
        {"\xEF\xBB\xBF[project]\nname = \"bom\"", "bom"},        // the byte-order mark is dropped
        {"[project] # c\nname = \"x\"", "x"},
        {"[project]\nname = \"a\"\nname = \"b\"", "b"},
    };
    for (const Case& c : names) EXPECT_EQ(parse(c.text).name, c.name) << c.text;

    const ProjectManifest m = parse(
        "# comment\n[project]\nname = \"x\"\nversion = \"2\"\ndescription = \"says \"hi\"\"\n"
        "license = 'Apache-2.0'\nrepository = \"r\"\nhomepage = \"h\"\ndocumentation = \"d\"\n"
        "category = \"ai\"\nmain = \"app.qv\"\nkeywords = [\"a,b\", \"c\"]\nauthors = []\n"
        "unknown = \"ignored\"\nkeywords_multi = [\n\"x\"\n]\n");
    // Missing version parts are filled with zeros, so "2" is a full version.
    EXPECT_EQ(m.version.to_string(), "2.0.0");
    // Just the outer pair of quotes is taken off; unescaped quotes further in stay as text.
    EXPECT_EQ(m.description, "says \"hi\"");
    EXPECT_EQ(m.license, "Apache-2.0");
    EXPECT_EQ(m.repository, "r");
    EXPECT_EQ(m.homepage, "h");
    EXPECT_EQ(m.documentation, "d");
    EXPECT_EQ(m.category, "ai");
    EXPECT_EQ(m.main, "app.qv");
    // The list is split at its commas before quotes are looked at, so "a,b" falls into two pieces.
    // A piece with a quote at one end alone keeps it, while "c" loses both of its quotes.
    EXPECT_EQ(m.keywords, (std::vector<std::string>{"\"a", "b\"", "c"}));
    // An empty list gives no entries, not a single empty one.
    EXPECT_TRUE(m.authors.empty());
    // A list is read from its own line alone: opened there and continued below, it comes out
    // empty, and the following lines are passed over without an error.
    EXPECT_EQ(parse("[project]\nname = x\nkeywords = [\n\"x\"\n]").keywords,
              std::vector<std::string>{});
}

TEST(Manifest, ErrorTexts) {
    // The message shows the value as it stands in the text, with its double quotes inside the
    // single ones. The bare number further down therefore appears without them.
    EXPECT_EQ(parse_error("[project]\nname = \"x\"\nversion = \"1.x\""),
              "Invalid semver '\"1.x\"' in manifest at line 3");
    EXPECT_EQ(parse_error("[project]\nname = \"x\"\nversion = \"1.x\" # c"),
              "Invalid semver '\"1.x\"' in manifest at line 3");
    EXPECT_EQ(parse_error("\n\n# c\n[package]\nversion = 99999999999\n"),
              "Invalid semver '99999999999' in manifest at line 5");
    // An empty name is reported at the line where it stands; a name that never appears, as in the
    // texts below, has no line to report.
    EXPECT_EQ(parse_error("[project]\n\nname = \"\""),
              "Manifest missing required 'name' field under [project] at line 3");
    // A text that never names its project is no project: garbage, a file cut
    // before its header, names outside the project table.
    const std::string nameless[] = {
        "",
        std::string("\x1f\x8b\x08\0\xff garbage = 1", 17),
        "# my project\n",
        "name = \"early\"\n[project]",
        "[other]\nname = \"x\"",
        "[project]\nversion = \"1.0.0\"\n\n[dependencies]\nutil = \"1\"\n",
        "[project]\n# name = \"x\"\n",
    };
    // The binary text is built with its length of 17 bytes, because it contains a zero byte at
    // which a plain C string would end after three. In the other texts a name is absent, commented
    // out or placed outside the project table, and none of these counts.
    for (const std::string& text : nameless)
        EXPECT_EQ(parse_error(text), "Manifest missing required 'name' field under [project]")
            << text;
    std::string error;
    EXPECT_FALSE(ProjectManifest::load_from_file("/nonexistent/quorvel.toml", error));
    EXPECT_EQ(error, "Could not open manifest file: /nonexistent/quorvel.toml");
    ScratchDir dir;
    dir.write("quorvel.toml", "[project]\nname = \"x\"\nversion = \"1.x\"\n");
    EXPECT_FALSE(ProjectManifest::load_from_file(dir.path() / "quorvel.toml", error));
    // When loading from a file the path goes in front of the parser's message, which by itself
    // gives just the line.
    EXPECT_EQ(error, (dir.path() / "quorvel.toml").string() +
                         ": Invalid semver '\"1.x\"' in manifest at line 3");
}

TEST(Manifest, DependencyTables) {
    const ProjectManifest m = parse(
        "[project]\nname = \"x\"\n"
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
        "lib = { path = \"../lib\" }  # local\n"
        "[dev-dependencies]\n"
        "tester = \"~0.3\"\n"
        "[scripts]\n"
        "build = \"quorvel build src/main.qv\"\n");
    const auto& d = m.dependencies;
    // Ten names from eleven lines, since "twice" is one entry. The tester line belongs to another
    // table and is not counted here.
    ASSERT_EQ(d.size(), 10u);
    EXPECT_EQ(d.at("reg").kind, SourceKind::Registry);
    EXPECT_EQ(d.at("reg").requirement.raw, "^1.2");
    EXPECT_EQ(d.at("empty").kind, SourceKind::Registry);
    // The empty requirement is kept as written and turns into "*" only on output.
    EXPECT_EQ(d.at("empty").requirement.raw, "");
    EXPECT_EQ(d.at("empty").to_toml_value(), "\"*\"");
    EXPECT_EQ(d.at("local").kind, SourceKind::Path);
    EXPECT_EQ(d.at("local").path, "../local");
    EXPECT_EQ(d.at("branchy").kind, SourceKind::Git);
    // One field, ref, takes the branch, and the written form gives its content under tag.
    EXPECT_EQ(d.at("branchy").ref, "dev");
    EXPECT_EQ(d.at("branchy").to_toml_value(), "{ git = \"https://g/x.git\", tag = \"dev\" }");
    EXPECT_EQ(d.at("committed").ref, "v1");  // tag wins over commit
    // An inline table that names no git source counts as a path dependency, even when it gives no
    // path.
    EXPECT_EQ(d.at("versioned").kind, SourceKind::Path);
    EXPECT_EQ(d.at("versioned").path, "");
    EXPECT_EQ(d.at("versioned").requirement.raw, "^2.0");
    EXPECT_EQ(d.at("both").requirement.raw, "1.0");
    // A folder's version stays with it when written, so install still checks it.
    EXPECT_EQ(d.at("both").to_toml_value(), "{ path = \"p\", version = \"1.0\" }");
    EXPECT_EQ(d.at("local").to_toml_value(), "{ path = \"../local\" }");
    EXPECT_EQ(d.at("comma").path, "\"a");
    EXPECT_EQ(d.at("twice").kind, SourceKind::Path);
    // The later line replaces the earlier entry whole, without merging: the "1.0" is gone, and a
    // table without a version asks for "*".
    EXPECT_EQ(d.at("twice").requirement.raw, "*");
    EXPECT_EQ(d.at("lib").kind, SourceKind::Path);  // the comment is no part of the table
    EXPECT_EQ(d.at("lib").path, "../lib");
    EXPECT_EQ(m.dev_dependencies.at("tester").requirement.raw, "~0.3");
    EXPECT_EQ(m.scripts.at("build"), "quorvel build src/main.qv");
}

// A path dependency's version is written with it and reads back as the same requirement; one
// that asks for nothing in particular is left out.
TEST(Manifest, PathVersionWrittenAndReadBack) {
    // Commas separate the fields of an inline table, so the two bounds of ">=1.0, <2.0" are
    // written with a blank between them. A registry dependency, being a plain string, keeps its
    // comma. "*", "latest" and the empty text restrict nothing, so no version is written for them.
    const struct {
        const char* requirement;
        const char* written;
    } cases[] = {
        {"1.0", "{ path = \"../p\", version = \"1.0\" }"},
        {"^2.1.0", "{ path = \"../p\", version = \"^2.1.0\" }"},
        {">=1.0, <2.0", "{ path = \"../p\", version = \">=1.0 <2.0\" }"},
        {"*", "{ path = \"../p\" }"},
        {"latest", "{ path = \"../p\" }"},
        {"", "{ path = \"../p\" }"},
    };
    for (const auto& c : cases) {
        // The kind is not set, because a new DependencySpec is already a path dependency.
        DependencySpec dep;
        dep.name = "p";
        dep.path = "../p";
        dep.requirement = VersionRequirement::parse(c.requirement);
        EXPECT_EQ(dep.to_toml_value(), c.written) << c.requirement;
        const ProjectManifest back =
            parse("[project]\nname = \"x\"\n[dependencies]\np = " + dep.to_toml_value() + "\n");
        const DependencySpec& read = back.dependencies.at("p");
        EXPECT_EQ(read.path, "../p") << c.requirement;
        // Writing what was read must give the same text again, so repeated saves do not drift.
        EXPECT_EQ(read.to_toml_value(), c.written) << c.requirement;
        // Requirements are compared by what they accept, since their raw texts may differ by the
        // dropped comma. The versions sit around the limits: 0.9.0 is below 1.0, 2.0.0 is the
        // excluded upper bound of the range, and 2.1.3 falls inside ^2.1.0.
        for (const char* version : {"0.9.0", "1.0.0", "1.5.0", "2.0.0", "2.1.3"})
            EXPECT_EQ(read.requirement.matches(*SemVer::parse(version)),
                      dep.requirement.matches(*SemVer::parse(version)))
                << c.requirement << " " << version;
    }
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
    // Given in the order reg, g, p but written as g, p, reg: the tables come out sorted by name,
    // so the text does not depend on the order of insertion.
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
    // Compared from the second writing on, because the first is not stable: the empty license is
    // left out of it and comes back as MIT.
    EXPECT_EQ(parse(again).to_toml_string(), again);
    // The reappearing license line stands before repository, so the two texts can be compared from
    // repository to the end.
    EXPECT_EQ(again.substr(again.find("repository")), text.substr(text.find("repository")));
    EXPECT_EQ(back.description, m.description);
    EXPECT_EQ(back.license, "MIT");  // an empty license is not written, so the default returns
    // The comma joins two constraints, >=1.0 and <2.0, and both must survive the round trip.
    EXPECT_EQ(back.dependencies.at("reg").requirement.constraints.size(), 2u);
}

// Sets the kind explicitly, as the default would be a path dependency and be written as an inline
// table instead of a plain version string.
DependencySpec registry_dep(const std::string& name, const std::string& requirement) {
    DependencySpec dep;
    dep.name = name;
    dep.kind = SourceKind::Registry;
    dep.requirement = VersionRequirement::parse(requirement);
    return dep;
}

// Add and remove edit the user's text: only the dependency's own line changes, and adding then
// removing a dependency gives back every byte.
TEST(Manifest, EditsKeepEveryOtherByte) {
    // Holds what a rewrite from parsed values would lose: a byte-order mark, CRLF line ends, the
    // [package] spelling, an unknown key, comments, an indented entry and a last line without a
    // line break.
    const std::string user =
        "\xEF\xBB\xBF# my tool\r\n"
        "[package]\r\n"
        "version = \"2.0.0\"   # bumped by hand\r\n"
        "name = \"tool\"\r\n"
        "main = \"src/main.qv\"   # entry\r\n"
        "color = \"blue\"\r\n"
        "\r\n"
        "[dependencies]   # what we use\r\n"
        "  zeta = \"^1.0\"  # pinned for a reason\r\n"
        "lib = { path = \"../lib\" }  # local\r\n"
        "\r\n"
        "# trailing notes\r\n"
        "[scripts]\r\n"
        "test = \"quorvel test\"";
    const std::string added = with_dependency(user, registry_dep("fresh", "~2.1"));
    // The search text is 11 characters long, its CRLF included, so the new line lands right after
    // the last entry and before the blank line. It takes the text's CRLF but not the indent of
    // zeta.
    EXPECT_EQ(added,
              std::string(user).insert(user.find("  # local\r\n") + 11, "fresh = \"~2.1\"\r\n"));
    // Adding and removing are exact inverses here, which also covers the missing line break at the
    // very end.
    EXPECT_EQ(without_dependency(added, "fresh"), user);
    const ProjectManifest m = parse(added);
    EXPECT_EQ(m.name, "tool");
    EXPECT_EQ(m.main, "src/main.qv");
    // zeta, lib and the added fresh: the edited text still reads as a manifest with the earlier
    // entries in place.
    EXPECT_EQ(m.dependencies.size(), 3u);

    struct Case {
        const char* what;
        std::string text;
        std::string edited;
    };
    // Each case sets zeta to "^3". With repeated keys the last line is edited, because that is the
    // one the reader uses; changing the first would have no effect. A new table is set off by one
    // blank line, and where the text already ends in one, no second is added.
    const Case replaced[] = {
        {"indent and comment stay", "[project]\nname = x\n[dependencies]\n  zeta = \"1\" # c\n",
         "[project]\nname = x\n[dependencies]\n  zeta = \"^3\" # c\n"},
        {"the line the reader takes", "[dependencies]\nzeta = \"1\"\nzeta = \"2\"\n",
         "[dependencies]\nzeta = \"1\"\nzeta = \"^3\"\n"},
        {"the same key elsewhere stays", "[dev-dependencies]\nzeta = \"1\"\n[dependencies]\n",
         "[dev-dependencies]\nzeta = \"1\"\n[dependencies]\nzeta = \"^3\"\n"},
        {"after the last entry", "[dependencies]\na = \"1\"\n\n[scripts]\n",
         "[dependencies]\na = \"1\"\nzeta = \"^3\"\n\n[scripts]\n"},
        {"a last line without a line break", "[dependencies]", "[dependencies]\nzeta = \"^3\""},
        {"a CRLF text's last line without a line break", "[dependencies]\r\na = \"1\"",
         "[dependencies]\r\na = \"1\"\r\nzeta = \"^3\""},
        {"a quoted key keeps its form", "[dependencies]\n\"zeta\" = \"1\" # c\n",
         "[dependencies]\n\"zeta\" = \"^3\" # c\n"},
        {"no table: one at the end", "[project]\nname = x\n",
         "[project]\nname = x\n\n[dependencies]\nzeta = \"^3\"\n"},
        {"no table, no final line break", "[project]\nname = x",
         "[project]\nname = x\n\n[dependencies]\nzeta = \"^3\"\n"},
        {"no table after a blank line", "[project]\nname = x\n\n",
         "[project]\nname = x\n\n[dependencies]\nzeta = \"^3\"\n"},
    };
    for (const Case& c : replaced)
        EXPECT_EQ(with_dependency(c.text, registry_dep("zeta", "^3")), c.edited) << c.what;
    // Added after a last line without a line feed, with or without a stray carriage return,
    // and taken away again: every byte comes back.
    for (const std::string text : {"[dependencies]\na = \"1\"", "[dependencies]\r",
                                   "[dependencies]\r\na = \"1\"\r", "[dependencies]\r\na = 1"})
        EXPECT_EQ(without_dependency(with_dependency(text, registry_dep("z", "1")), "z"), text)
            << text;

    // Removal takes every line of the key, unlike replacement, which edits the last: an earlier
    // duplicate left behind would come back into force. When the removed line was the last and had
    // no line break, the break before it goes too, so the text still ends without one.
    const Case removed[] = {
        {"every line of the key", "[dependencies]\nzeta = \"1\"\na = \"1\"\nzeta = \"2\"\n",
         "[dependencies]\na = \"1\"\n"},
        {"a last line without a line break", "[dependencies]\r\na = \"1\"\r\nzeta = \"1\"",
         "[dependencies]\r\na = \"1\""},
        {"other tables stay", "[dev-dependencies]\nzeta = \"1\"\n[dependencies]\nzeta = \"1\"\n",
         "[dev-dependencies]\nzeta = \"1\"\n[dependencies]\n"},
    };
    for (const Case& c : removed) EXPECT_EQ(without_dependency(c.text, "zeta"), c.edited) << c.what;
}

// A line that opens a string, a header or an inline table and does not close it, and a
// dependency written as a table of its own, are refused at their line: the reader would
// otherwise take something else than the user wrote.
TEST(Manifest, OpenLinesAndDependencyTablesAreRefused) {
    // In "a\" the quote is escaped and closes nothing. In { path = "../lib1 } the open string
    // swallows the brace, so the string is reported and not the table. For a dependency table, the
    // message builds its suggested line from the header's own name, with the blanks inside the
    // brackets dropped.
    const std::pair<std::string, std::string> refused[] = {
        {"[project]\nname = \"ap", "Unterminated string in manifest at line 2"},
        {"[project]\nname = \"demo\"\nlicense = \"MIT\n",
         "Unterminated string in manifest at line 3"},
        {"[project]\nname = 'demo\n", "Unterminated string in manifest at line 2"},
        {"[project]\nname = \"a\\\"\n", "Unterminated string in manifest at line 2"},
        {"[project]\nkeywords = [\"a\", \"b]\n", "Unterminated string in manifest at line 2"},
        {"[project]\nname = \"demo\"\n[dependencies",
         "Unclosed table header in manifest at line 3"},
        {"[proj", "Unclosed table header in manifest at line 1"},
        {"[project]\nname = \"demo\"\n[dependencies]\n\"lib2 = 1\n",
         "Unterminated string in manifest at line 4"},
        {"[project]\nname = \"demo\"\n[dependencies]\nlib1 = { path = \"../lib1\"\n",
         "Unclosed inline table in manifest at line 4"},
        {"[project]\nname = \"demo\"\n[dependencies]\nlib1 = { path = \"../lib1 }\n",
         "Unterminated string in manifest at line 4"},
        {"[project]\nname = \"demo\"\n\n[dependencies.lib2]\npath = \"../lib2\"\n",
         "Dependency table [dependencies.lib2] in manifest at line 4: write it as one line under "
         "[dependencies], such as lib2 = { path = \"../lib2\" }"},
        {"[project]\nname = \"demo\"\n[ dev-dependencies.t ]\n",
         "Dependency table [dev-dependencies.t] in manifest at line 3: write it as one line under "
         "[dev-dependencies], such as t = { path = \"../t\" }"},
    };
    for (const auto& [text, why] : refused) EXPECT_EQ(parse_error(text), why) << text;
    // Closed ones read: an apostrophe inside a bare word opens nothing, a '#' inside a string
    // is no comment.
    const ProjectManifest m = parse(
        "[project]\nname = \"a # b\"\ndescription = It's fine\n"
        "[dependencies]\nx = { path = \"../x, y\" }\n");
    EXPECT_EQ(m.name, "a # b");
    EXPECT_EQ(m.description, "It's fine");
}

// The TOML forms users write mean what TOML means: blanks inside a header's brackets are not
// part of its name, and a quoted key is the name without its quotes, which the writer quotes
// again when it is not a bare name.
TEST(Manifest, TomlFormsReadAsTomlMeansThem) {
    // Double and single quotes around a key mean the same, and a quoted "name" fills the project's
    // name just as a bare one does.
    const ProjectManifest m = parse(
        "[ project ]\n\"name\" = \"demo\"\n"
        "[ dependencies ]\n\"lib2\" = { path = \"../lib2\" }\n'lib3' = \"^1\"\n"
        "\"odd key\" = \"1\"\n");
    EXPECT_EQ(m.name, "demo");
    ASSERT_EQ(m.dependencies.size(), 3u);
    EXPECT_EQ(m.dependencies.at("lib2").path, "../lib2");
    EXPECT_EQ(m.dependencies.at("lib3").requirement.raw, "^1");
    const std::string written = m.to_toml_string();
    // The line break in front of the searched text pins the start of the line. The key with a
    // blank in it must be quoted there, and lib2, quoted by the user, must come out bare.
    EXPECT_NE(written.find("\n\"odd key\" = \"1\"\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\nlib2 = { path = \"../lib2\" }\n"), std::string::npos) << written;
    EXPECT_EQ(parse(written).dependencies.count("odd key"), 1u);
    // add and remove find such an entry under its name.
    const std::string text = "[project]\nname = \"demo\"\n[dependencies]\n\"lib2\" = \"1\"\n";
    // The table header stays even when its last entry goes.
    EXPECT_EQ(without_dependency(text, "lib2"), "[project]\nname = \"demo\"\n[dependencies]\n");
}

// publish's answers go into the project table in place; every other byte stays.
TEST(Manifest, ProjectFieldsEditInPlace) {
    // The license key is present but empty and the repository key is absent, so one call has to
    // both replace a value and add a line.
    const std::string user =
        "# the demo\r\n[project]\r\nname = \"demo\"  # keep\r\nlicense = \"\"\r\n"
        "\r\n[tool.lint]\r\nstrict = true\r\n";
    const auto edited =
        with_project_fields(user, {{"license", "Apache-2.0"}, {"repository", "https://x/y"}});
    ASSERT_TRUE(edited.has_value());
    // The license changes on its own line. The repository goes after the last key of the project
    // table, before the blank line that separates the next one, and takes the CRLF line end of the
    // text.
    EXPECT_EQ(*edited,
              "# the demo\r\n[project]\r\nname = \"demo\"  # keep\r\nlicense = \"Apache-2.0\"\r\n"
              "repository = \"https://x/y\"\r\n\r\n[tool.lint]\r\nstrict = true\r\n");
    // Without a project table there is nothing to edit and the result is empty; with_dependency,
    // by contrast, appends the table it needs.
    EXPECT_EQ(with_project_fields("[tool]\nx = 1\n", {{"license", "MIT"}}), std::nullopt);
}

TEST(Manifest, SaveReplacesAtomically) {
    ScratchDir dir;
    const auto path = dir.path() / "quorvel.toml";
    ProjectManifest m;
    std::string error;
    ASSERT_TRUE(m.save_to_file(path, error));
    // The first save creates the file and this one replaces it, so both paths of the writer are
    // run.
    m.name = "second";
    ASSERT_TRUE(m.save_to_file(path, error));
    EXPECT_EQ(read_text(path), m.to_toml_string());
    // Counts the directory's entries: one means that the manifest is there and no temporary file
    // was left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A save into a directory the writer may not change fails, keeps the old file
// and leaves no temporary file. Root ignores modes, so the save runs in a child
// that has given root up.
TEST(Manifest, SaveIntoReadOnlyDirectoryKeepsEarlierFile) {
    ScratchDir dir;
    const auto path = dir.path() / "quorvel.toml";
    // Written before the mode changes, since afterwards no file could be created here without root
    // rights.
    dir.write("quorvel.toml", "earlier\n");
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because once the user id is given up the process may no longer
        // change its group. Exit code 3 tells a failure to drop root from a wrong result of the
        // save, which gives 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string error;
        const bool saved = ProjectManifest{}.save_to_file(path, error);
        const std::string expected =
            "Failed to write manifest to: " + path.string() + ": Permission denied";
        // _exit ends the child without exit handlers and without flushing buffers copied from the
        // parent, so the test output is not printed twice.
        _exit(!saved && error == expected ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit code, so how it ended is checked before the code is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Checked in the parent: mode 0555 still allows reading and listing, so neither check needs
    // the directory to be writable again.
    EXPECT_EQ(read_text(path), "earlier\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace quorvel
