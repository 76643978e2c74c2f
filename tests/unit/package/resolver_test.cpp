// The resolver over path dependencies in a scratch project: an empty table,
// cycles, a diamond, a version conflict, the name checks, the lockfile's
// part and the confinement of registry packages' path dependencies.
#include <gtest/gtest.h>

#include "package/integrity.h"
#include "package/resolver.h"
#include "support/scratch_dir.h"

namespace quorvel {
namespace {

using testing::ScratchDir;

// No test here may reach a registry: any download goes to a closed loopback port.
const bool kRegistryOnLoopback = setenv("QUORVEL_REGISTRY_URL", "http://127.0.0.1:9", 1) == 0;

// The check is an EXPECT because ASSERT cannot be used in a function that returns a value. After a
// parse failure the test is marked failed and goes on with a default manifest.
ProjectManifest manifest(const std::string& text) {
    std::string error;
    auto m = ProjectManifest::parse_toml(text, error);
    EXPECT_TRUE(m) << error;
    return m.value_or(ProjectManifest{});
}

// packages/<name>/quorvel.toml with a version and dependency lines.
void package(const ScratchDir& dir, const std::string& name, const std::string& version,
             const std::string& deps = "") {
    // The dependency lines come last, so they fall under the dependencies table. Each must be a
    // whole line with its own newline.
    dir.write("packages/" + name + "/quorvel.toml", "[project]\nname = \"" + name +
                                                        "\"\nversion = \"" + version +
                                                        "\"\n[dependencies]\n" + deps);
}

// The scratch directory is the project root, so paths in deps are relative to it: packages/a here,
// but ../a inside a package's own manifest.
ResolutionResult resolve(const ScratchDir& dir, const std::string& deps,
                         const std::optional<Lockfile>& lock = std::nullopt) {
    return DependencyResolver::resolve(manifest("[project]\nname = \"p\"\n[dependencies]\n" + deps),
                                       dir.path(), lock);
}

TEST(Resolver, EmptyTable) {
    ScratchDir dir;
    const ResolutionResult r = resolve(dir, "");
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.packages.empty());
    EXPECT_TRUE(r.install_order.empty());
    EXPECT_EQ(r.error, "");
}

TEST(Resolver, Cycles) {
    ScratchDir dir;
    package(dir, "self", "1.0.0", "self = { path = \"../self\" }\n");
    package(dir, "a", "1.0.0", "b = { path = \"../b\" }\n");
    package(dir, "b", "1.0.0", "a = { path = \"../a\" }\n");
    struct Case {
        const char* deps;
        const char* error;
    };
    // The expected chain is not in visiting order: the names come alphabetically, then the name
    // that was met again. Starting from b, the visits are b, a, b, yet the message reads a -> b ->
    // b.
    const Case cases[] = {
        {"self = { path = \"packages/self\" }\n", "Circular dependency detected: self -> self"},
        {"a = { path = \"packages/a\" }\n", "Circular dependency detected: a -> b -> a"},
        {"b = { path = \"packages/b\" }\n", "Circular dependency detected: a -> b -> b"},
        // An empty path is the project itself, whose table leads back to the name.
        {"me = { version = \"*\" }\n", "Circular dependency detected: me -> me"},
    };
    // The project's own manifest is the one an empty path finds.
    dir.write("quorvel.toml",
              "[project]\nname = \"p\"\n[dependencies]\nme = { version = \"*\" }\n");
    for (const Case& c : cases) {
        const ResolutionResult r = resolve(dir, c.deps);
        EXPECT_FALSE(r.success) << c.deps;
        // A failed resolution hands back no partial result, even when packages were visited before
        // the cycle was found.
        EXPECT_TRUE(r.packages.empty());
        EXPECT_TRUE(r.install_order.empty());
        EXPECT_EQ(r.error, c.error) << c.deps;
    }
}

TEST(Resolver, DiamondOrderAndNodes) {
    ScratchDir dir;
    package(dir, "a", "1.0.0", "c = { path = \"../c\" }\n");
    package(dir, "b", "2.0.0", "c = { path = \"../c\" }\n");
    package(dir, "c", "0.3.0");
    const ResolutionResult r =
        resolve(dir, "b = { path = \"packages/b\" }\na = { path = \"packages/a\" }\n");
    ASSERT_TRUE(r.success) << r.error;
    // Dependencies come before the package that needs them, and c is listed once for each package
    // that leads to it, so users of this order must accept repeats. a comes before b although the
    // table names b first. The packages map is keyed by name and holds c once.
    EXPECT_EQ(r.install_order, (std::vector<std::string>{"c", "a", "c", "b"}));
    ASSERT_EQ(r.packages.size(), 3u);
    const ResolvedPackageNode& a = r.packages.at("a");
    EXPECT_EQ(a.version.to_string(), "1.0.0");
    EXPECT_EQ(a.source, "path:packages/a");
    EXPECT_EQ(a.dependencies, std::vector<std::string>{"c"});
    EXPECT_EQ(a.path, dir.path() / "packages" / "a");
    // With no lockfile given, the checksum is the hash of the package's folder as it is now.
    EXPECT_EQ(a.checksum, PackageIntegrity::compute_tree_hash(dir.path() / "packages" / "a"));
    EXPECT_EQ(r.packages.at("c").source, "path:../c");  // as written by the later visit
}

TEST(Resolver, VersionConflict) {
    ScratchDir dir;
    package(dir, "a", "1.0.0", "c = { path = \"../c\", version = \"^1.0\" }\n");
    package(dir, "b", "1.0.0", "c = { path = \"../c\", version = \"^2.0\" }\n");
    package(dir, "c", "1.4.0");
    const ResolutionResult r =
        resolve(dir, "a = { path = \"packages/a\" }\nb = { path = \"packages/b\" }\n");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error,
              "error[QV201]: version conflict for dependency 'c'\n"
              "  required: ^2.0\n"
              "  found:    1.4.0");
    // A path dependency whose folder is missing stops resolution, locked or not: nothing
    // can be installed from it, and locking it would pass what appears there later.
    Lockfile lock;
    // The locked version 1.2.0 meets ^1.0.0 and the source matches the dependency, so in the
    // second round the missing folder is the sole reason to fail.
    lock.packages["gone"] = {"gone", *SemVer::parse("1.2.0"), "path:nowhere", "abc", {}};
    for (const auto& with_lock : {std::optional<Lockfile>{}, std::optional<Lockfile>{lock}}) {
        const ResolutionResult missing =
            resolve(dir, "gone = { path = \"nowhere\", version = \"^1.0.0\" }\n", with_lock);
        EXPECT_FALSE(missing.success);
        EXPECT_EQ(missing.error, "error: path dependency 'gone' at 'nowhere': folder " +
                                     (dir.path() / "nowhere").string() + " does not exist");
    }
}

