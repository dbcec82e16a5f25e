/*
 * Starts a detached POSIX thread that first sets its own name and then runs the given body. The
 * name and body travel to the new thread in a heap record, and the new thread frees that record.
 * Because the thread is detached, nobody joins it, and it frees its resources when the body
 * returns.
 */
#include "platform/named_thread.hpp"

#include <memory>
#include <pthread.h>

namespace vextral::desktop::platform {
namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

// Ownership of the record is taken back at once, so it is freed when the thread function returns.
// The name is set from inside the thread, on itself.
void* run_thread(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    // Linux keeps at most 15 bytes of a thread name.
    ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

} // namespace

// If pthread_create fails, `start` still owns the record, so it is freed on return and the body
// never runs.
std::expected<void, std::error_code> spawn_named_thread(std::string name, std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
    pthread_t thread{};
    if (const int error = ::pthread_create(&thread, nullptr, &run_thread, start.get()); error != 0) {
        return std::unexpected(std::error_code(error, std::system_category()));
    }
    // run_thread owns the start record now.
    static_cast<void>(start.release());
    ::pthread_detach(thread);
    return {};
}

} // namespace vextral::desktop::platform
