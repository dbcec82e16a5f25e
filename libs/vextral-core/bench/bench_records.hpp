/*
 * A Document holds Servers, and each Server holds its Mods. All of them are plain aggregates whose
 * member defaults stay in place until a reader assigns a value.
 */
#pragma once

// The typed records the JSON reader bench reads, with our reader and with simdjson's on-demand API.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

enum class Rating { ok, suspect, unknown };

struct Mod {
    std::uint64_t workshop_id = 0;
    std::string name;
};

struct Server {
    std::string ip;
    std::uint16_t game_port = 0;
    std::uint16_t query_port = 0;
    std::string name;
    std::string map;
    std::uint16_t players = 0;
    std::uint16_t max_players = 0;
    std::uint16_t queue = 0;
    std::string version;
    bool first_person_only = false;
    bool battl_eye = false;
    bool password = false;
    std::string time_of_day;
    std::optional<std::string> country;
    std::vector<Mod> mods;
    // Defaults to true, so a server counts as having a complete mod list unless a value says
    // otherwise.
    bool mods_complete = true;
    // Starts as unknown rather than ok.
    Rating trust = Rating::unknown;
    std::optional<std::uint32_t> ping_ms;
    bool ping_estimated = false;
};

struct Document {
    std::uint32_t schema = 0;
    std::uint64_t generated_at = 0;
    std::vector<Server> servers;
};

} // namespace bench
