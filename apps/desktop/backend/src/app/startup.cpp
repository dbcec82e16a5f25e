/*
 * Brings the program up to a ready AppState: it installs logging, finds the data folder, reads the
 * two user records with their warnings, and reads the cached server list on a thread of its own
 * while AppState is assembled. start_core_in_background returns the state with a
 * PendingServerList, and the catalog stays empty until install_startup_server_list gets take()'s
 * result; start_core does both steps at once. register_shared_state then puts AppState and
 * Sponsorships into the app's store, program_mode picks what the command line asks for, and
 * fatal_startup_error ends the process when start-up cannot go on.
 */
#include "app/startup.hpp"

#include "app/game_folders.hpp"
#include "base/data_folder.hpp"
#include "base/record_file.hpp"
#include "catalog/refresh.hpp"
#include "platform/update_installer.hpp"
#include "sponsorship/sponsorships.hpp"
#include "update/finish_update.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vextral::desktop {
namespace {

// Turns a parser that returns core::JsonResult<T> into a callable returning std::expected<T,
// std::string>. A parse failure becomes core::describe's text, which load_user_records then adds
// after a warning prefix.
template <class T> auto as_text_result(core::JsonResult<T> (*reader)(std::string_view)) {
    return [reader](std::string_view bytes) -> std::expected<T, std::string> {
        auto parsed = reader(bytes);
        if (!parsed) {
            return std::unexpected(core::describe(parsed.error()));
        }
        return std::move(*parsed);
    };
}

} // namespace

UserRecords load_user_records(const std::filesystem::path& data_dir) {
    UserRecords records;
    // Persisted{} is the value handed in for the case where nothing could be read.
    auto state =
        load_record<Persisted>(data_dir / state_file_name, as_text_result(&parse_persisted), Persisted{});
    records.persisted = std::move(state.record);
    // Closed here, before the sessions reach AppState, so no session from an earlier run appears
    // still open.
    close_open_sessions(records.persisted.sessions);
    if (state.reported_error) {
        // The warning is the prefix followed by the reader's text, so the page can tell which
        // record failed by the prefix alone.
        records.warnings.push_back(std::string(state_warning_prefix) + *state.reported_error);
    }
    auto settings =
        load_record<Stored>(data_dir / settings_file_name, as_text_result(&parse_settings), Stored{});
    records.settings = std::move(settings.record);
    // Cleaned as a save cleans it: the file may have been edited by hand.
    records.settings.profile_name = clean_profile_name(records.settings.profile_name);
    if (settings.reported_error) {
        records.warnings.push_back(std::string(settings_warning_prefix) + *settings.reported_error);
    }
    return records;
}

StartupServerList load_startup_server_list(const std::filesystem::path& data_dir, SnapshotSource source) {
    StartupServerList list;
    // Read before the source is handed over: arguments are evaluated in no fixed order, and g++
    // moves the last one out first, which left the file path empty when it was read.
    auto load = load_snapshot_cache(data_dir, source);
    install_snapshot_load(list.catalog, std::move(load), std::move(source));
    return list;
}

// The lambda captures copies of data_dir and source, and is mutable so it can move its own copy
// into the call. The caller's source is therefore still whole in the catch branch. std::async
// throws std::system_error when it cannot start a thread, and the list is then read synchronously
// into ready_.
PendingServerList PendingServerList::begin(const std::filesystem::path& data_dir, SnapshotSource source) {
    PendingServerList pending;
    try {
        pending.loading_ = std::async(std::launch::async, [data_dir, source]() mutable {
            return load_startup_server_list(data_dir, std::move(source));
        });
    } catch (const std::system_error& error) {
        spdlog::warn("reading the server list on the start-up thread: {}", error.what());
        pending.ready_ = load_startup_server_list(data_dir, std::move(source));
    }
    return pending;
}

// After get() the future is no longer valid, so a second call falls through to ready_. Moving out
// of ready_ leaves it engaged, and the reset makes any later call return an empty list.
StartupServerList PendingServerList::take() {
    if (loading_.valid()) {
        return loading_.get();
    }
    auto list = std::move(ready_).value_or(StartupServerList{});
    ready_.reset();
    return list;
}

