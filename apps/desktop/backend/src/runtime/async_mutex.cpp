#include "runtime/async_mutex.hpp"

#include <boost/asio/as_tuple.hpp>
#include <cassert>

namespace vextral::desktop {

void AsyncMutexGuard::unlock() {
    if (mutex_ != nullptr) {
        std::exchange(mutex_, nullptr)->release();
    }
}

AsyncMutex::AsyncMutex(const asio::any_io_executor& executor) : slot_(executor, 1) {}

Task<AsyncMutexGuard> AsyncMutex::lock() {
    auto [ec] = co_await slot_.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return AsyncMutexGuard{};
    }
    co_return AsyncMutexGuard{this};
}

AsyncMutexGuard AsyncMutex::try_lock() {
    if (slot_.try_send(boost::system::error_code{})) {
        return AsyncMutexGuard{this};
    }
    return AsyncMutexGuard{};
}

void AsyncMutex::release() {
    // Taking the value out lets the oldest waiting sender move its value in: that waiter now holds
    // the lock.
    const bool released = slot_.try_receive([](boost::system::error_code) {});
    assert(released && "AsyncMutex released while not held");
    (void)released;
}

} // namespace vextral::desktop
