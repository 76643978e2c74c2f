// One resolution: a walk over the dependency graph with a visiting set for
// cycles. Ordered: locating a package directory by its kind, then the
// recursive step, then `resolve`.
#include "package/resolver.h"

#include <set>

#include "package/integrity.h"
#include "package/package_text.h"
#include "package/registry.h"
#include "platform/file_replace.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Digits of the address's digest that name a git checkout directory.
constexpr size_t kGitDirHashDigits = 12;

bool has_manifest(const fs::path& dir) {
    return exists_quietly(dir / "quorvel.toml");
}

// `inner` is `outer` itself or lies below it (both already canonical).
bool lies_within(const fs::path& inner, const fs::path& outer) {
    const std::string rel = inner.lexically_relative(outer).generic_string();
    return !rel.empty() && rel != ".." && !rel.starts_with("../");
}

class Resolution {
  public:
    Resolution(const fs::path& root, const std::optional<Lockfile>& lockfile,
               ResolveOptions options)
        : root_(root), lockfile_(lockfile), options_(options) {}

    // `confine` is the root of the registry or git package whose manifest
    // declared `spec`, when there is one: its path dependencies must stay inside.
    bool step(const std::string& name, const DependencySpec& spec, const fs::path& base,
              const std::optional<fs::path>& confine) {
        if (!is_plain_component(name)) {
            result.error = "error: invalid dependency name '" + name +
                           "': a name must be a single plain path component";
            return false;
        }
        if (visiting_.count(name)) {
            result.error = "Circular dependency detected: ";
            for (const std::string& v : visiting_) result.error += v + " -> ";
            result.error += name;
            return false;
        }
        visiting_.insert(name);

        SourceKind kind = spec.kind;
        fs::path dir;
        std::string source;
        if (!locate(name, spec, base, confine, dir, source)) return false;

        // Fallback: a directory of the name under the project's packages.
        bool fell_back = false;
        if (!has_manifest(dir) && exists_quietly(root_ / "packages" / name)) {
            dir = root_ / "packages" / name;
            source = "path:packages/" + name;
            kind = SourceKind::Path;
            fell_back = true;
        }
        if (spec.kind == SourceKind::Git && !fell_back && !exists_quietly(dir)) {
            result.warnings.push_back("warning: git dependency '" + name +
                                      "' is not checked out; expected it at " + dir.string());
        }
        // Nothing can be installed from a folder that is not there, and locking it unchecked
        // would pass whatever appears there later.
        if (spec.kind == SourceKind::Path && !fell_back && !exists_quietly(dir)) {
            result.error = "error: path dependency '" + name + "' at '" + printable(spec.path) +
                           "': folder " + dir.string() + " does not exist";
            return false;
        }

        SemVer version{0, 1, 0, "", ""};
        std::optional<ProjectManifest> own;
        const LockedPackage* locked = locked_entry(name, source);
        if (has_manifest(dir)) {
            std::string load_error;
            own = ProjectManifest::load_from_file(dir / "quorvel.toml", load_error);
            if (!own) {
                result.error =
                    "Failed to load manifest for dependency '" + name + "': " + load_error;
                return false;
            }
            version = own->version;
        } else if (locked) {
            version = locked->version;
        }

        for (const VersionConstraint& c : spec.requirement.constraints) {
            if (!c.matches(version)) {
                result.error = "error[QV201]: version conflict for dependency '" + name +
                               "'\n  required: " + spec.requirement.display() +
                               "\n  found:    " + version.to_string();
                return false;
            }
        }

        ResolvedPackageNode node;
        node.name = name;
        node.version = version;
        node.kind = kind;
        node.source = source;
        node.fetched = fetched_.count(name) != 0;
        node.locked = locked != nullptr && !locked->checksum.empty();
        node.checksum = node.locked ? locked->checksum : "";
        if (node.checksum.empty() && exists_quietly(dir))
            node.checksum = PackageIntegrity::compute_tree_hash(dir);
        node.path = dir;

        if (own) {
            std::optional<fs::path> child_confine = fell_back ? std::nullopt : confine;
            if (!fell_back && spec.kind != SourceKind::Path) {
                std::error_code ec;
                child_confine = fs::weakly_canonical(dir, ec);
                if (ec) child_confine = dir;
            }
            for (const auto& [child, child_spec] : own->dependencies) {
                node.dependencies.push_back(child);
                if (!step(child, child_spec, dir, child_confine)) return false;
            }
        }
        result.packages[name] = std::move(node);
        result.install_order.push_back(name);
        visiting_.erase(name);
        return true;
    }

