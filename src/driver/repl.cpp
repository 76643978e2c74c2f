// The interactive shell: banner and help texts, the read loop with its
// completeness test (brackets, and colon blocks read by their indentation, so
// an input means what it means in a file), shell commands, and the running of one input.
#include "driver/repl.h"

#include <iostream>

#include "driver/cli.h"
#include "frontend/byte_classes.h"
#include "frontend/source_file.h"
#include "frontend/terminal.h"
#include "runtime/interpreter.h"

namespace quorvel {

namespace {

constexpr const char* kPrompt = "\033[1;32mqv>\033[0m ";
constexpr const char* kContinuationPrompt = "\033[1;36m... \033[0m";
const std::string kRule(52, '=');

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

bool ends_with_colon(const std::string& text) {
    const std::string_view code = trim_right(text);
    return !code.empty() && code.back() == ':';
}

bool brackets_open(const std::string& text) {
    int depth[3] = {0, 0, 0};  // (), [], {}
    auto close = [&](int kind) { depth[kind] = depth[kind] > 0 ? depth[kind] - 1 : 0; };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
            if (j >= text.size()) break;  // an unclosed string ends the scan
            i = j;
        } else if (c == '(') {
            ++depth[0];
        } else if (c == '[') {
            ++depth[1];
        } else if (c == '{') {
            ++depth[2];
        } else if (c == ')') {
            close(0);
        } else if (c == ']') {
            close(1);
        } else if (c == '}') {
            close(2);
        }
    }
    return depth[0] > 0 || depth[1] > 0 || depth[2] > 0;
}

}  // namespace

REPL::REPL()
    : diagnostics_(sources_, true), interpreter_(std::make_unique<Interpreter>(diagnostics_)) {}

REPL::~REPL() {
    interpreter_.reset();  // before the trees its functions point into
}

bool REPL::input_continues(const std::string& text) {
    return ends_with_colon(text) || brackets_open(text);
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
    bool in_block = false;  // the gathered input has a colon block still open
    std::string line;
    while (true) {
        std::cout << (gathered.empty() ? kPrompt : kContinuationPrompt) << std::flush;
        if (!std::getline(std::cin, line)) {
            std::cout << "\n";
            if (!gathered.empty())
                std::cerr << "error: input ended inside an unfinished statement; nothing of it "
                             "ran\n";
            break;
        }
        if (in_block && !brackets_open(gathered)) {
            if (!is_blank_line(line) && continues_block(line)) {
                gathered += "\n";
                gathered += line;
                continue;
            }
            // The block is complete; a line at the first column then starts the next input.
            run_input(std::move(gathered));
            gathered.clear();
            in_block = false;
            if (is_blank_line(line)) continue;
        }
        if (gathered.empty()) {
            if (line.empty()) continue;
            if (line[0] == ':') {
                if (!handle_command(line)) break;
                continue;
            }
            gathered = line;
        } else {
            gathered += "\n";
            gathered += line;
        }
        if (!line.empty() && (in_block || input_continues(gathered))) {
            in_block = in_block || (ends_with_colon(gathered) && !brackets_open(gathered));
            continue;
        }
        run_input(std::move(gathered));
        gathered.clear();
        in_block = false;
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
    if (lone) {
        Value value;
        if (!interpreter_->evaluate_recorded(*lone->expression, value))
            diagnostics_.render(std::cerr);
        else if (value.kind != Value::Kind::Nil)
            std::cout << "\033[1;34m=>\033[0m " << value.inspect() << "\n";
    } else if (!interpreter_->execute(*program)) {
        diagnostics_.render(std::cerr);
    }
    programs_.push_back(std::move(program));
}

// The shell runs on the interpreter's stack like every other script run.
int run_repl() {
    run_with_interpreter_stack([] {
        REPL repl;
        repl.run();
    });
    return 0;
}

}  // namespace quorvel
