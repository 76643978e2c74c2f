// Source pipeline: read, register, lex, parse, run; the tokens command.
#include "driver/pipeline.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "frontend/error_registry.h"

namespace quorvel {

void report_unreadable_file(const std::string& path) {
    std::cerr << "error[QV2002]:\n"
              << "    could not open file '" << path << "'\n"
              << "\n"
              << "    Learn more:\n"
              << "    " << ErrorRegistry::doc_url_for_slug("file-not-found") << "\n"
              << "\n";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        report_unreadable_file(path);
        return {};
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace quorvel
