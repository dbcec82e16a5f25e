#pragma once

#include "base/io_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

// One play session; `ended_at` is empty while the game runs.
struct Session {
    std::string server_id;
    std::string server_name;
    std::uint64_t started_at = 0;
    std::optional<std::uint64_t> ended_at;
    bool game_seen = false;

    bool operator==(const Session&) const = default;
};

using Favorites = std::unordered_set<std::string>;

// The content of state.json.
struct Persisted {
    Favorites favorites;
    std::vector<Session> sessions;

    bool operator==(const Persisted&) const = default;
};

// The content of settings.json. Texts are kept as given; cleaning happens before a save.
struct Stored {
    std::optional<std::string> dayz_path;
    std::string profile_name;
    std::string extra_launch_args;
    std::optional<std::string> snapshot_url;

    bool operator==(const Stored&) const = default;
};

// The profile name as the game gets it: trimmed of Unicode White_Space, without double quotes
// and C0/C1 control characters, at most 32 characters (not bytes); ill-formed UTF-8 becomes
// U+FFFD. Applied when the settings are saved and again when they are read, so a hand-edited
// settings.json cannot put a control character or a NUL on the game's command line.
[[nodiscard]] std::string clean_profile_name(std::string_view text);

inline constexpr std::string_view state_file_name = "state.json";
inline constexpr std::string_view settings_file_name = "settings.json";

// Strict readers: one JSON value of the record's shape (object or positional array), only white
// space after it. Unknown keys are skipped; a repeated key, a missing required key or a wrong type
// fails with the JSON reader's message and position.
[[nodiscard]] core::JsonResult<Persisted> parse_persisted(std::string_view bytes);
[[nodiscard]] core::JsonResult<Stored> parse_settings(std::string_view bytes);

// Both write compact JSON through the backup rule (keys in record order, favourites sorted so that
// equal states give equal bytes); the caller holds the persist lock.
[[nodiscard]] std::expected<void, IoError> save_persisted(const std::filesystem::path& state_path,
                                                          const Persisted& persisted);
[[nodiscard]] std::expected<void, IoError> save_settings_file(const std::filesystem::path& data_dir,
                                                              const Stored& settings);

// Start-up closes every session a previous run left open: it ends where it began, so it counts
// no time. Only memory changes; the next save writes it.
void close_open_sessions(std::vector<Session>& sessions);

} // namespace vextral::desktop

namespace vextral::core {

// A list of texts; a repeated text collapses into one entry. Written sorted.
struct FavoritesCodec {
    [[nodiscard]] static JsonResult<void> read(JsonReader& reader, desktop::Favorites& out);
    static void write(JsonWriter& writer, const desktop::Favorites& favorites);
};

template <> struct JsonRecord<desktop::Session> {
    static constexpr std::string_view name = "Session";
    // Only gameSeen may be left out of the array form; an object may also leave out endedAt.
    static constexpr auto fields =
        std::make_tuple(json_required<&desktop::Session::server_id>("serverId"),
                        json_required<&desktop::Session::server_name>("serverName"),
                        json_required<&desktop::Session::started_at>("startedAt"),
                        json_required_by_position<&desktop::Session::ended_at>("endedAt"),
                        json_optional<&desktop::Session::game_seen>("gameSeen"));
};

template <> struct JsonRecord<desktop::Persisted> {
    static constexpr std::string_view name = "Persisted";
    static constexpr auto fields =
        std::make_tuple(json_required<&desktop::Persisted::favorites, FavoritesCodec>("favorites"),
                        json_required<&desktop::Persisted::sessions>("sessions"));
};

template <> struct JsonRecord<desktop::Stored> {
    static constexpr std::string_view name = "Stored";
    static constexpr auto fields =
        std::make_tuple(json_optional<&desktop::Stored::dayz_path>("dayzPath"),
                        json_optional<&desktop::Stored::profile_name>("profileName"),
                        json_optional<&desktop::Stored::extra_launch_args>("extraLaunchArgs"),
                        json_optional<&desktop::Stored::snapshot_url>("snapshotUrl"));
};

} // namespace vextral::core
