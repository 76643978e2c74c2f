// The fs module: whole-file text reads and writes, existence and kind tests,
// directory listing and creation, removal, copy, move and size. Paths are used
// exactly as given, and one holding a NUL byte is refused; every file-system
// call uses the error-code form, so no library exception leaves a member.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/file_replace.h"
#include "runtime/module_builder.h"
#include "runtime/numeric.h"
#include "stdlib/module.h"

namespace quorvel {

namespace fsys = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message, const SourceSpan& span) {
    throw RuntimeError(message, span);
}

std::string in_quotes(const std::string& path) {
    return "'" + path + "'";
}

// Argument i as a path (a String, as the signature checked): a NUL byte is refused.
const std::string& path_arg(const std::vector<Value>& args, size_t i, const char* member,
                            const SourceSpan& span) {
    return system_text(arg(args, i), member, "path", span);
}

// The text a write puts into the file: anything but a String is refused before the file is
// opened, so a mistaken argument never empties the file.
const std::string& text_arg(const std::vector<Value>& args, size_t i, const char* member,
                            const SourceSpan& span) {
    const Value& text = arg(args, i);
    if (text.kind != Value::Kind::String) {
        fail(std::string(member) + ": text must be a String, got " + text.type_name(), span);
    }
    return text.string_value();
}

Value read_text(const std::string& path, const SourceSpan& span) {
    std::optional<std::string> content = read_whole_file(path, kMaxStringBytes);
    if (!content) fail("fs.read_text: failed to open file " + in_quotes(path), span);
    return Value::make_string(std::move(*content));
}

// Replaces the file's text through the shared replace, so a failed write leaves the earlier
// text whole; the failure names its cause.
Value write_text(const std::string& path, const std::string& text, const SourceSpan& span) {
    std::string why;
    if (!write_file_or_in_place(path, text, &why))
        fail("fs.write_text: failed to write file " + in_quotes(path) + ": " + why, span);
    return Value::make_bool(true);
}

// Writes the text in the given mode; a failed open and a failed write (seen
// after the flush and the close) both raise `message`.
Value write_with_mode(const std::string& path, const std::string& text, std::ios::openmode mode,
                      const std::string& message, const SourceSpan& span) {
    std::ofstream out(path, mode | std::ios::binary);
    if (!out.is_open()) fail(message + in_quotes(path), span);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    out.close();
    if (out.fail()) fail(message + in_quotes(path), span);
    return Value::make_bool(true);
}

