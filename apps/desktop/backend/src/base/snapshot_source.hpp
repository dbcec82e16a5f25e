#pragma once

#include "platform/environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vextral::desktop {

// A server-list URL exactly as the user or the environment gave it: not trimmed, not normalised,
// not checked. Each refresh parses it again and fails on a text that is no usable URL.
struct SnapshotUrl {
    std::string text;
};

// A local snapshot file, path kept as given.
struct SnapshotFile {
    std::filesystem::path path;
};

// Where the server list comes from.
using SnapshotSource = std::variant<SnapshotUrl, SnapshotFile>;

// The built-in endpoint, used when neither the settings nor the environment name a source:
// https, the host of the build setting VEXTRAL_SNAPSHOT_HOST, path "/v1/snapshot".
[[nodiscard]] std::string builtin_snapshot_url();

inline constexpr std::string_view snapshot_url_variable = "SKELVANE_SNAPSHOT_URL";
inline constexpr std::string_view legacy_snapshot_url_variable = "VEXTRAL_SNAPSHOT_URL";
inline constexpr std::string_view snapshot_file_variable = "SKELVANE_SNAPSHOT_FILE";
inline constexpr std::string_view legacy_snapshot_file_variable = "VEXTRAL_SNAPSHOT_FILE";

// The settings' URL when there is one (any text, the empty one included), else the first of the
// four variables that is set, valid UTF-8 and not blank (its value untrimmed), else the built-in
// endpoint. Reads the environment at each call; never fails.
[[nodiscard]] SnapshotSource resolve_snapshot_source(const std::optional<std::string>& settings_url,
                                                     const Environment& environment);

// The key that ties snapshot-cache.json to a source: the URL text byte for byte, or "file:" and
// the path text.
[[nodiscard]] std::string snapshot_source_key(const SnapshotSource& source);

// URLs equal byte for byte, files equal as paths (component by component), never a URL and a file.
[[nodiscard]] bool same_snapshot_source(const SnapshotSource& a, const SnapshotSource& b);

} // namespace vextral::desktop
