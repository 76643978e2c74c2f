// The interactive shell: banner and help texts, the read loop with its
// completeness test, shell commands, and the running of one input.
#include "driver/repl.h"

#include <iostream>

#include "driver/cli.h"
#include "frontend/source_file.h"
#include "frontend/terminal.h"
#include "runtime/interpreter.h"

namespace quorvel {

namespace {

constexpr const char* kPrompt = "\033[1;32mqv>\033[0m ";
constexpr const char* kContinuationPrompt = "\033[1;36m... \033[0m";
const std::string kRule(52, '=');

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool ends_with_colon(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && is_blank(text[end - 1])) --end;
    return end > 0 && text[end - 1] == ':';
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
    std::string line;
    while (true) {
        std::cout << (gathered.empty() ? kPrompt : kContinuationPrompt) << std::flush;
        if (!std::getline(std::cin, line)) {
            std::cout << "\n";
            break;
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
        if (!line.empty() && input_continues(gathered)) continue;
        run_input(std::move(gathered));
        gathered.clear();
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

}  // namespace quorvel
