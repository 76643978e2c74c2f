// Registry downloads. Ordered: address building, the scratch folder's
// name, the download, the listing check, the unpack and its after-check,
// and the fetch that strings them together; then the sweep of scratch
// directories that stopped runs left.
#include "package/registry.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "frontend/byte_classes.h"
#include "package/archive.h"
#include "package/package_text.h"
#include "platform/interrupt_cleanup.h"
#include "platform/temporary.h"
#include "stdlib/spawn.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// A download that takes longer than this is abandoned; the command must end.
constexpr const char* kDownloadSeconds = "120";
// Larger archives are refused by curl itself: packages are source text.
constexpr const char* kMaxArchiveBytes = "268435456";
// Redirects followed before curl gives up.
constexpr const char* kMaxRedirects = "5";

// The unreserved bytes of a URI: everything else in a segment is percent-encoded, so
// requirement operators reach strict servers and proxies as valid addresses.
bool is_unreserved(char c) {
    return ascii::is_letter(c) || ascii::is_digit(c) || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

// "http" or "https" from the start of the address; nothing for any other.
std::optional<std::string> web_scheme(std::string_view url) {
    for (const char* scheme : {"https", "http"}) {
        const std::string prefix = std::string(scheme) + "://";
        if (url.starts_with(prefix) && url.size() > prefix.size()) return std::string(scheme);
    }
    return std::nullopt;
}

// What a scratch directory's name holds after the package's: the maker's process id, so that a
// later run tells one a stopped run left from one a running command unpacks into.
constexpr std::string_view kPartialMark = ".partial-";

// A folder to unpack into beside the package's place, named with the maker's process id, held
// until the package is moved into place.
std::optional<Temporary> scratch_folder(const fs::path& parent, std::string_view stem) {
    return Temporary::unique_folder(
        (parent / ("." + std::string(stem) + std::string(kPartialMark))).string());
}

std::string status_text(const SpawnResult& r) {
    if (!r.started) return r.error;
    if (WIFEXITED(r.status)) return "exit status " + std::to_string(WEXITSTATUS(r.status));
    return "ended abnormally";
}

// What tar said of a failed run: its last line of error that names a cause (as "tar: ./f:
// Cannot write: No space left on device"), else its status.
std::string tar_failure(const SpawnResult& r) {
    // tar's closing lines only repeat that it failed.
    static constexpr std::string_view kClosingLines[] = {"tar: Exiting with failure status",
                                                         "tar: Error is not recoverable"};
    std::string_view said = r.captured;
    std::string_view cause;
    while (!said.empty()) {
        const size_t newline = said.find('\n');
        const std::string_view line = said.substr(0, newline);
        said.remove_prefix(newline == std::string_view::npos ? said.size() : newline + 1);
        const bool closing = std::any_of(std::begin(kClosingLines), std::end(kClosingLines),
                                         [&](std::string_view c) { return line.starts_with(c); });
        if (!line.empty() && !closing) cause = line;
    }
    if (cause.empty()) return "tar: " + status_text(r);
    return (cause.starts_with("tar: ") ? "" : "tar: ") + printable(cause);
}

// A program of the download, bound to end with the command: a stop reaches it as the same
// signal and the command waits for it before it removes its files.
SpawnResult run_bound(const std::vector<std::string>& argv, Redirect out, Redirect err) {
    SpawnOptions bound;
    bound.end_with_parent = true;
    return spawn_and_wait(argv, out, err, bound);
}

// What a failed download met, in the user's words: the registry's HTTP status when it
// answered, else what curl's exit status stands for.
std::string download_failure(const SpawnResult& r) {
    const std::string& code = r.captured;
    if (code.size() == 3 && code != "000" && code[0] != '2') return "HTTP " + code;
    if (!r.started || !WIFEXITED(r.status)) return "curl: " + status_text(r);
    struct Known {
        int status;
        const char* meaning;
    };
    static constexpr Known kCurlStatuses[] = {
        {6, "cannot resolve the registry's host"},
        {7, "cannot connect to the registry"},
        {28, "the download timed out"},
        {35, "the TLS handshake failed"},
        {47, "too many redirects"},
        {52, "the registry sent no answer"},
        {56, "the connection broke off"},
        {60, "the registry's certificate is not trusted"},
        {63, "the archive is larger than the limit"},
    };
    for (const Known& k : kCurlStatuses)
        if (WEXITSTATUS(r.status) == k.status) return k.meaning;
    return "curl: " + status_text(r);
}

// After unpacking: every link must still resolve inside the package, and
// nothing special may have appeared.
std::optional<std::string> check_unpacked(const fs::path& dir) {
    std::error_code ec;
    const fs::path root = fs::canonical(dir, ec);
    if (ec) return "cannot read the unpacked package";
    fs::recursive_directory_iterator it(dir, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_symlink(st)) {
            const fs::path target = fs::weakly_canonical(it->path(), ec);
            if (ec) break;
            const auto rel = target.lexically_relative(root).generic_string();
            if (rel.empty() || rel == ".." || rel.starts_with("../"))
                return "archive link '" + it->path().lexically_relative(dir).string() +
                       "' points outside the package";
        } else if (!fs::is_regular_file(st) && !fs::is_directory(st)) {
            return "archive holds a special file";
        }
    }
    if (ec) return "cannot read the unpacked package: " + ec.message();
    return std::nullopt;
}

}  // namespace

