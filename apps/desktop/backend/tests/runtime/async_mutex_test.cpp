#include "runtime/async_mutex.hpp"
#include "support/run_task.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <vector>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

TEST(AsyncMutex, TryLockFailsWhileHeldAndSucceedsAfterRelease) {
    Runtime runtime;
    AsyncMutex mutex(runtime.executor());
    auto first = mutex.try_lock();
    ASSERT_TRUE(first.owns_lock());
    EXPECT_FALSE(mutex.try_lock().owns_lock());
    first.unlock();
    EXPECT_TRUE(mutex.try_lock().owns_lock());
}

TEST(AsyncMutex, WaiterGetsTheLockWhenTheHolderReleasesIt) {
    Runtime runtime;
    AsyncMutex mutex(runtime.executor());
    auto held = mutex.try_lock();
    auto waiter = asio::co_spawn(
        runtime.task_executor(), [&]() -> Task<bool> { co_return (co_await mutex.lock()).owns_lock(); },
        asio::use_future);
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    held.unlock();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    // The waiter's guard was dropped at the end of its task.
    EXPECT_TRUE(mutex.try_lock().owns_lock());
}

// A cancelled wait must leave the queue: otherwise the lock would later be handed to a task
// that no longer exists and nobody could take it again.
TEST(AsyncMutex, CancelledWaitDoesNotKeepTheLock) {
    using namespace asio::experimental::awaitable_operators;
    Runtime runtime;
    AsyncMutex mutex(runtime.executor());
    auto held = mutex.try_lock();
    const bool got = run_task(runtime, [&]() -> Task<bool> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        auto result = co_await (mutex.lock() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return result.index() == 0 && std::get<0>(result).owns_lock();
    }());
    EXPECT_FALSE(got);
    held.unlock();
    EXPECT_TRUE(mutex.try_lock().owns_lock());
}

// Many tasks on several threads increment a plain counter and check nobody else is inside;
// a lost wake-up would hang (caught by run_task), a double grant would trip `inside`.
TEST(AsyncMutex, StressKeepsOneHolderAtATime) {
    Runtime runtime({.workers = 4, .blocking_threads = 1});
    AsyncMutex mutex(runtime.executor());
    constexpr int tasks = 16;
    constexpr int rounds = 500;
    std::atomic<int> inside = 0;
    std::atomic<bool> overlap = false;
    long counter = 0;
    std::vector<std::future<void>> done;
    for (int t = 0; t < tasks; ++t) {
        done.push_back(asio::co_spawn(
            runtime.task_executor(),
            [&]() -> Task<void> {
                for (int i = 0; i < rounds; ++i) {
                    auto guard = co_await mutex.lock();
                    if (inside.fetch_add(1) != 0) {
                        overlap = true;
                    }
                    const long seen = counter;
                    if (i % 7 == 0) {
                        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                    }
                    counter = seen + 1;
                    inside.fetch_sub(1);
                }
            },
            asio::use_future));
    }
    for (auto& d : done) {
        ASSERT_EQ(d.wait_for(30s), std::future_status::ready);
    }
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, long{tasks} * rounds);
}

} // namespace
} // namespace vextral::desktop
