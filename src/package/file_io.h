// Whole-file reads and atomic whole-file writes for the manifest and the
// lockfile: a save never leaves a half-written file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Existence following links; a status that cannot be read counts as absent.
bool exists_quietly(const std::filesystem::path& path);

std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `text` to a fresh file beside `path`, checks the write, flush and
// close, then renames it over `path`. On any failure the temporary file is
// removed, `path` is left as it was, and false comes back.
bool write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace quorvel
