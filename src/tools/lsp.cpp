// Stand-in for the language server until it lands.
#include "tools/lsp.h"
#include "runtime/not_available.h"

namespace quorvel {

LanguageServer::LanguageServer(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
void LanguageServer::run() {
    command_not_available("lsp");
}

}  // namespace quorvel