// A lock entry pins a package only while its source is the one locked: a dependency moved to
// another source is resolved afresh, with its own tree's hash.
TEST(Resolver, LockEntryServesOnlyItsOwnSource) {
    ScratchDir dir;
    package(dir, "a", "1.0.0");
    package(dir, "b", "1.0.0");
    Lockfile lock;
    // The checksum abc cannot be the hash of a real folder, so finding it in a result shows that
    // the value came from the lock entry and was not computed.
    lock.packages["a"] = {"a", *SemVer::parse("1.0.0"), "path:packages/a", "abc", {}};
    const ResolutionResult same = resolve(dir, "a = { path = \"packages/a\" }\n", lock);
    ASSERT_TRUE(same.success) << same.error;
    EXPECT_TRUE(same.packages.at("a").locked);
    EXPECT_EQ(same.packages.at("a").checksum, "abc");
    // The name and version still fit the lock entry, but the source is now path:packages/b instead
    // of path:packages/a, and that alone must keep the entry from being used.
    const ResolutionResult moved = resolve(dir, "a = { path = \"packages/b\" }\n", lock);
    ASSERT_TRUE(moved.success) << moved.error;
    EXPECT_FALSE(moved.packages.at("a").locked);
    EXPECT_EQ(moved.packages.at("a").checksum,
              PackageIntegrity::compute_tree_hash(dir.path() / "packages" / "b"));
}

