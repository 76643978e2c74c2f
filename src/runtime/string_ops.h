// The byte-wise string operations that the methods of Strings and the string
// module share: splitting, ASCII case mapping, trimming and searching; and the
// one reading of a text line that input() and io.read_line share.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "frontend/byte_classes.h"
#include "runtime/value.h"

namespace quorvel {

// The parts of `text` between the separators, as an Array of Strings; an
// empty separator gives every byte as its own String.
Value split_text(const std::string& text, const std::string& separator);

// ASCII letters mapped to the other case; every other byte is kept.
std::string ascii_upper(std::string text);
std::string ascii_lower(std::string text);

// `text` without kWhitespace at its start and/or its end.
std::string_view trim_text(std::string_view text, bool start, bool end);

// The next line of `in` without its line feed, nothing at the end of input. A carriage return
// before the line feed goes too, so a CRLF line reads as a LF line; one anywhere else (the end
// of input included) stays.
std::optional<std::string> read_text_line(std::istream& in);

inline bool text_contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace quorvel
