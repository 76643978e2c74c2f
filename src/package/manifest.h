// The project manifest `quorvel.toml`: dependency entries, the manifest's
// fields with their defaults, the line-oriented reader and the fixed-order
// writer.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/semver.h"

namespace quorvel {

enum class SourceKind : int32_t { Path = 0, Git = 1, Registry = 2 };

struct DependencySpec {
    std::string name;
    VersionRequirement requirement;
    SourceKind kind = SourceKind::Path;
    std::string path;
    std::string git;
    std::string ref;  // tag, branch or commit

    // The text right of " = " in the manifest.
    std::string to_toml_value() const;
};

struct ProjectManifest {
    std::string name = "my_project";
    SemVer version{0, 1, 0, "", ""};
    std::string description;
    std::vector<std::string> authors;
    std::string license = "MIT";
    std::string repository;
    std::string homepage;
    std::string documentation;
    std::string category = "general";
    std::vector<std::string> keywords;
    std::string main = "src/main.qv";
    std::map<std::string, DependencySpec> dependencies;
    std::map<std::string, DependencySpec> dev_dependencies;
    std::map<std::string, std::string> scripts;

    static std::optional<ProjectManifest> parse_toml(std::string_view text, std::string& error);
    static std::optional<ProjectManifest> load_from_file(const std::filesystem::path& path,
                                                         std::string& error);
    std::string to_toml_string() const;
    // Atomic: on failure the earlier file stays whole.
    bool save_to_file(const std::filesystem::path& path, std::string& error) const;
};

}  // namespace quorvel
