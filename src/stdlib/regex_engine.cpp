// The regex module's engine over PCRE2. Ordered: the limits, reading UTF-8, compiling, the
// per-thread cache of compiled patterns (which picks the form), the per-thread match settings,
// the search.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "stdlib/regex_engine.h"

#include <pcre2.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <list>
#include <unordered_map>

#include "frontend/utf8_text.h"

namespace quorvel {

namespace {

// Patterns a thread keeps compiled: more than a program uses in its loops, the figure of
// Python's own cache.
constexpr size_t kCachedPatterns = 512;
// Bytes of compiled code (and pattern text) the cache keeps at most: long patterns compile to
// large programs, and 512 of them must not hold the memory of a program's data.
constexpr size_t kCachedBytes = size_t{64} << 20;
// Steps one search may take (the engine's match limit): ordinary patterns take a few per byte
// of text, while backtracking that runs away takes exponentially many; the base ends such a
// search in well under a second, and the allowance per byte keeps long texts matchable.
constexpr uint64_t kMatchStepsBase = 10'000'000;
constexpr uint64_t kMatchStepsPerTextByte = 16;
// Memory a search may hold for its ways back (the JIT's stack, the interpreter's heap): a
// repeated group keeps one per repetition, some 64 bytes, so even a group repeated once per
// byte runs over 16 MB of text. Pages are only committed as a search reaches them.
constexpr size_t kBacktrackBytes = size_t{1} << 30;
// Nesting of the interpreter's backtracking, one level per way back kept.
constexpr uint32_t kDepthLimit = kBacktrackBytes / 64;
// JIT stack committed from the start; it grows up to kBacktrackBytes as a search needs.
constexpr size_t kJitStackStartBytes = size_t{32} << 10;
// After a search over a text longer than this the thread's JIT stack is given back, so that
// the pages one deep search committed are not kept for the thread's life.
constexpr size_t kKeepStackTextBytes = size_t{1} << 20;
// Groups nested in groups: the compiler recurses once per level.
constexpr uint32_t kGroupNesting = 250;

// The dialect's own readings: $ only at the very end of the text (never before a last line
// feed), [] a set of nothing and [^] of everything.
constexpr uint32_t kCommonOptions = PCRE2_DOLLAR_ENDONLY | PCRE2_ALLOW_EMPTY_CLASS;

// Whether the text is well-formed UTF-8, eight ASCII bytes at a time where it can.
bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        uint64_t word;
        while (i + sizeof word <= n) {
            std::memcpy(&word, text.data() + i, sizeof word);
            if (word & 0x8080808080808080ull) break;
            i += sizeof word;
        }
        if (i >= n) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = utf8_sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string engine_message(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "unknown failure";
    return reinterpret_cast<const char*>(buffer);
}

std::string at_pattern_byte(std::string message, size_t offset) {
    return message + " (at byte " + std::to_string(offset) + " of the pattern)";
}

}  // namespace

struct CompiledRegex {
    pcre2_code* code = nullptr;
    pcre2_match_data* match = nullptr;
    RegexForm form = RegexForm::Characters;
    size_t bytes = 0;

