#pragma once

#include "base/app_handle.hpp"
#include "bridge/command_args.hpp"
#include "shell/command_reply.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vextral::desktop {

enum class CommandRuns { synchronously, asynchronously };

struct CommandSpec {
    std::string_view name;
    CommandRuns runs;
};

// The page's 28 commands, in the order of the command table.
[[nodiscard]] std::span<const CommandSpec> command_specs();

// Dispatches one call of the page. Answers false for a name that is not exactly one of the 28
// commands (no trimming, no case folding) and leaves `reply` untouched: the caller then answers
// "Command <name> not found". Otherwise answers true once a synchronous body has answered on this
// thread, or once the task that will decode the arguments and answer has been started on the
// runtime. Arguments are never logged: some carry secrets (the join password).
[[nodiscard]] bool invoke_handler(AppHandle& app, std::string name, std::string args_json,
                                  CommandReply reply);

// The text the caller answers for a name invoke_handler did not handle.
[[nodiscard]] std::string command_not_found(std::string_view name);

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
