// The regex module's engine: patterns compiled (with the JIT where it is available) once and
// kept in a bounded per-thread cache, and the search over one text that steps from match to
// match by the module's empty-match rule. Positions are byte offsets into the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "stdlib/regex_dialect.h"

namespace quorvel {

struct CompiledRegex;

// The successive matches of one pattern in one text. The pattern is taken on characters when
// it and the text are valid UTF-8, else on bytes. Every failure (a pattern that does not
// compile, a search past the engine's limits) leaves a message in error() and no more matches.
class RegexSearch {
  public:
    RegexSearch(std::string_view pattern, std::string_view text);
    ~RegexSearch();
    RegexSearch(const RegexSearch&) = delete;
    RegexSearch& operator=(const RegexSearch&) = delete;

    // Moves to the next match: the first one, then each one that starts where the previous
    // one ended; after an empty match, a non-empty one at the same place, else the search
    // goes on a character further. False when there is none (or on a failure).
    bool next();

    const std::string& error() const { return error_; }
    // Sub-matches of the pattern: the whole match, then one per capture group.
    size_t sub_matches() const;
    // Whether sub-match i took part in the current match, and its byte range.
    bool took_part(size_t i) const;
    size_t start(size_t i) const;
    size_t end(size_t i) const;
    std::string_view text_of(size_t i) const;

  private:
    std::shared_ptr<CompiledRegex> compiled_;
    std::string_view text_;
    std::string error_;
    size_t position_ = 0;
    bool last_empty_ = false;
    bool done_ = false;
};

// How often patterns were compiled and how many the calling thread keeps, for tests.
struct RegexCacheStats {
    uint64_t compiled = 0;
    size_t kept = 0;
};
RegexCacheStats regex_cache_stats();

}  // namespace quorvel
