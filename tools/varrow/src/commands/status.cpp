/*
 * Writes one state line per requested id from Steam's item flags and install info, after pumping
 * callbacks once, then writes done.
 */
#include "commands/commands.hpp"

namespace varrow {

bool run_status(SteamSession& steam, Emitter& out, std::span<const std::uint64_t> workshop_ids) {
    steam.pump_callbacks();
    for (const auto id : workshop_ids) {
        // Each id is read independently, so a repeated id produces a repeated line.
        const std::uint32_t flags = steam.client().item_state(id);
        auto install = steam.client().item_install_info(id);
        out.emit(StateLine{
            .workshop_id = id,
            .subscribed = (flags & item_state_subscribed) != 0,
            .installed = (flags & item_state_installed) != 0,
            .needs_update = (flags & item_state_needs_update) != 0,
            .downloading = (flags & (item_state_downloading | item_state_download_pending)) != 0,
            .install = std::move(install),
        });
    }
    // Item states are facts to report, never a failure of the run.
    out.emit(DoneLine{});
    return true;
}

} // namespace varrow