    ResolutionResult result;

  private:
    // The lock's entry for `name` when it was locked from the same source: a dependency whose
    // source changed is resolved afresh.
    const LockedPackage* locked_entry(const std::string& name, const std::string& source) const {
        if (!lockfile_) return nullptr;
        const auto it = lockfile_->packages.find(name);
        if (it == lockfile_->packages.end() || it->second.source != source) return nullptr;
        return &it->second;
    }

    // The package directory and source text of `spec`'s kind; downloads a
    // registry package that is not cached yet.
    bool locate(const std::string& name, const DependencySpec& spec, const fs::path& base,
                const std::optional<fs::path>& confine, fs::path& dir, std::string& source) {
        switch (spec.kind) {
            case SourceKind::Path: {
                std::error_code ec;
                dir = fs::weakly_canonical(base / spec.path, ec);
                if (ec) {
                    result.error = "error: cannot resolve the path of dependency '" + name +
                                   "': " + ec.message();
                    return false;
                }
                if (confine && !lies_within(dir, *confine)) {
                    result.error = "error: dependency '" + name + "' at '" + spec.path +
                                   "' lies outside the registry or git package that declares it";
                    return false;
                }
                source = "path:" + spec.path;
                return true;
            }
            case SourceKind::Git:
                dir = root_ / ".quorvel" / "git" /
                      (name + "_" +
                       PackageIntegrity::sha256_hex(spec.git).substr(0, kGitDirHashDigits));
                source = "git:" + spec.git + (spec.ref.empty() ? "" : "#" + spec.ref);
                return true;
            case SourceKind::Registry:
                dir = root_ / ".quorvel" / "packages" / name;
                source = "registry:" + spec.requirement.display();
                return fetch_unless_fresh(name, spec, dir, locked_entry(name, source));
        }
        return false;
    }

    // A cached registry package serves only when it is the locked version, or without a lock
    // entry meets the requirement (and, for update, not at all); otherwise it is downloaded
    // again, once per resolution: the locked version when there is one, so the lock's checksum
    // can pin it. A directory of the name under the project's packages is never replaced.
    bool fetch_unless_fresh(const std::string& name, const DependencySpec& spec,
                            const fs::path& dir, const LockedPackage* locked) {
        if (exists_quietly(root_ / "packages" / name) || fetched_.count(name)) return true;
        if (!options_.refetch_registry && cached_package_serves(dir, spec.requirement, locked))
            return true;
        const std::string asked = locked ? locked->version.to_string() : spec.requirement.raw;
        std::string fetch_error;
        if (!fetch_registry_package(name, asked, dir, fetch_error)) {
            result.error = fetch_error;
            return false;
        }
        fetched_.insert(name);
        return true;
    }

    static bool cached_package_serves(const fs::path& dir, const VersionRequirement& requirement,
                                      const LockedPackage* locked) {
        if (!has_manifest(dir)) return false;
        std::string ignored;
        const auto cached = ProjectManifest::load_from_file(dir / "quorvel.toml", ignored);
        if (!cached) return false;
        if (locked) return cached->version == locked->version;
        return requirement.matches(cached->version);
    }

    fs::path root_;
    const std::optional<Lockfile>& lockfile_;
    ResolveOptions options_;
    std::set<std::string> visiting_;
    // Registry packages downloaded by this resolution.
    std::set<std::string> fetched_;
};

}  // namespace

ResolutionResult DependencyResolver::resolve(const ProjectManifest& manifest, const fs::path& root,
                                             const std::optional<Lockfile>& lockfile,
                                             ResolveOptions options) {
    Resolution r(root, lockfile, options);
    for (const auto& [name, spec] : manifest.dependencies) {
        if (!r.step(name, spec, root, std::nullopt)) {
            ResolutionResult failed;
            failed.error = std::move(r.result.error);
            failed.warnings = std::move(r.result.warnings);
            return failed;
        }
    }
    r.result.success = true;
    return std::move(r.result);
}

}  // namespace quorvel
