#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace vextral::desktop {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

struct RuntimeConfig {
  std::size_t workers = 2;
  std::size_t blocking_threads = 4;
};

// The asynchronous runtime: a small pool of worker threads that runs coroutine tasks, and a
// separate pool for blocking work (file scans, process probes, opening the browser), so a slow
// system call never stalls a task. Neither pool is the main thread: synchronous command bodies
// run on the window's loop, everything else here.
class Runtime {
public:
  explicit Runtime(RuntimeConfig config = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::any_io_executor executor() { return workers_.get_executor(); }
  [[nodiscard]] asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  // Starts a detached task. A task that ends with an exception is logged, never rethrown into
  // the pool (that would terminate the process).
  void spawn(Task<void> task);

  // Stops both pools and joins their threads: work already running ends first, queued and
  // suspended tasks are dropped. Safe to call more than once.
  void shutdown();

private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

void log_task_exception(std::exception_ptr error);

// Runs `fn` on the blocking pool and resumes the calling task on its own executor with the
// result. `fn` must not throw: fallible work returns std::expected.
template <class F>
[[nodiscard]] Task<std::invoke_result_t<F>> run_blocking(Runtime& runtime, F fn) {
  using Result = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<Result>) {
    co_await asio::co_spawn(
        runtime.blocking_executor(),
        [f = std::move(fn)]() mutable -> Task<void> {
          f();
          co_return;
        },
        asio::use_awaitable);
  } else {
    // The result travels boxed so that types without a default constructor pass through the
    // completion, which default-constructs its value on the exception path.
    std::unique_ptr<Result> result = co_await asio::co_spawn(
        runtime.blocking_executor(),
        [f = std::move(fn)]() mutable -> Task<std::unique_ptr<Result>> { co_return std::make_unique<Result>(f()); },
        asio::use_awaitable);
    co_return std::move(*result);
  }
}

}  // namespace vextral::desktop
