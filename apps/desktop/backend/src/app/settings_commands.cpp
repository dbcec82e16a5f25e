#include "app/settings_commands.hpp"

#include "app/game_folders.hpp"
#include "base/app_state.hpp"
#include "base/operation_registry.hpp"
#include "base/snapshot_source.hpp"
#include "catalog/refresh.hpp"
#include "mods/installed_mods_scan.hpp"
#include "runtime/gcc_bug_109224.hpp"

#include <mutex>
#include <vextral/core/json_record.hpp>
#include <vextral/core/text.hpp>
#include <vextral/core/url.hpp>

namespace vextral::desktop {
namespace {

constexpr std::string_view settings_saved_message =
    "Game folder updated. Mods will be verified before joining.";
constexpr std::string_view snapshot_url_message =
    "The server list address must be HTTP(S) without embedded credentials";
constexpr std::string_view snapshot_url_control_message =
    "The server list address holds an invisible control character, which a web address cannot contain. "
    "Type or paste the address again and save.";
constexpr std::string_view profile_name_nul_message =
    "The profile name holds a NUL character, which cannot be passed to the game. Remove it and save again.";
constexpr std::string_view extra_launch_args_nul_message =
    "The extra launch arguments hold a NUL character, which cannot be passed to the game. Remove it and save "
    "again.";

// C0 controls (NUL included), DEL, the C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F) and the
// line and paragraph separators U+2028 and U+2029 (E2 80 A8, E2 80 A9), which no field shows
// either.
bool holds_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
        const auto next = [&](std::size_t ahead) {
            return i + ahead < text.size() ? static_cast<unsigned char>(text[i + ahead]) : 0;
        };
        if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {
            return true;
        }
        if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {
            return true;
        }
    }
    return false;
}

std::string_view strip_trailing_separators(std::string_view text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) {
        text.remove_suffix(1);
    }
    return text;
}

// The settings answer tells the page whether DayZ runs; a game it reports running is followed by
// the session watcher, so the page is also told when it has gone.
bool look_for_game(AppState& state, const Host& host) {
    const bool running = host.game_running();
    if (running) {
        state.game_sighted.store(true);
    }
    return running;
}

Task<void> refresh_after_source_change(AppHandle& app, const Host& host) {
    // The outcome reaches the page as snapshot-status; nobody waits for this answer.
    [[maybe_unused]] auto ignored = co_await refresh_snapshot(app, host);
}

// What a save changes before its mod scan, on the blocking pool: settings.json is written and the
// list's cache may be read; the new game folders are found on disk.
struct SettingsWrite {
    AppState* state;
    const Host* host;
    const Patch* patch;
    bool url_present;
    bool dayz_present;

    std::expected<Stored, CommandError> operator()() const {
        Stored saved;
        {
            std::lock_guard persist(state->persist_lock);
            auto settings = state->settings.write();
            auto next = apply_patch(*settings, *patch);
            if (!next) {
                return std::unexpected(std::move(next.error()));
            }
            if (auto written = save_settings_file(state->data_dir, *next); !written) {
                return std::unexpected(storage_error_from(written.error()));
            }
            *settings = *next;
            saved = std::move(*next);
            if (url_present) {
                apply_snapshot_source(*state,
                                      resolve_snapshot_source(saved.snapshot_url, host->environment()));
            }
        }
        if (dayz_present) {
            *state->game_paths.write() = game_paths_at_start(saved, host->environment());
        }
        return saved;
    }
};

} // namespace

void spawn_source_refresh(AppHandle& app, const Host& host) {
    app.runtime().spawn(refresh_after_source_change(app, host));
}

std::expected<Patch, std::string> decode_patch(const core::JsonValue& value) {
    auto patch = core::decode_json_value<Patch>(value);
    if (!patch) {
        return std::unexpected(core::describe(patch.error()));
    }
    return std::move(*patch);
}

std::expected<std::optional<std::string>, std::string> clean_snapshot_url(std::string_view text) {
    const auto trimmed = core::trim_unicode_white_space(text);
    if (trimmed.empty()) {
        return std::optional<std::string>{};
    }
    // The URL parser drops tabs and line breaks and escapes the other controls, so the address
    // fetched would differ from the one stored and shown; white space around it was trimmed above.
    if (holds_control_character(trimmed)) {
        return std::unexpected(std::string(snapshot_url_control_message));
    }
    const auto url = core::parse_url(trimmed);
    // The address is fetched by the program and shown in the settings: credentials in it would be
    // sent to the host and kept in clear in settings.json.
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || !url->has_host() ||
        url->host().empty() || !url->username().empty() || !url->password().empty()) {
        return std::unexpected(std::string(snapshot_url_message));
    }
    return std::optional<std::string>{std::string(trimmed)};
}

