// Generated programs on the engines. A fixed seed's programs, in shards that run side by side,
// must give the same answers on the tree-walker (general and with its forms) and the VM (as
// compiled and fused), or differ only as the table of engine differences allows; that table
// is the language page's, row for row, and each row's program still parts the engines so; the
// generator reaches the outcomes it is there for; and a sample of programs of what the native
// back end takes prints and stops as the tree-walker does. On a disagreement the test prints
// the program cut down and each engine's answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine_comparison.h"
#include "engine_program_generator.h"

namespace quorvel::engine_programs {
namespace {

// Programs of the fixed-seed run: enough that every construct meets every kind of operand at
// several sites, few enough for well under a minute under the sanitizer on two cores.
constexpr int kFixedSeedPrograms = 5000;
// Shards of the run, each a test of its own, so that ctest runs them side by side.
constexpr int kShards = 4;
constexpr uint64_t kFixedSeed = 0x51A7E5EEDull;
// Disagreements shown in full per shard; the rest are counted.
constexpr int kShownDisagreements = 3;
// Native programs of the fixed seed: each takes a run of the C compiler.
constexpr int kNativePrograms = 12;

class FixedSeed : public ::testing::TestWithParam<int> {};

TEST_P(FixedSeed, EnginesAgree) {
    const int shard = GetParam();
    int disagreements = 0, finished = 0, stopped = 0, programs = 0;
    for (int i = shard; i < kFixedSeedPrograms; i += kShards) {
        SeededChoices choices(kFixedSeed + static_cast<uint64_t>(i));
        const std::string program = ProgramGenerator(choices).program();
        const Comparison c = compare(program);
        ASSERT_TRUE(c.general.parsed) << "the generator wrote a program the parser refuses:\n"
                                      << program << c.general.errors;
        ++programs;
        (c.general.failed ? stopped : finished) += 1;
        if (c.area == Area::None) continue;
        if (++disagreements > kShownDisagreements) continue;
        const std::string small = shrink(program, c.area);
        ADD_FAILURE() << "program " << i << " of the fixed seed\n" << report(small, compare(small));
    }
    EXPECT_EQ(disagreements, 0);
    // A generator whose programs all stop early, or never stop, compares little.
    EXPECT_GT(finished, programs / 5);
    EXPECT_GT(stopped, programs / 5);
}

INSTANTIATE_TEST_SUITE_P(GeneratedPrograms, FixedSeed, ::testing::Range(0, kShards));

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct PageRow {
    std::string program, engine, message;
};

// The rows of the language page's table of where one engine stops and the other goes on.
std::vector<PageRow> page_rows() {
    const std::string page =
        read_text(std::filesystem::path(QUORVEL_SOURCE_DIR) / "docs/language.md");
    const std::regex row("^\\| `(.*)` \\| (tree-walker|VM) \\| \"(.*)\" \\|$");
    std::vector<PageRow> rows;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) rows.push_back({m[1], m[2], m[3]});
    }
    return rows;
}

TEST(GeneratedPrograms, EngineDifferencesAreThePagesTable) {
    const std::vector<PageRow> rows = page_rows();
    ASSERT_EQ(rows.size(), std::size(kEngineDifferences));
    for (size_t i = 0; i < rows.size(); ++i) {
        const EngineDifference& d = kEngineDifferences[i];
        EXPECT_EQ(rows[i].program, d.program);
        EXPECT_EQ(rows[i].engine, d.tree_walker_stops ? "tree-walker" : "VM") << d.program;
        EXPECT_TRUE(starts_with(rows[i].message, d.message)) << d.program;
        // The row still parts the engines: one stops with its message, the other runs on.
        const EngineRun tree = run_tree_walker(d.program, false);
        const EngineRun vm = run_vm(d.program, false);
        const EngineRun& stops = d.tree_walker_stops ? tree : vm;
        const EngineRun& goes_on = d.tree_walker_stops ? vm : tree;
        EXPECT_TRUE(stops.failed) << d.program;
        EXPECT_TRUE(starts_with(stops.first_message, rows[i].message.c_str())) << d.program << "\n"
                                                                               << stops.errors;
        EXPECT_FALSE(goes_on.failed) << d.program << "\n" << goes_on.errors;
    }
}

// The generator's own reach: a program whose sites meet another kind after their first run,
// one that calls past the VM's depth, and the same program from the same seed.
TEST(GeneratedPrograms, GeneratorReachesWhatItIsFor) {
    bool deep = false, every_kind = false;
    for (uint64_t seed = kFixedSeed; seed < kFixedSeed + 200; ++seed) {
        SeededChoices a(seed), b(seed);
        const std::string program = ProgramGenerator(a).program();
        EXPECT_EQ(program, ProgramGenerator(b).program());
        deep = deep || program.find("rec(1000)") != std::string::npos;
        every_kind = every_kind || (program.find("float(\"nan\")") != std::string::npos &&
                                    program.find("9223372036854775807") != std::string::npos &&
                                    program.find("big()") != std::string::npos &&
                                    program.find("late") != std::string::npos);
    }
    EXPECT_TRUE(deep);
    EXPECT_TRUE(every_kind);
    // Bytes run out into the smallest program, which still parses and runs.
    ByteChoices none(nullptr, 0);
    const Comparison c = compare(ProgramGenerator(none).program());
    EXPECT_TRUE(c.general.parsed);
    EXPECT_EQ(c.area, Area::None) << report(ProgramGenerator(none).program(), c);
}

TEST(GeneratedPrograms, NativeExecutablesAgreeWithTheTreeWalker) {
    Parsed none("");
    if (find_on_path(NativeCompiler(none.engine).find_c_compiler()).empty())
        GTEST_SKIP() << "no C compiler on the search path";
    int compiled = 0;
    for (int i = 0; i < kNativePrograms; ++i) {
        SeededChoices choices(kFixedSeed + 7919 * static_cast<uint64_t>(i));
        const std::string program = ProgramGenerator(choices).native_program();
        const EngineRun native = run_native(program);
        if (!native.compiled) {
            EXPECT_NE(native.errors.find("native compilation does not support"), std::string::npos)
                << program << native.errors;
            continue;
        }
        ++compiled;
        const EngineRun tree = run_tree_walker(program, false);
        EXPECT_TRUE(tree_walker_and_native_agree(tree, native))
            << "program:\n"
            << program << describe("tree-walker", tree) << describe("native", native);
    }
    EXPECT_GE(compiled, kNativePrograms / 2);
}

}  // namespace
}  // namespace quorvel::engine_programs
