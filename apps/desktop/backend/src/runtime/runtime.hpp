#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vextral::desktop {

namespace asio = boost::asio;

template <class T> using Task = asio::awaitable<T>;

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
    // A strand of its own on the workers, what every task runs on: the branches of an `a || b`
    // race inside it then never run on two workers at once. Asio's cancellation slots are not
    // thread-safe; a race whose loser ran on another worker could lose the cancel or free a slot
    // the other branch still uses.
    [[nodiscard]] asio::any_io_executor task_executor();
    [[nodiscard]] asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

    // Starts a detached task. A task that ends with an exception is logged, never rethrown into
    // the pool (that would terminate the process).
    void spawn(Task<void> task);
    // As spawn, then runs `after_first_step` on the task's strand once the task has run up to its
    // first wait (or its end): the task starts on its strand before anything posted after it.
    void spawn(Task<void> task, std::function<void()> after_first_step);

    // Stops both pools and joins their threads: work already running ends first, queued and
    // suspended tasks are dropped. Safe to call more than once.
    void shutdown();

private:
    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

void log_task_exception(const std::exception_ptr& error);

// Runs `fn` on the blocking pool and resumes the calling task on its own executor with the
// result. `fn` must not throw: fallible work returns std::expected.
//
// `fn` must capture only references or pointers (to state in the calling frame). g++ 12 destroys
// a temporary of a co_await expression twice when the suspended coroutine is destroyed, which is
// what happens to every task still waiting when the runtime shuts down (seen with g++ 12.2 under
// AddressSanitizer). A trivially destructible callable makes that second destruction harmless;
// remove the assertion once the project builds with a compiler that destroys them once.
//
// The task hops to the blocking pool and back itself rather than spawning a second coroutine
// there, so a task dropped at shutdown is destroyed once, by whichever pool holds its resumption.
template <class F> [[nodiscard]] Task<std::invoke_result_t<F>> run_blocking(Runtime& runtime, F fn) {
    static_assert(std::is_trivially_destructible_v<F>,
                  "run_blocking: capture references or pointers only (g++ 12 coroutine temporaries)");
    const auto home = co_await asio::this_coro::executor;
    co_await asio::post(asio::bind_executor(runtime.blocking_executor(), asio::use_awaitable));
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        fn();
        co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
    } else {
        auto result = fn();
        co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
        co_return result;
    }
}

} // namespace vextral::desktop