TEST(Resolver, NameChecks) {
    ScratchDir dir;
    package(dir, "bad", "1.0.0", ".. = { path = \"x\" }\n");
    // The first three names stand in the project's own table. In the last case ok is a valid name
    // and the bad one, two dots, is in the manifest of the package it leads to, so names must be
    // checked at every level.
    for (const char* deps :
         {".. = \"*\"\n", ". = \"*\"\n", "a/b = \"*\"\n", "ok = { path = \"packages/bad\" }\n"}) {
        const ResolutionResult r = resolve(dir, deps);
        EXPECT_FALSE(r.success) << deps;
        EXPECT_NE(r.error.find("invalid dependency name"), std::string::npos) << r.error;
    }
    // These names could lead out of a download folder if joined to a path, so they must be refused
    // before any folder is created.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".quorvel"));
}

TEST(Resolver, FallbackAndGitCheckouts) {
    ScratchDir dir;
    package(dir, "fb", "0.5.0");
    // Both dependencies name a git source, but only fb has a folder under packages. That local
    // folder is used in place of the repository, and the node becomes a path dependency.
    const ResolutionResult r =
        resolve(dir,
                "fb = { git = \"https://example.invalid/fb.git\", tag = \"v1\" }\n"
                "gitonly = { git = \"https://example.invalid/g.git\" }\n");
    ASSERT_TRUE(r.success) << r.error;
    EXPECT_EQ(r.packages.at("fb").source, "path:packages/fb");
    EXPECT_EQ(r.packages.at("fb").kind, SourceKind::Path);
    const ResolvedPackageNode& g = r.packages.at("gitonly");
    EXPECT_EQ(g.source, "git:https://example.invalid/g.git");
    // The folder name is the dependency name, an underscore and the first 12 hex digits of the
    // SHA-256 of the address, so the same name with another address gets another folder.
    EXPECT_EQ(g.path,
              dir.path() / ".quorvel" / "git" /
                  ("gitonly_" +
                   PackageIntegrity::sha256_hex("https://example.invalid/g.git").substr(0, 12)));
    // The single warning belongs to gitonly and names its checkout folder; fb, found locally, adds
    // none.
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find(g.path.string()), std::string::npos);
}

TEST(Resolver, RegistryPackagePathsStayInside) {
    ScratchDir dir;
    // A cached registry package: no download is started for it.
    dir.write(".quorvel/packages/reg/quorvel.toml",
              "[project]\nname = \"reg\"\nversion = \"1.0.0\"\n[dependencies]\n"
              "inner = { path = \"vendor/inner\" }\n");
    // The inner package gives no version, and its folder lies within reg, so this path is allowed.
    dir.write(".quorvel/packages/reg/vendor/inner/quorvel.toml", "[project]\nname = \"inner\"\n");
    const ResolutionResult ok = resolve(dir, "reg = \"^1.0\"\n");
    ASSERT_TRUE(ok.success) << ok.error;
    EXPECT_EQ(ok.packages.at("reg").source, "registry:^1.0");
    // The paths start from .quorvel/packages/reg. Three dot pairs climb to the scratch project
    // itself, and the last case enters vendor first but ends in the parent of reg, so a check of
    // the path's beginning would not be enough.
    for (const char* escape : {"/", "..", "../../..", "vendor/../.."}) {
        // This replaces the manifest from the accepted case, so each round differs from it only in
        // the dependency and its path.
        dir.write(".quorvel/packages/reg/quorvel.toml",
                  "[project]\nname = \"reg\"\nversion = \"1.0.0\"\n[dependencies]\n"
                  "evil = { path = \"" +
                      std::string(escape) + "\" }\n");
        const ResolutionResult r = resolve(dir, "reg = \"^1.0\"\n");
        EXPECT_FALSE(r.success) << escape;
        EXPECT_NE(r.error.find("outside the registry or git package"), std::string::npos)
            << r.error;
    }
}

}  // namespace
}  // namespace quorvel
