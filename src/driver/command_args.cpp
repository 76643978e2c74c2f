// The command-line word reader, in header order.
#include "driver/command_args.h"

#include <algorithm>
#include <iostream>

namespace quorvel {

namespace {

// Matches whole spellings in table order, so "-ofile" does not match "-o". The pointer is into
// `rules` and lives no longer than that vector.
const OptionRule* find_rule(const std::vector<OptionRule>& rules, std::string_view word) {
    for (const OptionRule& rule : rules)
        if (std::find(rule.names.begin(), rule.names.end(), word) != rule.names.end()) return &rule;
    return nullptr;
}

}  // namespace

void read_options(const CommandArgs& args, size_t first, const std::vector<OptionRule>& rules,
                  const std::function<void(const std::string& word)>& other) {
    for (size_t i = first; i < args.size(); ++i) {
        const OptionRule* rule = find_rule(rules, args[i]);
        if (rule && !rule->takes_value) {
            rule->apply(args[i]);
        } else if (rule && i + 1 < args.size()) {
            // The next word is taken whatever it looks like: in `-o --run`, "--run" becomes the
            // value and its own rule is not applied.
            rule->apply(args[++i]);
        } else if (!rule && other) {
            other(args[i]);
        }
    }
}

CommandArgs script_words(const CommandArgs& args, size_t first,
                         const std::function<bool(const std::string& word)>& claim) {
    CommandArgs words;
    // Starting as written without `claim` also keeps the empty function from being called below.
    bool as_written = !claim;
    for (size_t i = first; i < args.size(); ++i) {
        // With a `claim` that takes "-w", the words `-w a -- -w --` give `a -w --`.
        if (!as_written && args[i] == kEndOfOptions) {
            as_written = true;
        } else if (as_written || !claim(args[i])) {
            words.push_back(args[i]);
        }
    }
    return words;
}

// A lone "-" and "--" count too, so run_command tests for them separately.
bool is_option_word(std::string_view word) {
    return word.starts_with("-");
}

std::optional<std::string> required_argument(const CommandArgs& args, const char* message) {
    if (!args.empty()) return args[0];
    std::cerr << "error: " << message << "\n";
    return std::nullopt;
}

// A missing word and an empty one look alike to the caller.
std::string word_or_empty(const CommandArgs& args, size_t i) {
    return i < args.size() ? args[i] : std::string();
}

}  // namespace quorvel
