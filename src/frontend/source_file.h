// The front-end half of every command over a source file: reading the file
// (with the block printed for an unreadable one), and registering, lexing and
// parsing a text into a program. Ordered: reading, lexing and parsing, then the
// front-end objects one command owns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/diagnostic.h"
#include "frontend/token.h"

namespace quorvel {

// Prints the file-not-found block for a path to standard error.
void report_unreadable_file(const std::string& path);
// The message of that block, for a reader that records it as a diagnostic instead.
std::string unreadable_file_message(const std::string& path);
// The whole file, byte for byte, or nothing when it cannot be read; prints nothing.
std::optional<std::string> read_source_bytes(const std::string& path);
// The whole file, byte for byte; nothing after printing the file-not-found
// block, so an unreadable file is told from an empty one.
std::optional<std::string> read_source_file(const std::string& path);
// The same, with the empty string for an unreadable file.
std::string read_file(const std::string& path);

// Whether the parser runs over the tokens of a text with lexical errors.
enum class LexErrors : bool { Stop, Parse };

struct ParsedText {
    // Null when lexing failed under LexErrors::Stop; otherwise the parser's
    // tree, partial when it recorded errors.
    std::unique_ptr<Program> program;
    // True when neither stage added an error to the engine.
    bool clean = false;
};

// The one road from a text to a tree: registers the text under `name` with the
// engine's source manager (so its errors render with an excerpt), lexes it,
// parses the tokens and refuses a return, break or continue that would end
// nothing (frontend/jump_placement.h). Only errors this call adds count against it.
// `kept_tokens`, when given, receives a copy of the lexer's tokens, for a caller that keeps them.
ParsedText lex_and_parse(std::string text, const std::string& name, DiagnosticEngine& engine,
                         LexErrors on_lex_errors = LexErrors::Stop,
                         std::vector<Token>* kept_tokens = nullptr);

// The front-end objects of one command over one source text, built in the
// order that each outlives the next: the source manager, the engine over it
// (coloured when standard error is a terminal) and the tree.
// Never copied or moved: the engine points at the source manager.
struct SourceFront {
    SourceFront();
    SourceFront(const SourceFront&) = delete;
    SourceFront& operator=(const SourceFront&) = delete;

    // Lexes and parses the text into `program`; false when an error is
    // recorded or no program came back.
    bool parse(const std::string& name, std::string text,
               LexErrors on_lex_errors = LexErrors::Stop);
    // Renders every diagnostic to standard error, after the program's own
    // output; the status of a failed command.
    int fail() const;

    SourceManager sources;
    DiagnosticEngine diagnostics;
    std::unique_ptr<Program> program;
};

// Reads, lexes and parses a file; null after reporting why (an unreadable file,
// or rendered errors). An empty file is the empty program.
std::unique_ptr<SourceFront> parse_source_file(const std::string& path,
                                               LexErrors on_lex_errors = LexErrors::Stop);

}  // namespace quorvel
