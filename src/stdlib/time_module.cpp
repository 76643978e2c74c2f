// The time module: wall-clock readings in seconds and milliseconds, pauses,
// elapsed-time measurement and local date formatting with strftime.
#include "stdlib/time_module.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "runtime/argument_readers.h"
#include "runtime/interrupt.h"
#include "runtime/module_builder.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

// strftime's output buffer; longer results give the empty string.
constexpr size_t kFormatBuffer = 128;

// Seconds beyond which a timestamp no longer fits the platform's integer time
// types; format refuses such timestamps.
constexpr double kMaxSeconds = 9.0e15;

// The longest pause: a longer one is far more likely a unit mistaken (seconds
// for milliseconds) than meant, and would look like a hang.
constexpr int64_t kMaxSleepMs = 86'400'000;

const char* const kDefaultFormat = "%Y-%m-%d %H:%M:%S";

int64_t now_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

double now_seconds() {
    return static_cast<double>(now_ns()) / 1e9;
}

// A number argument (the signature let nothing else through) as a double.
double number_arg(const Value& v) {
    return v.as_double();
}

void sleep_ms(int64_t ms) {
    if (ms <= 0) return;
    timespec want{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    timespec left{};
    // The shell's Ctrl-C cuts a sleep short; any other signal does not.
    while (nanosleep(&want, &left) != 0 && errno == EINTR && !interrupt_requested()) want = left;
}

// Int milliseconds, or Float seconds truncated toward zero to milliseconds; the signature
// refused a negative or infinite duration, the limit is the unit's.
int64_t duration_ms(const Value& v, const std::string& member) {
    const double ms =
        v.kind == Value::Kind::Int ? static_cast<double>(v.int_value) : v.float_value * 1000.0;
    if (ms > static_cast<double>(kMaxSleepMs)) {
        const std::string most = v.kind == Value::Kind::Int
                                     ? std::to_string(kMaxSleepMs) + " (milliseconds)"
                                     : std::to_string(kMaxSleepMs / 1000) + ".0 (seconds)";
        throw ArgumentRefusal(member + ": duration must be at most " + most + " (got " +
                              shown_argument(v) + ")");
    }
    return static_cast<int64_t>(ms);
}

std::string format_time(const std::vector<Value>& args) {
    time_t seconds = 0;
    if (args.empty() || args[0].kind == Value::Kind::Nil) {
        seconds = std::time(nullptr);
    } else if (args[0].kind == Value::Kind::Int) {
        // The same bound as a Float: beyond it the calendar year no longer fits.
        int64_t whole = args[0].int_value;
        if (whole > kMaxSeconds || whole < -kMaxSeconds) return "";
        seconds = static_cast<time_t>(whole);
    } else {
        double d = std::trunc(args[0].float_value);
        if (!(std::fabs(d) <= kMaxSeconds)) return "";
        seconds = static_cast<time_t>(d);
    }
    const char* format = args.size() >= 2 && args[1].kind == Value::Kind::String
                             ? args[1].string_value().c_str()
                             : kDefaultFormat;
    static const bool zone_read = (tzset(), true);  // localtime_r need not read TZ itself
    (void)zone_read;
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return "";
    char buffer[kFormatBuffer];
    size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

Value elapsed(const Value& start, double scale) {
    double diff = (now_seconds() - number_arg(start)) * scale;
    return Value::make_float(diff > 0 ? diff : 0.0);
}

}  // namespace

Value make_sleep_fn(const std::string& module) {
    using namespace takes;
    const std::string member = module + ".sleep";
    return make_checked_native("sleep", member, {finite_number("duration").at_least(0)},
                               [member](const std::vector<Value>& args, const SourceSpan& span) {
                                   try {
                                       sleep_ms(duration_ms(arg(args, 0), member));
                                   } catch (const std::invalid_argument& refusal) {
                                       throw failure_at(refusal, span);
                                   }
                                   return Value();
                               });
}

Value ModuleManager::create_time_module() {
    using namespace takes;
    ModuleBuilder m("time");
    m.fn("now", ArgumentList(), [](const std::vector<Value>&, const SourceSpan&) {
        return Value::make_float(now_seconds());
    });
    m.fn("now_ms", ArgumentList(), [](const std::vector<Value>&, const SourceSpan&) {
        return Value::make_int(now_ns() / 1000000);
    });
    m.data("sleep", make_sleep_fn("time"));
    m.fn("elapsed", {number("start")},
         [](const std::vector<Value>& a, const SourceSpan&) { return elapsed(arg(a, 0), 1.0); });
    m.fn("elapsed_ms", {number("start")},
         [](const std::vector<Value>& a, const SourceSpan&) { return elapsed(arg(a, 0), 1000.0); });
    m.fn("format",
         {finite_number("timestamp").at_least(-kMaxSeconds).at_most(kMaxSeconds).or_nil(),
          text("format").or_nil()},
         [](const std::vector<Value>& a, const SourceSpan&) {
             return Value::make_string(format_time(a));
         });
    m.alias("timestamp_ms", "now_ms");
    return m.build();
}

}  // namespace quorvel
