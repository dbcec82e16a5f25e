#include "base/records.hpp"

#include "base/record_file.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vextral::desktop {
namespace {

using core::JsonError;
using core::JsonReader;
using core::JsonResult;
using core::JsonWriter;

JsonError duplicate(JsonReader& reader, std::string_view key) {
    return reader.error_after_white_space(fmt::format("duplicate field `{}`", key));
}

JsonError missing(const JsonReader& reader, std::string_view key) {
    return reader.error(fmt::format("missing field `{}`", key));
}

JsonError too_short(const JsonReader& reader, std::size_t position, std::string_view record) {
    return reader.error(fmt::format("invalid length {}, expected {}", position, record));
}

JsonResult<std::optional<std::string>> read_optional_string(JsonReader& reader) {
    auto null = reader.read_null();
    if (!null) {
        return std::unexpected(null.error());
    }
    if (*null) {
        return std::optional<std::string>{};
    }
    auto text = reader.read_string();
    if (!text) {
        return std::unexpected(text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

JsonResult<std::optional<std::uint64_t>> read_optional_u64(JsonReader& reader) {
    auto null = reader.read_null();
    if (!null) {
        return std::unexpected(null.error());
    }
    if (*null) {
        return std::optional<std::uint64_t>{};
    }
    auto number = reader.read_u64();
    if (!number) {
        return std::unexpected(number.error());
    }
    return std::optional<std::uint64_t>(*number);
}

// An array of texts; a repeated text collapses into one entry.
JsonResult<Favorites> read_string_set(JsonReader& reader) {
    if (auto begun = reader.begin_array("a sequence"); !begun) {
        return std::unexpected(begun.error());
    }
    Favorites set;
    for (;;) {
        auto more = reader.next_element();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            break;
        }
        auto text = reader.read_string();
        if (!text) {
            return std::unexpected(text.error());
        }
        set.insert(std::move(*text));
    }
    if (auto ended = reader.end_array(); !ended) {
        return std::unexpected(ended.error());
    }
    return set;
}

JsonResult<std::vector<Session>> read_sessions(JsonReader& reader) {
    if (auto begun = reader.begin_array("a sequence"); !begun) {
        return std::unexpected(begun.error());
    }
    std::vector<Session> sessions;
    for (;;) {
        auto more = reader.next_element();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            break;
        }
        auto session = read_session(reader);
        if (!session) {
            return std::unexpected(session.error());
        }
        sessions.push_back(std::move(*session));
    }
    if (auto ended = reader.end_array(); !ended) {
        return std::unexpected(ended.error());
    }
    return sessions;
}

// The positional form of a record: reads field `index` when the array goes on, answers false at
// its end.
JsonResult<bool> next_position(JsonReader& reader) {
    return reader.next_element();
}

} // namespace

JsonResult<Session> read_session(JsonReader& reader) {
    constexpr std::string_view record = "struct Session";
    auto object_form = reader.begin_record(record);
    if (!object_form) {
        return std::unexpected(object_form.error());
    }
    std::optional<std::string> server_id;
    std::optional<std::string> server_name;
    std::optional<std::uint64_t> started_at;
    std::optional<std::optional<std::uint64_t>> ended_at;
    std::optional<bool> game_seen;

    if (*object_form) {
        for (;;) {
            auto key = reader.next_key();
            if (!key) {
                return std::unexpected(key.error());
            }
            if (!*key) {
                break;
            }
            const std::string name(**key);
            if (name == "serverId") {
                if (server_id) {
                    return std::unexpected(duplicate(reader, name));
                }
                auto v = reader.read_string();
                if (!v) {
                    return std::unexpected(v.error());
                }
                server_id = std::move(*v);
            } else if (name == "serverName") {
                if (server_name) {
                    return std::unexpected(duplicate(reader, name));
                }
                auto v = reader.read_string();
                if (!v) {
                    return std::unexpected(v.error());
                }
                server_name = std::move(*v);
            } else if (name == "startedAt") {
                if (started_at) {
                    return std::unexpected(duplicate(reader, name));
                }
                auto v = reader.read_u64();
                if (!v) {
                    return std::unexpected(v.error());
                }
                started_at = *v;
            } else if (name == "endedAt") {
                if (ended_at) {
                    return std::unexpected(duplicate(reader, name));
                }
                auto v = read_optional_u64(reader);
                if (!v) {
                    return std::unexpected(v.error());
                }
                ended_at = *v;
            } else if (name == "gameSeen") {
                if (game_seen) {
                    return std::unexpected(duplicate(reader, name));
                }
                auto v = reader.read_bool();
                if (!v) {
                    return std::unexpected(v.error());
                }
                game_seen = *v;
            } else if (auto skipped = reader.skip_value(); !skipped) {
                return std::unexpected(skipped.error());
            }
        }
        if (auto ended = reader.end_object(); !ended) {
            return std::unexpected(ended.error());
        }
        if (!server_id) {
            return std::unexpected(missing(reader, "serverId"));
        }
        if (!server_name) {
            return std::unexpected(missing(reader, "serverName"));
        }
        if (!started_at) {
            return std::unexpected(missing(reader, "startedAt"));
        }
    } else {
        constexpr std::string_view positional = "struct Session with 5 elements";
        // serverId, serverName and startedAt are required; endedAt (null or a number) is required
        // in the array form too, only the last value, gameSeen, may be left out.
        auto more = next_position(reader);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return std::unexpected(too_short(reader, 0, positional));
        }
        auto id = reader.read_string();
        if (!id) {
            return std::unexpected(id.error());
        }
        server_id = std::move(*id);
        more = next_position(reader);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return std::unexpected(too_short(reader, 1, positional));
        }
        auto name = reader.read_string();
        if (!name) {
            return std::unexpected(name.error());
        }
        server_name = std::move(*name);
        more = next_position(reader);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return std::unexpected(too_short(reader, 2, positional));
        }
        auto started = reader.read_u64();
        if (!started) {
            return std::unexpected(started.error());
        }
        started_at = *started;
        more = next_position(reader);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return std::unexpected(too_short(reader, 3, positional));
        }
        auto ended = read_optional_u64(reader);
        if (!ended) {
            return std::unexpected(ended.error());
        }
        ended_at = *ended;
        more = next_position(reader);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (*more) {
            auto seen = reader.read_bool();
            if (!seen) {
                return std::unexpected(seen.error());
            }
            game_seen = *seen;
        }
        if (auto closed = reader.end_array(); !closed) {
            return std::unexpected(closed.error());
        }
    }
    return Session{std::move(*server_id), std::move(*server_name), *started_at,
                   ended_at.value_or(std::nullopt), game_seen.value_or(false)};
}

