// The interactive shell: what an input leaves open, the banner and help texts, the read loop
// with its completeness test (brackets, strings and comments read as the lexer reads them, and
// colon blocks read by their indentation, so an input means what it means in a file), Ctrl-C,
// shell commands, and the running of one input.
#include "driver/repl.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>

#include "driver/cli.h"
#include "driver/line_editor.h"
#include "frontend/byte_classes.h"
#include "frontend/source_file.h"
#include "frontend/terminal.h"
#include "runtime/interpreter.h"
#include "runtime/interrupt.h"

namespace quorvel {

namespace {

constexpr const char* kPrompt = "\033[1;32mqv>\033[0m ";
constexpr const char* kContinuationPrompt = "\033[1;36m... \033[0m";
const std::string kRule(52, '=');
// A result line is written this many bytes at a time, so Ctrl-C can stop a long one soon.
constexpr size_t kResultPieceBytes = 64 * 1024;

// A block after a colon goes on while lines are indented, as a file's does. A blank line, or a
// line back at the first column, ends it; "elif" and "else" there, and comment lines, still
// belong to it, as they do in a file.
bool is_blank_line(std::string_view line) {
    return trim_right(line).empty();
}

bool continues_block(std::string_view line) {
    if (line.front() == ' ' || line.front() == '\t') return true;
    const auto starts_word = [&](std::string_view word) {
        return line.substr(0, word.size()) == word &&
               (line.size() == word.size() || !ascii::is_ident_char(line[word.size()]));
    };
    return starts_word("elif") || starts_word("else") || line.substr(0, 2) == "//";
}

// --- Ctrl-C ----------------------------------------------------------------------------------

// The thread the shell reads and runs on, while it does: a SIGINT that another thread takes
// (the one waiting for the shell, a worker a script started) is passed on to it, so that its
// read is cut short.
pthread_t shell_thread;
std::atomic<bool> shell_thread_alive{false};

extern "C" void on_interrupt(int) {
    const int saved = errno;
    request_interrupt();
    if (shell_thread_alive.load() && !pthread_equal(pthread_self(), shell_thread))
        pthread_kill(shell_thread, SIGINT);
    errno = saved;
}

// From here on SIGINT asks the running input to stop and cuts a read short (no restart)
// instead of ending the process; the shell's thread takes it. The handler stays until the
// process ends, so a Ctrl-C just after the shell's last read cannot end it with a signal.
void take_interrupts_on_this_thread() {
    shell_thread = pthread_self();
    shell_thread_alive.store(true);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
}

// A read or write that an interrupt cut short leaves its stream failed; the shell goes on with
// both streams usable. True when there was an interrupt to take.
bool take_interrupt_and_recover() {
    if (!take_interrupt()) return false;
    std::cin.clear();
    std::clearerr(stdin);
    std::cout.clear();
    std::clearerr(stdout);
    return true;
}

// Drops the escape sequences a terminal's keys send (ESC [ ... final byte, ESC O x, ESC x),
// for a terminal the editor cannot drive: a key is never read as source.
std::string without_escape_sequences(std::string line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\033') {
            out += line[i];
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '[') {
            i += 2;
            while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) ++i;
        } else {
            i += 1;  // ESC x, or ESC O x: the bytes after ESC go with it
            if (i < line.size() && line[i] == 'O') ++i;
        }
    }
    return out;
}

}  // namespace

// --- where lines come from -------------------------------------------------------------------

ShellInput::ShellInput() : editor_(LineEditor::open(shell_history_path())) {}

ShellInput::~ShellInput() = default;

ShellInput::Read ShellInput::next(const char* prompt, std::string& line) {
    last_of_block_ = false;
    // A Ctrl-C while nothing was being read (between inputs) drops what is typed as well.
    if (take_interrupt_and_recover()) {
        pending_.clear();
        return Read::Interrupted;
    }
    if (!pending_.empty()) {
        line = std::move(pending_.front());
        pending_.pop_front();
        last_of_block_ = pending_.empty();
        return Read::Line;
    }
    if (editor_) return from_editor(prompt, line);
    std::cout << prompt << std::flush;
    // On a terminal each read gives one line, so nothing waits in the stream's buffer here.
    if (isatty(STDIN_FILENO) && !wait_for_input_or_interrupt()) {
        take_interrupt_and_recover();
        return Read::Interrupted;
    }
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (take_interrupt_and_recover()) return Read::Interrupted;
    if (got && isatty(STDIN_FILENO)) line = without_escape_sequences(std::move(line));
    return got ? Read::Line : Read::Ended;
}

