#pragma once

#include "base/records.hpp"
#include "bridge/command_error.hpp"

#include <expected>
#include <string>

namespace vextral::desktop {

class AppState;

// Flips one id in the favourites (no check that it names a server, no normalising) and answers
// whether it is a favourite afterwards. state.json is written before memory changes, so a
// failed save (storage_error) leaves both as they were.
[[nodiscard]] std::expected<bool, CommandError> toggle_favorite(AppState& state,
                                                                const std::string& server_id);

// The caller holds state.persist_lock and took `favorites` as a copy under it. Saves state.json
// with these favourites and the current sessions, then swaps them into the catalog's index
// (copied first when a reader still shares it) and moves the list revision by one.
[[nodiscard]] std::expected<void, CommandError> commit_favorites(AppState& state, Favorites favorites);

// A copy of the current favourites; the caller holds state.persist_lock from here to its commit.
[[nodiscard]] Favorites copy_favorites(const AppState& state);

} // namespace vextral::desktop
