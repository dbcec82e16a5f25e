#include "catalog/refresh.hpp"

#include "bridge/events.hpp"
#include "catalog/server_index.hpp"
#include "catalog/snapshot_file.hpp"
#include "platform/memory.hpp"

#include <fmt/format.h>
#include <mutex>
#include <span>
#include <variant>
#include <vextral/core/url.hpp>

namespace vextral::desktop {
namespace {

struct NewList {
    core::Wire wire;
    StatusSource source = StatusSource::network;
    std::optional<std::string> validator;
    std::size_t document_bytes = 0; // what the offline cache of it will take, about
};
struct Unchanged {};
struct Failed {
    SnapshotErrorKind kind = SnapshotErrorKind::unreachable;
    std::string message;
};
using RefreshOutcome = std::variant<NewList, Unchanged, Failed>;

RefreshOutcome outcome_of_response(const FetchedResponse& response, bool had_validator,
                                   std::span<const core::SharedModList> current_mods) {
    if (response.status == 304) {
        if (had_validator) {
            return Unchanged{};
        }
        return Failed{SnapshotErrorKind::service_error, "Server returned 304 without a cached validator"};
    }
    if (response.status < 200 || response.status > 299) {
        return Failed{SnapshotErrorKind::service_error,
                      fmt::format("Server list returned HTTP {}", response.status)};
    }
    core::ModListPool pool(current_mods);
    auto wire = parse_snapshot(response.body, &pool);
    if (!wire) {
        return Failed{SnapshotErrorKind::unreadable, std::move(wire.error())};
    }
    return NewList{std::move(*wire), StatusSource::network, response.etag, response.body.size()};
}

// The blocking part of a URL fetch.
struct UrlDownload {
    std::string href;
    std::optional<std::string> validator;
    FetchOptions options;
    std::span<const core::SharedModList> current_mods;

