// The page's 28 commands next to their bodies. A synchronous body runs on the thread that
// delivered the call (the window's event loop) and must not wait on the network, a child process
// or the helper; an asynchronous body runs as a task on the runtime and decodes its arguments
// inside the task. Bodies whose owners have not landed answer `not_implemented` after decoding
// their arguments, so argument errors already read as they will for the real body.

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
#include <variant>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

using SyncBody = CommandAnswer (*)(AppHandle&, const Host&, const CommandArgs&);
using AsyncBody = Task<CommandAnswer> (*)(AppHandle&, const Host&, CommandArgs);

struct CommandEntry {
    std::string_view name;
    std::variant<SyncBody, AsyncBody> body;
};

// Decodes the keys of a body that is not built yet, in its decoding order.
template <class... Keys>
std::expected<void, CommandAnswer> decode_texts(const CommandArgs& args, Keys... keys) {
    std::expected<void, CommandAnswer> result;
    auto one = [&](std::string_view key) {
        if (!result) {
            return;
        }
        if (auto value = args.text(key); !value) {
            result = std::unexpected(std::move(value.error()));
        }
    };
    (one(keys), ...);
    return result;
}

// ---- Application core --------------------------------------------------------------------

CommandAnswer get_startup_warnings(AppHandle& app, const Host&, const CommandArgs&) {
    const auto& state = require_app_state(app);
    return CommandAnswer::value(core::write_json(state.warnings));
}

CommandAnswer take_pending_deep_link(AppHandle& app, const Host&, const CommandArgs&) {
    auto& state = require_app_state(app);
    return CommandAnswer::value(core::write_json(state.take_pending_deep_link()));
}

CommandAnswer get_operation_status(AppHandle& app, const Host&, const CommandArgs&) {
    const auto& state = require_app_state(app);
    return CommandAnswer::value(serialize_operation_status(state.operations->current()));
}

// ---- Self-update ------------------------------------------------------------------------

CommandAnswer get_update_status(AppHandle& app, const Host&, const CommandArgs& args) {
    auto updates = shared_state<Updates>(app, args.command());
    if (!updates) {
        return std::move(updates.error());
    }
    return CommandAnswer::value(serialize_update_status(update_status_snapshot(**updates)));
}

CommandAnswer check_for_updates(AppHandle& app, const Host& host, const CommandArgs& args) {
    auto updates = shared_state<Updates>(app, args.command());
    if (!updates) {
        return std::move(updates.error());
    }
    return CommandAnswer::value(serialize_update_status(start_update_check(app, host, **updates)));
}

CommandAnswer apply_update(AppHandle& app, const Host& host, const CommandArgs& args) {
    auto release_id = args.text("releaseId");
    if (!release_id) {
        return std::move(release_id.error());
    }
    auto updates = shared_state<Updates>(app, args.command());
    if (!updates) {
        return std::move(updates.error());
    }
    auto status = desktop::apply_update(app, host, **updates, *release_id);
    if (!status) {
        return CommandAnswer::failure(status.error());
    }
    return CommandAnswer::value(serialize_update_status(*status));
}

CommandAnswer cancel_update(AppHandle& app, const Host&, const CommandArgs& args) {
    auto update_id = args.text("updateId");
    if (!update_id) {
        return std::move(update_id.error());
    }
    auto updates = shared_state<Updates>(app, args.command());
    if (!updates) {
        return std::move(updates.error());
    }
    if (auto cancelled = desktop::cancel_update(**updates, *update_id); !cancelled) {
        return CommandAnswer::failure(cancelled.error());
    }
    return CommandAnswer::value("null");
}

// ---- Sponsorship ------------------------------------------------------------------------

