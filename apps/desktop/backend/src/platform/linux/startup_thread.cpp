/*
 * Runs a task on a new POSIX thread with a chosen stack size and name, then blocks until the task
 * finishes. The name and task reach the thread through a ThreadStart on the caller's stack, which
 * stays valid because the caller joins before returning.
 */
#include "platform/startup_thread.hpp"

#include <pthread.h>
#include <string>

namespace vextral::desktop::platform {
namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> work;
};

void* thread_main(void* argument) {
    auto* start = static_cast<ThreadStart*>(argument);
    // Linux thread names hold at most 15 bytes; a longer one makes pthread_setname_np fail.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->work();
    return nullptr;
}

} // namespace

std::expected<void, std::error_code> run_on_thread_with_stack(std::string_view name, std::size_t stack_bytes,
                                                              std::function<void()> work) {
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) {
        return std::unexpected(std::error_code(error, std::system_category()));
    }
    // A rejected size, such as one below the system minimum, is reported as a system error code,
    // and the attributes are freed on this path too.
    if (const int error = pthread_attr_setstacksize(&attributes, stack_bytes); error != 0) {
        pthread_attr_destroy(&attributes);
        return std::unexpected(std::error_code(error, std::system_category()));
    }
    ThreadStart start{std::string(name), std::move(work)};
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, thread_main, &start);
    // The attributes are freed whether or not the thread started, since pthread_create has copied
    // what it needs.
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        return std::unexpected(std::error_code(error, std::system_category()));
    }
    pthread_join(thread, nullptr);
    return {};
}

} // namespace vextral::desktop::platform
