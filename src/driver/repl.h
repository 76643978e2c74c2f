// The interactive shell: gathers lines into complete inputs and runs each with
// one interpreter that lives as long as the shell.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "frontend/ast.h"
#include "frontend/diagnostic.h"

namespace quorvel {

class Interpreter;

class REPL {
public:
    REPL();
    ~REPL();

    void run();
    // Runs one shell command; false means leave the shell.
    bool handle_command(const std::string& line);
    void print_banner() const;
    void print_help() const;

    // Whether the gathered text still needs lines: a trailing colon, or an open
    // bracket outside string literals.
    static bool input_continues(const std::string& text);

private:
    void run_input(std::string input);
    void print_environment() const;

    SourceManager sources_;
    DiagnosticEngine diagnostics_;
    std::unique_ptr<Interpreter> interpreter_;
    uint64_t counter_ = 1;
    // Functions defined by an input point into its tree; every tree lives on.
    std::vector<std::unique_ptr<Program>> programs_;
};

// Builds a shell, runs it to its end and gives the exit status 0.
int run_repl();

}  // namespace quorvel
