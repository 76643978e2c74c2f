// Reading the outside conformance suites and the lists of their known differences.
// Where the suites live: QV_CONFORMANCE_DIR, else the folder found when the build was configured.
// A missing folder skips the test, unless QV_REQUIRE_CONFORMANCE=1 (CI) makes it a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quorvel::testing {

inline std::filesystem::path conformance_dir() {
    const char* dir = std::getenv("QV_CONFORMANCE_DIR");
    return dir && *dir ? std::filesystem::path(dir)
                       : std::filesystem::path(QUORVEL_CONFORMANCE_DIR);
}

inline bool conformance_required() {
    const char* required = std::getenv("QV_REQUIRE_CONFORMANCE");
    return required && std::string(required) == "1";
}

// Ends the calling test when the suite folder `dir` is missing: skipped, naming the folder, or
// failed where the suites are required.
#define QV_SKIP_WITHOUT_SUITE(dir)                                               \
    do {                                                                         \
        if (!std::filesystem::is_directory(dir)) {                               \
            if (::quorvel::testing::conformance_required())                      \
                FAIL() << "conformance suite not found: " << (dir).string();     \
            GTEST_SKIP() << "conformance suite not found: " << (dir).string();   \
        }                                                                        \
    } while (0)

inline std::string read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

// The names of a known-differences file (the first word of each line but comments).
inline std::set<std::string> known_differences(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::set<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') names.insert(line.substr(0, line.find(' ')));
    }
    return names;
}

// Every difference found is listed and every listed one is still found.
inline void expect_same_differences(const std::set<std::string>& found, const std::string& list_path) {
    const std::set<std::string> listed = known_differences(list_path);
    for (const std::string& name : found) EXPECT_TRUE(listed.count(name)) << "new difference: " << name;
    for (const std::string& name : listed) {
        EXPECT_TRUE(found.count(name)) << "listed but no longer differs: " << name;
    }
}

}  // namespace quorvel::testing
