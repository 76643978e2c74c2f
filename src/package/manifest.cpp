// Manifest reader and writer. Ordered: dependency values, the reader's
// per-section handlers, parse, load, write, save, then the edits of the text
// that add and remove make.
#include "package/manifest.h"

#include "package/package_text.h"
#include "platform/file_replace.h"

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
            table[key_name(trim(piece.substr(0, eq)))] = string_value(trim(piece.substr(eq + 1)));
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
        spec.requirement = VersionRequirement::parse(string_value(value));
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
            m.*f.field = string_value(value);
            return true;
        }
    }
    if (key == "version") {
        const auto version = SemVer::parse(string_value(value));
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

// The line break a text already uses, so an added line matches its neighbours.
std::string line_break_of(std::string_view text) {
    const size_t newline = text.find('\n');
    return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r' ? "\r\n"
                                                                                         : "\n";
}

void append_dependency_lines(std::string& out, const std::map<std::string, DependencySpec>& deps) {
    for (const auto& [name, spec] : deps)
        out += written_key(name) + " = " + spec.to_toml_value() + "\n";
}

std::string at_line(const std::string& what, size_t line_number) {
    return what + " in manifest at line " + std::to_string(line_number);
}

// Why the reader cannot take `line` as the user meant it: a string, an inline table or a
// header left open, or a dependency written as a table of its own. Nothing when it reads.
std::optional<std::string> refusal(const ConfigLine& line) {
    if (line.kind == ConfigLine::Kind::Other && line.text.starts_with('['))
        return at_line("Unclosed table header", line.number);
    // An entry's value, or a line whose quoted key never closes (so no '=' ends it).
    const std::string_view checked = line.kind == ConfigLine::Kind::Entry ? line.value : line.text;
    if (const auto open = unclosed_in(checked)) return at_line(*open, line.number);
    if (line.kind != ConfigLine::Kind::Header) return std::nullopt;
    for (const std::string_view table : {"dependencies.", "dev-dependencies."}) {
        if (!line.name.starts_with(table)) continue;
        const std::string name = key_name(trim(line.name.substr(table.size())));
        const std::string_view section = table.substr(0, table.size() - 1);
        return at_line("Dependency table [" + std::string(line.name) + "]", line.number) +
               ": write it as one line under [" + std::string(section) + "], such as " +
               written_key(name) + " = { path = \"../" + name + "\" }";
    }
    return std::nullopt;
}

}  // namespace

namespace {

bool constrains(const VersionRequirement& requirement) {
    for (const VersionConstraint& c : requirement.constraints)
        if (c.op != ConstraintOp::Any) return true;
    return false;
}

}  // namespace

std::string DependencySpec::to_toml_value() const {
    switch (kind) {
        case SourceKind::Path: {
            // A version kept with the folder is checked against the package found there. The
            // table's commas part its entries, so the constraints are written apart by blanks.
            std::string out = "{ path = " + in_quotes(path);
            if (constrains(requirement)) {
                std::string version = requirement.display();
                std::erase(version, ',');
                out += ", version = " + in_quotes(version);
            }
            return out + " }";
        }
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
    // A text that never names its project (garbage, a file cut short) is no
    // project: the defaults would let a command overwrite the user's files.
    size_t name_line = 0;
    for (const ConfigLine& line : config_lines(text)) {
        if (const auto why = refusal(line)) {
            error = *why;
            return std::nullopt;
        }
        if (line.kind == ConfigLine::Kind::Header) {
            section = line.name;
            continue;
        }
        if (line.kind != ConfigLine::Kind::Entry) continue;
        const std::string key = key_name(line.key);
        const std::string value(line.value);
        if (section == "project" || section == "package") {
            if (!set_project_field(m, key, value, line.number, error)) return std::nullopt;
            if (key == "name") name_line = line.number;
        } else if (section == "dependencies" || section == "dev-dependencies") {
            auto& table = section == "dependencies" ? m.dependencies : m.dev_dependencies;
            table[key] = parse_dependency(key, value);
        } else if (section == "scripts") {
            m.scripts[key] = string_value(value);
        }
    }
    if (name_line == 0 || m.name.empty()) {
        error = "Manifest missing required 'name' field under [project]";
        if (name_line != 0) error += " at line " + std::to_string(name_line);
        return std::nullopt;
    }
    return m;
}

std::optional<ProjectManifest> ProjectManifest::load_from_file(const std::filesystem::path& path,
                                                               std::string& error,
                                                               std::string* text) {
    auto contents = read_whole_file(path);
    if (!contents) {
        error = "Could not open manifest file: " + path.string();
        return std::nullopt;
    }
    auto manifest = parse_toml(*contents, error);
    if (!manifest) error = path.string() + ": " + error;
    if (text) *text = std::move(*contents);
    return manifest;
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
            out += written_key(script) + " = " + in_quotes(command) + "\n";
    }
    return out;
}

