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

void Runtime::spawn(Task<void> task) {
    // Each task on a strand of its own: the branches of an `a || b` race inside it then never run
    // on two workers at once. Asio's cancellation slots are not thread-safe, and a race whose
    // loser ran on another worker could lose the cancel (seen as a join whose cancel waited for
    // the helper's next line).
    asio::co_spawn(asio::make_strand(workers_.get_executor()), std::move(task),
                   [](std::exception_ptr error) { log_task_exception(error); });
}

void Runtime::shutdown() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
}

void log_task_exception(std::exception_ptr error) {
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
