// The common road from a source file to a result: reading the file, and the
// commands that lex, parse or run it. Each command owns its front-end objects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/diagnostic.h"
#include "frontend/token.h"

namespace quorvel {

// The front-end objects of one command over one source text, built in the
// order that each outlives the next: the source manager, the engine over it
// (coloured when standard error is a terminal), the tokens and the tree.
// Never copied or moved: the engine points at the source manager.
struct SourceFront {
    // Registers the text under `name` and lexes it.
    SourceFront(const std::string& name, std::string text);
    SourceFront(const SourceFront&) = delete;
    SourceFront& operator=(const SourceFront&) = delete;

    // Parses the tokens into `program`; false when an error is recorded or no
    // program came back.
    bool parse();
    // Renders every diagnostic to standard error, after the program's own
    // output; the status of a failed command.
    int fail() const;

    SourceManager sources;
    DiagnosticEngine diagnostics;
    std::vector<Token> tokens;
    std::unique_ptr<Program> program;
};

// Reads, lexes and parses a file; null after reporting why (an unreadable or
// empty file, or rendered errors). With `stop_on_lex_errors` false the parser
// runs after lexical errors too, so both stages report together.
std::unique_ptr<SourceFront> parse_source_file(const std::string& path,
                                               bool stop_on_lex_errors = true);

// The whole file, byte for byte; the empty string after printing the
// file-not-found block to standard error.
std::string read_file(const std::string& path);
// The same, telling an unreadable file (nothing) from an empty one.
std::optional<std::string> read_source_file(const std::string& path);

// Runs a code string (or piped standard input) under the name "<eval>";
// 0 on success, 1 on any error.
int eval_code(const std::string& code);

// Runs a source file under its path; 0 on success, 1 on any error.
int run_file(const std::string& path);

// Runs the file, then again whenever its modification time changes, until the
// process is stopped; returns 1 only when the file does not exist at the start.
int watch_and_run_file(const std::string& path);

// Prints the file-not-found block for a path (also used by other commands).
void report_unreadable_file(const std::string& path);

int tokens_file(const std::string& path);

// The parse command: prints the file's syntax tree; 1 on an unreadable or empty file or on a
// lexical or syntax error (rendered to standard error).
int parse_file(const std::string& path);

}  // namespace quorvel
