#include "base/snapshot_status.hpp"

namespace vextral::desktop {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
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
