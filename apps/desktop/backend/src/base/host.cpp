/*
 * Host helpers: the game-running error, the check that returns it, and the host's registration in
 * and lookup from the app's state store.
 */
#include "base/host.hpp"

#include <cstdio>
#include <cstdlib>

namespace vextral::desktop {

CommandError game_running_error() {
    return command_error(game_running_code, "Close DayZ before changing mods or starting another game.");
}

std::expected<void, CommandError> ensure_game_closed(const Host& host) {
    if (host.game_running()) {
        return std::unexpected(game_running_error());
    }
    return {};
}

// False when a Host is already registered; the earlier one stays.
bool register_host(AppHandle& app, std::shared_ptr<Host> host) {
    return app.store().manage<Host>(std::move(host));
}

const Host& require_host(const AppHandle& app) {
    if (const auto* host = app.store().find<Host>()) {
        return *host;
    }
    std::fputs("state not managed for type vextral::desktop::Host\n", stderr);
    std::_Exit(101);
}

} // namespace vextral::desktop
