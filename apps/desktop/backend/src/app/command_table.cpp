// The page's 28 commands next to their bodies, each row naming the record its command answers.
// A body decodes its arguments, delegates, and returns that record or the answer that takes its
// place; the table writes the record through its JSON table, so no body writes JSON. A body's
// arguments are a record of app/command_arguments.hpp, read whole through its JSON table. A body that
// asks the machine takes the host in its signature and gets the registered one. A synchronous
// body runs on the thread that delivered the call (the window's event loop): it must not wait on
// the network, a child process, the helper or the disk, and must answer within half a frame (8 ms,
// so that a machine twice as slow still keeps the frame) at 50,000 servers, 2,000 installed mods
// and 5,000 sessions (bench/command_survey_bench.cpp). Any other body is asynchronous: it runs as
// a task on the runtime, decodes its arguments inside the task, and does what blocks through
// run_blocking.

#include "app/command_arguments.hpp"
#include "app/dispatcher.hpp"
#include "app/settings_commands.hpp"
#include "base/app_state.hpp"
#include "base/host.hpp"
#include "catalog/favorites.hpp"
#include "catalog/live_check.hpp"
#include "catalog/refresh.hpp"
#include "catalog/server_import.hpp"
#include "catalog/server_query.hpp"
#include "join/join_flow.hpp"
#include "mods/installed_mods_scan.hpp"
#include "mods/mod_batch.hpp"
#include "mods/mod_views.hpp"
#include "sessions/play_time.hpp"
#include "sponsorship/sponsorships.hpp"
#include "update/update_check.hpp"
#include "update/updates.hpp"

#include <array>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <type_traits>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

std::unexpected<CommandAnswer> failed(const CommandError& error) {
    return std::unexpected(CommandAnswer::failure(error));
}

// ---- Application core --------------------------------------------------------------------

CommandResult<std::vector<std::string>> get_startup_warnings(AppHandle& app, const CommandArgs&) {
    return require_app_state(app).warnings;
}

CommandResult<std::optional<std::string>> take_pending_deep_link(AppHandle& app, const CommandArgs&) {
    return require_app_state(app).take_pending_deep_link();
}

CommandResult<std::optional<OperationStatus>> get_operation_status(AppHandle& app, const CommandArgs&) {
    return require_app_state(app).operations->current();
}

// ---- Self-update ------------------------------------------------------------------------

CommandResult<UpdateStatus> get_update_status(AppHandle& app, const CommandArgs& args) {
    auto updates = shared_state<Updates>(app, args.command());
    if (!updates) {
        return std::unexpected(std::move(updates.error()));
    }
    return update_status_snapshot(**updates);
}

CommandResult<UpdateStatus> check_for_updates(AppHandle& app, const Host& host, const CommandArgs& args) {
    auto updates = shared_state<Updates>(app, args.command());
    if (!updates) {
        return std::unexpected(std::move(updates.error()));
    }
    return start_update_check(app, host, **updates);
}

CommandResult<UpdateStatus> apply_update(AppHandle& app, const Host& host, const CommandArgs& args) {
    auto decoded = args.record<ReleaseArgs>();
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    auto updates = shared_state<Updates>(app, args.command());
    if (!updates) {
        return std::unexpected(std::move(updates.error()));
    }
    auto status = desktop::apply_update(app, host, **updates, decoded->release_id);
    if (!status) {
        return failed(status.error());
    }
    return std::move(*status);
}

CommandResult<NoValue> cancel_update(AppHandle& app, const CommandArgs& args) {
    auto decoded = args.record<UpdateArgs>();
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    auto updates = shared_state<Updates>(app, args.command());
    if (!updates) {
        return std::unexpected(std::move(updates.error()));
    }
    if (auto cancelled = desktop::cancel_update(**updates, decoded->update_id); !cancelled) {
        return failed(cancelled.error());
    }
    return NoValue{};
}

// ---- Sponsorship ------------------------------------------------------------------------

Task<CommandResult<std::optional<CampaignView>>> get_sponsorship(AppHandle& app, const Host& host,
                                                                 CommandArgs args) {
    auto sponsorships = shared_state<Sponsorships>(app, args.command());
    if (!sponsorships) {
        co_return std::unexpected(std::move(sponsorships.error()));
    }
    co_return co_await desktop::get_sponsorship(app.runtime(), host, **sponsorships);
}