Value list_dir(const std::string& path, const SourceSpan& span) {
    std::error_code ec;
    if (!fsys::exists(path, ec) || !fsys::is_directory(path, ec)) {
        fail("fs.list: directory not found " + in_quotes(path), span);
    }
    std::vector<std::string> names;
    // An unreadable directory lists as empty; an error mid-walk ends the walk.
    for (fsys::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ValueArray items;
    items.reserve(names.size());
    for (std::string& name : names) items.push_back(Value::make_string(std::move(name)));
    return Value::make_array(std::move(items));
}

// Removes `path` and, for a folder, everything beneath it first; links are removed, never
// followed. Counts into `removed`; on failure `stopped_at` and `ec` say where and why.
bool remove_entries(const fsys::path& path, int64_t& removed, fsys::path& stopped_at,
                    std::error_code& ec) {
    const fsys::file_status status = fsys::symlink_status(path, ec);
    if (!ec && status.type() == fsys::file_type::directory) {
        fsys::directory_iterator it(path, ec);
        for (const fsys::directory_iterator end; !ec && it != end; it.increment(ec))
            if (!remove_entries(it->path(), removed, stopped_at, ec)) return false;
    }
    // An entry that went away meanwhile is not counted.
    if (!ec && fsys::remove(path, ec)) ++removed;
    if (ec) stopped_at = path;
    return !ec;
}

// A folder and everything in it; 0 for a path that names nothing. A path that names a link
// (also with a trailing slash, which would otherwise reach the folder it points to) or any
// other non-folder is refused, as is a path ending in ".", ".." or the root, whose own
// removal cannot succeed once its contents are gone.
Value remove_tree(const std::string& path, const SourceSpan& span) {
    const std::string prefix = "fs.remove_dir: ";
    const size_t end = path.find_last_not_of('/');
    const std::string name = end == std::string::npos ? path : path.substr(0, end + 1);
    const std::string last = fsys::path(name).filename().string();
    if (last == "." || last == ".." || (!path.empty() && end == std::string::npos))
        fail(prefix + "refusing to remove " + in_quotes(path) +
                 " (a path ending in '.' or '..', or the root)",
             span);
    std::error_code ec;
    const fsys::file_status status = fsys::symlink_status(name, ec);
    if (status.type() == fsys::file_type::not_found) return Value::make_int(0);
    if (ec) fail(prefix + "cannot remove " + in_quotes(path) + ": " + ec.message(), span);
    if (status.type() == fsys::file_type::symlink)
        fail(prefix + in_quotes(path) +
                 " is a symbolic link, not a folder (fs.remove removes "
                 "the link)",
             span);
    if (status.type() != fsys::file_type::directory)
        fail(prefix + in_quotes(path) + " is not a folder", span);
    int64_t removed = 0;
    fsys::path stopped_at;
    if (!remove_entries(name, removed, stopped_at, ec))
        fail(prefix + "stopped at " + in_quotes(stopped_at.string()) + " after removing " +
                 std::to_string(removed) + " entries: " + ec.message(),
             span);
    return Value::make_int(removed);
}

// The members whose failures carry the system's description.
void check(const std::error_code& ec, const char* prefix, const SourceSpan& span) {
    if (ec) fail(prefix + ec.message(), span);
}

// Through the shared replace, as every write: a failed copy leaves the destination whole, and
// its message names both paths with the cause.
Value copy_file(const std::string& from, const std::string& to, const SourceSpan& span) {
    std::string why;
    if (!copy_file_replacing(from, to, &why))
        fail("fs.copy failed: cannot copy " + in_quotes(from) + " to " + in_quotes(to) + ": " + why,
             span);
    return Value::make_bool(true);
}

Value move_file(const std::string& from, const std::string& to, const SourceSpan& span) {
    std::error_code ec;
    fsys::rename(from, to, ec);
    check(ec, "fs.move failed: ", span);
    return Value::make_bool(true);
}

Value file_size(const std::string& path, const SourceSpan& span) {
    std::error_code ec;
    std::uintmax_t size = fsys::file_size(path, ec);
    check(ec, "fs.size failed: ", span);
    return Value::make_int(static_cast<int64_t>(size));
}

// A test that reports every error as false.
template <typename Test>
Value test_path(const std::string& path, Test test) {
    std::error_code ec;
    bool answer = test(path, ec);
    return Value::make_bool(answer && !ec);
}

}  // namespace

namespace {

// A limit as a person reads it: whole mebibytes as such, else bytes.
std::string limit_text(uint64_t limit) {
    constexpr uint64_t kMebibyte = uint64_t{1} << 20;
    if (limit != 0 && limit % kMebibyte == 0) return std::to_string(limit / kMebibyte) + " MiB";
    return std::to_string(limit) + " bytes";
}

}  // namespace

std::optional<std::string> read_whole_file(const std::string& path, uint64_t limit,
                                           std::string* why) {
    // Reads move this many bytes at a time, so a file without end (a device) stops at the limit.
    constexpr size_t kReadStep = 1 << 16;
    const auto nothing = [why](const std::string& reason) -> std::optional<std::string> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const auto too_large = [&] { return nothing("larger than the limit of " + limit_text(limit)); };
    std::error_code ec;
    // A directory opens as a stream but reads as nothing: refuse it here.
    if (fsys::is_directory(path, ec)) return nothing(std::strerror(EISDIR));
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return nothing(std::strerror(errno != 0 ? errno : EIO));
    if (fsys::is_regular_file(path, ec)) {
        uintmax_t size = fsys::file_size(path, ec);
        if (!ec && size > limit) return too_large();
    }
    std::string content;
    char buffer[kReadStep];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        size_t got = static_cast<size_t>(in.gcount());
        if (content.size() + got > limit) return too_large();
        content.append(buffer, got);
    }
    if (in.bad()) return nothing(std::strerror(EIO));
    return content;
}