    RefreshOutcome operator()() const {
        auto response = fetch_snapshot(href, validator, options);
        if (!response) {
            // Every failure without a response is the way there, except a body past the limit.
            const auto kind = response.error() == snapshot_too_large_message ? SnapshotErrorKind::unreadable
                                                                             : SnapshotErrorKind::unreachable;
            return Failed{kind, std::move(response.error())};
        }
        return outcome_of_response(*response, validator.has_value(), current_mods);
    }
};

Task<RefreshOutcome> fetch_url(AppHandle& app, const std::string& text, std::optional<std::string> validator,
                               const FetchOptions& options,
                               std::span<const core::SharedModList> current_mods) {
    auto url = core::parse_url(text);
    if (!url) {
        co_return Failed{SnapshotErrorKind::bad_address, "Invalid server list URL"};
    }
    // Credentials in the address would travel in clear to whoever the list redirects to, and any
    // scheme but http(s) could read local files.
    if ((url->scheme() != "http" && url->scheme() != "https") || !url->has_host() ||
        url->host_kind() == core::HostKind::empty || !url->username().empty() || !url->password().empty()) {
        co_return Failed{SnapshotErrorKind::bad_address,
                         "Use an HTTP(S) server list URL without embedded credentials"};
    }
    // libcurl gets the serialised form, so it requests exactly the address this parser understood.
    const UrlDownload download{url->href(), std::move(validator), options, current_mods};
    // Only a pointer crosses into the blocking pool: g++ 12 destroys a moved-in callable with
    // non-trivial members twice there. The download lives in this frame until the await ends.
    const UrlDownload* job = &download;
    RefreshOutcome outcome = co_await run_blocking(app.runtime(), [job] { return (*job)(); });
    co_return outcome;
}

// `current_mods`: the mod lists of the list in the catalog, which the new list shares where equal,
// so that the two lists side by side hold one copy of their mods.
Task<RefreshOutcome> fetch_source(AppHandle& app, const SnapshotSource& source,
                                  const std::optional<std::string>& validator, const FetchOptions& options,
                                  std::span<const core::SharedModList> current_mods) {
    if (const auto* url = std::get_if<SnapshotUrl>(&source)) {
        RefreshOutcome outcome = co_await fetch_url(app, url->text, validator, options, current_mods);
        co_return outcome;
    }
    auto bytes = read_snapshot_file(std::get<SnapshotFile>(source).path);
    if (!bytes) {
        const auto kind = file_read_failure_kind(bytes.error());
        co_return Failed{kind, std::move(bytes.error())};
    }
    core::ModListPool pool(current_mods);
    auto wire = parse_snapshot(*bytes, &pool);
    if (!wire) {
        co_return Failed{SnapshotErrorKind::unreadable, std::move(wire.error())};
    }
    co_return NewList{std::move(*wire), StatusSource::file, std::nullopt, bytes->size()};
}

std::expected<SnapshotStatus, CommandError> answer_of(const SnapshotStatus& status) {
    if (status.error) {
        return std::unexpected(command_error(snapshot_refresh_code, *status.error));
    }
    return status;
}

std::shared_ptr<const ServerIndex> index_list(std::vector<core::Server> servers, std::uint64_t generated_at) {
    // The list keeps the vector's array, shrunk to its servers (base/chunked_list.hpp).
    auto list = std::make_shared<const ServerList>(std::move(servers));
    return make_server_index(std::move(list), generated_at);
}

} // namespace

void install_snapshot_load(Catalog& catalog, SnapshotLoad load, SnapshotSource source) {
    set_server_list(catalog, index_list(std::move(load.servers), load.status.generated_at));
    catalog.status = std::move(load.status);
    catalog.validator = std::move(load.validator);
    catalog.source = std::move(source);
}

namespace {

// What a refresh keeps of the catalog while it fetches: not the list, so that the old list is
// freed as soon as the new one is installed, and a live check meanwhile can change a record in
// place (replace_server_in_place) instead of copying the list. Its mod lists only, which are
// shared read-only anyway, for the new list to share.
struct RefreshStart {
    SnapshotSource source;
    std::optional<std::string> validator;
    std::uint64_t source_revision = 0;
    std::vector<core::SharedModList> mods;
};

RefreshStart refresh_start(const AppState& state) {
    auto catalog = state.catalog.read();
    RefreshStart start{catalog->source, catalog->validator, catalog->source_revision, {}};
    start.mods.reserve(catalog->servers->size());
    for (const core::Server& server : *catalog->servers) {
        if (!server.mods.empty() && (start.mods.empty() || !start.mods.back().shares(server.mods))) {
            start.mods.push_back(server.mods);
        }
    }
    return start;
}

// Steps after the fetch, as one step against a change of source: under the source lock, the
// revision test, the cache save and the catalog update. None when the source changed meanwhile.
std::optional<SnapshotStatus> commit_outcome(AppState& state, const RefreshStart& before,
                                             RefreshOutcome& outcome, const Clock& clock) {
    std::lock_guard source_lock(state.source_lock);
    if (state.catalog.read()->source_revision != before.source_revision) {
        return std::nullopt;
    }
    auto* new_list = std::get_if<NewList>(&outcome);
    std::shared_ptr<const ServerIndex> index;
    SnapshotStatus list_status;
    if (new_list != nullptr) {
        list_status.scope = new_list->wire.scope;
        list_status.total = new_list->wire.servers.size();
        list_status.generated_at = new_list->wire.generated_at;
        index = index_list(std::move(new_list->wire.servers), list_status.generated_at);
    }
    const std::uint64_t checked_at = unix_seconds(clock.wall_now());
    {
        auto catalog = state.catalog.write();
        if (new_list != nullptr) {
            set_server_list(*catalog, index);
            catalog->status.scope = list_status.scope;
            catalog->status.total = list_status.total;
            catalog->status.generated_at = list_status.generated_at;
            catalog->status.source = new_list->source;
            clear_snapshot_error(catalog->status);
            catalog->validator = new_list->validator;
            ++catalog->list_revision;
        } else if (std::holds_alternative<Unchanged>(outcome)) {
            catalog->status.source = StatusSource::network;
            clear_snapshot_error(catalog->status);
        } else {
            auto& failed = std::get<Failed>(outcome);
            set_snapshot_error(catalog->status, failed.kind, std::move(failed.message));
        }
        catalog->status.last_checked_at = checked_at;
        catalog->status.next_check_at =
            checked_at + static_cast<std::uint64_t>(snapshot_refresh_interval.count());
        if (new_list == nullptr) {
            return catalog->status;
        }
    }
    // Written from the installed list once the old one is out (unless a reader still holds it) and
    // its pages given back: the two lists and the cache's text are never in memory together.
    platform::release_free_memory();
    const CachedListView cached{list_status.scope, list_status.generated_at, index->servers()->pieces()};
    auto saved = save_snapshot_cache(state.data_dir, snapshot_source_key(before.source), new_list->validator,
                                     cached, max_snapshot_cache_bytes, new_list->document_bytes);
    auto catalog = state.catalog.write();
    if (!saved) {
        set_snapshot_error(
            catalog->status, SnapshotErrorKind::cache_not_saved,
            fmt::format("Server list loaded, but offline cache could not be saved: {}", saved.error().text));
    }
    return catalog->status;
}

} // namespace

Task<std::expected<SnapshotStatus, CommandError>> refresh_snapshot(AppHandle& app, const Host& host,
                                                                   RefreshConfig config) {
    AppState& state = require_app_state(app);
    auto refresh = state.refresh_lock.try_lock();
    if (!refresh.owns_lock()) {
        // Single flight: the running refresh's outcome is this caller's answer too.
        refresh = co_await state.refresh_lock.lock();
        co_return answer_of(catalog_snapshot(state).status);
    }
    for (;;) {
        std::optional<SnapshotStatus> status;
        bool new_list = false;
        {
            const RefreshStart before = refresh_start(state);
            RefreshOutcome outcome =
                co_await fetch_source(app, before.source, before.validator, config.fetch, before.mods);
            // A list fetched for a source that is no longer current is dropped; the new source is
            // fetched with its own validator.
            status = commit_outcome(state, before, outcome, host.clock());
            new_list = std::holds_alternative<NewList>(outcome);
        }
        if (!status) {
            continue;
        }
        if (new_list) {
            // The old list (unless a reader still holds it), the document and the cache's text are
            // gone now; their pages go back to the system instead of staying with the process.
            platform::release_free_memory();
            app.emit<events::snapshot_updated>(SnapshotUpdated{status->total, status->generated_at});
        }
        app.emit<events::snapshot_status>(*status);
        co_return answer_of(*status);
    }
}

Task<void> snapshot_refresh_loop(AppHandle& app, const Host& host, RefreshConfig config) {
    const Clock& clock = host.clock();
    for (;;) {
        (void)co_await refresh_snapshot(app, host, config);
        co_await clock.sleep_until(clock.monotonic_now() + config.loop_delay);
    }
}

void apply_snapshot_source(AppState& state, SnapshotSource source) {
    std::lock_guard source_lock(state.source_lock);
    if (same_snapshot_source(catalog_snapshot(state).source, source)) {
        return;
    }
    auto load = load_snapshot_cache(state.data_dir, source);
    auto index = index_list(std::move(load.servers), load.status.generated_at);
    auto catalog = state.catalog.write();
    set_server_list(*catalog, std::move(index));
    catalog->status = std::move(load.status);
    catalog->validator = std::move(load.validator);
    catalog->source = std::move(source);
    ++catalog->list_revision;
    ++catalog->source_revision;
}

} // namespace vextral::desktop
