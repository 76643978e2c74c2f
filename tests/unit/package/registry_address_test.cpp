// Registry download addresses: every byte outside the unreserved set of a URI is
// percent-encoded in each segment, so the address is valid whatever the name or requirement.
#include <gtest/gtest.h>

#include <string>

#include "package/registry.h"

namespace quorvel {
namespace {

TEST(RegistryAddress, SegmentsArePercentEncoded) {
    const std::pair<std::string, std::string> cases[] = {
        {"foo", "foo"},
        {"a-b.c_d~e", "a-b.c_d~e"},
        {"^1.2", "%5E1.2"},
        {">=1.0, <2.0", "%3E%3D1.0%2C%20%3C2.0"},
        {"~1 || *", "~1%20%7C%7C%20%2A"},
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"%41", "%2541"},
        {"+!$&'();:@=", "%2B%21%24%26%27%28%29%3B%3A%40%3D"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {std::string("\0\n", 2), "%00%0A"},
        // A segment of dots alone would mean this or the parent directory.
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"..a", "..a"},
    };
    for (const auto& [segment, encoded] : cases) EXPECT_EQ(encode_path_segment(segment), encoded);
}

TEST(RegistryAddress, DownloadAddress) {
    EXPECT_EQ(registry_download_url("http://h", "foo", "^1.2"),
              "http://h/api/packages/foo/%5E1.2/download");
    EXPECT_EQ(registry_download_url("http://h", "foo", ""),
              "http://h/api/packages/foo/latest/download");
    EXPECT_EQ(registry_download_url("http://h", "foo", "*"),
              "http://h/api/packages/foo/latest/download");
}

}  // namespace
}  // namespace quorvel
