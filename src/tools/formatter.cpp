// Stand-in bodies of the formatter until its rules land: the text comes back unchanged.
#include "tools/formatter.h"

#include "runtime/not_available.h"

namespace quorvel {

std::string Formatter::format_source(std::string_view source) {
    return std::string(source);
}

bool Formatter::is_formatted(std::string_view source) {
    return format_source(source) == source;
}

std::string Formatter::format_diff(std::string_view, std::string_view, const std::string&) {
    return {};
}

FormatResult Formatter::format_file(const std::string& path, bool) {
    FormatResult result;
    result.path = path;
    return result;
}

int fmt_command(int, char**) {
    return command_not_available("fmt");
}

}  // namespace quorvel
