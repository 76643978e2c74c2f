// The packing call; the listing reader (C-quoted text, then the fields before
// it), path normalisation, and the member rules.
#include "package/archive.h"

#include <set>

namespace quorvel {

// Only builds the call and runs nothing. For entries "a" and "b c" the input becomes "./a" and
// "./b c", each followed by a NUL; with no entries it is empty.
PackCommand pack_command(const std::filesystem::path& archive, const std::filesystem::path& root,
                         const std::vector<std::string>& entries) {
    PackCommand command;
    // The name-reading options come before the list they govern; "-C" before it too, as the
    // names are taken relative to the project.
    command.argv = {"tar",
                    "-czf",
                    archive.string(),
                    "-C",
                    root.string(),
                    "--null",
                    "--verbatim-files-from",
                    "--no-unquote",
                    "--no-wildcards",
                    "-T",
                    "-"};
    for (const std::string& name : entries) {
        command.input += "./" + name;
        // The NUL is pushed as a single char because appending the literal "\0" would add nothing:
        // a C string ends at its first NUL.
        command.input.push_back('\0');
    }
    return command;
}

namespace {

// Unpacked archives larger than this are refused: a package is source text,
// and the bound keeps a small compressed download from filling the disk.
constexpr uint64_t kMaxUnpackedBytes = uint64_t{1} << 30;

// Reads a C-quoted string starting at text[pos] == '"'; pos ends past the closing quote.
std::optional<std::string> read_quoted(std::string_view text, size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++pos >= text.size()) return std::nullopt;
        c = text[pos];
        // An octal escape holds one byte, up to three digits: \303 gives 3*64 + 0*8 + 3 = 195, the
        // byte 0xC3. A multi-byte character is therefore rebuilt from several escapes in a row.
        if (c >= '0' && c <= '7') {
            int value = 0;
            for (int digits = 0;
                 digits < 3 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7';
                 ++digits, ++pos)
                value = value * 8 + (text[pos] - '0');
            // The digit loop stops one past the last digit and the outer loop advances again, so
            // without this step back the character after the escape would be lost.
            --pos;
            out.push_back(static_cast<char>(value));
            continue;
        }
        switch (c) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'a':
                out.push_back('\a');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'v':
                out.push_back('\v');
                break;
            default:
                // Covers the escaped quote and the escaped backslash, which stand for themselves.
                out.push_back(c);
                break;
        }
    }
    // The text ended before a closing quote, so the line counts as unreadable.
    return std::nullopt;
}

// The size field: the third blank-separated field of the line's head. A
// device shows "major,minor" there, which reads as 0 (devices are refused).
std::optional<uint64_t> read_size(std::string_view head) {
    // Skips two fields, the mode and the owner. Runs of blanks count as one separator, since the
    // size column is padded.
    size_t pos = 0;
    for (int field = 0; field < 2; ++field) {
        pos = head.find(' ', pos);
        if (pos == std::string_view::npos) return std::nullopt;
        while (pos < head.size() && head[pos] == ' ') ++pos;
    }
    uint64_t size = 0;
    for (; pos < head.size() && head[pos] >= '0' && head[pos] <= '9'; ++pos) {
        const uint64_t digit = static_cast<uint64_t>(head[pos] - '0');
        // Tests for overflow before multiplying. At size 1844674407370955161 a next digit of 5
        // still fits, giving exactly UINT64_MAX, while a 6 is refused.
        if (size > (UINT64_MAX - digit) / 10) return std::nullopt;
        size = size * 10 + digit;
    }
    return size;
}

std::optional<ArchiveMember> parse_line(std::string_view line) {
    const size_t quote = line.find('"');
    if (line.empty() || quote == std::string_view::npos) return std::nullopt;
    ArchiveMember m;
    m.type = line[0];
    // Only the text before the first quote is searched for the size, so blanks and digits inside a
    // name cannot shift the fields.
    const auto size = read_size(line.substr(0, quote));
    if (!size) return std::nullopt;
    m.size = *size;
    size_t pos = quote;
    auto name = read_quoted(line, pos);
    if (!name) return std::nullopt;
    m.name = std::move(*name);
    const std::string_view rest = line.substr(pos);
    for (std::string_view marker : {std::string_view(" -> "), std::string_view(" link to ")}) {
        if (rest.starts_with(marker)) {
            pos += marker.size();
            auto target = read_quoted(line, pos);
            if (!target) return std::nullopt;
            m.link_target = std::move(*target);
            return m;
        }
    }
    // A link whose target was not read is refused here, because find_unsafe_member could not judge
    // where it leads.
    if (m.type == 'l' || m.type == 'h') return std::nullopt;
    return m;
}

// Splits at "/" and drops empty and "." components; nothing when a ".."
// component climbs above the start.
std::optional<std::vector<std::string>> normalise(std::string_view path,
                                                  std::vector<std::string> base = {}) {
    // `base` is the folder the path starts from, taken by value and edited as a stack. From
    // {"src", "a"}, "../lib/x" gives {"src", "lib", "x"}; from {"src"}, "../../x" pops once, finds
    // nothing left and yields nothing. A path such as "." yields an empty list, which is still a
    // success.
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part == "..") {
            if (base.empty()) return std::nullopt;
            base.pop_back();
        } else if (!part.empty() && part != ".") {
            base.emplace_back(part);
        }
        start = slash + 1;
    }
    return base;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

}  // namespace

