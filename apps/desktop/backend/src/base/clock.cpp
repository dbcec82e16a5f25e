/*
 * The real clock behind the Clock interface. Wall and monotonic time come straight from the
 * system. A task's sleep is an Asio steady timer on the task's own executor. A thread's wait is a
 * condition variable that only a stop request can wake.
 */
#include "base/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <mutex>

namespace vextral::desktop {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall_now() const override {
        return std::chrono::system_clock::now();
    }

    std::chrono::steady_clock::time_point monotonic_now() const override {
        return std::chrono::steady_clock::now();
    }

    Task<void> sleep_until(std::chrono::steady_clock::time_point when) const override {
        asio::steady_timer timer(co_await asio::this_coro::executor, when);
        // as_tuple turns a cancelled wait into an error value instead of an exception, so a cancel
        // just ends the sleep early.
        [[maybe_unused]] auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    bool wait_until(std::chrono::steady_clock::time_point when, const std::stop_token& stop) const override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // Nothing notifies but the stop request: the wait ends at `when` or when stopped.
        woken.wait_until(lock, stop, when, [] { return false; });
        // A stop request at any point, even right at `when`, makes the answer false.
        return !stop.stop_requested();
    }
};

} // namespace

std::shared_ptr<const Clock> make_system_clock() {
    return std::make_shared<SystemClock>();
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

} // namespace vextral::desktop
