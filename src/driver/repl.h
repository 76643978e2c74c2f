// The interactive shell: gathers lines into complete inputs and runs each with
// one interpreter that lives as long as the shell. Ordered: what an input leaves
// open as its lines come in, then the shell itself.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast.h"
#include "frontend/diagnostic.h"
#include "runtime/value.h"

namespace quorvel {

class Interpreter;

// What the text gathered for one input leaves open, read as the lexer reads a file: brackets
// outside strings and comments, a triple-quoted string or a block comment that goes on, and
// whether the code so far ends in a colon. Fed the text piece by piece as lines come in.
class InputScanner {
  public:
    void feed(std::string_view text);

    // A bracket opened and not closed.
    bool bracket_open() const { return depth_[0] > 0 || depth_[1] > 0 || depth_[2] > 0; }
    // A triple-quoted string or a block comment not closed: every further line belongs to it.
    bool text_open() const;
    // The last character of code, blanks and comments aside, is a colon.
    bool ends_with_colon() const { return last_code_ == ':'; }

  private:
    enum class State { Code, LineComment, BlockComment, String };
    State state_ = State::Code;
    int depth_[3] = {0, 0, 0};  // (), [], {}
    char quote_ = 0;            // the string's quote
    bool triple_ = false;
    bool raw_ = false;
    bool escaped_ = false;  // a backslash in a string hides the next byte
    int comment_depth_ = 0;
    bool word_is_r_ = false;  // the code so far ends in the word `r`, a raw string's prefix
    bool in_word_ = false;
    char last_code_ = 0;
};

class LineEditor;

// The lines the shell reads: edited on a terminal (driver/line_editor.h), read as they come
// from a pipe. A block recalled from history is handed out line by line.
class ShellInput {
  public:
    enum class Read { Line, Interrupted, Ended };

    ShellInput();
    ~ShellInput();
    // The next line, after `prompt` when one is read.
    Read next(const char* prompt, std::string& line);
    // The line just handed out ended a block recalled from history.
    bool last_of_block() const { return last_of_block_; }
    // A complete input (or shell command) for the history.
    void remember(const std::string& input);

  private:
    Read from_editor(const char* prompt, std::string& line);

    std::unique_ptr<LineEditor> editor_;
    std::deque<std::string> pending_;
    bool last_of_block_ = false;
};

class REPL {
public:
    REPL();
    ~REPL();

    void run();
    // Runs one shell command; false means leave the shell.
    bool handle_command(const std::string& line);
    void print_banner() const;
    void print_help() const;

private:
    void run_input(std::string input);
    void print_result(const Value& value) const;
    void print_environment() const;

    SourceManager sources_;
    DiagnosticEngine diagnostics_;
    std::unique_ptr<Interpreter> interpreter_;
    uint64_t counter_ = 1;
    // Functions defined by an input point into its tree; every tree lives on.
    std::vector<std::unique_ptr<Program>> programs_;
};

// Builds a shell, runs it to its end and gives the exit status 0. Ctrl-C (SIGINT) does not end
// it: it drops the line being typed, or stops the running input, and the shell goes on.
int run_repl();

}  // namespace quorvel
