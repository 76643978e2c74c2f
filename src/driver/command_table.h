// The command table of the quorvel program: every command word with its other spellings, the
// function that runs it and its line in the usage text, in the order the first argument is
// compared against them (the first match wins).
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "driver/command_args.h"

namespace quorvel {

// Most spellings a command has beside its name.
inline constexpr size_t kMaxAliases = 2;

struct Command {
    const char* name;
    // Other spellings; unused places are null.
    std::array<const char*, kMaxAliases> aliases;
    // Runs the command over the words after the command word; returns the exit status.
    int (*handler)(const CommandArgs& args);
    // What follows the name on its usage line; null for a command the usage text leaves out.
    const char* help;
};

std::span<const Command> command_table();

// The first command that `word` spells, or null: the word is then a file to run.
const Command* find_command(std::string_view word);

// The command named exactly `name` (not by an alias); null when there is none.
const Command* command_named(std::string_view name);

}  // namespace quorvel
