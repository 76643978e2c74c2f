// Package archives: the tar call that packs a project's top-level entries, each
// name taken as it is; and checking an archive before anything of it is
// unpacked: tar's own verbose listing (C-quoted names) read into members, and
// the rules a member must meet (no absolute or climbing path, no link leaving
// the package, no path through a link, no device or FIFO, a bounded unpacked
// size).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The argument vector and the standard input of a tar run that writes the gzip-compressed
// `archive` of `entries` (names of top-level entries of `root`, whole folders packed), members
// named "./" + entry. The names go through standard input, NUL-separated and marked to be
// read as they are: no escape, pattern or option is seen in them, whatever bytes they hold.
struct PackCommand {
    std::vector<std::string> argv;
    std::string input;
};
PackCommand pack_command(const std::filesystem::path& archive, const std::filesystem::path& root,
                         const std::vector<std::string>& entries);

struct ArchiveMember {
    char type = '-';  // first mode letter: '-' file, 'd' dir, 'l' symlink, 'h' hard link, ...
    uint64_t size = 0;
    std::string name;
    std::string link_target;  // of 'l' and 'h' members
};

// One member per line of `tar -tv --quoting-style=c --numeric-owner`; nothing
// when a line cannot be read.
std::optional<std::vector<ArchiveMember>> parse_tar_listing(std::string_view listing);

// The first reason the members are unsafe to unpack, or nothing when they are fine.
std::optional<std::string> find_unsafe_member(const std::vector<ArchiveMember>& members);

// The first symbolic link in the top-level `entries` of `root` (or below them) that leads out
// of the package, which every install would refuse, as "'shared' leads to '../x'"; nothing when
// every link stays inside. Links are read, never followed.
std::optional<std::string> find_link_leaving(const std::filesystem::path& root,
                                             const std::vector<std::string>& entries);

}  // namespace quorvel
