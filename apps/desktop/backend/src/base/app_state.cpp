/*
 * Builds the shared state from its start-up values and implements the small operations on it: a
 * pending join link that is handed out once, whole copies taken under read locks, and the save of
 * favourites and sessions to state.json.
 */
#include "base/app_state.hpp"

namespace vextral::desktop {

// The operation registry starts empty and does not come from init; state_path is data_dir joined
// with state_file_name.
AppState::AppState(AppStateInit init, const asio::any_io_executor& executor)
    : catalog(std::move(init.catalog)), sessions(std::move(init.sessions)),
      game_paths(std::move(init.game_paths)), settings(std::move(init.settings)),
      operations(std::make_shared<OperationRegistry>()), warnings(std::move(init.warnings)),
      data_dir(init.data_dir), state_path(init.data_dir / state_file_name), refresh_lock(executor) {}

std::optional<std::string> AppState::take_pending_deep_link() {
    std::lock_guard lock(pending_deep_link_mutex_);
    // exchange leaves the slot empty, so a second take with no new set in between answers nullopt.
    return std::exchange(pending_deep_link_, std::nullopt);
}

void AppState::set_pending_deep_link(std::string server_id) {
    std::lock_guard lock(pending_deep_link_mutex_);
    pending_deep_link_ = std::move(server_id);
}

Catalog catalog_snapshot(const AppState& state) {
    return *state.catalog.read();
}

std::vector<Session> clone_sessions(const AppState& state) {
    return *state.sessions.read();
}

std::optional<GamePaths> clone_game_paths(const AppState& state) {
    return *state.game_paths.read();
}

std::expected<void, CommandError> save_state(AppState& state) {
    std::lock_guard persist(state.persist_lock);
    Persisted persisted;
    {
        // The snapshot releases the catalog's read lock before the favourites are cloned, and the
        // block drops the copy before the file is written.
        const Catalog copy = catalog_snapshot(state);
        persisted.favorites = clone_favorites(copy.local_index->favorites);
    }
    persisted.sessions = clone_sessions(state);
    if (auto saved = save_persisted(state.state_path, persisted); !saved) {
        return std::unexpected(storage_error_from(saved.error()));
    }
    return {};
}

} // namespace vextral::desktop
