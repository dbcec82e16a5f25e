#include "runtime/cancel_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace vextral::desktop {

Task<bool> CancelWatcher::cancelled() {
    for (;;) {
        if (receiver_.borrow()) {
            co_return true;
        }
        if (!co_await receiver_.changed()) {
            break;
        }
    }
    if (receiver_.borrow()) {
        co_return true;
    }
    // Either the wait itself was cancelled or the signal is gone. A timer that never expires
    // keeps the task pending and still honours cancellation of the awaiting operation.
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    (void)co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return receiver_.borrow();
}

} // namespace vextral::desktop
