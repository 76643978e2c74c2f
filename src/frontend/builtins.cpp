// The one refusal of an argument count, shared by the type checker and every native member;
// see the header.
#include "frontend/builtins.h"

namespace quorvel {

namespace {

std::string arguments_text(int n) {
    if (n == 0) return "no arguments";
    return std::to_string(n) + (n == 1 ? " argument" : " arguments");
}

}  // namespace

std::string count_refusal(std::string_view member, int least, int most, int given,
                          std::string_view first_missing) {
    const bool unbounded = most == kAnyArgumentCount;
    if (given >= least && (unbounded || given <= most)) return {};
    std::string takes;
    if (unbounded)
        takes = std::to_string(least) + " or more arguments";
    else if (least == most)
        takes = arguments_text(least);
    else
        takes = std::to_string(least) + " to " + std::to_string(most) + " arguments";
    std::string out(member);
    out += " takes " + takes + " (got " + std::to_string(given) + ")";
    if (given < least && !first_missing.empty()) {
        out += ": ";
        out += first_missing;
        out += " is missing";
    }
    return out;
}

}  // namespace quorvel
