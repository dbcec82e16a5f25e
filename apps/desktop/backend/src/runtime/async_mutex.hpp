#pragma once

#include "runtime/runtime.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <utility>

namespace vextral::desktop {

class AsyncMutex;

// Holds an AsyncMutex until destroyed or `unlock`ed. A guard from a cancelled `lock()` owns
// nothing.
class AsyncMutexGuard {
public:
    AsyncMutexGuard() = default;
    ~AsyncMutexGuard() { unlock(); }
    AsyncMutexGuard(AsyncMutexGuard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    AsyncMutexGuard& operator=(AsyncMutexGuard&& other) noexcept {
        if (this != &other) {
            unlock();
            mutex_ = std::exchange(other.mutex_, nullptr);
        }
        return *this;
    }
    AsyncMutexGuard(const AsyncMutexGuard&) = delete;
    AsyncMutexGuard& operator=(const AsyncMutexGuard&) = delete;

    [[nodiscard]] bool owns_lock() const { return mutex_ != nullptr; }
    void unlock();

private:
    friend class AsyncMutex;
    explicit AsyncMutexGuard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
};

// A mutex for tasks: waiting for it suspends the task, not the thread, and waiters are served in
// the order they asked. Built on a one-slot channel: holding the lock is having a value in the
// slot, so a second `lock()` waits in the channel's send queue, which also makes the wait
// cancellable like any other Asio operation.
class AsyncMutex {
public:
    explicit AsyncMutex(const asio::any_io_executor& executor);

    // A guard that owns the lock, or an empty guard when the wait was cancelled.
    [[nodiscard]] Task<AsyncMutexGuard> lock();

    // A guard that owns the lock when it was free, else an empty guard.
    [[nodiscard]] AsyncMutexGuard try_lock();

private:
    friend class AsyncMutexGuard;
    void release();

    asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

} // namespace vextral::desktop
