#pragma once

#include "app/command_order.hpp"
#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "base/host.hpp"
#include "base/records.hpp"
#include "bridge/command_error.hpp"
#include "mods/steam_findings.hpp"
#include "runtime/runtime.hpp"

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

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

// A key given (null or a text) is engaged even when null; a key left out stays none.
struct PatchKeyCodec {
    [[nodiscard]] static core::JsonResult<void> read(core::JsonReader& reader, PatchKey& out) {
        std::optional<std::string> value;
        if (auto read = core::JsonCodec<std::optional<std::string>>::read(reader, value); !read) {
            return read;
        }
        out = std::move(value);
        return {};
    }
};

// An object (other members ignored) or an array of at most four values in key order. Fails with
// the reason the dispatcher puts in its argument error.
[[nodiscard]] std::expected<Patch, std::string> decode_patch(const core::JsonValue& value);

// The cleaning of each key, as save_settings applies it (the profile name's, clean_profile_name,
// lives with the settings record). Failures carry the user's sentence.
[[nodiscard]] std::expected<std::optional<std::string>, std::string>
clean_snapshot_url(std::string_view text);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> clean_dayz_path(std::string_view text);

// Applies the patch to a copy of `stored`, key by key in the order dayzPath, profileName,
// extraLaunchArgs, snapshotUrl; the first failing key ends it with operation_failed.
[[nodiscard]] std::expected<Stored, CommandError> apply_patch(const Stored& stored, const Patch& patch);

// The settings answer: the stored settings interleaved with what was found on the machine.
struct SettingsView {
    std::optional<std::string> dayz_path;
    std::optional<std::string> detected_dayz_path;
    std::optional<std::string> effective_dayz_path;
    bool dayz_path_valid = false;
    std::string profile_name;
    std::string extra_launch_args;
    std::optional<std::string> snapshot_url;
    std::optional<core::SteamAccount> steam_account;
    std::vector<core::SteamAccount> steam_accounts;
    bool helper_available = false;
    bool steam_found = false;
    HelperView helper;
    // DayZ's game runs now, by a probe made for this answer.
    bool game_running = false;

    bool operator==(const SettingsView&) const = default;
};

[[nodiscard]] SettingsView settings_view(const Stored& stored, const SteamFindings& findings,
                                         bool game_running);
// get_settings, with the findings of the host's machine and a probe of the game (a game found
// running is handed to the session watcher, which tells the page when it has gone): never fails.
// Reads Steam's files and the process list: run it on the blocking pool.
[[nodiscard]] SettingsView get_settings(AppState& state, const Host& host);

// Starts one refresh of the server list for the new source and returns without waiting.
void spawn_source_refresh(AppHandle& app, const Host& host);

// What a save tells its caller as it goes.
struct SettingsSaveSteps {
    // Let go of, each once in place: the operation slot once the registry has admitted or refused
    // the save, the settings, game folders and list source once saved, the installed mods once a new
    // game folder's scan has replaced their table (at once when the game folder stays).
    OrderPlace place;
    // Starts the refresh of a new list address, which outlives the save.
    std::function<void()> start_source_refresh;
};

// save_settings as an operation of kind settings; answers the new settings view. Its game probe,
// the write of settings.json, the reads of the new game folders and Steam's files, and the mod
// scan run on the blocking pool.
[[nodiscard]] Task<std::expected<SettingsView, CommandError>>
save_settings(AppState& state, Runtime& runtime, const EventSender& sender, const Host& host,
              Patch patch_of_call, const SettingsSaveSteps& steps);

} // namespace vextral::desktop

namespace vextral::core {

template <> struct JsonRecord<desktop::Patch> {
    using T = desktop::Patch;
    using Key = desktop::PatchKeyCodec;
    static constexpr std::string_view name = "Patch";
    static constexpr bool count_long_arrays = true;
    static constexpr auto fields = std::make_tuple(
        json_optional<&T::dayz_path, Key>("dayzPath"), json_optional<&T::profile_name, Key>("profileName"),
        json_optional<&T::extra_launch_args, Key>("extraLaunchArgs"),
        json_optional<&T::snapshot_url, Key>("snapshotUrl"));
};

template <> struct JsonRecord<SteamAccount> {
    static constexpr std::string_view name = "SteamAccount";
    static constexpr auto fields = std::make_tuple(json_required<&SteamAccount::steam_id>("steamId"),
                                                   json_required<&SteamAccount::persona>("persona"),
                                                   json_required<&SteamAccount::account_name>("accountName"),
                                                   json_required<&SteamAccount::most_recent>("mostRecent"));
};

template <> struct JsonEnum<desktop::HelperState> {
    using S = desktop::HelperState;
    static constexpr std::array<std::pair<S, std::string_view>, 5> values{{
        {S::missing, "missing"},
        {S::no_library, "noLibrary"},
        {S::unchecked, "unchecked"},
        {S::ready, "ready"},
        {S::failed, "failed"},
    }};
};

template <> struct JsonRecord<desktop::HelperView> {
    using T = desktop::HelperView;
    static constexpr std::string_view name = "HelperView";
    static constexpr auto fields =
        std::make_tuple(json_required<&T::state>("state"), json_required<&T::code>("code"),
                        json_required<&T::detail>("detail"));
};

template <> struct JsonRecord<desktop::SettingsView> {
    using T = desktop::SettingsView;
    static constexpr std::string_view name = "SettingsView";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::dayz_path>("dayzPath"), json_required<&T::detected_dayz_path>("detectedDayzPath"),
        json_required<&T::effective_dayz_path>("effectiveDayzPath"),
        json_required<&T::dayz_path_valid>("dayzPathValid"), json_required<&T::profile_name>("profileName"),
        json_required<&T::extra_launch_args>("extraLaunchArgs"),
        json_required<&T::snapshot_url>("snapshotUrl"), json_required<&T::steam_account>("steamAccount"),
        json_required<&T::steam_accounts>("steamAccounts"),
        json_required<&T::helper_available>("helperAvailable"), json_required<&T::steam_found>("steamFound"),
        json_required<&T::helper>("helper"), json_required<&T::game_running>("gameRunning"));
};

} // namespace vextral::core
