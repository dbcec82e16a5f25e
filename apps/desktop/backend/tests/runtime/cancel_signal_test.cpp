/*
 * Tests a cancel signal whose watchers are bound to an executor and offer an awaitable cancelled()
 * wait and an is_cancelled() check. A watcher is taken from the signal and its wait is spawned or
 * raced with the awaitable `||` operator. The signal is then cancelled from another thread,
 * cancelled before watching, or destroyed. A cancel must wake the wait with true, an earlier
 * cancel must complete it at once, and a signal dropped uncancelled must leave the wait pending so
 * other work wins.
 */
#include "runtime/cancel_signal.hpp"
#include "support/run_task.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::run_task;

TEST(CancelSignal, CancelWakesAWaitingTaskFromAnotherThread) {
    Runtime runtime;
    CancelSignal signal;
    auto watcher = signal.watch(runtime.executor());
    auto future = asio::co_spawn(runtime.task_executor(), watcher.cancelled(), asio::use_future);
    // The short timeout only shows that the wait has not completed before any cancel.
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    // The cancel comes from a thread outside the runtime, and it must still wake the wait that is
    // parked on the runtime.
    std::thread([&] { signal.cancel(); }).join();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get());
    EXPECT_TRUE(watcher.is_cancelled());
}

TEST(CancelSignal, AlreadyCancelledCompletesAtOnce) {
    Runtime runtime;
    CancelSignal signal;
    signal.cancel();
    // A second cancel of an already cancelled signal is accepted and changes nothing the watcher
    // later sees.
    signal.cancel();
    auto watcher = signal.watch(runtime.executor());
    // The watcher is made after the cancel, so its wait must report true with no later cancel to
    // wake it.
    EXPECT_TRUE(run_task(runtime, watcher.cancelled()));
}

// Work raced against the signal: the signal wins and the work is abandoned at its await.
TEST(CancelSignal, WinsARaceAgainstLongWork) {
    Runtime runtime;
    CancelSignal signal;
    auto watcher = signal.watch(runtime.executor());
    auto future = asio::co_spawn(
        runtime.task_executor(),
        [&]() -> Task<std::size_t> {
            asio::steady_timer long_work(co_await asio::this_coro::executor, 1h);
            // The `||` result is a variant whose index names the side that finished first: 0 for
            // the timer, 1 for the cancel wait.
            auto result =
                co_await (long_work.async_wait(asio::as_tuple(asio::use_awaitable)) || watcher.cancelled());
            co_return result.index();
        },
        asio::use_future);
    // The cancel may land before or after the task reaches its await; either way the one-hour
    // timer must lose.
    signal.cancel();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), 1U);
}

// A dropped signal can never cancel; its wait must lose the race to the work rather than
// report a cancel that did not happen.
TEST(CancelSignal, DroppedSignalNeverReportsCancel) {
    Runtime runtime;
    auto signal = std::make_unique<CancelSignal>();
    auto watcher = signal->watch(runtime.executor());
    // The watcher outlives its signal, so nothing can ever cancel it.
    signal.reset();
    const auto winner = run_task(runtime, [&]() -> Task<std::size_t> {
        asio::steady_timer work(co_await asio::this_coro::executor, 30ms);
        auto result = co_await (work.async_wait(asio::as_tuple(asio::use_awaitable)) || watcher.cancelled());
        co_return result.index();
    }());
    // Index 0 is the 30ms timer, so the cancel wait stayed pending until it was cancelled as the
    // loser.
    EXPECT_EQ(winner, 0U);
}

} // namespace
} // namespace vextral::desktop
