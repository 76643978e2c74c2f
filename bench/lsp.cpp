// Language-server latency on a generated 5,000-line document: the time from a didChange
// message to its publishDiagnostics notification being written (a whole analysis), and of a
// completion request, a hover and a references request, each repeated and reported as median
// and worst in milliseconds.
// Usage: bench_lsp [lines (default 5000)] [requests (default 100)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/diagnostic.h"
#include "tools/lsp.h"

namespace {

constexpr int kDefaultLines = 5000;
constexpr int kDefaultRequests = 100;
// Compared with the worst time of a request kind, not its median, so a single slow reply misses
// the aim.
constexpr double kAimMilliseconds = 20.0;
const char* const kUri = "file:///bench/generated.qv";

// Realistic code in blocks of ten lines: a function with a loop and a branch, and globals.
std::string generate_document(int lines) {
    // The size test lets the first block through even when lines is 0 or negative. Blocks are
    // appended whole, so the count rounds up to a multiple of ten: 5000 gives 500 blocks, 5001
    // gives 5010 lines. Newlines are recounted over the whole text for each block, which costs
    // time only before the measurements.
    std::string text;
    for (int i = 0; text.size() == 0 || std::count(text.begin(), text.end(), '\n') < lines; ++i) {
        const std::string n = std::to_string(i);
        text += "let total_" + n + " = " + n + " * 2 + 1\n";
        text += "fn compute_" + n + "(items, limit):\n";
        text += "    let acc = 0\n";
        text += "    for item in items:\n";
        text += "        if item > limit:\n";
        text += "            acc = acc + item * total_" + n + "\n";
        text += "        else:\n";
        text += "            acc = acc - 1\n";
        text += "    return acc\n";
        text += "let name_" + n + " = \"value " + n + "\" + str(compute_" + n + "([1, 2, 3], 2))\n";
    }
    return text;
}

struct Figures {
    double median;
    double worst;
};

// Needs a count of at least 1, since the median and the worst are read from the sorted times
// without an empty check; main clamps its argument for this. With 100 times the median is element
// 50, the upper of the two middle ones.
Figures time_requests(int count, const std::function<void()>& request) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        request();
        const auto end = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

// Returns whether the aim was met, so that main can combine the answers. Exactly 20 ms counts as
// missed.
bool report(const char* label, Figures f) {
    std::printf("  %-34s median %7.3f ms   worst %7.3f ms\n", label, f.median, f.worst);
    return f.worst < kAimMilliseconds;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    const int lines = argc > 1 ? std::atoi(argv[1]) : kDefaultLines;
    const int requests = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRequests;
    const std::string text = generate_document(lines);
    // Escaped once here, so that the didChange timing does not include the escaping. Joining the
    // message text does happen inside the timed calls.
    const std::string escaped = escape_json(text);

    // The input stream stays empty because messages are handed straight to process_message;
    // replies and notifications are collected in out.
    std::istringstream in;
    std::ostringstream out;
    LanguageServer server(in, out);
    server.process_message(
        std::string("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{"
                    "\"textDocument\":{\"uri\":\"") +
        kUri + "\",\"languageId\":\"quorvel\",\"version\":1,\"text\":\"" + escaped + "\"}}}");
    const DocumentState* doc = server.get_document(kUri);
    // Stops before timing anything if the server did not store the document or reported any
    // diagnostic for it, so the figures describe a document without errors.
    if (doc == nullptr || !doc->diagnostics.empty()) {
        std::fprintf(stderr, "bench_lsp: the generated document did not analyse cleanly\n");
        return 1;
    }
    std::printf("lsp: %d lines, %zu bytes, %d requests each\n", lines, text.size(), requests);

    int version = 1;
    // Clears the output first, so that the check afterwards sees only what this message produced.
    // It relies on the reply being written before process_message returns; a message without
    // output aborts the benchmark.
    auto request = [&](const std::string& body) {
        out.str("");
        server.process_message(body);
        if (out.str().empty()) std::abort();
    };
    // Leaves the params object open. The callers append the position, and their three closing
    // braces end the position, the params and the message.
    const std::string position_request =
        "\"params\":{\"textDocument\":{\"uri\":\"" + std::string(kUri) + "\"},";
    bool within_aim = true;
    // The &= operator does not short-circuit, so the later measurements still run and print after
    // one has missed the aim.
    within_aim &= report("didChange -> publishDiagnostics", time_requests(requests, [&] {
                             // Sends the full text with no range, which the protocol defines as
                             // replacing the whole document. The version rises with each message,
                             // starting at 2 after the 1 of didOpen.
                             request(
                                 "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/"
                                 "didChange\",\"params\":{\"textDocument\":{\"uri\":\"" +
                                 std::string(kUri) + "\",\"version\":" + std::to_string(++version) +
                                 "},\"contentChanges\":[{\"text\":\"" + escaped + "\"}]}}");
                         }));
    // Protocol lines count from zero. With 5000 lines this is 4998, the "return acc" of the last
    // block, and last_line + 1 is the global that closes it.
    const int last_line = lines - 2;
    within_aim &= report(
        "completion (end of document)", time_requests(requests, [&] {
            request("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"textDocument/completion\"," +
                    position_request + "\"position\":{\"line\":" + std::to_string(last_line) +
                    ",\"character\":8}}}");
        }));
    within_aim &= report(
        "hover (user function)", time_requests(requests, [&] {
            request("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"textDocument/hover\"," +
                    position_request + "\"position\":{\"line\":" + std::to_string(last_line + 1) +
                    ",\"character\":45}}}");
        }));
    within_aim &=
        report("references (a local name)", time_requests(requests, [&] {
                   request("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"textDocument/references\"," +
                           position_request + "\"position\":{\"line\":2,\"character\":9}}}");
               }));
    std::printf("  aim of every reply under %.0f ms: %s\n", kAimMilliseconds,
                within_aim ? "met" : "missed");
    // A missed aim is only printed and does not change the exit status.
    return 0;
}