// The pending list was loaded without the favourites set in start_core_in_background. The current
// local index and both revisions are carried into the new catalog before it replaces the old one,
// and all of this happens under the write lock.
void install_startup_server_list(AppState& state, StartupServerList list) {
    auto catalog = state.catalog.write();
    list.catalog.local_index = std::move(catalog->local_index);
    list.catalog.list_revision = catalog->list_revision;
    list.catalog.source_revision = catalog->source_revision;
    *catalog = std::move(list.catalog);
}

std::expected<std::shared_ptr<AppState>, std::string> start_core(const CoreStartOptions& options,
                                                                 const asio::any_io_executor& executor) {
    auto started = start_core_in_background(options, executor);
    if (!started) {
        return std::unexpected(std::move(started.error()));
    }
    // The synchronous form: take() waits here for the server list before the state is returned.
    install_startup_server_list(*started->state, started->server_list.take());
    return std::move(started->state);
}

std::expected<CoreStart, std::string> start_core_in_background(const CoreStartOptions& options,
                                                               const asio::any_io_executor& executor) {
    // Logging comes first so that everything after it is logged, and it is the only step that can
    // fail.
    if (auto installed = install_logging(logging_setup_from(options.environment), options.log_stream);
        !installed) {
        return std::unexpected(std::move(installed.error()));
    }
    const auto folders = platform::open_known_folders(options.environment);
    const auto data_dir = resolve_data_folder(*folders);
    spdlog::info("data folder {}", data_dir.string());

    UserRecords records = load_user_records(data_dir);
    for (const auto& warning : records.warnings) {
        spdlog::warn("{}", warning);
    }
    // The source, then the game folders, then the cached list for that source.
    auto source = resolve_snapshot_source(records.settings.snapshot_url, options.environment);
    auto game_paths = game_paths_at_start(records.settings, options.environment);
    auto server_list = PendingServerList::begin(data_dir, std::move(source));

    AppStateInit init;
    // The favourites live in the catalog's local index, which install_startup_server_list keeps
    // when the list arrives.
    make_local_index_mut(init.catalog).favorites = std::move(records.persisted.favorites);
    init.sessions = std::move(records.persisted.sessions);
    init.game_paths = std::move(game_paths);
    init.settings = std::move(records.settings);
    init.warnings = std::move(records.warnings);
    init.data_dir = data_dir;
    return CoreStart{std::make_shared<AppState>(std::move(init), executor), std::move(server_list)};
}

void register_shared_state(AppHandle& app, std::shared_ptr<AppState> state, SponsorshipConfig sponsorship) {
    // The messages treat a false return from manage as the type already being registered, and
    // either failure ends the process with status 101.
    if (!app.store().manage(std::move(state))) {
        fatal_startup_error("state for type vextral::desktop::AppState is already managed");
    }
    if (!app.store().manage(
            std::make_shared<Sponsorships>(app.runtime().executor(), std::move(sponsorship)))) {
        fatal_startup_error("state for type vextral::desktop::Sponsorships is already managed");
    }
}

// args[0] is the program path. {prog, finish_update_option, anything...} gives finish_update,
// since only the first argument is checked. {prog, self_check_option} gives self_check, but with
// one more argument it is refused. Because of starts_with, a form such as option=value anywhere
// also gives refused. Fewer than two arguments gives window.
ProgramMode program_mode(std::span<const std::string> args) {
    const auto names_a_mode = [](std::string_view arg) {
        return arg.starts_with(platform::self_check_option) || arg.starts_with(finish_update_option);
    };
    if (args.size() >= 2 && args[1] == finish_update_option) {
        return ProgramMode::finish_update;
    }
    if (args.size() == 2 && args[1] == platform::self_check_option) {
        return ProgramMode::self_check;
    }
    const bool mode_misused = args.size() >= 2 && std::any_of(args.begin() + 1, args.end(), names_a_mode);
    return mode_misused ? ProgramMode::refused : ProgramMode::window;
}

std::string program_usage() {
    return fmt::format("usage: vextral_desktop [{}://join/ADDRESS:PORT]\n"
                       "       vextral_desktop {}\n"
                       "       vextral_desktop {} ... (started only by an update)",
                       "skelvane-preview", platform::self_check_option, finish_update_option);
}

void fatal_startup_error(std::string_view message) {
    // "%.*s" with the view's size prints exactly its characters, because a string_view need not
    // end in a null.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::exit(101);
}

} // namespace vextral::desktop
