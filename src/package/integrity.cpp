// The tree hash: collect the kept files' relative paths, sort them component
// by component, then stream each file through one SHA-256 (framed: path and
// length before the bytes; unframed: path and line feed before them). Then
// the top-level entries an archive of the same tree packs.
#include "package/integrity.h"

#include <sys/stat.h>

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

}  // namespace

bool PackageIntegrity::leaves_out(std::string_view rel) {
    for (std::string_view dir : kExcludedDirs)
        if (rel.starts_with(dir)) return true;
    for (std::string_view name : kExcludedNames)
        if (rel == name) return true;
    return false;
}

namespace {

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

// Adds one file's frame and bytes. The unframed form passes over a file it cannot open (its
// path alone counts); the framed form fails on it, and on a file whose length changes while it
// is read, as the hash would not describe the file.
bool add_file(Sha256& hasher, const std::string& rel, const fs::path& file, TreeHashForm form) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    struct stat st {};
    if (form == TreeHashForm::Unframed) {
        hasher.update(rel);
        hasher.update("\n");
        if (!in) return true;
    } else {
        if (!in || ::fstat(::fileno(in.get()), &st) != 0) return false;
        hasher.update(std::to_string(rel.size()) + ":" + rel);
        hasher.update(std::to_string(st.st_size) + ":");
    }
    char chunk[kHashChunkBytes];
    uint64_t total = 0;
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, in.get());
        if (n > 0) hasher.update(std::string_view(chunk, n));
        total += n;
        if (n < sizeof chunk) break;
    }
    return form == TreeHashForm::Unframed ||
           (!std::ferror(in.get()) && total == static_cast<uint64_t>(st.st_size));
}

}  // namespace

std::string PackageIntegrity::sha256_hex(std::string_view data) {
    return quorvel::sha256_hex(data);
}

std::string PackageIntegrity::compute_tree_hash(const fs::path& root, TreeHashForm form) {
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
        // A link out of the package leads to what no archive of it holds.
        if (rel.empty() || rel.starts_with("../") || leaves_out(rel)) continue;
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
        if (!add_file(hasher, rel, root / rel, form)) return "";
    }
    return hasher.hexdigest();
}

std::optional<std::vector<std::string>> PackageIntegrity::packed_entries(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        // A folder (not a link to one) is left out when the hash leaves out all below it.
        const bool folder = fs::is_directory(it->symlink_status(type_ec));
        if (!leaves_out(folder ? name + "/" : name)) names.push_back(name);
    }
    if (ec) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

bool PackageIntegrity::verify_tree_hash(const fs::path& root, const std::string& expected,
                                        TreeHashForm form) {
    return expected.empty() || compute_tree_hash(root, form) == expected;
}

}  // namespace quorvel