Value ModuleManager::create_fs_module() {
    using Args = const std::vector<Value>&;
    using Span = const SourceSpan&;
    using namespace takes;
    const ArgumentList path{text("path")};
    const ArgumentList path_and_text{text("path"), text("text")};
    const ArgumentList source_and_target{text("source"), text("target")};
    ModuleBuilder m("fs");
    m.fn("read_text", path,
         [](Args a, Span s) { return read_text(path_arg(a, 0, "fs.read_text", s), s); });
    m.fn("write_text", path_and_text, [](Args a, Span s) {
        return write_text(path_arg(a, 0, "fs.write_text", s), text_arg(a, 1, "fs.write_text", s),
                          s);
    });
    m.fn("append_text", path_and_text, [](Args a, Span s) {
        return write_with_mode(path_arg(a, 0, "fs.append_text", s),
                               text_arg(a, 1, "fs.append_text", s), std::ios::app,
                               "fs.append_text: failed to open file ", s);
    });
    m.fn("exists", path, [](Args a, Span s) {
        return test_path(
            path_arg(a, 0, "fs.exists", s),
            [](const std::string& p, std::error_code& ec) { return fsys::exists(p, ec); });
    });
    m.fn("is_file", path, [](Args a, Span s) {
        return test_path(
            path_arg(a, 0, "fs.is_file", s),
            [](const std::string& p, std::error_code& ec) { return fsys::is_regular_file(p, ec); });
    });
    m.fn("is_dir", path, [](Args a, Span s) {
        return test_path(
            path_arg(a, 0, "fs.is_dir", s),
            [](const std::string& p, std::error_code& ec) { return fsys::is_directory(p, ec); });
    });
    m.fn("list", {text("path").or_nil()}, [](Args a, Span s) {
        return list_dir(a.empty() || a[0].kind == Value::Kind::Nil ? std::string(".")
                                                                   : path_arg(a, 0, "fs.list", s),
                        s);
    });
    m.fn("make_dir", path, [](Args a, Span s) {
        return test_path(path_arg(a, 0, "fs.make_dir", s),
                         [](const std::string& p, std::error_code& ec) {
                             return fsys::create_directories(p, ec);
                         });
    });
    m.fn("remove", path, [](Args a, Span s) {
        return test_path(
            path_arg(a, 0, "fs.remove", s),
            [](const std::string& p, std::error_code& ec) { return fsys::remove(p, ec); });
    });
    m.fn("remove_dir", path,
         [](Args a, Span s) { return remove_tree(path_arg(a, 0, "fs.remove_dir", s), s); });
    m.fn("copy", source_and_target, [](Args a, Span s) {
        return copy_file(path_arg(a, 0, "fs.copy", s), path_arg(a, 1, "fs.copy", s), s);
    });
    m.fn("move", source_and_target, [](Args a, Span s) {
        return move_file(path_arg(a, 0, "fs.move", s), path_arg(a, 1, "fs.move", s), s);
    });
    m.fn("size", path, [](Args a, Span s) { return file_size(path_arg(a, 0, "fs.size", s), s); });
    m.alias("read_file", "read_text");
    m.alias("write_file", "write_text");
    m.alias("append_file", "append_text");
    m.alias("read_dir", "list");
    m.alias("mkdir", "make_dir");
    m.alias("delete_file", "remove");
    m.alias("rename", "move");
    return m.build();
}

}  // namespace quorvel
