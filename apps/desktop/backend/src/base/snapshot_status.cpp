/*
 * Keeps a status's error text and its kind changing together, so neither is set alone.
 */
#include "base/snapshot_status.hpp"

namespace vextral::desktop {

void set_snapshot_error(SnapshotStatus& status, SnapshotErrorKind kind, std::string text) {
    status.error = std::move(text);
    status.error_kind = kind;
}

void clear_snapshot_error(SnapshotStatus& status) {
    status.error.reset();
    status.error_kind.reset();
}

} // namespace vextral::desktop
