// A counted hold on an object that keeps its own count (a member `holds_`,
// open to this class); the last hold deletes it. Scopes are held so.
// The count is a plain one, like that of a Value's record: scripts run on one
// thread at a time (the interpreter's stack thread, while the thread that
// started it waits in the join), so no object is ever held from two threads
// at once, and every call and block would otherwise pay for atomic counts.
// A template, so that a holder may be declared where `T` is still incomplete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quorvel {

template <typename T>
class CountedPtr {
  public:
    CountedPtr() = default;
    CountedPtr(std::nullptr_t) {}
    // Takes a new hold on a live object.
    explicit CountedPtr(T* object) : object_(object) { hold(); }
    CountedPtr(const CountedPtr& other) : object_(other.object_) { hold(); }
    CountedPtr(CountedPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CountedPtr& operator=(const CountedPtr& other) {
        CountedPtr(other).swap(*this);
        return *this;
    }
    CountedPtr& operator=(CountedPtr&& other) noexcept {
        CountedPtr(std::move(other)).swap(*this);
        return *this;
    }
    // In line wherever a hold ends (every call and block ends some); the
    // deletion, rare on those paths, stays out of their line.
    [[gnu::always_inline]] ~CountedPtr() {
        if (object_ && --object_->holds_ == 0) [[unlikely]]
            destroy(object_);
    }

    void swap(CountedPtr& other) noexcept { std::swap(object_, other.object_); }
    void reset() { CountedPtr().swap(*this); }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // The number of holds on the object, 0 for none.
    uint32_t use_count() const { return object_ ? object_->holds_ : 0; }
    friend bool operator==(const CountedPtr& a, const CountedPtr& b) {
        return a.object_ == b.object_;
    }

  private:
    [[gnu::noinline]] static void destroy(T* object) { delete object; }
    void hold() {
        if (object_) ++object_->holds_;
    }
    T* object_ = nullptr;
};

}  // namespace quorvel