std::expected<std::optional<std::string>, std::string> clean_dayz_path(std::string_view text) {
    const auto trimmed = core::trim_unicode_white_space(text);
    if (trimmed.empty()) {
        return std::optional<std::string>{};
    }
    if (auto checked = validate_dayz_folder(trimmed); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return std::optional<std::string>{std::string(strip_trailing_separators(trimmed))};
}

std::expected<Stored, CommandError> apply_patch(const Stored& stored, const Patch& patch) {
    Stored next = stored;
    if (patch.dayz_path) {
        if (*patch.dayz_path) {
            auto cleaned = clean_dayz_path(**patch.dayz_path);
            if (!cleaned) {
                return std::unexpected(command_error("operation_failed", cleaned.error()));
            }
            next.dayz_path = std::move(*cleaned);
        } else {
            next.dayz_path.reset();
        }
    }
    // A NUL would end the game's argument at that point: every join would then be refused
    // (check_launch_texts) until the user found the field, so the field is refused here instead.
    if (patch.profile_name && *patch.profile_name) {
        if ((*patch.profile_name)->find('\0') != std::string::npos) {
            return std::unexpected(command_error("operation_failed", profile_name_nul_message));
        }
        next.profile_name = clean_profile_name(**patch.profile_name);
    }
    if (patch.extra_launch_args && *patch.extra_launch_args) {
        if ((*patch.extra_launch_args)->find('\0') != std::string::npos) {
            return std::unexpected(command_error("operation_failed", extra_launch_args_nul_message));
        }
        next.extra_launch_args = std::string(core::trim_unicode_white_space(**patch.extra_launch_args));
    }
    if (patch.snapshot_url) {
        if (*patch.snapshot_url) {
            auto cleaned = clean_snapshot_url(**patch.snapshot_url);
            if (!cleaned) {
                // Saving the same address again cannot help: the player has to change it.
                return std::unexpected(CommandError{"operation_failed", std::move(cleaned.error()), false});
            }
            next.snapshot_url = std::move(*cleaned);
        } else {
            next.snapshot_url.reset();
        }
    }
    return next;
}

SettingsView settings_view(const Stored& stored, const SteamFindings& findings, bool game_running) {
    return SettingsView{stored.dayz_path,
                        findings.detected_dayz_path,
                        findings.effective_dayz_path,
                        findings.dayz_path_valid,
                        stored.profile_name,
                        stored.extra_launch_args,
                        stored.snapshot_url,
                        findings.steam_account,
                        findings.steam_accounts,
                        findings.helper_available,
                        findings.steam_found,
                        findings.helper,
                        game_running};
}

SettingsView get_settings(AppState& state, const Host& host) {
    SettingsView view;
    {
        auto settings = state.settings.read();
        const auto paths = clone_game_paths(state);
        view = settings_view(*settings, read_steam_findings(paths, host, *state.helper_check.read()), false);
    }
    // The probe blocks while the process list is read: no lock is held.
    view.game_running = look_for_game(state, host);
    return view;
}

Task<std::expected<SettingsView, CommandError>> save_settings(AppState& state, Runtime& runtime,
                                                              const EventSender& sender, const Host& host,
                                                              Patch patch_of_call,
                                                              const SettingsSaveSteps& steps) {
    // g++ 12: by-value coroutine parameters are moved into locals before any wait.
    const Patch patch = std::move(patch_of_call);
    const bool dayz_present = patch.dayz_path.has_value();
    const bool url_present = patch.snapshot_url.has_value();

    auto guard = begin_operation(state.operations, "settings", std::nullopt, {});
    // Admitted or refused: a later operation is refused by the registry at once.
    steps.place.let_go(RecordSet{Record::operation_slot});
    if (!dayz_present) {
        steps.place.let_go(RecordSet{Record::installed_mods});
    }
    if (!guard) {
        co_return std::unexpected(std::move(guard.error()));
    }
    auto fail = [&](CommandError error) -> std::expected<SettingsView, CommandError> {
        finish_operation_guard(*guard, std::unexpected(error));
        return std::unexpected(std::move(error));
    };

    AppState* target = &state;
    const Host* machine = &host;
    if (dayz_present) {
        auto closed = co_await run_blocking(runtime, [machine] { return ensure_game_closed(*machine); });
        if (!closed) {
            co_return fail(std::move(closed.error()));
        }
    }

    const SettingsWrite write{target, machine, &patch, url_present, dayz_present};
    const SettingsWrite* job = &write;
    auto saved = co_await run_blocking(runtime, [job] { return (*job)(); });
    if (!saved) {
        co_return fail(std::move(saved.error()));
    }
    steps.place.let_go(RecordSet{Record::settings, Record::servers});

    if (dayz_present) {
        auto scanned = co_await run_blocking(runtime, [target] { return scan_installed_mods(*target); });
        if (!scanned) {
            co_return fail(std::move(scanned.error()));
        }
        emit_mods_updated(state, sender);
        steps.place.let_go(RecordSet{Record::installed_mods});
    }
    if (url_present) {
        emit_mods_updated(state, sender);
        steps.start_source_refresh();
    }

    const Stored* stored = &*saved;
    SettingsView view = co_await run_blocking(runtime, [target, machine, stored] {
        const auto paths = clone_game_paths(*target);
        auto findings = read_steam_findings(paths, *machine, *target->helper_check.read());
        return settings_view(*stored, findings, look_for_game(*target, *machine));
    });
    finish_operation_guard(*guard, std::string(settings_saved_message));
    co_return view;
}

} // namespace vextral::desktop
