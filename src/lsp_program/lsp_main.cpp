// Entry of the quorvel-lsp program: answers its version and help options, and otherwise
// runs the language server on standard input and output until it stops, ending with the
// status the server gives (1 for an exit without a shutdown).
#include <cstring>
#include <iostream>

#include "frontend/version.h"
#include "tools/lsp.h"

namespace {

constexpr const char* kHelpLines[] = {
    "Quorvel Language Server (quorvel-lsp)",
    "",
    "USAGE:",
    "  quorvel-lsp [options]",
    "  quorvel lsp",
    "",
    "OPTIONS:",
    "  --version, -v   Display version information",
    "  --help, -h      Display this help message",
    "",
    "The Quorvel Language Server communicates using JSON-RPC 2.0 over standard I/O.",
};

bool is_option(const char* arg, const char* long_name, const char* short_name) {
    return std::strcmp(arg, long_name) == 0 || std::strcmp(arg, short_name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && is_option(argv[1], "--version", "-v")) {
        std::cout << "quorvel-lsp v" << quorvel::kVersion << "\n";
        return 0;
    }
    if (argc > 1 && is_option(argv[1], "--help", "-h")) {
        for (const char* line : kHelpLines) std::cout << line << "\n";
        return 0;
    }
    // The server reads and writes through the streams alone, so they need not stay in step
    // with C stdio, which lets them buffer on their own.
    std::ios::sync_with_stdio(false);
    quorvel::LanguageServer server(std::cin, std::cout);
    return server.run();
}