// C quoting writes a line feed inside a name as an escape, so a raw one always ends a member.
// Blank lines are skipped, a last line without a line feed is still read, and one unreadable line
// rejects the whole listing rather than leaving a member unchecked.
std::optional<std::vector<ArchiveMember>> parse_tar_listing(std::string_view listing) {
    std::vector<ArchiveMember> members;
    while (!listing.empty()) {
        const size_t newline = listing.find('\n');
        const std::string_view line = listing.substr(0, newline);
        if (!line.empty()) {
            auto member = parse_line(line);
            if (!member) return std::nullopt;
            members.push_back(std::move(*member));
        }
        if (newline == std::string_view::npos) break;
        listing.remove_prefix(newline + 1);
    }
    return members;
}

// Works in two passes: the first judges each member alone and gathers symlinks and paths, the
// second compares them. The second must wait for the full list, as a link may be listed after a
// member that lies behind it.
std::optional<std::string> find_unsafe_member(const std::vector<ArchiveMember>& members) {
    std::set<std::string> symlinks;
    std::vector<std::vector<std::string>> paths;
    uint64_t total = 0;
    for (const ArchiveMember& m : members) {
        const std::string shown = "'" + m.name + "'";
        if (m.name.empty() || m.name.front() == '/' || m.name.find('\0') != std::string::npos)
            return "archive member " + shown + " has an absolute or empty path";
        const auto path = normalise(m.name);
        // Stricter than normalise alone: "a/../b" stays inside and normalises to "b", yet is
        // refused, since a member name may hold no ".." component at all.
        if (!path || m.name == ".." || m.name.find("/../") != std::string::npos ||
            m.name.starts_with("../") || m.name.ends_with("/.."))
            return "archive member " + shown + " leaves the package directory";
        if (m.type != '-' && m.type != 'd' && m.type != 'l' && m.type != 'h')
            return "archive member " + shown + " is a device, FIFO or other special file";
        if (m.type == 'l') {
            // A symlink's target is relative to the folder holding the link, so the link's own
            // name is dropped first. "a/b/link" to "../c" resolves to "a/c" and passes; "a/link"
            // to "../../x" climbs out and is refused.
            std::vector<std::string> dir = *path;
            if (!dir.empty()) dir.pop_back();
            if (m.link_target.empty() || m.link_target.front() == '/' ||
                !normalise(m.link_target, dir))
                return "archive link " + shown + " points outside the package";
            // Stored in normalised form, so that a link listed as "./lib" matches the prefix "lib"
            // in the second pass.
            symlinks.insert(joined(*path));
        }
        if (m.type == 'h') {
            // Unlike a symlink's, a hard link's target is a member name counted from the archive's
            // root, so it is resolved without a base folder.
            const auto target = normalise(m.link_target);
            if (m.link_target.empty() || m.link_target.front() == '/' || !target)
                return "archive link " + shown + " points outside the package";
            paths.push_back(*target);
        }
        // The sum is tested before it is made. `total` never exceeds the limit and the min keeps
        // the subtraction from wrapping below zero; the second test catches a single oversized
        // member while `total` is still 0. Reaching the limit exactly is allowed.
        if (total > kMaxUnpackedBytes - std::min(m.size, kMaxUnpackedBytes) ||
            m.size > kMaxUnpackedBytes)
            return std::string("archive unpacks to more than the size limit");
        total += m.size;
        paths.push_back(*path);
    }
    // No member, nor a hard link's target, may be reached through a link.
    for (const auto& parts : paths) {
        std::string prefix;
        // Stops before the last component, so a symlink is not refused for being itself. For
        // "a/b/c" the prefixes tried are "a" and "a/b".
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            prefix += (i ? "/" : "") + parts[i];
            if (symlinks.count(prefix))
                return "archive member '" + joined(parts) + "' lies behind the link '" + prefix +
                       "'";
        }
    }
    return std::nullopt;
}

std::optional<std::string> find_link_leaving(const std::filesystem::path& root,
                                             const std::vector<std::string>& entries) {
    namespace fs = std::filesystem;
    const auto leaves = [&](const fs::path& link) -> std::optional<std::string> {
        std::error_code ec;
        const fs::path target = fs::read_symlink(link, ec);
        const std::string rel = link.lexically_relative(root).generic_string();
        auto folder = normalise(rel);
        if (folder && !folder->empty()) folder->pop_back();
        // A link that cannot be read is reported like one that leaves, and so is any absolute
        // target, even one pointing back into `root`.
        if (ec || target.empty() || target.is_absolute() ||
            !normalise(target.generic_string(), folder.value_or(std::vector<std::string>{})))
            return "'" + rel + "' leads to '" + target.string() + "'";
        return std::nullopt;
    };
    for (const std::string& entry : entries) {
        const fs::path top = root / entry;
        std::error_code ec;
        // symlink_status looks at the entry itself, so a top-level link to a folder is judged as a
        // link and its contents are not walked.
        if (fs::is_symlink(fs::symlink_status(top, ec))) {
            if (auto out = leaves(top)) return out;
            continue;
        }
        if (!fs::is_directory(fs::symlink_status(top, ec))) continue;
        // By default this iterator does not descend into linked folders, so links below are
        // visited but not followed, and a cycle of links cannot trap the walk.
        fs::recursive_directory_iterator it(top, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Kept apart from `ec`, which steers the loop: failing to read one entry's type must
            // not end the walk.
            std::error_code type_ec;
            if (!it->is_symlink(type_ec)) continue;
            if (auto out = leaves(it->path())) return out;
        }
    }
    return std::nullopt;
}

}  // namespace quorvel