JsonResult<Persisted> parse_persisted(std::string_view bytes) {
    constexpr std::string_view record = "struct Persisted";
    JsonReader reader(bytes);
    auto object_form = reader.begin_record(record);
    if (!object_form) {
        return std::unexpected(object_form.error());
    }
    std::optional<Favorites> favorites;
    std::optional<std::vector<Session>> sessions;
    if (*object_form) {
        for (;;) {
            auto key = reader.next_key();
            if (!key) {
                return std::unexpected(key.error());
            }
            if (!*key) {
                break;
            }
            const std::string name(**key);
            if (name == "favorites") {
                if (favorites) {
                    return std::unexpected(duplicate(reader, name));
                }
                auto v = read_string_set(reader);
                if (!v) {
                    return std::unexpected(v.error());
                }
                favorites = std::move(*v);
            } else if (name == "sessions") {
                if (sessions) {
                    return std::unexpected(duplicate(reader, name));
                }
                auto v = read_sessions(reader);
                if (!v) {
                    return std::unexpected(v.error());
                }
                sessions = std::move(*v);
            } else if (auto skipped = reader.skip_value(); !skipped) {
                return std::unexpected(skipped.error());
            }
        }
        if (auto ended = reader.end_object(); !ended) {
            return std::unexpected(ended.error());
        }
        if (!favorites) {
            return std::unexpected(missing(reader, "favorites"));
        }
        if (!sessions) {
            return std::unexpected(missing(reader, "sessions"));
        }
    } else {
        constexpr std::string_view positional = "struct Persisted with 2 elements";
        auto more = next_position(reader);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return std::unexpected(too_short(reader, 0, positional));
        }
        auto set = read_string_set(reader);
        if (!set) {
            return std::unexpected(set.error());
        }
        favorites = std::move(*set);
        more = next_position(reader);
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            return std::unexpected(too_short(reader, 1, positional));
        }
        auto list = read_sessions(reader);
        if (!list) {
            return std::unexpected(list.error());
        }
        sessions = std::move(*list);
        if (auto ended = reader.end_array(); !ended) {
            return std::unexpected(ended.error());
        }
    }
    if (auto finished = reader.finish(); !finished) {
        return std::unexpected(finished.error());
    }
    return Persisted{std::move(*favorites), std::move(*sessions)};
}

