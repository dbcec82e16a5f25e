#pragma once

#include "base/host.hpp"
#include "bridge/command_error.hpp"
#include "catalog/server_rows.hpp"
#include "runtime/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vextral/a2s/client.hpp>
#include <vextral/core/snapshot.hpp>

namespace vextral::desktop {

class AppState;

// One server of the list as it answered just now.
struct LiveCheck {
    // The list's record merged with the live answer. Its game port stays the listed one, so
    // server_id(server) is the id that was asked for: favourites, sessions and join links stay
    // keyed the same, and a second check of the same server still finds it.
    core::Server server;
    // The game port the server reported (the listed one when its reply carried none). Callers
    // that must notice a server moving between two checks (the join) compare this.
    std::uint16_t live_game_port = 0;
};

// Both exchanges of a live check: 2.5 s for each reply, up to three sends per exchange.
[[nodiscard]] a2s::A2sConfig live_query_config();

// The time an info exchange took, in whole milliseconds, at most 9999.
[[nodiscard]] std::uint32_t live_ping_ms(std::chrono::nanoseconds elapsed);

// Asks the server with that id over A2S (info, then the rules with DayZ's mod list unless the
// server is plainly vanilla), merges the answer into a copy of its record and writes that copy
// back into the list (list revision + 1; nothing when a refresh removed the server meanwhile).
// Every error is retryable and leaves the catalog unchanged: operation_failed for an unknown id,
// live_check_failed for an unreachable or unreadable server or mod list, snapshot_changed when the
// snapshot source changed during the check. Cancelling the awaiting task before the answer closes
// the socket and writes nothing. Holds no lock while waiting on the network.
[[nodiscard]] Task<std::expected<LiveCheck, CommandError>>
live_check(AppState& state, std::string server_id, a2s::A2sConfig config = live_query_config());

// Writes a checked record back into the list in place of the record with id `id` (list revision
// + 1) by installing a new list and index that share all but that record's chunk with the old: an
// installed list never changes, since any reader may hold it. Nothing is written when a refresh
// removed the server meanwhile; snapshot_changed when the source revision is no longer
// `source_revision`.
[[nodiscard]] std::expected<void, CommandError> write_live_record(AppState& state, std::string_view id,
                                                                  const core::Server& record,
                                                                  std::uint64_t source_revision);

// The answer of refresh_server.
struct RefreshedServer {
    ServerRow summary;
    bool mods_complete = true;
    std::uint64_t queried_at = 0; // Unix seconds
};

// The server checked live, its row built from a fresh copy of the catalog's installed mods and
// favourites, queried at the host clock's wall time.
[[nodiscard]] Task<std::expected<RefreshedServer, CommandError>>
refresh_server(AppState& state, const Host& host, std::string server_id,
               a2s::A2sConfig config = live_query_config());

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::RefreshedServer> {
    using T = vextral::desktop::RefreshedServer;
    static constexpr std::string_view name = "RefreshedServer";
    static constexpr auto fields = std::make_tuple(json_required<&T::summary>("summary"),
                                                   json_required<&T::mods_complete>("modsComplete"),
                                                   json_required<&T::queried_at>("queriedAt"));
};
