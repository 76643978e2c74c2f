// The command-line word reader and the command table: how words become options, values and
// stray words, and which command a first word picks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_args.h"
#include "driver/command_table.h"

namespace quorvel {
namespace {

// What a compile-like reader saw: the value of -o, the flag, and every other word in order.
struct Seen {
    std::string output = "<unset>";
    int flags = 0;
    std::vector<std::string> others;
};

Seen read(const CommandArgs& args, size_t first) {
    Seen seen;
    read_options(args, first,
                 {{{"-o", "--output"}, true, [&](const std::string& v) { seen.output = v; }},
                  {{"--run", "-r"}, false, [&](const std::string&) { ++seen.flags; }}},
                 [&](const std::string& word) { seen.others.push_back(word); });
    return seen;
}

TEST(ReadOptions, ValuesFlagsAndOtherWords) {
    struct Case {
        CommandArgs args;
        size_t first;
        std::string output;
        int flags;
        std::vector<std::string> others;
    };
    const Case cases[] = {
        {{}, 0, "<unset>", 0, {}},
        {{"f.qv", "-o", "out", "-r"}, 1, "out", 1, {}},
        {{"f.qv", "-o", "out", "-r"}, 0, "out", 1, {"f.qv"}},
        // A value option as the last word is passed over, and not handed on as a stray word.
        {{"f.qv", "-o"}, 1, "<unset>", 0, {}},
        // The word after a value option is its value whatever it looks like.
        {{"-o", "--run", "x"}, 0, "--run", 0, {"x"}},
        // A later value wins; a flag counts each time; unknown options are other words.
        {{"-o", "a", "--output", "b", "-r", "--run", "--zz", ""}, 0, "b", 2, {"--zz", ""}},
    };
    for (const Case& c : cases) {
        const Seen seen = read(c.args, c.first);
        EXPECT_EQ(seen.output, c.output);
        EXPECT_EQ(seen.flags, c.flags);
        EXPECT_EQ(seen.others, c.others);
    }
}

TEST(ReadOptions, RulesApplyInTheOrderOfTheWords) {
    bool write = true;
    read_options({"--check", "--write", "--check"}, 0,
                 {{{"--check"}, false, [&](const std::string&) { write = false; }},
                  {{"--write"}, false, [&](const std::string&) { write = true; }}});
    EXPECT_FALSE(write);
}

TEST(CommandTable, FirstWordPicksOneCommand) {
    const std::pair<const char*, const char*> cases[] = {
        {"--version", "version"}, {"-v", "version"},    {"version", "version"}, {"-h", "help"},
        {"--help", "help"},       {"-e", "eval"},       {"eval", "eval"},       {"add", "add"},
        {"package", "package"},   {"tokens", "tokens"},
    };
    for (const auto& [word, name] : cases) {
        const Command* command = find_command(word);
        ASSERT_NE(command, nullptr) << word;
        EXPECT_STREQ(command->name, name) << word;
    }
    for (const char* file : {"main.qv", "", "-x", "Run", "--watch"})
        EXPECT_EQ(find_command(file), nullptr) << file;
    // Aliases are not names.
    EXPECT_EQ(command_named("-e"), nullptr);
}

TEST(CommandTable, EveryWordSpellsOneCommandOnly) {
    std::vector<std::string> words;
    for (const Command& command : command_table()) {
        words.push_back(command.name);
        for (const char* alias : command.aliases)
            if (alias) words.push_back(alias);
    }
    for (const std::string& word : words) {
        int spelled = 0;
        for (const Command& command : command_table()) {
            bool hit = word == command.name;
            for (const char* alias : command.aliases) hit = hit || (alias && word == alias);
            spelled += hit ? 1 : 0;
        }
        EXPECT_EQ(spelled, 1) << word;
    }
}

// A script's words: all as typed, or, for a command that claims words, up to the first "--",
// which is dropped and ends what the driver may claim.
TEST(ScriptWords, EndOfOptionsAndClaimedWords) {
    const auto claim_watch = [](const std::string& word) { return word == "--watch"; };
    struct Case {
        CommandArgs args;
        size_t first;
        bool claim;
        CommandArgs expected;
    };
    const Case cases[] = {
        {{}, 0, false, {}},
        {{"f.qv"}, 1, true, {}},
        {{"f.qv", "--top", "3", "in.txt"}, 1, true, {"--top", "3", "in.txt"}},
        {{"f.qv", "a", "--watch", "b"}, 1, true, {"a", "b"}},
        {{"f.qv", "a", "--watch", "b"}, 1, false, {"a", "--watch", "b"}},
        {{"f.qv", "--", "--watch", "--"}, 1, true, {"--watch", "--"}},
        {{"f.qv", "a", "--", "--", "b"}, 1, false, {"a", "--", "--", "b"}},
        {{"f.qv", "a", "--", "--", "b"}, 1, true, {"a", "--", "b"}},
        {{"f.qv", "--watch", "--", "--watch"}, 1, true, {"--watch"}},
        {{"f.qv", "", "\xC3\xA9 b"}, 1, true, {"", "\xC3\xA9 b"}},
    };
    for (const Case& c : cases) {
        const CommandArgs words =
            c.claim ? script_words(c.args, c.first, claim_watch) : script_words(c.args, c.first);
        EXPECT_EQ(words, c.expected) << ::testing::PrintToString(c.args);
    }
}

}  // namespace
}  // namespace quorvel
