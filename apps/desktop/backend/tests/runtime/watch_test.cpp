/*
 * Tests a single-value watch channel. A WatchSender holds the current value, send and
 * send_if_modified publish a new one, and subscribe hands out receivers bound to an executor. Each
 * receiver keeps a mark of whether the value changed since it last took it in. borrow_and_update
 * clears that mark, and the awaitable changed() completes with true on a change, clearing it too,
 * or with false once the sender is gone. The cases cover skipped values, cross-thread wakeups,
 * losing a race, and a many-producer stress run.
 */
#include "runtime/watch.hpp"
#include "support/run_task.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;

using testing::run_task;

TEST(Watch, ReceiverSeesOnlyChangesAfterSubscribing) {
    Runtime runtime;
    WatchSender<int> sender(1);
    // This send happens before subscribing, so for the new receiver it is the starting state:
    // value 2 with no pending change.
    sender.send(2);
    auto receiver = sender.subscribe(runtime.executor());
    EXPECT_FALSE(receiver.has_changed());
    EXPECT_EQ(receiver.borrow(), 2);
    sender.send(3);
    // Only a send after subscribing sets the receiver's change mark.
    EXPECT_TRUE(receiver.has_changed());
    EXPECT_EQ(receiver.borrow_and_update(), 3);
    EXPECT_FALSE(receiver.has_changed());
}

TEST(Watch, NewestValueWinsWhenReceiverFallsBehind) {
    Runtime runtime;
    WatchSender<std::string> sender("a");
    auto receiver = sender.subscribe(runtime.executor());
    // Three sends before anyone waits collapse into one change: the wait completes once and only
    // "d" is readable.
    sender.send("b");
    sender.send("c");
    sender.send("d");
    EXPECT_TRUE(run_task(runtime, receiver.changed()));
    EXPECT_EQ(receiver.borrow(), "d");
    // The completed wait took in the change, so nothing is pending afterwards.
    EXPECT_FALSE(receiver.has_changed());
}

TEST(Watch, ChangedWaitsForASendFromAnotherThread) {
    Runtime runtime;
    WatchSender<int> sender(0);
    auto receiver = sender.subscribe(runtime.executor());
    auto future = asio::co_spawn(
        runtime.task_executor(),
        [&]() -> Task<int> {
            const bool changed = co_await receiver.changed();
            // A false result means the sender ended the wait; -1 marks that case so it fails the
            // check for 42.
            co_return changed ? receiver.borrow() : -1;
        },
        asio::use_future);
    // The wait must still be pending before any send.
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    std::thread([&] { sender.send(42); }).join();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), 42);
}

TEST(Watch, ModifyWithoutChangeWakesNobody) {
    Runtime runtime;
    WatchSender<int> sender(5);
    auto receiver = sender.subscribe(runtime.executor());
    // The callable runs, but returning false reports no modification, so no receiver is marked.
    EXPECT_FALSE(sender.send_if_modified([](int&) { return false; }));
    EXPECT_FALSE(receiver.has_changed());
    // Returning true publishes the in-place edit and marks the receiver.
    EXPECT_TRUE(sender.send_if_modified([](int& v) {
        v = 6;
        return true;
    }));
    EXPECT_TRUE(receiver.has_changed());
}

TEST(Watch, DroppedSenderEndsTheWaitWithFalse) {
    Runtime runtime;
    auto sender = std::make_unique<WatchSender<int>>(0);
    auto receiver = sender->subscribe(runtime.executor());
    auto future = asio::co_spawn(runtime.task_executor(), receiver.changed(), asio::use_future);
    EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout);
    // Destroying the sender while the wait is pending must complete that wait with false instead
    // of leaving it hung.
    sender.reset();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(future.get());
}

// The losing side of a race must give up its wait, or `||` would never complete.
TEST(Watch, WaitIsCancelledAsTheLosingSideOfARace) {
    using namespace asio::experimental::awaitable_operators;
    Runtime runtime;
    WatchSender<int> sender(0);
    auto receiver = sender.subscribe(runtime.executor());
    const auto winner = run_task(runtime, [&]() -> Task<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        // Index 1 is the 20ms timer; with nothing sent, the receiver's wait loses and must be
        // cancelled.
        auto result = co_await (receiver.changed() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        co_return result.index();
    }());
    EXPECT_EQ(winner, 1U);
    // The same receiver can still wait after its earlier wait was cancelled, and a later send
    // wakes it.
    sender.send(1);
    EXPECT_TRUE(run_task(runtime, receiver.changed()));
}

// Several producers and receivers hammer one channel: every receiver ends on the last value and
// never observes a value going backwards.
TEST(Watch, StressManySendersAndReceiversConverge) {
    // Four workers let the receivers run alongside the sender threads.
    Runtime runtime({.workers = 4, .blocking_threads = 1});
    constexpr int senders = 4;
    constexpr int sends_each = 2000;
    constexpr int receivers = 6;
    WatchSender<int> sender(0);
    // Holding the mutex across the increment and the send keeps values reaching the channel in
    // rising order. Without it, a smaller counter could be sent after a larger one, and a receiver
    // would rightly see the value go backwards.
    std::mutex send_mutex;
    int counter = 0;

    std::vector<std::future<bool>> results;
    std::atomic<int> subscribed = 0;
    for (int r = 0; r < receivers; ++r) {
        results.push_back(asio::co_spawn(
            runtime.task_executor(),
            [&]() -> Task<bool> {
                // Each receiver subscribes on its own task's executor. The count lets the main
                // thread hold the senders back until every receiver is subscribed, so no send
                // falls before a subscription.
                auto receiver = sender.subscribe(co_await asio::this_coro::executor);
                ++subscribed;
                int last = 0;
                // The loop stops at the final value, 4 × 2000 = 8000. Intermediate values may be
                // skipped because only the newest is kept.
                while (last < senders * sends_each) {
                    if (!co_await receiver.changed()) {
                        co_return false;
                    }
                    const int now = receiver.borrow();
                    // A value below the last one read means the channel went backwards, and the
                    // receiver fails.
                    if (now < last) {
                        co_return false;
                    }
                    last = now;
                }
                co_return true;
            },
            asio::use_future));
    }
    // Spins until all six receivers have subscribed.
    while (subscribed < receivers) {
        std::this_thread::yield();
    }
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&] {
            for (int i = 0; i < sends_each; ++i) {
                std::lock_guard lock(send_mutex);
                sender.send(++counter);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (auto& result : results) {
        // A receiver that never reaches 8000 would leave its future pending, and the test fails
        // here.
        ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(result.get());
    }
}

} // namespace
} // namespace vextral::desktop
