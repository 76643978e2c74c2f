// The project manifest `quorvel.toml`: dependency entries, the manifest's
// fields with their defaults, the line-oriented reader, the fixed-order
// writer, and the edits of a user's text that touch only dependency lines.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // A text that does not read gives a message that begins with the path; `text`
    // (when given) receives the file's bytes, for a caller that edits them.
    static std::optional<ProjectManifest> load_from_file(const std::filesystem::path& path,
                                                         std::string& error,
                                                         std::string* text = nullptr);
    std::string to_toml_string() const;
    // Atomic: on failure the earlier file stays whole.
    bool save_to_file(const std::filesystem::path& path, std::string& error) const;
};

// Writes manifest text as save_to_file does, with its failure message.
bool save_manifest_text(const std::filesystem::path& path, std::string_view text,
                        std::string& error);

// Edits of a manifest's text that keep every other byte as it was. The first
// replaces the [dependencies] line of `dep` that the reader takes (keeping its
// indent and comment) or adds one after the table's last entry, adding the
// table at the end of a text without one; the second drops every
// [dependencies] line of `name`.
std::string with_dependency(std::string_view text, const DependencySpec& dep);
std::string without_dependency(std::string_view text, std::string_view name);
// Each (key, string value) set in the project section in the same way: the line the reader
// takes gets the new value, or a new line follows the section's last entry. Nothing for a
// text without a project section.
std::optional<std::string> with_project_fields(
    std::string_view text, const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace quorvel
