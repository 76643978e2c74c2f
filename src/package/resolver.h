// The dependency resolver: from a manifest's [dependencies] to one package
// directory per name, following each package's own manifest, testing the
// version found against the requirement and refusing cycles. It never picks
// between versions and never backtracks.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "package/lockfile.h"
#include "package/manifest.h"

namespace quorvel {

struct ResolvedPackageNode {
    std::string name;
    SemVer version;
    SourceKind kind = SourceKind::Path;
    std::string source;
    std::string checksum;
    std::filesystem::path path;
    std::vector<std::string> dependencies;
    // `checksum` is the lock's, from an entry of the same source, which the
    // files must still match.
    bool locked = false;
    // Downloaded by this resolution (into a folder of its own, which a failed
    // check removes).
    bool fetched = false;
};

struct ResolveOptions {
    // Ask the registry again for every registry package, cached or not (update).
    bool refetch_registry = false;
};

class DependencyResolver {
  public:
    struct ResolutionResult {
        bool success = false;
        std::map<std::string, ResolvedPackageNode> packages;
        std::vector<std::string> install_order;
        std::string error;
        // Notes for the user that do not stop resolution (a missing git checkout).
        std::vector<std::string> warnings;
    };

    static ResolutionResult resolve(const ProjectManifest& manifest,
                                    const std::filesystem::path& root,
                                    const std::optional<Lockfile>& lockfile,
                                    ResolveOptions options = {});
};

using ResolutionResult = DependencyResolver::ResolutionResult;

}  // namespace quorvel
