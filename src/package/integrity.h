// Package integrity: the SHA-256 hex digest of a text and the tree hash that
// pins the names and contents of every regular file below a package root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// How each file enters the tree hash. Unframed: its path, a line feed and its bytes, with
// nothing between files, so bytes can move from one file into the one before it unseen (read
// only to check locks written before). Framed: the path's length and the path, then the file's
// length and its bytes.
enum class TreeHashForm : int32_t { Unframed = 1, Framed = 2 };

class PackageIntegrity {
  public:
    static std::string sha256_hex(std::string_view data);
    // 64 lower-case hex digits, or empty when `root` is not a directory or
    // the walk below it fails (in the framed form, also a file that cannot be read whole).
    static std::string compute_tree_hash(const std::filesystem::path& root,
                                         TreeHashForm form = TreeHashForm::Framed);
    // True for an empty `expected`, else exact equality with the tree hash.
    static bool verify_tree_hash(const std::filesystem::path& root, const std::string& expected,
                                 TreeHashForm form = TreeHashForm::Framed);
    // Whether the tree hash leaves out the file at `rel` (relative, "/" between
    // components): only the project's own top-level build and cache entries.
    static bool leaves_out(std::string_view rel);
    // The names of `root`'s own entries that an archive of the package packs, whole: all but
    // those the tree hash leaves out, so the unpacked archive has the hash publish printed.
    static std::optional<std::vector<std::string>> packed_entries(
        const std::filesystem::path& root);
};

}  // namespace quorvel
