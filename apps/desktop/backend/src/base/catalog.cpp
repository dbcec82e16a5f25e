#include "base/catalog.hpp"

namespace vextral::desktop {

Favorites clone_favorites(const Favorites& favorites) {
    return favorites;
}

LocalIndex& make_local_index_mut(Catalog& catalog) {
    // Copies are made only under the catalog's read lock, which the caller's write lock excludes:
    // a count of 1 cannot grow while we change the index in place.
    if (catalog.local_index.use_count() != 1) {
        auto copy = std::make_shared<LocalIndex>();
        copy->installed = catalog.local_index->installed;
        copy->favorites = clone_favorites(catalog.local_index->favorites);
        catalog.local_index = std::move(copy);
    }
    return *catalog.local_index;
}

} // namespace vextral::desktop
