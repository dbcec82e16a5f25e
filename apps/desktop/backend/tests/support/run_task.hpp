#pragma once

#include "runtime/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <gtest/gtest.h>

namespace vextral::desktop::testing {

// Runs a task on the runtime's workers and waits for its result. A task that hangs fails the
// test run at once instead of waiting for the CTest timeout.
template <class T> T run_task(Runtime& runtime, Task<T> task) {
    auto future = asio::co_spawn(runtime.task_executor(), std::move(task), asio::use_future);
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "task did not finish within 20 s";
        std::abort();
    }
    return future.get();
}

} // namespace vextral::desktop::testing