Task<CommandAnswer> get_sponsorship(AppHandle& app, const Host& host, CommandArgs args) {
    auto sponsorships = shared_state<Sponsorships>(app, args.command());
    if (!sponsorships) {
        co_return std::move(sponsorships.error());
    }
    auto view = co_await desktop::get_sponsorship(app.runtime(), host, **sponsorships);
    co_return CommandAnswer::value(serialize_campaign_view(view));
}

Task<CommandAnswer> open_sponsorship(AppHandle& app, const Host& host, CommandArgs args) {
    auto campaign_id = args.text("campaignId");
    if (!campaign_id) {
        co_return std::move(campaign_id.error());
    }
    auto valid_until = args.unsigned_integer("validUntil");
    if (!valid_until) {
        co_return std::move(valid_until.error());
    }
    auto sponsorships = shared_state<Sponsorships>(app, args.command());
    if (!sponsorships) {
        co_return std::move(sponsorships.error());
    }
    auto opened = co_await desktop::open_sponsorship(app.runtime(), host, **sponsorships,
                                                     std::move(*campaign_id), *valid_until);
    if (!opened) {
        co_return CommandAnswer::failure(opened.error());
    }
    co_return CommandAnswer::value("null");
}

// ---- Operations, mods, joining ------------------------------------------------------------

CommandAnswer cancel_operation(AppHandle& app, const Host&, const CommandArgs& args) {
    auto operation_id = args.text("operationId");
    if (!operation_id) {
        return std::move(operation_id.error());
    }
    auto& state = require_app_state(app);
    if (auto cancelled = desktop::cancel_operation(*state.operations, *operation_id); !cancelled) {
        return CommandAnswer::failure(cancelled.error());
    }
    return CommandAnswer::value("null");
}

CommandAnswer search_mods(AppHandle& app, const Host&, const CommandArgs& args) {
    auto text = args.text("text");
    if (!text) {
        return std::move(text.error());
    }
    auto limit = args.unsigned_integer("limit");
    if (!limit) {
        return std::move(limit.error());
    }
    return CommandAnswer::value(desktop::search_mods(require_app_state(app), *text, *limit));
}

CommandAnswer mod_diff(AppHandle& app, const Host&, const CommandArgs& args) {
    auto server_id = args.text("serverId");
    if (!server_id) {
        return std::move(server_id.error());
    }
    auto diff = desktop::mod_diff(require_app_state(app), *server_id);
    if (!diff) {
        return CommandAnswer::failure(diff.error());
    }
    return CommandAnswer::value(std::move(*diff));
}

CommandAnswer list_installed_mods(AppHandle& app, const Host&, const CommandArgs&) {
    return CommandAnswer::value(desktop::list_installed_mods(require_app_state(app)));
}

CommandAnswer play_stats(AppHandle& app, const Host&, const CommandArgs&) {
    return CommandAnswer::value(desktop::play_stats(require_app_state(app)));
}

CommandAnswer progression(AppHandle& app, const Host& host, const CommandArgs&) {
    const auto now = unix_seconds(host.clock().wall_now());
    return CommandAnswer::value(core::write_json(desktop::progression(require_app_state(app), now)));
}

Task<CommandAnswer> join_server(AppHandle& app, const Host& host, CommandArgs args) {
    auto server_id = args.text("serverId");
    if (!server_id) {
        co_return std::move(server_id.error());
    }
    auto password = args.optional_text("password");
    if (!password) {
        co_return std::move(password.error());
    }
    auto joined = co_await join_flow(app, host, std::move(*server_id), std::move(*password));
    if (!joined) {
        co_return CommandAnswer::failure(joined.error());
    }
    co_return CommandAnswer::value(std::move(*joined));
}

Task<CommandAnswer> mod_batch_command(AppHandle& app, const Host& host, const CommandArgs& args,
                                      bool remove) {
    auto ids = args.text_list("workshopIds");
    if (!ids) {
        co_return std::move(ids.error());
    }
    auto steps = program_mod_batch_steps(app, host);
    auto outcome = co_await run_mod_batch(app, host, *steps, std::move(*ids), remove);
    if (!outcome) {
        co_return CommandAnswer::failure(outcome.error());
    }
    co_return CommandAnswer::value(serialize_operation_outcome(std::move(*outcome)));
}

