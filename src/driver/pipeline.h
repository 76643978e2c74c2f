// The commands that lex, parse or run a source file, and watch mode; each
// command owns its front-end objects (frontend/source_file.h).
#pragma once

#include <string>
#include <vector>

namespace quorvel {

// The command-line words a script is started with: its `sys.args`.
using ScriptArguments = std::vector<std::string>;

// The file name that stands for standard input, as in `quorvel - a b`.
inline constexpr const char* kStandardInputName = "-";

// Runs a code string (or piped standard input) under the name "<eval>";
// 0 on success, 1 on any error.
int eval_code(const std::string& code, const ScriptArguments& args = {});

// Runs a source file under its path ("-": all of standard input, as eval_code does);
// 0 on success, 1 on any error.
int run_file(const std::string& path, const ScriptArguments& args = {});

// Runs the file, then again whenever its modification time changes, until the
// process is stopped; returns 1 only when the file does not exist at the start.
int watch_and_run_file(const std::string& path, const ScriptArguments& args = {});

int tokens_file(const std::string& path);

// The parse command: prints the file's syntax tree; 1 on an unreadable file or on a
// lexical or syntax error (rendered to standard error).
int parse_file(const std::string& path);

}  // namespace quorvel
