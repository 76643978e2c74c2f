// Terminal detection and the ANSI colour sequences every part of the toolchain
// writes. The one place that knows about escape codes and `isatty`.
#pragma once

#include <string_view>

namespace quorvel {

class Terminal {
public:
    // ANSI sequences; `\033` is the escape character.
    static constexpr std::string_view kReset = "\033[0m";
    static constexpr std::string_view kBold = "\033[1m";
    static constexpr std::string_view kRed = "\033[1;31m";
    static constexpr std::string_view kGreen = "\033[1;32m";
    static constexpr std::string_view kYellow = "\033[1;33m";
    static constexpr std::string_view kBlue = "\033[1;34m";
    static constexpr std::string_view kCyan = "\033[1;36m";

    static bool stdin_is_terminal();
    static bool stdout_is_terminal();
    static bool stderr_is_terminal();

    // The sequence when colours are on, the empty text otherwise.
    static constexpr std::string_view paint(bool on, std::string_view sequence) {
        return on ? sequence : std::string_view();
    }
};

}  // namespace quorvel
