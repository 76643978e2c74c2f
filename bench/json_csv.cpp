// json.parse, json.stringify and csv.parse of the built-in modules on the
// benchmark inputs: best of N runs, in milliseconds, one line per operation.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "best_of.h"
#include "stdlib/module.h"

namespace {

using quorvel::Value;
using quorvel::bench::best_ms;

// Binary mode keeps the bytes as they are on disk, line endings included. A file that cannot be
// opened yields an empty string, not an error.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fetches the member from the module's object and invokes it as a native function, with an empty
// source span because no script line stands behind the call.
Value call(const Value& module, const char* member, std::vector<Value> args) {
    return module.object_value()->at(member).native_function_value()->call(args,
                                                                           quorvel::SourceSpan{});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_json_csv JSON_FILE CSV_FILE\n");
        return 1;
    }
    const Value json = quorvel::ModuleManager::create_json_module();
    const Value csv = quorvel::ModuleManager::create_csv_module();
    const Value json_text = Value::make_string(read_file(argv[1]));
    const Value csv_text = Value::make_string(read_file(argv[2]));
    // Parsed once outside the timing, so that the stringify figure does not include a parse.
    const Value doc = call(json, "parse", {json_text});
    // The returned value is dropped inside the timed lambda, so destroying the result counts
    // towards the figure.
    std::printf("json.parse %.1f\n", best_ms([&] { call(json, "parse", {json_text}); }));
    std::printf("json.stringify %.1f\n", best_ms([&] { call(json, "stringify", {doc}); }));
    std::printf("csv.parse %.1f\n", best_ms([&] { call(csv, "parse", {csv_text}); }));
    return 0;
}
