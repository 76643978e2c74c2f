// Fuzz target of the package manager's readers. The first byte picks one:
// a version, a requirement, a manifest or a lockfile. Whatever one of them
// accepts is written out and read again, and the second reading must agree
// (for a manifest, once the empty fields have settled on their defaults).
#include <cstddef>
#include <cstdint>
#include <string>

#include "package/lockfile.h"
#include "package/manifest.h"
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
}

void fuzz_lockfile(const std::string& text) {
    const Lockfile lock = Lockfile::parse_lock_text(text);
    const std::string written = lock.to_lock_string();
    check(Lockfile::parse_lock_text(written).to_lock_string() == written);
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
