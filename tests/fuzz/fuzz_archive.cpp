// Fuzz target of package archives. The first byte picks one: the listing reader, whose members
// the rules then check (neither may crash), or a round through tar: the rest, split at NUL
// bytes, gives top-level names (any bytes but "/"), each made a file in a fresh folder and
// packed as publish packs; tar's listing of the archive, read back, must hold exactly those
// names, each with its own size.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "package/archive.h"
#include "platform/file_replace.h"
#include "stdlib/spawn.h"

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

// Few names keep one tar round short; a name is at most as long as a folder entry may be.
constexpr size_t kMaxNames = 8;
constexpr size_t kMaxNameBytes = 255;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void fuzz_listing(const std::string& text) {
    const auto members = parse_tar_listing(text);
    if (members) find_unsafe_member(*members);
}

// The names drawn from `text`, each mapped to the size of the file made for it.
std::map<std::string, uint64_t> drawn_names(const std::string& text) {
    std::map<std::string, uint64_t> names;
    size_t start = 0;
    while (start <= text.size() && names.size() < kMaxNames) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, std::min(end - start, kMaxNameBytes));
        std::erase(name, '/');
        if (!name.empty() && name != "." && name != "..") names.emplace(name, names.size());
        start = end + 1;
    }
    return names;
}

void fuzz_round_trip(const std::string& text) {
    const auto names = drawn_names(text);
    if (names.empty()) return;
    char folder[] = "/tmp/quorvel_fuzz_archive_XXXXXX";
    if (!::mkdtemp(folder)) return;
    const fs::path root = fs::path(folder) / "tree";
    fs::create_directory(root);
    std::vector<std::string> entries;
    for (const auto& [name, size] : names) {
        check(write_file_atomically(root / name, std::string(size, 'x')));
        entries.push_back(name);
    }
    const fs::path archive = fs::path(folder) / "a.qvpkg";
    const PackCommand pack = pack_command(archive, root, entries);
    SpawnOptions feed;
    feed.input = pack.input;
    const SpawnResult packed = spawn_and_wait(pack.argv, Redirect::null(), Redirect::null(), feed);
    check(packed.succeeded());
    const SpawnResult listed =
        spawn_and_wait({"tar", "-tvzf", archive.string(), "--quoting-style=c", "--numeric-owner"},
                       Redirect::capture(), Redirect::null());
    check(listed.succeeded());
    const auto members = parse_tar_listing(listed.captured);
    check(members && members->size() == names.size());
    for (const ArchiveMember& m : *members) {
        check(m.type == '-' && m.name.starts_with("./"));
        const auto it = names.find(m.name.substr(2));
        check(it != names.end() && it->second == m.size);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        fuzz_listing(text);
    else
        fuzz_round_trip(text);
    return 0;
}
