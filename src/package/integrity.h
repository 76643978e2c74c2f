// Package integrity: the SHA-256 hex digest of a text and the tree hash that
// pins the names and contents of every regular file below a package root.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

class PackageIntegrity {
  public:
    static std::string sha256_hex(std::string_view data);
    // 64 lower-case hex digits, or empty when `root` is not a directory or
    // the walk below it fails.
    static std::string compute_tree_hash(const std::filesystem::path& root);
    // True for an empty `expected`, else exact equality with the tree hash.
    static bool verify_tree_hash(const std::filesystem::path& root, const std::string& expected);
};

}  // namespace quorvel
