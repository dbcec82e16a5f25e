#pragma once

// The program's own check of a release manifest, made before anything is offered and
// independently of the updater's record of the release.

#include "bridge/command_error.hpp"
#include "update/update_status.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vextral/core/json.hpp>

namespace vextral::desktop {

inline constexpr std::uint64_t max_manifest_bytes_default = 262'144;
inline constexpr std::size_t max_release_notes_bytes = 16'384;
inline constexpr std::size_t max_signature_bytes = 4'096;
inline constexpr std::uint64_t max_package_bytes_default = 536'870'912;

// Where releases may come from: the update host's https origin, the platform key of the manifest
// ("linux-x86_64" here), the channel, and the package file suffix of this platform.
struct ReleaseLocation {
    std::string origin; // "https://host", no port: 443
    std::string platform;
    std::string channel = "preview";
    std::string package_suffix;
};

// The manifest's address: origin, "/updates/", channel, "/", platform, ".json".
[[nodiscard]] std::string manifest_url(const ReleaseLocation& location);

inline constexpr std::string_view manifest_invalid_message =
    "The update metadata is invalid. No update was installed.";
inline constexpr std::string_view url_invalid_message =
    "The update points outside the trusted release location.";

// The offered release, none when the manifest's version is not newer than `running_version`, or
// `update_manifest_invalid` / `update_url_invalid` for the first rule the manifest breaks (every
// rule is applied even when nothing newer is offered). No side effects.
[[nodiscard]] std::expected<std::optional<Release>, CommandError>
validate_release_manifest(const core::JsonValue& manifest, std::string_view running_version,
                          std::string_view update_id, const ReleaseLocation& location);

} // namespace vextral::desktop
