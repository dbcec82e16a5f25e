#pragma once

#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "base/catalog.hpp"
#include "base/host.hpp"
#include "base/snapshot_source.hpp"
#include "base/snapshot_status.hpp"
#include "bridge/command_error.hpp"
#include "catalog/snapshot_cache.hpp"
#include "catalog/snapshot_fetch.hpp"
#include "runtime/runtime.hpp"

#include <chrono>
#include <expected>
#include <string_view>

namespace vextral::desktop {

inline constexpr std::string_view snapshot_refresh_code = "snapshot_refresh";

// What a refresh needs besides AppState and the host. The program uses the defaults; tests
// shorten the loop's delay and trust their own certificate.
struct RefreshConfig {
    FetchOptions fetch;
    std::chrono::milliseconds loop_delay = snapshot_refresh_interval;
};

// Puts a loaded list, its status, its validator and its source into the catalog (list and its
// server index together). The revisions are the caller's business.
void install_snapshot_load(Catalog& catalog, SnapshotLoad load, SnapshotSource source);

// One refresh of the current source: fetch (or read the file), then, under the source lock and
// only if the source did not change meanwhile (else it starts over with the new one), save the
// cache and update the catalog, checked at the host clock's wall time; then snapshot-updated (new
// list only) and snapshot-status. While
// another refresh runs, waits for it and answers the status it left, without fetching or events.
// Fails with the CommandError snapshot_refresh (retryable) when the status carries an error.
[[nodiscard]] Task<std::expected<SnapshotStatus, CommandError>>
refresh_snapshot(AppHandle& app, const Host& host, RefreshConfig config = {});

// Refreshes at once and then `loop_delay` of the host's clock after each refresh ends, for ever
// (until the runtime stops). Answers are ignored: every outcome already reached the page as
// snapshot-status.
[[nodiscard]] Task<void> snapshot_refresh_loop(AppHandle& app, const Host& host, RefreshConfig config = {});

// Switches the catalog to another source and the list cached for it, raising both revisions; does
// nothing when the source is the same. Sends no event; the caller starts a refresh.
void apply_snapshot_source(AppState& state, SnapshotSource source);

} // namespace vextral::desktop
