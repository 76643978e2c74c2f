// Whole-file reads, and the one atomic whole-file replace that every writer of
// the package manager and the formatter goes through: a save never leaves a
// half-written file behind and never puts a file where a device, a pipe or a
// folder was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Existence following links; a status that cannot be read counts as absent.
bool exists_quietly(const std::filesystem::path& path);

std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file at `path` (through a symbolic link, its target) by `text`:
// the text goes to a fresh file beside it, with the old file's permissions,
// which then takes its place by a rename. A target that exists and is not a
// regular file is refused and left alone. On any failure the temporary file is
// removed, the target is as it was, false comes back and `why` (when given)
// says what failed.
bool write_file_atomically(const std::filesystem::path& path, std::string_view text,
                           std::string* why = nullptr);

// The two halves of that replace, for a writer that fills the file itself (a
// program writing an archive): a fresh empty file beside `path`'s target, and
// its rename over the target under the same rules (the temporary is removed
// on failure).
std::optional<std::filesystem::path> reserve_file_beside(const std::filesystem::path& path,
                                                         std::string* why = nullptr);
bool move_into_place(const std::filesystem::path& temp, const std::filesystem::path& path,
                     std::string* why = nullptr);

}  // namespace quorvel
