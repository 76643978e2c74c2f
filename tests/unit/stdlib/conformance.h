// Reading the outside conformance suites and the lists of their known differences.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quorvel::testing {

// Whether a suite folder may be skipped: it is missing and QV_REQUIRE_CONFORMANCE
// is not 1. A required suite that is missing fails the test instead.
inline bool skip_missing_suite(const std::filesystem::path& dir) {
    if (std::filesystem::is_directory(dir)) return false;
    const char* required = std::getenv("QV_REQUIRE_CONFORMANCE");
    if (required && std::string(required) == "1") {
        ADD_FAILURE() << "conformance suite missing: " << dir;
        return false;
    }
    return true;
}

// Skips the current test, naming the folder, when its suite is missing.
#define QV_SKIP_WITHOUT_SUITE(dir)                                                 \
    if (::quorvel::testing::skip_missing_suite(dir))                               \
    GTEST_SKIP() << "conformance suite not found: " << (dir)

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
