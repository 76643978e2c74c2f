// The tree hash: collect the kept files' relative paths, sort them component
// by component, then stream path, line feed and bytes of each file through
// one SHA-256.
#include "package/integrity.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "stdlib/sha256.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Files are streamed through the hash in pieces of this size, never held whole.
constexpr size_t kHashChunkBytes = 4096;

// Top-level names whose contents never take part in the hash.
constexpr std::string_view kExcludedDirs[] = {".git/", ".quorvel/", "build/",
                                              "dist/", "target/",   "quorvel_modules/"};
constexpr std::string_view kExcludedNames[] = {".git", ".quorvel", "build",
                                               "dist", "target",   ".DS_Store"};

bool is_excluded(std::string_view rel) {
    for (std::string_view dir : kExcludedDirs)
        if (rel.starts_with(dir)) return true;
    for (std::string_view name : kExcludedNames)
        if (rel == name) return true;
    return false;
}

std::vector<std::string> components(const std::string& rel) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = rel.find('/', start);
        parts.push_back(rel.substr(start, slash - start));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

void add_file(Sha256& hasher, const fs::path& file) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in) return;
    char chunk[kHashChunkBytes];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, in.get());
        if (n > 0) hasher.update(std::string_view(chunk, n));
        if (n < sizeof chunk) return;
    }
}

}  // namespace

std::string PackageIntegrity::sha256_hex(std::string_view data) {
    return quorvel::sha256_hex(data);
}

std::string PackageIntegrity::compute_tree_hash(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return "";
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return "";
    // Each kept file as its path components, for the component-wise order.
    std::vector<std::vector<std::string>> files;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) return "";
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return "";
        std::error_code entry_ec;
        if (!fs::is_regular_file(it->path(), entry_ec)) continue;
        const fs::path canonical = fs::canonical(it->path(), entry_ec);
        if (entry_ec) continue;
        const std::string rel = canonical.lexically_relative(canonical_root).generic_string();
        if (rel.empty() || is_excluded(rel)) continue;
        files.push_back(components(rel));
    }
    if (ec) return "";
    std::sort(files.begin(), files.end());
    Sha256 hasher;
    for (const auto& parts : files) {
        std::string rel;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i > 0) rel += '/';
            rel += parts[i];
        }
        hasher.update(rel);
        hasher.update("\n");
        add_file(hasher, root / rel);
    }
    return hasher.hexdigest();
}

bool PackageIntegrity::verify_tree_hash(const fs::path& root, const std::string& expected) {
    return expected.empty() || compute_tree_hash(root) == expected;
}

}  // namespace quorvel