// A block recalled from history comes back as one text: its lines are handed out one by one.
ShellInput::Read ShellInput::from_editor(const char* prompt, std::string& line) {
    std::string text;
    const LineEditor::Read read = editor_->read(prompt, text);
    if (take_interrupt_and_recover() || read == LineEditor::Read::Interrupted)
        return Read::Interrupted;
    if (read == LineEditor::Read::Ended) return Read::Ended;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        pending_.push_back(text.substr(start, end - start));
    if (pending_.empty()) {
        line = std::move(text);
        return Read::Line;
    }
    pending_.push_back(text.substr(start));
    line = std::move(pending_.front());
    pending_.pop_front();
    return Read::Line;
}

void ShellInput::remember(const std::string& input) {
    if (editor_) editor_->remember(input);
}

// --- what an input leaves open ---------------------------------------------------------------

void InputScanner::feed(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto ahead = [&](size_t k) { return i + k < text.size() ? text[i + k] : '\0'; };
        switch (state_) {
            case State::LineComment:
                if (c == '\n' || c == '\r') state_ = State::Code;
                continue;
            case State::BlockComment:  // nested, as the lexer reads them
                if (c == '/' && ahead(1) == '*') {
                    ++comment_depth_;
                    ++i;
                } else if (c == '*' && ahead(1) == '/') {
                    ++i;
                    if (--comment_depth_ == 0) state_ = State::Code;
                }
                continue;
            case State::String:
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\' && !raw_) {
                    escaped_ = true;
                } else if (c == quote_ && (!triple_ || (ahead(1) == c && ahead(2) == c))) {
                    if (triple_) i += 2;
                    state_ = State::Code;
                }
                continue;
            case State::Code:
                break;
        }
        if (ascii::is_ident_char(c)) {
            word_is_r_ = !in_word_ && c == 'r';
            in_word_ = true;
            last_code_ = c;
            continue;
        }
        const bool raw_prefix = in_word_ && word_is_r_;
        in_word_ = word_is_r_ = false;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '/' && (ahead(1) == '/' || ahead(1) == '*')) {
            state_ = ahead(1) == '/' ? State::LineComment : State::BlockComment;
            comment_depth_ = 1;
            ++i;
            continue;
        }
        last_code_ = c;
        switch (c) {
            case '"':
            case '\'':
                state_ = State::String;
                quote_ = c;
                raw_ = raw_prefix;  // a raw string is never triple-quoted
                triple_ = !raw_ && ahead(1) == c && ahead(2) == c;
                escaped_ = false;
                if (triple_) i += 2;
                break;
            case '(':
                ++depth_[0];
                break;
            case '[':
                ++depth_[1];
                break;
            case '{':
                ++depth_[2];
                break;
            // A closing bracket never takes a depth below 0.
            case ')':
                depth_[0] = depth_[0] > 0 ? depth_[0] - 1 : 0;
                break;
            case ']':
                depth_[1] = depth_[1] > 0 ? depth_[1] - 1 : 0;
                break;
            case '}':
                depth_[2] = depth_[2] > 0 ? depth_[2] - 1 : 0;
                break;
            default:
                break;
        }
    }
}

bool InputScanner::text_open() const {
    return state_ == State::BlockComment || (state_ == State::String && triple_);
}

// --- the shell -------------------------------------------------------------------------------

REPL::REPL()
    : diagnostics_(sources_, true), interpreter_(std::make_unique<Interpreter>(diagnostics_)) {}

REPL::~REPL() {
    interpreter_.reset();  // before the trees its functions point into
}

void REPL::print_banner() const {
    std::cout << "\033[1;36m" << kRule << "\033[0m\n"
              << "\033[1;32m  Quorvel\033[0m " << kVersion << " (" << kCodeName << ")\n"
              << "  Interactive Shell & Development Runtime\n"
              << "  Type \033[1m:help\033[0m for commands, \033[1m:exit\033[0m to quit.\n"
              << "\033[1;36m" << kRule << "\033[0m\n\n";
}

void REPL::print_help() const {
    std::cout << "\nQuorvel REPL Commands:\n"
              << "  :help       Display this help message\n"
              << "  :version    Display version and build information\n"
              << "  :env        List defined variables and functions\n"
              << "  :clear      Clear the terminal screen\n"
              << "  :exit       Exit the interactive shell\n\n";
}

void REPL::print_environment() const {
    std::cout << "\nDefined Environment Bindings:\n";
    interpreter_->globals()->for_each_binding(
        [](const std::string& name, const VariableBinding& binding) {
            std::cout << "  " << (binding.is_mutable ? "mut " : "let ") << name << " = "
                      << binding.value.inspect() << "\n";
        });
    std::cout << "\n";
}

bool REPL::handle_command(const std::string& line) {
    if (line == ":help" || line == ":h") {
        print_help();
    } else if (line == ":version" || line == ":v") {
        std::cout << get_full_version_string() << "\n";
    } else if (line == ":env") {
        print_environment();
    } else if (line == ":clear") {
        std::cout << "\033[2J\033[1;1H";
    } else if (line == ":exit" || line == ":quit" || line == ":q") {
        return false;
    } else {
        std::cout << "Unknown command: " << line << ". Type :help for commands.\n";
    }
    return true;
}

