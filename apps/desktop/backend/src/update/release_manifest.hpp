#pragma once

// The program's own check of a release manifest, made before anything is offered and
// independently of the updater's record of the release.

#include "bridge/command_error.hpp"
#include "update/update_status.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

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

// The members of a manifest that the checks read, each kept as found: the rules below judge their
// kinds one by one, in their order, so that the first rule broken decides the error.
struct ManifestEntry {
    core::JsonValue url;
    core::JsonValue signature;
    core::JsonValue size;
};

struct ReleaseManifest {
    core::JsonValue version;
    core::JsonValue notes;
    core::JsonValue pub_date;
    std::map<std::string, core::JsonValue, std::less<>> platforms;
};

// The manifest's members; none when it is no object or its `platforms` is present and no object.
[[nodiscard]] std::optional<ReleaseManifest> read_release_manifest(const core::JsonValue& manifest);
// The entry of `platform`; none when there is none or it is no object.
[[nodiscard]] std::optional<ManifestEntry> platform_entry(const ReleaseManifest& manifest,
                                                          std::string_view platform);

inline constexpr std::string_view manifest_invalid_message =
    "The update metadata is invalid. No update was installed.";
inline constexpr std::string_view url_invalid_message =
    "The update points outside the trusted release location.";

// The offered release, none when the manifest's version is not newer than `running_version`, or
// `update_manifest_invalid` / `update_url_invalid` for the first rule the manifest breaks (every
// rule is applied even when nothing newer is offered). No side effects.
[[nodiscard]] std::expected<std::optional<Release>, CommandError>
validate_release_manifest(const core::JsonValue& document, std::string_view running_version,
                          std::string_view update_id, const ReleaseLocation& location);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::ManifestEntry> {
    using T = vextral::desktop::ManifestEntry;
    static constexpr std::string_view name = "ManifestEntry";
    static constexpr auto fields =
        std::make_tuple(json_optional<&T::url>("url"), json_optional<&T::signature>("signature"),
                        json_optional<&T::size>("size"));
};

template <> struct vextral::core::JsonRecord<vextral::desktop::ReleaseManifest> {
    using T = vextral::desktop::ReleaseManifest;
    static constexpr std::string_view name = "ReleaseManifest";
    static constexpr auto fields =
        std::make_tuple(json_optional<&T::version>("version"), json_optional<&T::notes>("notes"),
                        json_optional<&T::pub_date>("pub_date"), json_optional<&T::platforms>("platforms"));
};
