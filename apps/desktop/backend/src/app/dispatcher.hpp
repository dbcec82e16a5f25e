#pragma once

#include "base/app_handle.hpp"
#include "bridge/command_args.hpp"
#include "shell/command_reply.hpp"

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vextral::desktop {

class CommandOrder;

enum class CommandRuns { synchronously, asynchronously };

struct CommandSpec {
    std::string_view name;
    CommandRuns runs;
};

// The page's 28 commands, in the order of the command table.
[[nodiscard]] std::span<const CommandSpec> command_specs();

// The page's calls to one application, answered in the order they arrive (app/command_order.hpp).
// Calls come from one thread at a time; answers may leave from any.
class Dispatcher {
public:
    explicit Dispatcher(AppHandle& app);

    // Dispatches one call of the page. Answers false for a name that is not exactly one of the 28
    // commands (no trimming, no case folding) and leaves `reply` untouched: the caller then answers
    // "Command <name> not found". Otherwise answers true once a synchronous body has answered on
    // this thread, or once the call is in the runtime's hands: started as a task that decodes the
    // arguments and answers, or waiting for the earlier commands it depends on. A body that throws
    // is answered with the CommandError internal_error, its exception's text only logged, and lets
    // go of its place in the order. Arguments are never logged: some carry secrets (the join
    // password).
    [[nodiscard]] bool invoke(std::string name, std::string args_json, CommandReply reply);

private:
    AppHandle& app_;
    // Shared with the tasks of the calls, which may end after the dispatcher.
    std::shared_ptr<CommandOrder> order_;
};

// The text the caller answers for a name the dispatcher did not handle.
[[nodiscard]] std::string command_not_found(std::string_view name);

// The error of a call stopped part-way by an exception (a failed allocation, a library's exception
// nobody caught), in a player's words; the exception's own text goes to the log only.
[[nodiscard]] CommandError internal_error();

// A shared-state object that a body takes as its parameter `state`. Start-up registers AppState
// and Sponsorships before the window exists and the setup hook registers Updates before the page
// can call, so a miss means the program was put together wrongly: the call is answered with a
// text naming the parameter and the command instead of ending the process.
template <class T>
[[nodiscard]] std::expected<T*, CommandAnswer> shared_state(const AppHandle& app, std::string_view command) {
    if (T* object = app.store().find<T>()) {
        return object;
    }
    return std::unexpected(CommandAnswer::plain_error(state_not_managed(command)));
}

} // namespace vextral::desktop