void REPL::run() {
    print_banner();
    std::string gathered;
    InputScanner open;      // what `gathered` leaves open
    bool in_block = false;  // the gathered input has a colon block still open
    std::string line;
    ShellInput input;
    const auto start = [&](std::string first) {
        gathered = std::move(first);
        open = InputScanner();
        open.feed(gathered);
    };
    const auto append = [&](const std::string& more) {
        gathered += "\n";
        gathered += more;
        open.feed("\n");
        open.feed(more);
    };
    const auto submit = [&] {
        input.remember(gathered);
        run_input(std::move(gathered));
        gathered.clear();
        in_block = false;
    };
    while (true) {
        const ShellInput::Read read =
            input.next(gathered.empty() ? kPrompt : kContinuationPrompt, line);
        if (read == ShellInput::Read::Interrupted) {
            // Ctrl-C drops what is being typed, with the lines gathered for it.
            std::cout << "\n";
            gathered.clear();
            in_block = false;
            continue;
        }
        if (read == ShellInput::Read::Ended) {
            std::cout << "\n";
            // The end of input ends a block as a blank line does; only a bracket, string or
            // comment left open is unfinished.
            if (!gathered.empty() && (open.bracket_open() || open.text_open()))
                std::cerr << "error: input ended inside an unfinished statement; nothing of it "
                             "ran\n";
            else if (!gathered.empty())
                submit();
            break;
        }
        // Inside a triple-quoted string or a block comment every line belongs to it.
        const bool inside_text = !gathered.empty() && open.text_open();
        if (!inside_text && in_block && !open.bracket_open()) {
            if (!is_blank_line(line) && continues_block(line)) {
                append(line);
                continue;
            }
            // The block is complete; a line at the first column then starts the next input.
            submit();
            if (is_blank_line(line)) continue;
        }
        if (gathered.empty()) {
            if (line.empty()) continue;
            if (line[0] == ':') {
                input.remember(line);
                if (!handle_command(line)) break;
                continue;
            }
            start(line);
        } else {
            append(line);
        }
        if (open.text_open()) continue;
        const bool continues = in_block || open.bracket_open() || open.ends_with_colon();
        if (!line.empty() && continues) {
            in_block = in_block || (open.ends_with_colon() && !open.bracket_open());
            // A block recalled from history was complete when it ran: it runs again as it was.
            if (!input.last_of_block() || open.bracket_open()) continue;
        }
        submit();
    }
    std::cout << "Goodbye!\n";
}

void REPL::run_input(std::string input) {
    const std::string name = "<repl-" + std::to_string(counter_++) + ">";
    diagnostics_.clear();
    ParsedText parsed = lex_and_parse(std::move(input), name, diagnostics_);
    if (!parsed.clean) {
        diagnostics_.render(std::cerr);
        return;
    }
    std::unique_ptr<Program> program = std::move(parsed.program);
    const auto* lone = program->statements.size() == 1
                           ? dynamic_cast<const ExprStmt*>(program->statements[0].get())
                           : nullptr;
    Value value;
    const bool ok = lone ? interpreter_->evaluate_recorded(*lone->expression, value)
                         : interpreter_->execute(*program);
    // The terminal has echoed ^C where the cursor was; what follows starts a line of its own.
    if (interrupt_requested() && isatty(STDIN_FILENO)) std::cout << "\n" << std::flush;
    if (!ok)
        diagnostics_.render(std::cerr);
    else if (lone && value.kind != Value::Kind::Nil)
        print_result(value);
    programs_.push_back(std::move(program));
    // A Ctrl-C that came after the last step it could stop at is spent with the input.
    take_interrupt_and_recover();
}

// A result may be long (a range of millions): it goes out in pieces, and Ctrl-C cuts it short.
void REPL::print_result(const Value& value) const {
    const std::string text = value.inspect();
    std::cout << "\033[1;34m=>\033[0m ";
    for (size_t at = 0; at < text.size(); at += kResultPieceBytes) {
        if (interrupt_requested()) {
            std::cout << " ...\n" << std::flush;
            return;
        }
        std::cout.write(text.data() + at, static_cast<std::streamsize>(
                                              std::min(kResultPieceBytes, text.size() - at)));
        std::cout.flush();
    }
    std::cout << "\n";
}

// The shell runs on the interpreter's stack like every other script run. SIGINT is held back
// from the thread that waits for it, so the shell's own thread takes it.
int run_repl() {
    sigset_t interrupt, before;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &before);
    run_with_interpreter_stack([] {
        take_interrupts_on_this_thread();
        {
            REPL repl;
            repl.run();
        }
        shell_thread_alive.store(false);
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return 0;
}

}  // namespace quorvel
