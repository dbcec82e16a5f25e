/*
 * Adds servers named in pasted address text to the favourites. `import_servers` refuses oversized
 * text, parses it, takes one catalog copy with its index, then under the persist lock copies the
 * favourites, lets `match_import_addresses` add the id of each matched server and commits the set.
 * Addresses that match nothing come back as text, and duplicates of an existing favourite are
 * counted apart from new ones.
 */
#include "catalog/server_import.hpp"

#include "base/app_state.hpp"
#include "catalog/favorites.hpp"

#include <mutex>
#include <utility>

namespace vextral::desktop {

ImportResult match_import_addresses(const std::vector<ImportAddress>& addresses, const ServerIndex& index,
                                    Favorites& favorites) {
    ImportResult result;
    for (const ImportAddress& address : addresses) {
        const auto found = index.find_by_address(address.ip, address.port);
        if (!found) {
            result.not_found.push_back(core::socket_address_text(address.ip, address.port));
            continue;
        }
        // Always the server's id, with its game port, also when the text named the query port.
        if (favorites.insert(index.keys(*found).id).second) {
            ++result.added;
        } else {
            ++result.already_favorite;
        }
    }
    return result;
}

std::expected<ImportResult, CommandError> import_servers(AppState& state, std::string_view text) {
    if (text.size() > max_import_bytes) {
        return std::unexpected(CommandError{"import_too_large", "Import must be under 1 MiB", false});
    }
    const std::vector<ImportAddress> addresses = parse_import_text(text);
    // Matching uses this one copy, so every address is looked up in the same list even if a
    // refresh installs another meanwhile.
    const Catalog copy = catalog_snapshot(state);
    const auto index = server_index_of(copy);

    // Copying, changing and committing the favourites happen under a single hold of the persist
    // lock; a failed commit returns its error and drops the result.
    std::lock_guard persist(state.persist_lock);
    Favorites favorites = copy_favorites(state);
    ImportResult result = match_import_addresses(addresses, *index, favorites);
    if (auto committed = commit_favorites(state, std::move(favorites)); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return result;
}

} // namespace vextral::desktop
