// Registry downloads: the download address of a package, and fetching its
// archive with curl into a temporary file, checking its members, unpacking
// it with tar into a fresh directory and only then moving it into place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel {

// Used when QUORVEL_REGISTRY_URL is not set.
inline constexpr const char* kDefaultRegistryUrl = "https://registry.quorvel.dev";

// One URL path segment with every byte outside the unreserved set
// percent-encoded; a segment of dots alone is encoded whole.
std::string encode_path_segment(std::string_view segment);

// base + "/api/packages/" + name + "/" + segment + "/download", each part encoded.
std::string registry_download_url(std::string_view base, std::string_view name,
                                  std::string_view requirement_raw);

// The registry base address: QUORVEL_REGISTRY_URL when set, else the default.
std::string registry_base_url();

// Downloads `name` at `requirement_raw` and leaves the unpacked package in
// `destination` (replacing what was there). On failure nothing is left at
// `destination` and `error` names the package and the address.
bool fetch_registry_package(std::string_view name, std::string_view requirement_raw,
                            const std::filesystem::path& destination, std::string& error);

// Removes the scratch directories (".NAME.partial-*") in the folder of downloaded packages that
// runs no longer running left; one a running command unpacks into stays.
void remove_stale_partials(const std::filesystem::path& packages);

}  // namespace quorvel
