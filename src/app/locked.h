#pragma once

#include <mutex>
#include <utility>

namespace dropvane {

// A value reachable only while its lock is held.
template <typename T>
class Locked {
public:
    template <typename... Args>
    explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    template <typename F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    std::mutex mutex_;
    T value_;
};

}  // namespace dropvane
