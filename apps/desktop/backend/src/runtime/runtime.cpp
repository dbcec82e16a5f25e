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
