// json.parse, json.stringify and csv.parse of the built-in modules on the
// benchmark inputs: best of N runs, in milliseconds, one line per operation.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "stdlib/module.h"

namespace {

using quorvel::Value;

constexpr int kRuns = 5;

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Value call(const Value& module, const char* member, std::vector<Value> args) {
    return module.object_value->at(member).native_function_value->fn(args, quorvel::SourceSpan{});
}

template <typename Fn>
double best_ms(Fn fn) {
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(
            best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                      .count());
    }
    return best;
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
    const Value doc = call(json, "parse", {json_text});
    std::printf("json.parse %.1f\n", best_ms([&] { call(json, "parse", {json_text}); }));
    std::printf("json.stringify %.1f\n", best_ms([&] { call(json, "stringify", {doc}); }));
    std::printf("csv.parse %.1f\n", best_ms([&] { call(csv, "parse", {csv_text}); }));
    return 0;
}