bool ProjectManifest::save_to_file(const std::filesystem::path& path, std::string& error) const {
    return save_manifest_text(path, to_toml_string(), error);
}

bool save_manifest_text(const std::filesystem::path& path, std::string_view text,
                        std::string& error) {
    std::string why;
    if (write_file_atomically(path, text, &why)) return true;
    error = "Failed to write manifest to: " + path.string() + ": " + why;
    return false;
}

// --- edits of the text ---------------------------------------------------------

namespace {

// `text` with the entry `key` of the sections `in_section` accepts set to `value`: the line the
// reader takes gets the new value (its key in its own form, its indent and comment stay), or a
// new line follows the last of those sections' headers and entries. Nothing when there is no
// such section.
template <typename InSection>
std::optional<std::string> with_entry(std::string_view text, InSection in_section,
                                      const std::string& key, const std::string& value) {
    const std::vector<ConfigLine> lines = config_lines(text);
    const ConfigLine* anchor = nullptr;  // the sections' last header or entry
    const ConfigLine* same = nullptr;    // the entry's line that the reader takes
    bool inside = false;
    for (const ConfigLine& line : lines) {
        if (line.kind == ConfigLine::Kind::Header) inside = in_section(line.name);
        if (!inside) continue;
        if (line.kind == ConfigLine::Kind::Header || line.kind == ConfigLine::Kind::Entry)
            anchor = &line;
        if (line.kind == ConfigLine::Kind::Entry && key_name(line.key) == key) same = &line;
    }
    std::string out(text);
    if (same) {
        const size_t value_begin = same->value.empty()
                                       ? same->value_end
                                       : static_cast<size_t>(same->value.data() - text.data());
        return out.replace(value_begin, same->value_end - value_begin, value);
    }
    if (!anchor) return std::nullopt;
    // The new line ends as its neighbour does, so removing it gives back every byte; after a
    // last line without a break of its own it takes the text's.
    const std::string entry = written_key(key) + " = " + value;
    const bool cr = anchor->end > anchor->begin && text[anchor->end - 1] == '\r';
    if (anchor->next == anchor->end && !cr)
        return out.insert(anchor->end, line_break_of(text) + entry);
    return out.insert(anchor->end, "\n" + entry + (cr ? "\r" : ""));
}

}  // namespace

std::string with_dependency(std::string_view text, const DependencySpec& dep) {
    const auto in_table = [](std::string_view section) { return section == "dependencies"; };
    if (auto edited = with_entry(text, in_table, dep.name, dep.to_toml_value())) return *edited;
    const std::string eol = line_break_of(text);
    std::string out(text);
    if (!out.empty() && out.back() != '\n') out += eol;
    if (!out.empty() && !out.ends_with(eol + eol)) out += eol;
    return out + "[dependencies]" + eol + written_key(dep.name) + " = " + dep.to_toml_value() + eol;
}

std::optional<std::string> with_project_fields(
    std::string_view text, const std::vector<std::pair<std::string, std::string>>& fields) {
    const auto in_project = [](std::string_view section) {
        return section == "project" || section == "package";
    };
    std::string out(text);
    for (const auto& [key, value] : fields) {
        auto edited = with_entry(out, in_project, key, in_quotes(value));
        if (!edited) return std::nullopt;
        out = std::move(*edited);
    }
    return out;
}

std::string without_dependency(std::string_view text, std::string_view name) {
    const std::vector<ConfigLine> lines = config_lines(text);
    std::string out(text.substr(0, lines.front().begin));
    std::string_view section;
    bool dropped = false;
    for (const ConfigLine& line : lines) {
        if (line.kind == ConfigLine::Kind::Header) section = line.name;
        dropped = section == "dependencies" && line.kind == ConfigLine::Kind::Entry &&
                  key_name(line.key) == name;
        if (!dropped) out.append(text.substr(line.begin, line.next - line.begin));
    }
    // A dropped final line had no line feed of its own: the one before it goes with it, and
    // with that the carriage return before it unless the dropped line kept its own.
    if (dropped && !text.ends_with('\n') && out.ends_with('\n')) {
        out.pop_back();
        if (!text.ends_with('\r') && out.ends_with('\r')) out.pop_back();
    }
    return out;
}

}  // namespace quorvel
