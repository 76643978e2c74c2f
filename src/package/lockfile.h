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

#include "package/integrity.h"
#include "package/semver.h"

namespace quorvel {

struct LockedPackage {
    std::string name;
    SemVer version;
    std::string source;
    std::string checksum;
    std::vector<std::string> dependencies;
};

// The format versions: each names the tree hash its checksums are (see integrity.h).
inline constexpr int32_t kUnframedHashLock = 1;
inline constexpr int32_t kFramedHashLock = 2;

struct Lockfile {
    int32_t version = kFramedHashLock;
    std::map<std::string, LockedPackage> packages;

    // The tree hash the checksums are.
    TreeHashForm hash_form() const {
        return version == kUnframedHashLock ? TreeHashForm::Unframed : TreeHashForm::Framed;
    }

    // Nothing, with `error` naming the line, for a text that is not what the
    // writer writes: a bad line, an open string, a bad or unknown version, a
    // nameless block. Comments, blank lines and unknown keys are passed over.
    static std::optional<Lockfile> parse_lock_text(std::string_view text, std::string& error);
    static std::optional<Lockfile> load_from_file(const std::filesystem::path& path,
                                                  std::string& error);
    std::string to_lock_string() const;
    // Atomic: on failure the earlier file stays whole.
    bool save_to_file(const std::filesystem::path& path, std::string& error) const;
};

}  // namespace quorvel
