#pragma once

#include "base/catalog.hpp"
#include "base/helper_check.hpp"
#include "base/operation_registry.hpp"
#include "base/records.hpp"
#include "base/rw_locked.hpp"
#include "bridge/command_error.hpp"
#include "runtime/async_mutex.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <vextral/core/game_paths.hpp>

namespace vextral::desktop {

using core::GamePaths;

// The first values of AppState's parts, as start-up assembles them.
struct AppStateInit {
    Catalog catalog;
    std::vector<Session> sessions;
    std::optional<GamePaths> game_paths;
    Stored settings;
    std::vector<std::string> warnings;
    std::filesystem::path data_dir;
};

// The program's one shared state. Every mutable part has its own lock; when locks nest they are
// taken in this order: persist_lock, settings, game_paths or source_lock, catalog. refresh_lock
// comes before source_lock and is never held together with persist_lock. save_state takes
// persist_lock and then reads sessions, so a writer of sessions releases its lock before saving.
class AppState {
public:
    AppState(AppStateInit init, const asio::any_io_executor& executor);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    RwLocked<Catalog> catalog;
    RwLocked<std::vector<Session>> sessions;
    RwLocked<std::optional<GamePaths>> game_paths;
    RwLocked<Stored> settings;
    const std::shared_ptr<OperationRegistry> operations;
    // Written by every helper run that reached Steam or failed to; read by the settings answer. A
    // leaf: nothing else is locked while it is held.
    RwLocked<HelperCheck> helper_check;
    // Set by a game probe outside the session watcher that found DayZ running (the settings
    // answer's): the page has been told the game runs, so the watcher follows it until it ends and
    // then tells the page so. The watcher takes and clears it.
    std::atomic<bool> game_sighted{false};

    // The server id of the last join link the page has not taken yet.
    [[nodiscard]] std::optional<std::string> take_pending_deep_link();
    void set_pending_deep_link(std::string server_id);

    // Fixed after start-up: read without a lock.
    const std::vector<std::string> warnings;
    const std::filesystem::path data_dir;
    const std::filesystem::path state_path;

    // Held for one whole server-list refresh; waiting suspends the task, not the thread.
    AsyncMutex refresh_lock;
    // Serialises every write of state.json and settings.json with the change it records.
    std::mutex persist_lock;
    // Orders a change of the snapshot source against the commit of a refresh.
    std::mutex source_lock;

private:
    std::mutex pending_deep_link_mutex_;
    std::optional<std::string> pending_deep_link_;
};

// A copy of the catalog: small parts copied, list and index shared. Read-locks only for the copy.
[[nodiscard]] Catalog catalog_snapshot(const AppState& state);
// An independent copy of the sessions; read-locks them for the copy only.
[[nodiscard]] std::vector<Session> clone_sessions(const AppState& state);
// An independent copy of the game folders, or none when no DayZ folder is known.
[[nodiscard]] std::optional<GamePaths> clone_game_paths(const AppState& state);

// Writes the current favourites and sessions to state.json under the persist lock; neither the
// catalog nor the sessions stay locked while the file is written. Fails with the storage_error
// CommandError.
[[nodiscard]] std::expected<void, CommandError> save_state(AppState& state);

} // namespace vextral::desktop
