#pragma once

#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace vextral::desktop {

class CancelWatcher;

// The sending side of a cancel flag: false until `cancel` sets it, never reset. A long task
// races its work against `CancelWatcher::cancelled()` so a cancel wins at the next await.
class CancelSignal {
public:
    CancelSignal() : sender_(false) {}

    // Sets the flag and wakes every task waiting on it; a second call changes nothing.
    void cancel() {
        (void)sender_.send_if_modified([](bool& flag) {
            if (flag) {
                return false;
            }
            flag = true;
            return true;
        });
    }

    [[nodiscard]] bool is_cancelled() const { return sender_.borrow(); }

    [[nodiscard]] CancelWatcher watch(const asio::any_io_executor& executor) const;

private:
    WatchSender<bool> sender_;
};

class CancelWatcher {
public:
    [[nodiscard]] bool is_cancelled() const { return receiver_.borrow(); }

    // Completes once the flag is set (at once when it already is). When the signal is dropped
    // without being set it never completes on its own: a cancelled flag cannot come any more, and
    // the losing side of a race must stay pending until the race cancels it.
    [[nodiscard]] Task<bool> cancelled();

private:
    friend class CancelSignal;
    explicit CancelWatcher(WatchReceiver<bool> receiver) : receiver_(std::move(receiver)) {}
    WatchReceiver<bool> receiver_;
};

inline CancelWatcher CancelSignal::watch(const asio::any_io_executor& executor) const {
    return CancelWatcher(sender_.subscribe(executor));
}

} // namespace vextral::desktop