Task<CommandAnswer> update_mods(AppHandle& app, const Host& host, CommandArgs args) {
    co_return co_await mod_batch_command(app, host, args, false);
}

Task<CommandAnswer> remove_mods(AppHandle& app, const Host& host, CommandArgs args) {
    co_return co_await mod_batch_command(app, host, args, true);
}

Task<CommandAnswer> repair_mods(AppHandle& app, const Host& host, CommandArgs) {
    auto steps = program_mod_batch_steps(app, host);
    auto outcome = co_await desktop::repair_mods(app, host, *steps);
    if (!outcome) {
        co_return CommandAnswer::failure(outcome.error());
    }
    co_return CommandAnswer::value(serialize_operation_outcome(std::move(*outcome)));
}

Task<CommandAnswer> verify_installed_mods(AppHandle& app, const Host& host, CommandArgs) {
    auto verified = co_await verify_mods_task(app, host);
    if (!verified) {
        co_return CommandAnswer::failure(verified.error());
    }
    co_return CommandAnswer::value("null");
}

// ---- Server list --------------------------------------------------------------------------

CommandAnswer query_servers(AppHandle& app, const Host& host, const CommandArgs& args) {
    auto member = args.required_member("query");
    if (!member) {
        return std::move(member.error());
    }
    auto query = decode_server_query(**member);
    if (!query) {
        return args.invalid("query", core::describe(query.error()));
    }
    auto page = desktop::query_servers(require_app_state(app), host, *query);
    if (!page) {
        return CommandAnswer::failure(page.error());
    }
    return CommandAnswer::value(std::move(*page));
}

CommandAnswer snapshot_info(AppHandle& app, const Host&, const CommandArgs&) {
    return CommandAnswer::value(serialize_snapshot_status(catalog_snapshot(require_app_state(app)).status));
}

Task<CommandAnswer> refresh_servers(AppHandle& app, const Host& host, CommandArgs) {
    auto refreshed = co_await refresh_snapshot(app, host);
    if (!refreshed) {
        co_return CommandAnswer::failure(refreshed.error());
    }
    co_return CommandAnswer::value(serialize_snapshot_status(*refreshed));
}

Task<CommandAnswer> refresh_server(AppHandle& app, const Host& host, CommandArgs args) {
    auto server_id = args.text("serverId");
    if (!server_id) {
        co_return std::move(server_id.error());
    }
    auto refreshed = co_await desktop::refresh_server(require_app_state(app), host, std::move(*server_id));
    if (!refreshed) {
        co_return CommandAnswer::failure(refreshed.error());
    }
    co_return CommandAnswer::value(std::move(*refreshed));
}

CommandAnswer toggle_favorite(AppHandle& app, const Host&, const CommandArgs& args) {
    auto server_id = args.text("serverId");
    if (!server_id) {
        return std::move(server_id.error());
    }
    const auto favorite = desktop::toggle_favorite(require_app_state(app), *server_id);
    if (!favorite) {
        return CommandAnswer::failure(favorite.error());
    }
    return CommandAnswer::value(*favorite ? "true" : "false");
}

CommandAnswer import_servers(AppHandle& app, const Host&, const CommandArgs& args) {
    auto text = args.text("text");
    if (!text) {
        return std::move(text.error());
    }
    const auto result = desktop::import_servers(require_app_state(app), *text);
    if (!result) {
        return CommandAnswer::failure(result.error());
    }
    return CommandAnswer::value(serialize_import_result(*result));
}

// ---- Settings -----------------------------------------------------------------------------

CommandAnswer get_settings(AppHandle& app, const Host& host, const CommandArgs&) {
    return CommandAnswer::value(desktop::get_settings(app, host));
}