Task<CommandResult<NoValue>> open_sponsorship(AppHandle& app, const Host& host, CommandArgs args) {
    auto decoded = args.record<CampaignArgs>();
    if (!decoded) {
        co_return std::unexpected(std::move(decoded.error()));
    }
    auto sponsorships = shared_state<Sponsorships>(app, args.command());
    if (!sponsorships) {
        co_return std::unexpected(std::move(sponsorships.error()));
    }
    auto opened = co_await desktop::open_sponsorship(app.runtime(), host, **sponsorships,
                                                     std::move(decoded->campaign_id), decoded->valid_until);
    if (!opened) {
        co_return failed(opened.error());
    }
    co_return NoValue{};
}

// ---- Operations, mods, joining ------------------------------------------------------------

CommandResult<NoValue> cancel_operation(AppHandle& app, const CommandArgs& args) {
    auto decoded = args.record<OperationArgs>();
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    auto& state = require_app_state(app);
    if (auto cancelled = desktop::cancel_operation(*state.operations, decoded->operation_id); !cancelled) {
        return failed(cancelled.error());
    }
    return NoValue{};
}

// Walks every mod of every server: longer than half a frame for a large list.
Task<CommandResult<std::vector<ModSearchRow>>> search_mods(AppHandle& app, const Host&, CommandArgs args) {
    auto decoded = args.record<ModSearchArgs>();
    if (!decoded) {
        co_return std::unexpected(std::move(decoded.error()));
    }
    co_return desktop::search_mods(require_app_state(app), decoded->text, decoded->limit);
}

CommandResult<ModDiff> mod_diff(AppHandle& app, const CommandArgs& args) {
    auto decoded = args.record<ServerArgs>();
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    auto diff = desktop::mod_diff(require_app_state(app), decoded->server_id);
    if (!diff) {
        return failed(diff.error());
    }
    return std::move(*diff);
}

// One pass over the list and a row per installed mod: more than half a frame for a large list.
Task<CommandResult<std::vector<InstalledModRow>>> list_installed_mods(AppHandle& app, const Host&,
                                                                      CommandArgs) {
    co_return desktop::list_installed_mods(require_app_state(app));
}

CommandResult<std::vector<PlayStatsRow>> play_stats(AppHandle& app, const CommandArgs&) {
    return desktop::play_stats(require_app_state(app));
}

CommandResult<Progression> progression(AppHandle& app, const Host& host, const CommandArgs&) {
    return desktop::progression(require_app_state(app), unix_seconds(host.clock().wall_now()));
}

Task<CommandResult<JoinResult>> join_server(AppHandle& app, const Host& host, CommandArgs args) {
    auto decoded = args.record<JoinArgs>();
    if (!decoded) {
        co_return std::unexpected(std::move(decoded.error()));
    }
    auto joined = co_await join_flow(app, host, std::move(decoded->server_id), std::move(decoded->password));
    if (!joined) {
        co_return failed(joined.error());
    }
    co_return std::move(*joined);
}

Task<CommandResult<OperationOutcome>> mod_batch_command(AppHandle& app, const Host& host,
                                                        const CommandArgs& args, bool remove) {
    auto decoded = args.record<WorkshopIdsArgs>();
    if (!decoded) {
        co_return std::unexpected(std::move(decoded.error()));
    }
    auto steps = program_mod_batch_steps(app, host);
    auto outcome = co_await run_mod_batch(app, host, *steps, std::move(decoded->workshop_ids), remove);
    if (!outcome) {
        co_return failed(outcome.error());
    }
    co_return std::move(*outcome);
}

Task<CommandResult<OperationOutcome>> update_mods(AppHandle& app, const Host& host, CommandArgs args) {
    co_return co_await mod_batch_command(app, host, args, false);
}

Task<CommandResult<OperationOutcome>> remove_mods(AppHandle& app, const Host& host, CommandArgs args) {
    co_return co_await mod_batch_command(app, host, args, true);
}

Task<CommandResult<OperationOutcome>> repair_mods(AppHandle& app, const Host& host, CommandArgs) {
    auto steps = program_mod_batch_steps(app, host);
    auto outcome = co_await desktop::repair_mods(app, host, *steps);
    if (!outcome) {
        co_return failed(outcome.error());
    }
    co_return std::move(*outcome);
}

Task<CommandResult<NoValue>> verify_installed_mods(AppHandle& app, const Host& host, CommandArgs) {
    auto verified = co_await verify_mods_on_request(app, host);
    if (!verified) {
        co_return failed(verified.error());
    }
    co_return NoValue{};
}

// ---- Server list --------------------------------------------------------------------------