std::string encode_path_segment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // A segment of dots alone would be read as "this" or "parent" directory.
    const bool only_dots = segment.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    for (char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(ch) && !(only_dots && c == '.')) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string registry_download_url(std::string_view base, std::string_view name,
                                  std::string_view requirement_raw) {
    const std::string_view segment =
        requirement_raw.empty() || requirement_raw == "*" ? "latest" : requirement_raw;
    return std::string(base) + "/api/packages/" + encode_path_segment(name) + "/" +
           encode_path_segment(segment) + "/download";
}

std::string registry_base_url() {
    const char* env = std::getenv("QUORVEL_REGISTRY_URL");
    return env ? env : kDefaultRegistryUrl;
}

bool fetch_registry_package(std::string_view name, std::string_view requirement_raw,
                            const fs::path& destination, std::string& error) {
    const std::string url = registry_download_url(registry_base_url(), name, requirement_raw);
    auto fail = [&](const std::string& why) {
        error = "error: failed to download package '" + std::string(name) + "' from " + url + ": " +
                why;
        return false;
    };
    const auto scheme = web_scheme(url);
    if (!scheme) return fail("the registry address must begin with http:// or https://");

    auto archive = TempFile::create("/tmp/quorvel_pkg_", ".tar.gz");
    if (!archive) return fail("cannot create a temporary file");
    archive->close_descriptor();
    const std::string only = "=" + *scheme;
    const SpawnResult download = run_bound({"curl",
                                            "-s",
                                            "-f",
                                            "-L",
                                            "--globoff",
                                            "--proto",
                                            only,
                                            "--proto-redir",
                                            only,
                                            "--max-redirs",
                                            kMaxRedirects,
                                            "--max-time",
                                            kDownloadSeconds,
                                            "--max-filesize",
                                            kMaxArchiveBytes,
                                            "-o",
                                            archive->path(),
                                            "--write-out",
                                            "%{http_code}",
                                            "--url",
                                            url},
                                           Redirect::capture(), Redirect::inherit());
    if (!download.succeeded()) return fail(download_failure(download));

    const SpawnResult listing =
        run_bound({"tar", "-tvz", "--quoting-style=c", "--numeric-owner", "-f", archive->path()},
                  Redirect::capture(), Redirect::null());
    if (!listing.succeeded()) return fail("not a readable gzip-compressed tar archive");
    const auto members = parse_tar_listing(listing.captured);
    if (!members) return fail("the archive's listing could not be read");
    if (const auto unsafe = find_unsafe_member(*members)) return fail("refused: " + *unsafe);

    std::error_code ec;
    const FoldersMade packages(destination.parent_path());
    std::optional<Temporary> scratch =
        scratch_folder(destination.parent_path(), destination.filename().string());
    if (!scratch) return fail("cannot create a directory to unpack into");
    const SpawnResult unpack = run_bound({"tar", "-xz", "--no-same-owner", "--no-same-permissions",
                                          "-f", archive->path(), "-C", scratch->path().string()},
                                         Redirect::null(), Redirect::capture());
    if (!unpack.succeeded()) {
        error = "error: failed to unpack package '" + std::string(name) + "' from " + url + ": " +
                tar_failure(unpack);
        return false;
    }
    if (const auto unsafe = check_unpacked(scratch->path())) return fail("refused: " + *unsafe);
    if (!fs::is_regular_file(scratch->path() / "quorvel.toml", ec))
        return fail("the archive has no quorvel.toml at its top");

    fs::remove_all(destination, ec);
    ec.clear();
    {
        // The move and the end of the hold are one step for a stop.
        const StopSignalsHeld held;
        fs::rename(scratch->path(), destination, ec);
        if (!ec) scratch->keep();
    }
    if (ec) return fail("cannot move the package into place: " + ec.message());
    return true;
}

void remove_stale_partials(const fs::path& packages) {
    std::error_code ec;
    for (fs::directory_iterator it(packages, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t mark = name.find(kPartialMark);
        if (name.empty() || name[0] != '.' || mark == std::string::npos) continue;
        const std::string rest = name.substr(mark + kPartialMark.size());
        const size_t dash = rest.find('-');
        pid_t maker = 0;
        try {
            maker =
                dash == std::string::npos ? 0 : static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        } catch (const std::exception&) {
            maker = 0;
        }
        // A folder named without a maker's id is from a run before ids were named.
        if (maker > 0 && !process_gone(maker)) continue;
        std::error_code remove_ec;
        fs::remove_all(it->path(), remove_ec);
    }
}

}  // namespace quorvel
