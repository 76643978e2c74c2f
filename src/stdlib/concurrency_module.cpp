// The concurrency module: the shared pause, and FIFO channels whose member
// functions share one ChannelState (queue, lock, condition, closed flag).
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "stdlib/module.h"
#include "runtime/module_builder.h"
#include "stdlib/time_module.h"

namespace quorvel {

namespace {

struct ChannelState {
    std::deque<Value> queue;
    std::mutex mutex;
    std::condition_variable ready;
    // No capacity: a send waiting for room could never wake on the one thread.
    bool closed = false;
};

using StatePtr = std::shared_ptr<ChannelState>;

Value take_oldest(ChannelState& state) {
    Value v = std::move(state.queue.front());
    state.queue.pop_front();
    return v;
}

Value channel_send(ChannelState& state, const Value& value, const SourceSpan& span) {
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.closed) throw RuntimeError("Cannot send to closed channel", span);
        state.queue.push_back(value);
    }
    state.ready.notify_one();
    return Value::make_bool(true);
}

// Only one thread ever runs scripts, so an empty open channel can never be
// filled while recv waits: that call fails instead of blocking for ever.
Value channel_recv(ChannelState& state, const SourceSpan& span) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.queue.empty()) return take_oldest(state);
    if (state.closed) return Value();
    throw RuntimeError("Cannot receive from empty open channel: no sender can run while recv waits",
                       span);
}

Value channel_try_recv(ChannelState& state) {
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.queue.empty() ? Value() : take_oldest(state);
}

Value channel_len(ChannelState& state) {
    std::lock_guard<std::mutex> lock(state.mutex);
    return Value::make_int(static_cast<int64_t>(state.queue.size()));
}

Value channel_close(ChannelState& state) {
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.closed = true;
    }
    state.ready.notify_all();
    return Value();
}

Value make_channel() {
    auto state = std::make_shared<ChannelState>();
    using Args = const std::vector<Value>&;
    using Span = const SourceSpan&;
    using namespace takes;
    const ArgumentList none;
    ModuleBuilder c("channel");
    c.fn("send", {any_value("value")},
         [state](Args a, Span s) { return channel_send(*state, arg(a, 0), s); });
    c.fn("recv", none, [state](Args, Span s) { return channel_recv(*state, s); });
    c.fn("try_recv", none, [state](Args, Span) { return channel_try_recv(*state); });
    c.fn("len", none, [state](Args, Span) { return channel_len(*state); });
    c.fn("close", none, [state](Args, Span) { return channel_close(*state); });
    return c.build();
}

}  // namespace

Value ModuleManager::create_concurrency_module() {
    ModuleBuilder m("concurrency");
    m.data("sleep", make_sleep_fn("concurrency"));
    m.fn("channel", ArgumentList(),
         [](const std::vector<Value>&, const SourceSpan&) { return make_channel(); });
    return m.build();
}

}  // namespace quorvel
