#include "runtime/runtime.hpp"

#include <algorithm>
#include <boost/asio/strand.hpp>
#include <spdlog/spdlog.h>
#include <stdexcept>

namespace vextral::desktop {

Runtime::Runtime(RuntimeConfig config)
    : workers_(std::max<std::size_t>(config.workers, 1)),
      blocking_(std::max<std::size_t>(config.blocking_threads, 1)) {}

Runtime::~Runtime() {
    shutdown();
}

asio::any_io_executor Runtime::task_executor() {
    return asio::make_strand(workers_.get_executor());
}

void Runtime::spawn(Task<void> task) {
    asio::co_spawn(task_executor(), std::move(task),
                   [](const std::exception_ptr& error) { log_task_exception(error); });
}

void Runtime::spawn(Task<void> task, std::function<void()> after_first_step) {
    const auto strand = task_executor();
    // Started from inside its strand, co_spawn's dispatch runs the task at once, up to its first
    // wait; whatever resumes it later is queued on the strand behind this handler. So the step
    // runs right after the first one, never after a later one. (Spawned from outside, the task
    // could run its first step and be resumed on a worker before a step posted after it is queued.)
    asio::post(strand, [strand, task = std::make_shared<Task<void>>(std::move(task)),
                        after = std::move(after_first_step)] {
        asio::co_spawn(strand, std::move(*task),
                       [](const std::exception_ptr& error) { log_task_exception(error); });
        after();
    });
}

void Runtime::shutdown() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
}

void log_task_exception(const std::exception_ptr& error) {
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        spdlog::error("background task ended with an exception: {}", e.what());
    } catch (...) {
        spdlog::error("background task ended with an unknown exception");
    }
}

} // namespace vextral::desktop
