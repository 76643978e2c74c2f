// The language server over a pair of streams.
#pragma once

#include <iosfwd>

namespace quorvel {

class LanguageServer {
public:
    LanguageServer(std::istream& in, std::ostream& out);
    void run();

private:
    std::istream& in_;
    std::ostream& out_;
};

}  // namespace quorvel
