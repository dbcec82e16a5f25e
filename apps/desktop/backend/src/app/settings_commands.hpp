#pragma once

#include "base/app_handle.hpp"
#include "base/host.hpp"
#include "base/records.hpp"
#include "bridge/command_error.hpp"
#include "mods/steam_findings.hpp"
#include "runtime/runtime.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vextral/core/json.hpp>

namespace vextral::desktop {

// One key of a Patch: absent (none), null (an empty inner value) or a text.
using PatchKey = std::optional<std::optional<std::string>>;

// The argument of save_settings: only the keys to change.
struct Patch {
    PatchKey dayz_path;
    PatchKey profile_name;
    PatchKey extra_launch_args;
    PatchKey snapshot_url;

    bool operator==(const Patch&) const = default;
};

// An object (other members ignored) or an array of at most four values in key order. Fails with
// the reason the dispatcher puts in its argument error.
[[nodiscard]] std::expected<Patch, std::string> decode_patch(const core::JsonValue& value);

// The cleaning of each key, as save_settings applies it. Failures carry the user's sentence.
[[nodiscard]] std::string clean_profile_name(std::string_view text);
[[nodiscard]] std::expected<std::optional<std::string>, std::string>
clean_snapshot_url(std::string_view text);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> clean_dayz_path(std::string_view text);

// Applies the patch to a copy of `stored`, key by key in the order dayzPath, profileName,
// extraLaunchArgs, snapshotUrl; the first failing key ends it with operation_failed.
[[nodiscard]] std::expected<Stored, CommandError> apply_patch(const Stored& stored, const Patch& patch);

// The settings answer: the stored settings and what was found on the machine, compact JSON.
[[nodiscard]] std::string serialize_settings_view(const Stored& stored, const SteamFindings& findings);

// get_settings: never fails once AppState is registered.
[[nodiscard]] std::string get_settings(AppHandle& app, const Host& host);

// Starts one refresh of the server list for the new source and returns without waiting.
void spawn_source_refresh(AppHandle& app, const Host& host);

// save_settings as an operation of kind settings; answers the new settings view.
[[nodiscard]] Task<std::expected<std::string, CommandError>> save_settings(AppHandle& app, const Host& host,
                                                                           Patch patch);

} // namespace vextral::desktop