// The fullest page of a large list (1,000 rows, mod filters, sorted by missing mods) takes longer
// than a frame.
Task<CommandResult<ServerPage>> query_servers(AppHandle& app, const Host& host, CommandArgs args) {
    auto decoded = args.record<QueryArgs>();
    if (!decoded) {
        co_return std::unexpected(std::move(decoded.error()));
    }
    auto page = desktop::query_servers(require_app_state(app), host, decoded->query);
    if (!page) {
        co_return failed(page.error());
    }
    co_return std::move(*page);
}

CommandResult<SnapshotStatus> snapshot_info(AppHandle& app, const CommandArgs&) {
    return catalog_snapshot(require_app_state(app)).status;
}

Task<CommandResult<SnapshotStatus>> refresh_servers(AppHandle& app, const Host& host, CommandArgs) {
    auto refreshed = co_await refresh_snapshot(app, host);
    if (!refreshed) {
        co_return failed(refreshed.error());
    }
    co_return std::move(*refreshed);
}

Task<CommandResult<RefreshedServer>> refresh_server(AppHandle& app, const Host& host, CommandArgs args) {
    auto decoded = args.record<ServerArgs>();
    if (!decoded) {
        co_return std::unexpected(std::move(decoded.error()));
    }
    auto refreshed =
        co_await desktop::refresh_server(require_app_state(app), host, std::move(decoded->server_id));
    if (!refreshed) {
        co_return failed(refreshed.error());
    }
    co_return std::move(*refreshed);
}

// Both save state.json and wait for the disk, and for any other save holding the persist lock.
Task<CommandResult<bool>> toggle_favorite(AppHandle& app, const Host&, CommandArgs args) {
    auto decoded = args.record<ServerArgs>();
    if (!decoded) {
        co_return std::unexpected(std::move(decoded.error()));
    }
    AppState* state = &require_app_state(app);
    const std::string* id = &decoded->server_id;
    const auto favorite =
        co_await run_blocking(app.runtime(), [state, id] { return desktop::toggle_favorite(*state, *id); });
    if (!favorite) {
        co_return failed(favorite.error());
    }
    co_return *favorite;
}

Task<CommandResult<ImportResult>> import_servers(AppHandle& app, const Host&, CommandArgs args) {
    auto decoded = args.record<ImportArgs>();
    if (!decoded) {
        co_return std::unexpected(std::move(decoded.error()));
    }
    AppState* state = &require_app_state(app);
    const std::string* pasted = &decoded->text;
    auto result = co_await run_blocking(app.runtime(),
                                        [state, pasted] { return desktop::import_servers(*state, *pasted); });
    if (!result) {
        co_return failed(result.error());
    }
    co_return std::move(*result);
}

// ---- Settings -----------------------------------------------------------------------------

// Reads Steam's files and looks at the game folder, which may be on a disk that has to spin up.
Task<CommandResult<SettingsView>> get_settings(AppHandle& app, const Host& host, CommandArgs) {
    AppHandle* handle = &app;
    const Host* machine = &host;
    co_return co_await run_blocking(app.runtime(),
                                    [handle, machine] { return desktop::get_settings(*handle, *machine); });
}

Task<CommandResult<SettingsView>> save_settings(AppHandle& app, const Host& host, CommandArgs args) {
    auto decoded = args.record<PatchArgs>();
    if (!decoded) {
        co_return std::unexpected(std::move(decoded.error()));
    }
    auto view = co_await desktop::save_settings(app, host, std::move(decoded->patch));
    if (!view) {
        co_return failed(view.error());
    }
    co_return std::move(*view);
}

// ---- The table ------------------------------------------------------------------------------

using SyncRunner = CommandAnswer (*)(AppHandle&, const CommandArgs&);
using AsyncRunner = Task<void> (*)(AppHandle&, std::string, std::string, CommandReply);

struct CommandEntry {
    std::string_view name;
    SyncRunner sync = nullptr;
    AsyncRunner async = nullptr;
};

// Whether a body asks the machine: then it gets the registered host as its second parameter.
template <auto Body>
constexpr bool takes_host = std::is_invocable_v<decltype(Body), AppHandle&, const Host&, const CommandArgs&>;

CommandAnswer answer_of(const auto& result) {
    if (!result) {
        return result.error();
    }
    return CommandAnswer::value(core::write_json(*result));
}

template <class Answer, auto Body> CommandAnswer run_sync(AppHandle& app, const CommandArgs& args) {
    if constexpr (takes_host<Body>) {
        static_assert(std::is_same_v<decltype(Body(app, require_host(app), args)), CommandResult<Answer>>,
                      "the body answers another record than its table row says");
        return answer_of(Body(app, require_host(app), args));
    } else {
        static_assert(std::is_same_v<decltype(Body(app, args)), CommandResult<Answer>>,
                      "the body answers another record than its table row says");
        return answer_of(Body(app, args));
    }
}

