// The regex module: test, match, find_all and replace over the standard
// library's ECMAScript engine. The engine recurses once per step of a match and
// has no step limit, so each call runs on a large stack of its own (lazily
// committed, kept per thread), the subject is walked through a guarded iterator
// that counts steps and watches the stack, and the pattern's length is weighed
// against the stack before compiling; every limit becomes a "regex error: ".
// Ordered: limits, the stack, the guard and its iterator, the call, the members.
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "runtime/numeric.h"
#include "stdlib/module.h"
#include "runtime/module_builder.h"

#include "platform/sanitized_build.h"
#ifdef QUORVEL_ADDRESS_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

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

// The stack a call matches on: about 400 bytes per byte of the longest match
// of a simple pattern, so roughly a million bytes. Only touched pages are
// committed, and they are returned after a call that went deep. The address
// sanitizer cleans up after an exception only on stacks below 64 MiB.
#ifdef QUORVEL_ADDRESS_SANITIZED
constexpr size_t kMatchStackBytes = size_t{56} << 20;
#else
constexpr size_t kMatchStackBytes = size_t{512} << 20;
#endif
// Depth after which a call hands its stack pages back to the system.
constexpr size_t kStackKeepBytes = size_t{1} << 20;

// Lowest address of the calling thread's own stack, found once per thread.
uintptr_t thread_stack_low_end() {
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

// The thread's matching stack, mapped on first use and kept for the thread's
// life; null when the system refuses the mapping.
[[gnu::noinline]] char* match_stack() {
    thread_local char* stack = [] {
        void* p = mmap(nullptr, kMatchStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }();
    return stack;
}

struct StackSwitch {
    const std::function<void()>* body;
    std::exception_ptr error;
    ucontext_t caller;
    ucontext_t callee;
    void* fake_stack = nullptr;
    const void* caller_bottom = nullptr;
    size_t caller_size = 0;
};

thread_local StackSwitch* t_switch = nullptr;

void on_match_stack() {
    StackSwitch* sw = t_switch;
#ifdef QUORVEL_ADDRESS_SANITIZED
    __sanitizer_finish_switch_fiber(nullptr, &sw->caller_bottom, &sw->caller_size);
#endif
    try {
        (*sw->body)();
    } catch (...) {
        sw->error = std::current_exception();
    }
#ifdef QUORVEL_ADDRESS_SANITIZED
    __sanitizer_start_switch_fiber(nullptr, sw->caller_bottom, sw->caller_size);
#endif
}  // returns to sw->caller through uc_link

// Where a call may recurse: the lowest usable address, and the lowest one that
// the guard saw the call reach.
struct StackBounds {
    uintptr_t low_end = 0;
    uintptr_t lowest_reached = UINTPTR_MAX;
};

// Runs body on the matching stack, passing on what it throws; on the thread's
// own stack when there is no matching stack.
void run_on_match_stack(const std::function<void()>& body, StackBounds& bounds) {
    char* stack = match_stack();
    if (!stack) {
        bounds.low_end = thread_stack_low_end();
        body();
        return;
    }
    bounds.low_end = reinterpret_cast<uintptr_t>(stack);
    StackSwitch sw;
    sw.body = &body;
    getcontext(&sw.callee);
    sw.callee.uc_stack.ss_sp = stack;
    sw.callee.uc_stack.ss_size = kMatchStackBytes;
    sw.callee.uc_link = &sw.caller;
    makecontext(&sw.callee, on_match_stack, 0);
    t_switch = &sw;
#ifdef QUORVEL_ADDRESS_SANITIZED
    __sanitizer_start_switch_fiber(&sw.fake_stack, stack, kMatchStackBytes);
#endif
    swapcontext(&sw.caller, &sw.callee);
#ifdef QUORVEL_ADDRESS_SANITIZED
    __sanitizer_finish_switch_fiber(sw.fake_stack, nullptr, nullptr);
#endif
    const uintptr_t top = bounds.low_end + kMatchStackBytes;
    if (bounds.lowest_reached < top - kStackKeepBytes) {
        madvise(stack, kMatchStackBytes - kStackKeepBytes, MADV_DONTNEED);
    }
    if (sw.error) std::rethrow_exception(sw.error);
}

struct RegexLimitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RegexGuard {
    uint64_t steps_left;
    uintptr_t stack_floor;
    uintptr_t& lowest_reached;

    void tick() {
        char probe;
        const uintptr_t here = reinterpret_cast<uintptr_t>(&probe);
        if (here < lowest_reached) {
            lowest_reached = here;
            if (here < stack_floor) {
                throw RegexLimitError(
                    "matching would exhaust the stack (a match is too long for this pattern)");
            }
        }
        if (--steps_left == 0) {
            throw RegexLimitError("matching took too many steps (the pattern backtracks without end)");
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
    RegexCall(const std::string& pattern, const std::string& subject, StackBounds& bounds)
        : subject_(subject),
          guard_{kBaseSteps + kStepsPerSubjectByte * subject.size(),
                 bounds.low_end + kStackReserve, bounds.lowest_reached} {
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

// Compiles the pattern and runs body over the subject on the matching stack,
// under the one guard that turns every failure into "regex error: ".
template <typename Body>
Value run_regex(const std::string& pattern, const std::string& subject, const SourceSpan& span,
                Body body) {
    Value result;
    StackBounds bounds;
    const std::function<void()> task = [&] {
        RegexCall call(pattern, subject, bounds);
        result = body(call);
    };
    try {
        run_on_match_stack(task, bounds);
    } catch (const std::exception& e) {
        throw RuntimeError(std::string("regex error: ") + e.what(), span);
    }
    return result;
}

Value test(const Args& args, const SourceSpan& span) {
    return run_regex(
        arg(args, 0).string_value(), arg(args, 1).string_value(), span, [](RegexCall& call) {
            return Value::make_bool(std::regex_search(call.begin(), call.end(), call.regex()));
        });
}

Value match(const Args& args, const SourceSpan& span) {
    return run_regex(arg(args, 0).string_value(), arg(args, 1).string_value(), span,
                     [](RegexCall& call) {
                         GuardedMatch m;
                         if (!std::regex_search(call.begin(), call.end(), m, call.regex()))
                             return Value();
                         std::vector<Value> groups;
                         groups.reserve(m.size());
                         for (size_t i = 0; i < m.size(); ++i)
                             groups.push_back(Value::make_string(sub_text(m[i])));
                         return Value::make_array(std::move(groups));
                     });
}

Value find_all(const Args& args, const SourceSpan& span) {
    return run_regex(arg(args, 0).string_value(), arg(args, 1).string_value(), span,
                     [](RegexCall& call) {
                         std::vector<Value> found;
                         for (GuardedRegexIter it(call.begin(), call.end(), call.regex()), done;
                              it != done; ++it) {
                             found.push_back(Value::make_string(sub_text((*it)[0])));
                         }
                         return Value::make_array(std::move(found));
                     });
}

// Every match's prefix and expanded format, then the rest of the text. The
// format is taken whole (NUL bytes included) and the result bounded like the
// interpreter's own strings, since a format can multiply the text.
Value replace(const Args& args, const SourceSpan& span) {
    const std::string& format = arg(args, 1).string_value();
    return run_regex(arg(args, 0).string_value(), arg(args, 2).string_value(), span,
                     [&format](RegexCall& call) {
                         std::string out;
                         const char* rest = call.begin().base();
                         for (GuardedRegexIter it(call.begin(), call.end(), call.regex()), done;
                              it != done; ++it) {
                             out.append(it->prefix().first.base(), it->prefix().second.base());
                             it->format(std::back_inserter(out), format.data(),
                                        format.data() + format.size());
                             rest = it->suffix().first.base();
                             if (out.size() > kMaxStringBytes)
                                 throw std::length_error(kStringTooLarge);
                         }
                         out.append(rest, call.end().base());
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
