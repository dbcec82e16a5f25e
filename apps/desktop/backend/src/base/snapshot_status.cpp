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

std::string serialize_snapshot_status(const SnapshotStatus& status) {
    core::JsonWriter writer;
    core::JsonCodec<SnapshotStatus>::write(writer, status);
    return writer.take();
}

std::string serialize_snapshot_updated(const SnapshotStatus& status) {
    core::JsonWriter writer;
    core::JsonCodec<SnapshotUpdated>::write(writer, SnapshotUpdated{status.total, status.generated_at});
    return writer.take();
}

} // namespace vextral::desktop
