/*
 * Reads snapshot bytes from a file with the size limit applied, tells a caller which status kind a
 * failed read gets, and turns raw bytes into a validated list. The 64 MiB message is the link
 * between them: read_snapshot_file and parse_snapshot both fail with it, and
 * file_read_failure_kind recognises a too-large file only by comparing against that exact text.
 */
#include "catalog/snapshot_file.hpp"

#include "catalog/snapshot_validation.hpp"
#include "platform/atomic_file.hpp"

#include <fmt/format.h>
#include <system_error>

namespace vextral::desktop {

std::expected<std::string, std::string> read_snapshot_file(const std::filesystem::path& path) {
    auto content = platform::read_whole_file(path, max_snapshot_bytes);
    if (!content) {
        // A file longer than max_snapshot_bytes comes back as file_too_large. It is turned into
        // the shared message so that file_read_failure_kind can map it to unreadable.
        if (content.error().code == std::errc::file_too_large) {
            return std::unexpected(std::string(snapshot_too_large_message));
        }
        return std::unexpected(std::move(content.error().text));
    }
    return std::move(*content);
}

SnapshotErrorKind file_read_failure_kind(std::string_view message) {
    return message == snapshot_too_large_message ? SnapshotErrorKind::unreadable
                                                 : SnapshotErrorKind::file_unreadable;
}

std::expected<core::Wire, std::string> parse_snapshot(std::string_view bytes, core::ModListPool* pool) {
    // Checked before parsing, so bytes over the limit fail with the same message whatever their
    // source. A length of exactly max_snapshot_bytes passes.
    if (bytes.size() > max_snapshot_bytes) {
        return std::unexpected(std::string(snapshot_too_large_message));
    }
    auto wire = core::parse_wire_document(bytes, pool);
    if (!wire) {
        return std::unexpected(fmt::format("Invalid snapshot: {}", core::describe(wire.error())));
    }
    if (auto valid = validate_snapshot(*wire); !valid) {
        return std::unexpected(std::string(describe(valid.error())));
    }
    return std::move(*wire);
}

} // namespace vextral::desktop
