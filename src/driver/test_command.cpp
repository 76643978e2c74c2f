// Test command: a single file, every .qv file under the folders and files named (or under
// tests/), or the project's bin/test_runner when there are no test files at all. Ordered: the
// runs, the report of one file and of a suite, then the choice between them.
#include "driver/test_command.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "driver/check_command.h"
#include "driver/pipeline.h"
#include "stdlib/spawn.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Started from the current directory by a fixed path: nothing of the command
// line reaches the shell.
constexpr const char* kTestRunner = "bin/test_runner";
const std::string kHeavyRule(52, '=');
const std::string kLightRule(52, '-');

// Runs one file and gives its status and its wall-clock time in milliseconds. The file runs in
// a child process, so that its own exit ends its run only and the next file still runs.
int timed_run(const std::string& path, double& millis) {
    const auto start = std::chrono::system_clock::now();
    const int status = run_in_child([&] { return run_file(path); });
    const auto elapsed = std::chrono::system_clock::now() - start;
    millis = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000000.0;
    return status;
}

int run_test_runner() {
    // The exit code is the second byte of the wait status.
    return (std::system(kTestRunner) >> 8) & 0xff;
}

int run_single(const std::string& target) {
    std::cout << "\033[1;36m=== Running Quorvel Test: " << target << " ===\033[0m\n" << std::flush;
    double millis = 0;
    const int status = timed_run(target, millis);
    std::cout << (status == 0 ? "  \033[1;32m✓ PASS\033[0m (" : "  \033[1;31m✗ FAIL\033[0m (")
              << millis << " ms)\n";
    return status;
}

// `unreadable` names the folders the discovery passed over; they fail the run once every file
// that was found has run.
int run_suite(const std::vector<std::string>& files, const std::vector<std::string>& unreadable) {
    std::cout << "\033[1;36m" << kHeavyRule << "\033[0m\n"
              << "  Quorvel Test Runner (" << files.size() << " test file(s))\n"
              << "\033[1;36m" << kHeavyRule << "\033[0m\n\n"
              << std::flush;
    size_t passed = 0, failed = 0;
    double total = 0;
    for (const std::string& file : files) {
        double millis = 0;
        const int status = timed_run(file, millis);
        total += millis;
        (status == 0 ? passed : failed)++;
        std::cout << (status == 0 ? "  \033[1;32m✓ PASS:\033[0m " : "  \033[1;31m✗ FAIL:\033[0m ")
                  << file << " (" << std::fixed << std::setprecision(2) << millis << " ms)\n"
                  << std::defaultfloat << std::flush;
    }
    std::cout << "\n" << kLightRule << "\n"
              << "Tests Summary: " << passed + failed << " total | \033[1;32m" << passed
              << " passed\033[0m | " << (failed ? "\033[1;31m" : "") << failed << " failed\033[0m ("
              << std::fixed << std::setprecision(2) << total << " ms)\n"
              << std::defaultfloat << kHeavyRule << "\n";
    for (const std::string& line : unreadable) std::cerr << "error: " << line << "\n";
    return failed || !unreadable.empty() ? 1 : 0;
}

// Every path named must exist: a typo is reported, not taken for "no tests".
bool all_exist(const CommandArgs& targets) {
    bool ok = true;
    for (const std::string& target : targets) {
        std::error_code ec;
        if (fs::exists(target, ec)) continue;
        std::cerr << "error: test path '" << target << "' does not exist\n";
        ok = false;
    }
    return ok;
}

}  // namespace

int test_command(const CommandArgs& args) {
    std::error_code ec;
    if (!all_exist(args)) return 1;
    if (args.size() == 1 && fs::is_regular_file(args[0], ec)) return run_single(args[0]);
    const CommandArgs targets = args.empty() ? CommandArgs{"tests"} : args;
    SourceWalk found;
    for (const std::string& target : targets) {
        if (fs::is_regular_file(target, ec)) {
            found.files.push_back(target);
        } else if (fs::is_directory(target, ec)) {
            SourceWalk walk = collect_source_files(target);
            found.files.insert(found.files.end(), walk.files.begin(), walk.files.end());
            found.unreadable.insert(found.unreadable.end(), walk.unreadable.begin(),
                                    walk.unreadable.end());
        }
    }
    if (found.files.empty() && found.unreadable.empty()) return run_test_runner();
    return run_suite(found.files, found.unreadable);
}

}  // namespace quorvel