    CompiledRegex() = default;
    CompiledRegex(const CompiledRegex&) = delete;
    CompiledRegex& operator=(const CompiledRegex&) = delete;
    ~CompiledRegex() {
        pcre2_match_data_free(match);
        pcre2_code_free(code);
    }
};

namespace {

struct Compiled {
    std::shared_ptr<CompiledRegex> regex;
    std::string error;
};

Compiled compile(std::string_view pattern, RegexForm form) {
    const EnginePattern engine = to_engine_pattern(pattern, form);
    if (!engine.ok()) return {nullptr, at_pattern_byte(engine.error, engine.error_at)};
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (!context) return {nullptr, "out of memory"};
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);  // `.` matches neither CR nor LF
    pcre2_set_parens_nest_limit(context, kGroupNesting);
    const uint32_t options =
        kCommonOptions | (form == RegexForm::Characters ? PCRE2_UTF : PCRE2_NEVER_UTF);
    int code = 0;
    PCRE2_SIZE offset = 0;
    auto regex = std::make_shared<CompiledRegex>();
    regex->form = form;
    regex->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(engine.text.data()),
                                engine.text.size(), options, &code, &offset, context);
    pcre2_compile_context_free(context);
    if (!regex->code)
        return {nullptr, at_pattern_byte(engine_message(code), engine.origin_of(offset))};
    // Without the JIT (not built in, or no executable memory) the interpreter matches alike.
    pcre2_jit_compile(regex->code, PCRE2_JIT_COMPLETE);
    regex->match = pcre2_match_data_create_from_pattern(regex->code, nullptr);
    if (!regex->match) return {nullptr, "out of memory"};
    size_t code_bytes = 0;
    size_t jit_bytes = 0;
    pcre2_pattern_info(regex->code, PCRE2_INFO_SIZE, &code_bytes);
    pcre2_pattern_info(regex->code, PCRE2_INFO_JITSIZE, &jit_bytes);
    regex->bytes = code_bytes + jit_bytes;
    return {std::move(regex), ""};
}

// The thread's compiled patterns, the one used last first, each with the forms it was compiled
// in so far and whether it is UTF-8 itself (read once); failures are not kept.
class PatternCache {
  public:
    Compiled get(std::string_view pattern, bool text_is_utf8) {
        Entry& entry = entry_for(pattern);
        const RegexForm form =
            entry.is_utf8 && text_is_utf8 ? RegexForm::Characters : RegexForm::Bytes;
        std::shared_ptr<CompiledRegex>& slot = entry.forms[static_cast<size_t>(form)];
        if (slot) return {slot, ""};
        Compiled compiled = compile(pattern, form);
        ++stats_.compiled;
        if (!compiled.regex) {
            if (!entry.forms[0] && !entry.forms[1]) evict(entries_.begin());
            return compiled;
        }
        slot = compiled.regex;
        bytes_ += compiled.regex->bytes;
        while (entries_.size() > kCachedPatterns || (bytes_ > kCachedBytes && entries_.size() > 1))
            evict(std::prev(entries_.end()));
        return compiled;
    }

    RegexCacheStats stats() const { return {stats_.compiled, entries_.size()}; }

  private:
    struct Entry {
        std::string pattern;
        bool is_utf8 = false;
        std::shared_ptr<CompiledRegex> forms[2];
    };
    using Entries = std::list<Entry>;

    // The pattern's entry, moved to the front; a new one (with no form yet) when it is not kept.
    Entry& entry_for(std::string_view pattern) {
        if (!entries_.empty() && entries_.front().pattern == pattern) return entries_.front();
        const auto found = index_.find(pattern);
        if (found != index_.end()) {
            entries_.splice(entries_.begin(), entries_, found->second);
            return entries_.front();
        }
        entries_.push_front(Entry{std::string(pattern), is_valid_utf8(pattern), {}});
        index_.emplace(entries_.front().pattern, entries_.begin());
        bytes_ += pattern.size();
        return entries_.front();
    }

    void evict(Entries::iterator entry) {
        bytes_ -= entry->pattern.size();
        for (const auto& form : entry->forms)
            if (form) bytes_ -= form->bytes;
        index_.erase(entry->pattern);
        entries_.erase(entry);
    }

    Entries entries_;
    std::unordered_map<std::string_view, Entries::iterator> index_;
    size_t bytes_ = 0;
    RegexCacheStats stats_;
};

PatternCache& thread_cache() {
    thread_local PatternCache cache;
    return cache;
}

// The thread's match context: the limits, and a JIT stack made on first use.
class MatchSettings {
  public:
    MatchSettings() : context_(pcre2_match_context_create(nullptr)) {
        if (!context_) return;
        pcre2_set_heap_limit(context_, static_cast<uint32_t>(kBacktrackBytes / 1024));
        pcre2_set_depth_limit(context_, kDepthLimit);
    }
    ~MatchSettings() {
        release_stack();
        pcre2_match_context_free(context_);
    }
    MatchSettings(const MatchSettings&) = delete;
    MatchSettings& operator=(const MatchSettings&) = delete;

