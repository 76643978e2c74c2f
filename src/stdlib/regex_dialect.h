// The regex module's pattern dialect (ECMAScript-style: groups, look-ahead, back-references,
// classes, \xHH and \uHHHH) rewritten into the engine's own syntax, for one of two forms: on
// characters (pattern and text valid UTF-8) or on bytes. The rewriting keeps the dialect's
// meaning where the engine reads the same text otherwise, and refuses the engine's extra forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

enum class RegexForm {
    Characters,  // pattern and text are valid UTF-8: `.` and every class take whole characters
    Bytes,       // anything else: every item takes bytes, a character is its UTF-8 bytes in a row
};

// The engine's pattern, or the reason the dialect refuses the pattern.
struct EnginePattern {
    std::string text;
    std::string error;    // empty when the pattern was rewritten
    size_t error_at = 0;  // byte of the dialect's pattern the error names
    // Pairs (offset in `text`, offset in the dialect's pattern) in rising order, so that an
    // error the engine reports can name the byte the user wrote.
    std::vector<std::pair<size_t, size_t>> origins;

    bool ok() const { return error.empty(); }
    size_t origin_of(size_t engine_offset) const;
};

EnginePattern to_engine_pattern(std::string_view pattern, RegexForm form);

}  // namespace quorvel
