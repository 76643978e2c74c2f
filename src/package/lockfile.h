// The lockfile `quorvel.lock`: the exact version, source and tree hash of
// every package the last install or update resolved; reader and writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/semver.h"

namespace quorvel {

struct LockedPackage {
    std::string name;
    SemVer version;
    std::string source;
    std::string checksum;
    std::vector<std::string> dependencies;
};

struct Lockfile {
    int32_t version = 1;
    std::map<std::string, LockedPackage> packages;

    // Reading never fails once the text is there.
    static Lockfile parse_lock_text(std::string_view text);
    static std::optional<Lockfile> load_from_file(const std::filesystem::path& path,
                                                  std::string& error);
    std::string to_lock_string() const;
    // Atomic: on failure the earlier file stays whole.
    bool save_to_file(const std::filesystem::path& path, std::string& error) const;
};

}  // namespace quorvel