    // The context for a search over `remaining` bytes; null when the system had no memory.
    pcre2_match_context* for_search(size_t remaining) {
        if (!context_) return nullptr;
        if (!stack_) {
            // Without it the JIT keeps to a small stack of its own and reports a deep search.
            stack_ = pcre2_jit_stack_create(kJitStackStartBytes, kBacktrackBytes, nullptr);
            if (stack_) pcre2_jit_stack_assign(context_, nullptr, stack_);
        }
        const uint64_t steps = kMatchStepsBase + kMatchStepsPerTextByte * remaining;
        pcre2_set_match_limit(context_, static_cast<uint32_t>(std::min<uint64_t>(
                                            steps, std::numeric_limits<uint32_t>::max())));
        return context_;
    }

    void release_stack() {
        if (!stack_) return;
        pcre2_jit_stack_assign(context_, nullptr, nullptr);
        pcre2_jit_stack_free(stack_);
        stack_ = nullptr;
    }

  private:
    pcre2_match_context* context_;
    pcre2_jit_stack* stack_ = nullptr;
};

MatchSettings& thread_settings() {
    thread_local MatchSettings settings;
    return settings;
}

std::string search_failure(int code) {
    switch (code) {
        case PCRE2_ERROR_MATCHLIMIT:
            return "matching took too many steps (the pattern backtracks without end)";
        case PCRE2_ERROR_JIT_STACKLIMIT:
        case PCRE2_ERROR_DEPTHLIMIT:
        case PCRE2_ERROR_HEAPLIMIT:
            return "matching needs more than " + std::to_string(kBacktrackBytes >> 20) +
                   " MiB to keep its ways back (a group repeated over a very long text)";
        default:
            return engine_message(code);
    }
}

}  // namespace

RegexSearch::RegexSearch(std::string_view pattern, std::string_view text) : text_(text) {
    Compiled compiled = thread_cache().get(pattern, is_valid_utf8(text));
    if (!compiled.regex) {
        error_ = std::move(compiled.error);
        done_ = true;
        return;
    }
    compiled_ = std::move(compiled.regex);
}

RegexSearch::~RegexSearch() {
    if (text_.size() > kKeepStackTextBytes) thread_settings().release_stack();
}

bool RegexSearch::next() {
    if (done_) return false;
    uint32_t options = compiled_->form == RegexForm::Characters ? PCRE2_NO_UTF_CHECK : 0;
    if (last_empty_) options |= PCRE2_NOTEMPTY_ATSTART;
    pcre2_match_context* context = thread_settings().for_search(text_.size() - position_);
    static const char kEmpty[] = "";
    const char* subject = text_.data() ? text_.data() : kEmpty;
    const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject), text_.size(),
                               position_, options, compiled_->match, context);
    if (rc < 0) {
        if (rc != PCRE2_ERROR_NOMATCH) error_ = search_failure(rc);
        done_ = true;
        return false;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(compiled_->match);
    position_ = ovector[1];
    last_empty_ = ovector[0] == ovector[1];
    return true;
}

size_t RegexSearch::sub_matches() const {
    return compiled_ ? pcre2_get_ovector_count(compiled_->match) : 0;
}

bool RegexSearch::took_part(size_t i) const {
    return pcre2_get_ovector_pointer(compiled_->match)[2 * i] != PCRE2_UNSET;
}

size_t RegexSearch::start(size_t i) const {
    return pcre2_get_ovector_pointer(compiled_->match)[2 * i];
}

size_t RegexSearch::end(size_t i) const {
    return pcre2_get_ovector_pointer(compiled_->match)[2 * i + 1];
}

std::string_view RegexSearch::text_of(size_t i) const {
    if (!took_part(i)) return {};
    return text_.substr(start(i), end(i) - start(i));
}

RegexCacheStats regex_cache_stats() {
    return thread_cache().stats();
}

}  // namespace quorvel
