// Fuzz target of the package manager's readers. The first byte picks one:
// a version, a requirement, a manifest or a lockfile. Whatever one of them
// accepts is written out and read again, and the second reading must agree
// (for a manifest, once the empty fields have settled on their defaults). An
// accepted manifest text is also edited as add and remove edit it: the edit
// reads back with just that dependency changed, and adding then removing a
// new dependency gives back the text (plus the table, when it had none); the
// answers publish sets go in place and read back as given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "package/lockfile.h"
#include "package/manifest.h"
#include "package/package_text.h"
#include "package/semver.h"

namespace {

using namespace quorvel;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool same(const SemVer& a, const SemVer& b) {
    return a == b && a.build == b.build;
}

void fuzz_version(const std::string& text) {
    const auto v = SemVer::parse(text);
    if (!v) return;
    const auto back = SemVer::parse(v->to_string());
    check(back && same(*v, *back));
}

void fuzz_requirement(const std::string& text) {
    const VersionRequirement r = VersionRequirement::parse(text);
    check(!r.constraints.empty());
    const VersionRequirement again = VersionRequirement::parse(r.raw);
    check(again.raw == r.raw && again.constraints.size() == r.constraints.size());
    for (const VersionConstraint& c : r.constraints) {
        const std::string written = c.to_string();
        // A constraint's text is one token unless its version holds blanks or ends in a comma.
        if (written.find_first_of(" \t\n\v\f\r") != std::string::npos || written.back() == ',')
            continue;
        const VersionRequirement one = VersionRequirement::parse(written);
        check(one.constraints.size() == 1 && one.constraints[0].op == c.op &&
              same(one.constraints[0].version, c.version));
    }
}

bool same_dependencies(const std::map<std::string, DependencySpec>& a,
                       const std::map<std::string, DependencySpec>& b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x->first != y->first || x->second.to_toml_value() != y->second.to_toml_value())
            return false;
    return true;
}

// The manifest read from `text` after an edit, which must still read.
ProjectManifest reread(const std::string& text, const ProjectManifest& before) {
    std::string error;
    const auto m = ProjectManifest::parse_toml(text, error);
    check(m.has_value() && m->name == before.name && same(m->version, before.version) &&
          m->main == before.main && m->scripts == before.scripts &&
          same_dependencies(m->dev_dependencies, before.dev_dependencies));
    return *m;
}

void fuzz_edits(const std::string& text, const ProjectManifest& m) {
    DependencySpec fresh;
    fresh.name = "fuzz-fresh";
    fresh.path = "../a # b";
    if (m.dependencies.count(fresh.name)) return;
    const std::string added = with_dependency(text, fresh);
    auto expected = m.dependencies;
    expected[fresh.name] = fresh;
    check(same_dependencies(reread(added, m).dependencies, expected));
    const std::string removed = without_dependency(added, fresh.name);
    check(same_dependencies(reread(removed, m).dependencies, m.dependencies));
    // Only a table added at the end may stay behind.
    check(removed.compare(0, text.size(), text) == 0);
    std::string rest = removed.substr(text.size());
    std::erase_if(rest, [](char c) { return c == '\r' || c == '\n'; });
    check(rest.empty() || rest == "[dependencies]");
    // publish's answers: set in place, read back as given, the rest as it was.
    const std::vector<std::pair<std::string, std::string>> answers = {{"license", "A \"b\" # c"},
                                                                      {"repository", "r\\s"}};
    if (const auto answered = with_project_fields(text, answers)) {
        const ProjectManifest back = reread(*answered, m);
        check(back.license == answers[0].second && back.repository == answers[1].second &&
              same_dependencies(back.dependencies, m.dependencies));
    }
    // Replacing and removing an entry the text has.
    for (const auto& [name, spec] : m.dependencies) {
        DependencySpec other = spec;
        other.kind = SourceKind::Registry;
        other.requirement = VersionRequirement::parse("^9");
        auto replaced = m.dependencies;
        replaced[name] = other;
        check(same_dependencies(reread(with_dependency(text, other), m).dependencies, replaced));
        replaced.erase(name);
        check(same_dependencies(reread(without_dependency(text, name), m).dependencies, replaced));
        break;
    }
}

void fuzz_manifest(const std::string& text) {
    std::string error;
    const auto m = ProjectManifest::parse_toml(text, error);
    if (!m) {
        check(!error.empty());
        return;
    }
    // Empty text fields are not written and read back as their defaults, so
    // the text settles after one round; names, versions and dependency
    // entries survive the first.
    const std::string written = m->to_toml_string();
    const auto back = ProjectManifest::parse_toml(written, error);
    check(back.has_value());
    check(back->name == m->name && same(back->version, m->version));
    // Written strings are escaped, so every non-empty text field reads back whole.
    for (auto field :
         {&ProjectManifest::description, &ProjectManifest::license, &ProjectManifest::repository,
          &ProjectManifest::homepage, &ProjectManifest::main})
        check((*m).*field == "" || (*back).*field == (*m).*field);
    check(back->dependencies.size() == m->dependencies.size());
    for (const auto& [name, spec] : m->dependencies) {
        const auto it = back->dependencies.find(name);
        check(it != back->dependencies.end() && it->second.kind == spec.kind &&
              it->second.to_toml_value() == spec.to_toml_value());
    }
    const std::string settled = back->to_toml_string();
    const auto again = ProjectManifest::parse_toml(settled, error);
    check(again.has_value() && again->to_toml_string() == settled);
    fuzz_edits(text, *m);
}

void fuzz_lockfile(const std::string& text) {
    std::string error;
    const auto lock = Lockfile::parse_lock_text(text, error);
    if (!lock) {
        check(error.find(" in lockfile at line ") != std::string::npos);
        return;
    }
    const std::string written = lock->to_lock_string();
    const auto back = Lockfile::parse_lock_text(written, error);
    check(back && back->to_lock_string() == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            fuzz_version(text);
            break;
        case 1:
            fuzz_requirement(text);
            break;
        case 2:
            fuzz_manifest(text);
            break;
        default:
            fuzz_lockfile(text);
            break;
    }
    return 0;
}
