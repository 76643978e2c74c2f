// The one reader of command-line words: a command's words after its name, read once in order
// against a small table of options. Every command of the driver parses through it, so a
// missing value, a repeated option and a stray word are treated alike everywhere.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The words that follow the command word, as the shell passed them.
using CommandArgs = std::vector<std::string>;

// The word that ends the options of the driver: for `run FILE`, whose words after the file may
// hold its own options, and as the first word (`quorvel -- FILE`), before the file.
inline constexpr std::string_view kEndOfOptions = "--";

// One option a command knows: its spellings and what it does. An option with a value takes
// the word after it; as the last word it is passed over.
struct OptionRule {
    std::initializer_list<std::string_view> names;
    bool takes_value = false;
    std::function<void(const std::string& value)> apply;
};

// Reads args[first..] in order, each word once: a word that names a rule applies it (a rule
// with a value also consumes the next word); every other word goes to `other` when given.
void read_options(const CommandArgs& args, size_t first, const std::vector<OptionRule>& rules,
                  const std::function<void(const std::string& word)>& other = nullptr);

// The words from args[first] on that a script gets as `sys.args`. Without `claim` every word
// goes to the script as typed, "--" included. With it (a command with options of its own after
// the file) a word that `claim` takes (true) is the driver's and is left out, and the first "--"
// ends those options: it is dropped and every word after it is the script's as it is.
CommandArgs script_words(const CommandArgs& args, size_t first,
                         const std::function<bool(const std::string& word)>& claim = nullptr);

// A word that the commands read as an option rather than a file or a name.
bool is_option_word(std::string_view word);

// args[0], or nothing after printing "error: " + message on standard error.
std::optional<std::string> required_argument(const CommandArgs& args, const char* message);

// args[i], or the empty text when there are fewer words.
std::string word_or_empty(const CommandArgs& args, size_t i);

}  // namespace quorvel
