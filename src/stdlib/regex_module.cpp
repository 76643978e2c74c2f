// The regex module: test, match, find_all and replace over the standard
// library's ECMAScript engine. The engine backtracks recursively and has no
// step limit, so the subject is walked through a guarded iterator that counts
// steps and watches the native stack, and the pattern's length is weighed
// against the stack before compiling; either limit becomes a "regex error: ".
#include <pthread.h>

#include <cstdint>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "stdlib/module.h"
#include "stdlib/module_builder.h"

namespace quorvel {

namespace {

using Args = std::vector<Value>;

// Steps (iterator operations) that one call may take: a base for small
// subjects plus an allowance per subject byte. Ordinary patterns take a few
// steps per byte; backtracking that runs away takes exponentially many.
constexpr uint64_t kBaseSteps = 50'000'000;
constexpr uint64_t kStepsPerSubjectByte = 1000;
// Stack kept free below the deepest point the matcher may reach: room for the
// engine's frames between two iterator operations and for throwing the error.
constexpr uintptr_t kStackReserve = 512 * 1024;
// Stack that compiling takes per pattern byte (the parser recurses per term), generously.
constexpr uintptr_t kCompileStackPerPatternByte = 1024;

// Lowest address of the calling thread's stack, found once per thread.
uintptr_t stack_low_end() {
    thread_local uintptr_t low = [] {
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        return reinterpret_cast<uintptr_t>(addr);
    }();
    return low;
}

uintptr_t current_stack_position() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

struct RegexLimitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RegexGuard {
    uint64_t steps_left;
    uintptr_t stack_floor;

    void tick() {
        char probe;
        if (--steps_left == 0) {
            throw RegexLimitError("matching took too many steps (the pattern backtracks without end)");
        }
        if (reinterpret_cast<uintptr_t>(&probe) < stack_floor) {
            throw RegexLimitError("matching would exhaust the stack (the subject is too long for this pattern)");
        }
    }
};

// A pointer into the subject that ticks the guard on every move and read.
class GuardedIter {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    GuardedIter() = default;
    GuardedIter(const char* p, RegexGuard* guard) : p_(p), guard_(guard) {}

    reference operator*() const {
        guard_->tick();
        return *p_;
    }
    GuardedIter& operator++() {
        guard_->tick();
        ++p_;
        return *this;
    }
    GuardedIter operator++(int) {
        GuardedIter old = *this;
        ++*this;
        return old;
    }
    GuardedIter& operator--() {
        guard_->tick();
        --p_;
        return *this;
    }
    GuardedIter operator--(int) {
        GuardedIter old = *this;
        --*this;
        return old;
    }
    friend bool operator==(const GuardedIter& a, const GuardedIter& b) { return a.p_ == b.p_; }
    const char* base() const { return p_; }

private:
    const char* p_ = nullptr;
    RegexGuard* guard_ = nullptr;
};

using GuardedMatch = std::match_results<GuardedIter>;
using GuardedRegexIter = std::regex_iterator<GuardedIter>;

std::string sub_text(const std::sub_match<GuardedIter>& m) {
    if (!m.matched) return std::string();
    return std::string(m.first.base(), m.second.base());
}

// One call's compiled pattern and guarded view of the subject.
class RegexCall {
public:
    RegexCall(const std::string& pattern, const std::string& subject)
        : subject_(subject),
          guard_{kBaseSteps + kStepsPerSubjectByte * subject.size(), stack_low_end() + kStackReserve} {
        const uintptr_t here = current_stack_position();
        if (here < guard_.stack_floor ||
            (here - guard_.stack_floor) / kCompileStackPerPatternByte < pattern.size()) {
            throw RegexLimitError("pattern too long to compile on the remaining stack");
        }
        regex_.assign(pattern, std::regex::ECMAScript);
    }

    GuardedIter begin() { return GuardedIter(subject_.data(), &guard_); }
    GuardedIter end() { return GuardedIter(subject_.data() + subject_.size(), &guard_); }
    const std::regex& regex() const { return regex_; }

private:
    const std::string& subject_;
    RegexGuard guard_;
    std::regex regex_;
};

// Runs a body under the one guard that turns every failure into "regex error: ".
template <typename Body>
Value guarded(const SourceSpan& span, Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        throw RuntimeError(std::string("regex error: ") + e.what(), span);
    }
}

Value test(const Args& args, const SourceSpan& span) {
    return guarded(span, [&] {
        RegexCall call(arg(args, 0).string_value, arg(args, 1).string_value);
        return Value::make_bool(std::regex_search(call.begin(), call.end(), call.regex()));
    });
}

Value match(const Args& args, const SourceSpan& span) {
    return guarded(span, [&] {
        RegexCall call(arg(args, 0).string_value, arg(args, 1).string_value);
        GuardedMatch m;
        if (!std::regex_search(call.begin(), call.end(), m, call.regex())) return Value();
        std::vector<Value> groups;
        groups.reserve(m.size());
        for (size_t i = 0; i < m.size(); ++i) groups.push_back(Value::make_string(sub_text(m[i])));
        return Value::make_array(std::move(groups));
    });
}

Value find_all(const Args& args, const SourceSpan& span) {
    return guarded(span, [&] {
        RegexCall call(arg(args, 0).string_value, arg(args, 1).string_value);
        std::vector<Value> found;
        for (GuardedRegexIter it(call.begin(), call.end(), call.regex()), done; it != done; ++it) {
            found.push_back(Value::make_string(sub_text((*it)[0])));
        }
        return Value::make_array(std::move(found));
    });
}

Value replace(const Args& args, const SourceSpan& span) {
    return guarded(span, [&] {
        RegexCall call(arg(args, 0).string_value, arg(args, 2).string_value);
        std::string out;
        std::regex_replace(std::back_inserter(out), call.begin(), call.end(), call.regex(),
                           arg(args, 1).string_value);
        return Value::make_string(std::move(out));
    });
}

}  // namespace

Value ModuleManager::create_regex_module() {
    return ModuleBuilder()
        .fn("test", 2, test)
        .fn("match", 2, match)
        .fn("find_all", 2, find_all)
        .fn("replace", 3, replace)
        .build();
}

}  // namespace quorvel
