/*
 * Thin helpers over the catalog: an independent copy of the favourites, and the local index made
 * changeable.
 */
#include "base/catalog.hpp"

namespace vextral::desktop {

Favorites clone_favorites(const Favorites& favorites) {
    return favorites;
}

LocalIndex& make_local_index_mut(Catalog& catalog) {
    return catalog.local_index.make_mut();
}

} // namespace vextral::desktop