// Parameters, not captures: the coroutine frame owns its copies for as long as the task runs. The
// arguments are parsed here, in the task, not on the thread that delivered the call.
template <class Answer, auto Body>
Task<void> run_async(AppHandle& app, std::string name, std::string args_json, CommandReply reply) {
    CommandArgs args(std::move(name), args_json);
    static_assert(
        std::is_same_v<decltype(Body(app, require_host(app), std::move(args))), Task<CommandResult<Answer>>>,
        "the body answers another record than its table row says");
    CommandResult<Answer> result = co_await Body(app, require_host(app), std::move(args));
    CommandAnswer answer = answer_of(result);
    reply(answer.ok, std::move(answer.json));
}

template <class Answer, auto Body> constexpr CommandEntry sync_command(std::string_view name) {
    return CommandEntry{name, &run_sync<Answer, Body>, nullptr};
}

template <class Answer, auto Body> constexpr CommandEntry async_command(std::string_view name) {
    return CommandEntry{name, nullptr, &run_async<Answer, Body>};
}

const std::array<CommandEntry, 28> command_table = {{
    sync_command<UpdateStatus, get_update_status>("get_update_status"),
    sync_command<UpdateStatus, check_for_updates>("check_for_updates"),
    sync_command<UpdateStatus, apply_update>("apply_update"),
    sync_command<NoValue, cancel_update>("cancel_update"),
    async_command<std::optional<CampaignView>, get_sponsorship>("get_sponsorship"),
    async_command<NoValue, open_sponsorship>("open_sponsorship"),
    sync_command<std::optional<OperationStatus>, get_operation_status>("get_operation_status"),
    sync_command<NoValue, cancel_operation>("cancel_operation"),
    sync_command<std::vector<std::string>, get_startup_warnings>("get_startup_warnings"),
    sync_command<std::optional<std::string>, take_pending_deep_link>("take_pending_deep_link"),
    async_command<ServerPage, query_servers>("query_servers"),
    sync_command<SnapshotStatus, snapshot_info>("snapshot_info"),
    async_command<SnapshotStatus, refresh_servers>("refresh_servers"),
    async_command<RefreshedServer, refresh_server>("refresh_server"),
    async_command<bool, toggle_favorite>("toggle_favorite"),
    async_command<ImportResult, import_servers>("import_servers"),
    async_command<std::vector<ModSearchRow>, search_mods>("search_mods"),
    sync_command<ModDiff, mod_diff>("mod_diff"),
    async_command<std::vector<InstalledModRow>, list_installed_mods>("list_installed_mods"),
    sync_command<std::vector<PlayStatsRow>, play_stats>("play_stats"),
    async_command<JoinResult, join_server>("join_server"),
    sync_command<Progression, progression>("progression"),
    async_command<OperationOutcome, update_mods>("update_mods"),
    async_command<OperationOutcome, remove_mods>("remove_mods"),
    async_command<OperationOutcome, repair_mods>("repair_mods"),
    async_command<NoValue, verify_installed_mods>("verify_installed_mods"),
    async_command<SettingsView, get_settings>("get_settings"),
    async_command<SettingsView, save_settings>("save_settings"),
}};

const std::array<CommandSpec, 28> specs = [] {
    std::array<CommandSpec, 28> result{};
    for (std::size_t i = 0; i < command_table.size(); ++i) {
        result[i] = CommandSpec{command_table[i].name, command_table[i].sync != nullptr
                                                           ? CommandRuns::synchronously
                                                           : CommandRuns::asynchronously};
    }
    return result;
}();

} // namespace

std::span<const CommandSpec> command_specs() {
    return specs;
}

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

bool invoke_handler(AppHandle& app, std::string name, std::string args_json, CommandReply reply) {
    const CommandEntry* entry = nullptr;
    for (const auto& candidate : command_table) {
        if (candidate.name == name) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        return false;
    }
    spdlog::debug("command {}", entry->name);
    if (entry->sync != nullptr) {
        CommandAnswer answer = entry->sync(app, CommandArgs(std::move(name), args_json));
        reply(answer.ok, std::move(answer.json));
        return true;
    }
    app.runtime().spawn(entry->async(app, std::move(name), std::move(args_json), std::move(reply)));
    return true;
}

} // namespace vextral::desktop
