// Whole-file reads and writes, and the one safe replace of a file that every writer of a
// user's file goes through (the formatter, the build commands, model files, the manifest and
// lockfile, the fs module). Ordered: the small helpers; the replace in one call; its two halves
// for a writer that fills the file itself.
//
// How a file is replaced:
// - Through symbolic links the file they point to is replaced; the links stay links.
// - A target that exists and is not a regular file (a device, a pipe, a folder) is refused
//   ("not a regular file") and left alone.
// - A target the caller may not write, as opening it for writing would refuse it, is refused
//   with the system's cause: a rename would otherwise replace a file its owner protected.
// - The new text goes to a fresh file beside the target and is renamed over it, so a failed
//   write leaves the earlier text whole. Its name is the target's, cut where needed so that
//   the unique part after it fits the longest name a folder takes (255 bytes). The fresh file takes
//   the earlier file's permission bits, owner and group, then its ACL and every other extended
//   attribute (user.*, security.*); until then it is readable by its writer alone. A fresh
//   file that may not be given one of them (a security.* attribute a writer who is not root
//   may not set, a trusted.* one) is not used: the target is written in place as below.
// - The fresh file is held by platform/temporary.h from its making to its move: a stopped
//   writer, on any thread, leaves nothing beside the target, and the earlier file whole; the
//   move itself is one step for a stop. Before the first fresh file beside a target, those
//   that runs no longer running left beside it (killed outright) are removed.
// - A target with more than one name (hard links), or whose owner or group the fresh file
//   cannot take (a writer who is not root), keeps its inode so that every name, the owner and
//   the group stay: the whole text is first written beside it (which shows that it fits), room
//   for it is reserved in the target, and only then is it copied in place. Should that copy
//   still fail, the fresh file is kept with the new text and the failure names it.
// Every failure comes back as false with `why` (when given) holding the system's cause, such
// as "No space left on device"; the temporary is removed unless the failure names it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/temporary.h"

namespace quorvel {

// Existence following links; a status that cannot be read counts as absent.
bool exists_quietly(const std::filesystem::path& path);

std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes every byte of `text` to `fd`, retrying short and interrupted writes; false (errno
// set) on an error of the write.
bool write_all(int fd, std::string_view text);

// Replaces the file at `path` by `text` under the rules above, or creates it.
bool write_file_atomically(const std::filesystem::path& path, std::string_view text,
                           std::string* why = nullptr);

// As write_file_atomically, but where no file can be made beside a writable target (its folder
// may not be written) or the path is not a regular file (a pipe, a terminal, /dev/stdout), the
// text is written in place. A regular file written in place first gets room for the whole
// text, so a full disk refuses the write with the earlier text whole; a failure after that
// (an error of the device) may leave the file cut.
bool write_file_or_in_place(const std::filesystem::path& path, std::string_view text,
                            std::string* why = nullptr);

// Copies the regular file `from` over `to` under the rules of write_file_or_in_place, streamed
// through the temporary; a destination that is not a regular file (a pipe, /dev/stdout) takes
// the bytes in place. A copy of a file onto itself (under any of its names) is refused with
// "source and destination are the same file"; a new destination takes the source's
// permission bits, less the umask.
bool copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::string* why = nullptr);

// The two halves of the replace, for a writer that fills the file itself (a program writing
// an archive or an executable): a fresh empty file beside `path`'s target, its name ending in
// `suffix` (a C file's ".tmp.c", so that its compiler knows it), and its move over the target
// under the rules above, which also says what the target refuses (the temporary is removed on
// failure unless the failure names it; either way the holder holds nothing after). A
// temporary that is not moved is removed when its holder goes.
std::optional<Temporary> reserve_file_beside(const std::filesystem::path& path,
                                             std::string* why = nullptr,
                                             std::string_view suffix = "");
bool move_into_place(Temporary& temp, const std::filesystem::path& path,
                     std::string* why = nullptr);

}  // namespace quorvel
