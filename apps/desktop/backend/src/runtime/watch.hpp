#pragma once

#include "runtime/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vextral::desktop {

// A watch channel: one sender publishes a value, any number of receivers observe it. Only the
// newest value is kept; a receiver that falls behind skips the values in between. A receiver
// sees changes made after it subscribed, never the value current at subscription as a change.
template <class T> class WatchReceiver;

// One wake-up slot per receiver. Capacity 1 coalesces bursts: a second change while the slot is
// full needs no second wake-up, because the receiver compares versions when it runs.
using WatchWakeup = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The state behind one channel, shared by the sender and its receivers.
template <class T> struct WatchShared {
    explicit WatchShared(T initial) : value(std::move(initial)) {}
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    bool closed = false;
    std::vector<std::weak_ptr<WatchWakeup>> wakeups;

    // Called with `mutex` held.
    void wake_all() {
        std::erase_if(wakeups, [](const std::weak_ptr<WatchWakeup>& w) { return w.expired(); });
        for (const auto& weak : wakeups) {
            if (auto wakeup = weak.lock()) {
                (void)wakeup->try_send(boost::system::error_code{});
            }
        }
    }
};

template <class T> class WatchSender {
public:
    explicit WatchSender(T initial) : shared_(std::make_shared<WatchShared<T>>(std::move(initial))) {}
    ~WatchSender() { close(); }
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    WatchSender(const WatchSender&) = delete;
    WatchSender& operator=(const WatchSender&) = delete;

    // Replaces the value and wakes every receiver.
    void send(T value) {
        std::lock_guard lock(shared_->mutex);
        shared_->value = std::move(value);
        ++shared_->version;
        shared_->wake_all();
    }

    // Changes the value in place under the channel's lock; wakes receivers only when `fn`
    // returns true, so a no-op edit is not seen as a change.
    template <class F> bool send_if_modified(F&& fn) {
        std::lock_guard lock(shared_->mutex);
        if (!fn(shared_->value)) {
            return false;
        }
        ++shared_->version;
        shared_->wake_all();
        return true;
    }

    [[nodiscard]] T borrow() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->value;
    }

    // A receiver whose wake-ups complete on `executor` unless the awaiting task has its own.
    [[nodiscard]] WatchReceiver<T> subscribe(const asio::any_io_executor& executor) const {
        return WatchReceiver<T>(shared_, executor);
    }

private:
    void close() {
        if (!shared_) {
            return;
        }
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->wake_all();
    }

    std::shared_ptr<WatchShared<T>> shared_;
};

// A coroutine must not await on a by-value WatchReceiver parameter directly: g++ 12 then locks freed
// memory on the first wait. Move it into a local first (operation_status_forwarder.cpp does).
template <class T> class WatchReceiver {
public:
    WatchReceiver(const WatchReceiver&) = delete;
    WatchReceiver& operator=(const WatchReceiver&) = delete;
    WatchReceiver(WatchReceiver&&) noexcept = default;
    WatchReceiver& operator=(WatchReceiver&&) noexcept = default;

    // The current value; does not mark it as seen.
    [[nodiscard]] T borrow() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->value;
    }

    // The current value, marked as seen.
    [[nodiscard]] T borrow_and_update() {
        std::lock_guard lock(shared_->mutex);
        seen_ = shared_->version;
        return shared_->value;
    }

    [[nodiscard]] bool has_changed() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->version != seen_;
    }

    // Completes with true once the value changed after the last one seen (and marks it seen), or
    // with false when the sender is gone with nothing new, or when the wait is cancelled (for
    // example as the losing side of an awaitable `||`).
    [[nodiscard]] Task<bool> changed() {
        for (;;) {
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->version != seen_) {
                    seen_ = shared_->version;
                    co_return true;
                }
                if (shared_->closed) {
                    co_return false;
                }
            }
            auto [ec] = co_await wakeup_->async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return false;
            }
        }
    }

private:
    friend class WatchSender<T>;

    WatchReceiver(std::shared_ptr<WatchShared<T>> shared, const asio::any_io_executor& executor)
        : shared_(std::move(shared)), wakeup_(std::make_shared<WatchWakeup>(executor, 1)) {
        std::lock_guard lock(shared_->mutex);
        seen_ = shared_->version;
        shared_->wakeups.push_back(wakeup_);
    }

    std::shared_ptr<WatchShared<T>> shared_;
    std::shared_ptr<WatchWakeup> wakeup_;
    std::uint64_t seen_ = 0;
};

} // namespace vextral::desktop
