// Manifest reader and writer. Ordered: dependency values, the reader's
// per-section handlers, parse, load, write, save.
#include "package/manifest.h"

#include "package/file_io.h"
#include "package/package_text.h"

namespace quorvel {

namespace {

// The pieces of an inline table `{ k = v, ... }`, a later key replacing an earlier one.
std::map<std::string, std::string> parse_inline_table(std::string_view inner) {
    std::map<std::string, std::string> table;
    for (;;) {
        const size_t comma = inner.find(',');
        const std::string_view piece = inner.substr(0, comma);
        const size_t eq = piece.find('=');
        if (eq != std::string_view::npos)
            table[std::string(trim(piece.substr(0, eq)))] =
                strip_quotes(trim(piece.substr(eq + 1)));
        if (comma == std::string_view::npos) break;
        inner.remove_prefix(comma + 1);
    }
    return table;
}

DependencySpec parse_dependency(const std::string& key, const std::string& value) {
    DependencySpec spec;
    spec.name = key;
    if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
        const auto table = parse_inline_table(std::string_view(value).substr(1, value.size() - 2));
        if (auto it = table.find("path"); it != table.end()) {
            spec.kind = SourceKind::Path;
            spec.path = it->second;
        } else if (auto git = table.find("git"); git != table.end()) {
            spec.kind = SourceKind::Git;
            spec.git = git->second;
            for (const char* ref_key : {"tag", "branch", "commit"}) {
                if (auto ref = table.find(ref_key); ref != table.end()) {
                    spec.ref = ref->second;
                    break;
                }
            }
        }
        if (auto version = table.find("version"); version != table.end())
            spec.requirement = VersionRequirement::parse(version->second);
    } else {
        spec.kind = SourceKind::Registry;
        spec.requirement = VersionRequirement::parse(strip_quotes(value));
    }
    return spec;
}

// A key of the project section; false with `error` set for a bad version.
bool set_project_field(ProjectManifest& m, const std::string& key, const std::string& value,
                       size_t line_number, std::string& error) {
    struct TextField {
        const char* key;
        std::string ProjectManifest::*field;
    };
    static constexpr TextField kTextFields[] = {
        {"name", &ProjectManifest::name},
        {"description", &ProjectManifest::description},
        {"license", &ProjectManifest::license},
        {"repository", &ProjectManifest::repository},
        {"homepage", &ProjectManifest::homepage},
        {"documentation", &ProjectManifest::documentation},
        {"category", &ProjectManifest::category},
        {"main", &ProjectManifest::main},
    };
    for (const TextField& f : kTextFields) {
        if (key == f.key) {
            m.*f.field = strip_quotes(value);
            return true;
        }
    }
    if (key == "version") {
        const auto version = SemVer::parse(strip_quotes(value));
        if (!version) {
            error =
                "Invalid semver '" + value + "' in manifest at line " + std::to_string(line_number);
            return false;
        }
        m.version = *version;
    } else if (key == "keywords") {
        m.keywords = parse_string_array(value);
    } else if (key == "authors") {
        m.authors = parse_string_array(value);
    }
    return true;
}

void append_dependency_lines(std::string& out, const std::map<std::string, DependencySpec>& deps) {
    for (const auto& [name, spec] : deps) out += name + " = " + spec.to_toml_value() + "\n";
}

}  // namespace

std::string DependencySpec::to_toml_value() const {
    switch (kind) {
        case SourceKind::Path:
            return "{ path = " + in_quotes(path) + " }";
        case SourceKind::Git: {
            std::string out = "{ git = " + in_quotes(git);
            if (!ref.empty()) out += ", tag = " + in_quotes(ref);
            return out + " }";
        }
        case SourceKind::Registry:
            break;
    }
    return in_quotes(requirement.display());
}

std::optional<ProjectManifest> ProjectManifest::parse_toml(std::string_view text,
                                                           std::string& error) {
    ProjectManifest m;
    std::string section;
    size_t line_number = 0;
    for (bool more = true; more;) {
        const size_t newline = text.find('\n');
        more = newline != std::string_view::npos;
        const std::string_view raw_line = text.substr(0, newline);
        if (more) text.remove_prefix(newline + 1);
        ++line_number;
        const std::string t(trim(raw_line));
        if (t.empty() || t[0] == '#') continue;
        if (t.front() == '[' && t.back() == ']') {
            section = t.substr(1, t.size() - 2);
            continue;
        }
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        const std::string key(trim(std::string_view(t).substr(0, eq)));
        const std::string value(trim(std::string_view(t).substr(eq + 1)));
        if (section == "project" || section == "package") {
            if (!set_project_field(m, key, value, line_number, error)) return std::nullopt;
        } else if (section == "dependencies" || section == "dev-dependencies") {
            auto& table = section == "dependencies" ? m.dependencies : m.dev_dependencies;
            table[key] = parse_dependency(key, value);
        } else if (section == "scripts") {
            m.scripts[key] = strip_quotes(value);
        }
    }
    if (m.name.empty()) {
        error = "Manifest missing required 'name' field under [project]";
        return std::nullopt;
    }
    return m;
}

std::optional<ProjectManifest> ProjectManifest::load_from_file(const std::filesystem::path& path,
                                                               std::string& error) {
    const auto text = read_whole_file(path);
    if (!text) {
        error = "Could not open manifest file: " + path.string();
        return std::nullopt;
    }
    return parse_toml(*text, error);
}

std::string ProjectManifest::to_toml_string() const {
    std::string out = "[project]\n";
    out += "name = " + in_quotes(name) + "\n";
    out += "version = " + in_quotes(version.to_string()) + "\n";
    const std::pair<const char*, const std::string*> optional_fields[] = {
        {"description", &description},
        {"license", &license},
        {"repository", &repository},
        {"homepage", &homepage},
        {"documentation", &documentation},
        {"category", &category},
        {"main", &main},
    };
    for (const auto& [key, value] : optional_fields)
        if (!value->empty()) out += std::string(key) + " = " + in_quotes(*value) + "\n";
    if (!keywords.empty()) out += "keywords = " + quoted_list(keywords) + "\n";
    if (!authors.empty()) out += "authors = " + quoted_list(authors) + "\n";
    out += "\n[dependencies]\n";
    append_dependency_lines(out, dependencies);
    if (!dev_dependencies.empty()) {
        out += "\n[dev-dependencies]\n";
        append_dependency_lines(out, dev_dependencies);
    }
    if (!scripts.empty()) {
        out += "\n[scripts]\n";
        for (const auto& [script, command] : scripts)
            out += script + " = " + in_quotes(command) + "\n";
    }
    return out;
}

bool ProjectManifest::save_to_file(const std::filesystem::path& path, std::string& error) const {
    if (write_file_atomically(path, to_toml_string())) return true;
    error = "Failed to write manifest to: " + path.string();
    return false;
}

}  // namespace quorvel
