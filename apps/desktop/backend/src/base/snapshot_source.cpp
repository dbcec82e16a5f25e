/*
 * Keys and compares snapshot sources by first telling a URL from a file.
 */
#include "base/snapshot_source.hpp"

namespace vextral::desktop {

std::string snapshot_source_key(const SnapshotSource& source) {
    if (const auto* url = std::get_if<SnapshotUrl>(&source)) {
        return url->text;
    }
    // A file keys as its path text after a prefix: path list.json gives file:list.json.
    return "file:" + std::get<SnapshotFile>(source).path.string();
}

bool same_snapshot_source(const SnapshotSource& a, const SnapshotSource& b) {
    const auto* url_a = std::get_if<SnapshotUrl>(&a);
    const auto* url_b = std::get_if<SnapshotUrl>(&b);
    if (url_a != nullptr && url_b != nullptr) {
        return url_a->text == url_b->text;
    }
    // Exactly one side is a URL, so the kinds differ.
    if (url_a != nullptr || url_b != nullptr) {
        return false;
    }
    // path::operator== compares element by element, so "a//b" and "a/b" name one file.
    return std::get<SnapshotFile>(a).path == std::get<SnapshotFile>(b).path;
}

} // namespace vextral::desktop