JsonResult<Stored> parse_settings(std::string_view bytes) {
    constexpr std::string_view record = "struct Stored";
    JsonReader reader(bytes);
    auto object_form = reader.begin_record(record);
    if (!object_form) {
        return std::unexpected(object_form.error());
    }
    Stored stored;
    if (*object_form) {
        bool seen[4] = {false, false, false, false};
        for (;;) {
            auto key = reader.next_key();
            if (!key) {
                return std::unexpected(key.error());
            }
            if (!*key) {
                break;
            }
            const std::string name(**key);
            int field = -1;
            if (name == "dayzPath") {
                field = 0;
            } else if (name == "profileName") {
                field = 1;
            } else if (name == "extraLaunchArgs") {
                field = 2;
            } else if (name == "snapshotUrl") {
                field = 3;
            }
            if (field < 0) {
                if (auto skipped = reader.skip_value(); !skipped) {
                    return std::unexpected(skipped.error());
                }
                continue;
            }
            if (seen[field]) {
                return std::unexpected(duplicate(reader, name));
            }
            seen[field] = true;
            if (field == 0 || field == 3) {
                auto v = read_optional_string(reader);
                if (!v) {
                    return std::unexpected(v.error());
                }
                (field == 0 ? stored.dayz_path : stored.snapshot_url) = std::move(*v);
            } else {
                auto v = reader.read_string();
                if (!v) {
                    return std::unexpected(v.error());
                }
                (field == 1 ? stored.profile_name : stored.extra_launch_args) = std::move(*v);
            }
        }
        if (auto ended = reader.end_object(); !ended) {
            return std::unexpected(ended.error());
        }
    } else {
        for (int field = 0; field < 4; ++field) {
            auto more = next_position(reader);
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                break;
            }
            if (field == 0 || field == 3) {
                auto v = read_optional_string(reader);
                if (!v) {
                    return std::unexpected(v.error());
                }
                (field == 0 ? stored.dayz_path : stored.snapshot_url) = std::move(*v);
            } else {
                auto v = reader.read_string();
                if (!v) {
                    return std::unexpected(v.error());
                }
                (field == 1 ? stored.profile_name : stored.extra_launch_args) = std::move(*v);
            }
        }
        if (auto ended = reader.end_array(); !ended) {
            return std::unexpected(ended.error());
        }
    }
    if (auto finished = reader.finish(); !finished) {
        return std::unexpected(finished.error());
    }
    return stored;
}

void write_session(JsonWriter& writer, const Session& session) {
    writer.begin_object();
    writer.key("serverId");
    writer.string(session.server_id);
    writer.key("serverName");
    writer.string(session.server_name);
    writer.key("startedAt");
    writer.number(session.started_at);
    writer.key("endedAt");
    if (session.ended_at) {
        writer.number(*session.ended_at);
    } else {
        writer.null();
    }
    writer.key("gameSeen");
    writer.boolean(session.game_seen);
    writer.end_object();
}

std::string serialize_persisted(const Persisted& persisted) {
    std::vector<std::string_view> favorites(persisted.favorites.begin(), persisted.favorites.end());
    std::sort(favorites.begin(), favorites.end());
    JsonWriter writer;
    writer.begin_object();
    writer.key("favorites");
    writer.begin_array();
    for (const auto id : favorites) {
        writer.string(id);
    }
    writer.end_array();
    writer.key("sessions");
    writer.begin_array();
    for (const auto& session : persisted.sessions) {
        write_session(writer, session);
    }
    writer.end_array();
    writer.end_object();
    return writer.take();
}

std::string serialize_settings(const Stored& settings) {
    JsonWriter writer;
    auto optional_text = [&](const std::optional<std::string>& text) {
        if (text) {
            writer.string(*text);
        } else {
            writer.null();
        }
    };
    writer.begin_object();
    writer.key("dayzPath");
    optional_text(settings.dayz_path);
    writer.key("profileName");
    writer.string(settings.profile_name);
    writer.key("extraLaunchArgs");
    writer.string(settings.extra_launch_args);
    writer.key("snapshotUrl");
    optional_text(settings.snapshot_url);
    writer.end_object();
    return writer.take();
}

std::expected<void, IoError> save_persisted(const std::filesystem::path& state_path,
                                            const Persisted& persisted) {
    return save_record(state_path, serialize_persisted(persisted),
                       [](std::string_view bytes) { return parse_persisted(bytes).has_value(); });
}

std::expected<void, IoError> save_settings_file(const std::filesystem::path& data_dir,
                                                const Stored& settings) {
    return save_record(data_dir / settings_file_name, serialize_settings(settings),
                       [](std::string_view bytes) { return parse_settings(bytes).has_value(); });
}

void close_open_sessions(std::vector<Session>& sessions) {
    for (auto& session : sessions) {
        if (!session.ended_at) {
            session.ended_at = session.started_at;
        }
    }
}

} // namespace vextral::desktop
