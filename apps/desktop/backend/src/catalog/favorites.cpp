#include "catalog/favorites.hpp"

#include "base/app_state.hpp"

#include <mutex>
#include <utility>

namespace vextral::desktop {

Favorites copy_favorites(const AppState& state) {
    const Catalog copy = catalog_snapshot(state);
    return clone_favorites(copy.local_index->favorites);
}

std::expected<void, CommandError> commit_favorites(AppState& state, Favorites favorites) {
    Persisted persisted{std::move(favorites), clone_sessions(state)};
    if (auto saved = save_persisted(state.state_path, persisted); !saved) {
        return std::unexpected(storage_error_from(saved.error()));
    }
    // The file is on disk before readers can see the change; they never wait for the write.
    auto catalog = state.catalog.write();
    make_local_index_mut(*catalog).favorites = std::move(persisted.favorites);
    ++catalog->list_revision;
    return {};
}

std::expected<bool, CommandError> toggle_favorite(AppState& state, const std::string& server_id) {
    // Held from the copy to the swap, so a concurrent change of the favourites is never lost.
    std::lock_guard persist(state.persist_lock);
    Favorites favorites = copy_favorites(state);
    const bool now_favorite = favorites.erase(server_id) == 0;
    if (now_favorite) {
        favorites.insert(server_id);
    }
    if (auto committed = commit_favorites(state, std::move(favorites)); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return now_favorite;
}

} // namespace vextral::desktop
