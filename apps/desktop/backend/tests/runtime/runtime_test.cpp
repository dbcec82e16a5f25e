#include "runtime/runtime.hpp"
#include "support/run_task.hpp"

#include <expected>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

namespace vextral::desktop {
namespace {

using testing::run_task;

struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
};

TEST(Runtime, RunBlockingRunsOffTheWorkersAndResumesOnThem) {
    Runtime runtime({.workers = 1, .blocking_threads = 1});
    std::thread::id worker;
    std::thread::id blocking;
    std::thread::id resumed;
    run_task(runtime, [&]() -> Task<void> {
        worker = std::this_thread::get_id();
        co_await run_blocking(runtime, [&] { blocking = std::this_thread::get_id(); });
        resumed = std::this_thread::get_id();
    }());
    EXPECT_NE(worker, blocking);
    EXPECT_EQ(worker, resumed);
}

TEST(Runtime, RunBlockingPassesResultsThrough) {
    Runtime runtime;
    const auto text = run_task(runtime, run_blocking(runtime, [] { return std::string("done"); }));
    EXPECT_EQ(text, "done");
    const auto failed = run_task(runtime, run_blocking(runtime, []() -> std::expected<int, std::string> {
                                     return std::unexpected("no disk");
                                 }));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "no disk");
    EXPECT_EQ(run_task(runtime,
                       [&]() -> Task<int> {
                           co_return (co_await run_blocking(runtime, [] { return NoDefault(7); })).value;
                       }()),
              7);
    EXPECT_EQ(*run_task(runtime, run_blocking(runtime, [] { return std::make_unique<int>(3); })), 3);
}

// A task that throws must be contained (logged), not take the worker thread and the process down.
TEST(Runtime, SpawnedTaskThatThrowsDoesNotStopTheRuntime) {
    Runtime runtime({.workers = 1, .blocking_threads = 1});
    runtime.spawn([]() -> Task<void> {
        throw std::runtime_error("boom");
        co_return;
    }());
    std::promise<void> ran;
    // The promise goes in as a parameter: a capturing lambda would die before its coroutine runs.
    runtime.spawn([](std::promise<void>& done) -> Task<void> {
        done.set_value();
        co_return;
    }(ran));
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The step given to spawn runs once the task has gone as far as its first wait, whatever the
// workers do: the command order takes an operation as admitted or refused then. A task whose first
// step is its whole run has ended by then.
TEST(Runtime, StepAfterTheFirstWaitSeesEverythingTheTaskDidBeforeIt) {
    struct Case {
        const char* name;
        bool waits;
    };
    const Case cases[] = {{"a task that waits", true}, {"a task that ends at once", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Runtime runtime({.workers = 2, .blocking_threads = 1});
        for (int round = 0; round < 200; ++round) {
            // Touched by the task and the step only, which one strand runs one after the other.
            auto before_wait = std::make_shared<bool>(false);
            auto after_wait = std::make_shared<bool>(false);
            std::promise<std::pair<bool, bool>> seen;
            auto future = seen.get_future();
            runtime.spawn(
                [](Runtime& rt, std::shared_ptr<bool> first, std::shared_ptr<bool> second,
                   bool wait) -> Task<void> {
                    // g++ 12: by-value coroutine parameters are moved into locals before any wait.
                    const auto first_step = std::move(first);
                    const auto second_step = std::move(second);
                    *first_step = true;
                    if (wait) {
                        co_await run_blocking(rt, [] {});
                    }
                    *second_step = true;
                }(runtime, before_wait, after_wait, c.waits),
                [before_wait, after_wait, &seen] {
                    seen.set_value({*before_wait, *after_wait});
                });
            ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            const auto [first, second] = future.get();
            EXPECT_TRUE(first);
            EXPECT_EQ(second, !c.waits) << "round " << round;
        }
    }
}

// Closing the program while a task waits on blocking work drops that task: its frame, the
// callable and the callable's captures must be destroyed exactly once.
TEST(Runtime, ShutdownWhileATaskWaitsOnBlockingWorkDropsItCleanly) {
    for (int round = 0; round < 20; ++round) {
        Runtime runtime({.workers = 1, .blocking_threads = 1});
        std::promise<void> started;
        auto started_future = started.get_future();
        runtime.spawn([](Runtime& rt, std::promise<void>& begun) -> Task<void> {
            const std::string label(64, 'x');
            const auto result = co_await run_blocking(rt, [&begun, &label] {
                begun.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return label + " done";
            });
            (void)result;
        }(runtime, started));
        ASSERT_EQ(started_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        runtime.shutdown();
    }
}

} // namespace
} // namespace vextral::desktop