Task<CommandAnswer> save_settings(AppHandle& app, const Host& host, CommandArgs args) {
    auto member = args.required_member("patch");
    if (!member) {
        co_return std::move(member.error());
    }
    auto patch = decode_patch(**member);
    if (!patch) {
        co_return args.invalid("patch", patch.error());
    }
    auto view = co_await desktop::save_settings(app, host, std::move(*patch));
    if (!view) {
        co_return CommandAnswer::failure(view.error());
    }
    co_return CommandAnswer::value(std::move(*view));
}

const std::array<CommandEntry, 28> command_table = {{
    {"get_update_status", SyncBody{get_update_status}},
    {"check_for_updates", SyncBody{check_for_updates}},
    {"apply_update", SyncBody{apply_update}},
    {"cancel_update", SyncBody{cancel_update}},
    {"get_sponsorship", AsyncBody{get_sponsorship}},
    {"open_sponsorship", AsyncBody{open_sponsorship}},
    {"get_operation_status", SyncBody{get_operation_status}},
    {"cancel_operation", SyncBody{cancel_operation}},
    {"get_startup_warnings", SyncBody{get_startup_warnings}},
    {"take_pending_deep_link", SyncBody{take_pending_deep_link}},
    {"query_servers", SyncBody{query_servers}},
    {"snapshot_info", SyncBody{snapshot_info}},
    {"refresh_servers", AsyncBody{refresh_servers}},
    {"refresh_server", AsyncBody{refresh_server}},
    {"toggle_favorite", SyncBody{toggle_favorite}},
    {"import_servers", SyncBody{import_servers}},
    {"search_mods", SyncBody{search_mods}},
    {"mod_diff", SyncBody{mod_diff}},
    {"list_installed_mods", SyncBody{list_installed_mods}},
    {"play_stats", SyncBody{play_stats}},
    {"join_server", AsyncBody{join_server}},
    {"progression", SyncBody{progression}},
    {"update_mods", AsyncBody{update_mods}},
    {"remove_mods", AsyncBody{remove_mods}},
    {"repair_mods", AsyncBody{repair_mods}},
    {"verify_installed_mods", AsyncBody{verify_installed_mods}},
    {"get_settings", SyncBody{get_settings}},
    {"save_settings", AsyncBody{save_settings}},
}};

const std::array<CommandSpec, 28> specs = [] {
    std::array<CommandSpec, 28> result{};
    for (std::size_t i = 0; i < command_table.size(); ++i) {
        result[i] = CommandSpec{command_table[i].name, std::holds_alternative<SyncBody>(command_table[i].body)
                                                           ? CommandRuns::synchronously
                                                           : CommandRuns::asynchronously};
    }
    return result;
}();

// Parameters, not captures: the coroutine frame owns its copies for as long as the task runs.
Task<void> run_async_command(AppHandle& app, const Host& host, AsyncBody body, std::string name,
                             std::string args_json, CommandReply reply) {
    CommandAnswer answer = co_await body(app, host, CommandArgs(std::move(name), args_json));
    reply(answer.ok, std::move(answer.json));
}

} // namespace

std::span<const CommandSpec> command_specs() {
    return specs;
}

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

CommandAnswer not_implemented(std::string_view command) {
    return CommandAnswer::failure(
        CommandError{"not_implemented",
                     fmt::format("The command {} is not available in this build yet.", command), false});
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
    const Host& host = require_host(app);
    if (const auto* sync = std::get_if<SyncBody>(&entry->body)) {
        CommandAnswer answer = (*sync)(app, host, CommandArgs(std::move(name), args_json));
        reply(answer.ok, std::move(answer.json));
        return true;
    }
    app.runtime().spawn(run_async_command(app, host, std::get<AsyncBody>(entry->body), std::move(name),
                                          std::move(args_json), std::move(reply)));
    return true;
}

} // namespace vextral::desktop
