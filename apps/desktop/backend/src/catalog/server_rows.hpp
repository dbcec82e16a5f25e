#pragma once

#include "base/catalog.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>
#include <vextral/core/snapshot.hpp>

namespace vextral::desktop {

// The server id: canonical socket-address text of `ip` and the game port (never the query port);
// an `ip` that parses as no address is kept as given.
[[nodiscard]] std::string server_id(const core::Server& server);

enum class ModStatus : std::uint8_t { ok, missing, outdated, unknown };

[[nodiscard]] std::string_view describe(ModStatus status);

// One required mod of a server against the installed mods of this machine.
struct RequiredModStatus {
    std::uint64_t workshop_id = 0;
    std::string name;
    ModStatus status = ModStatus::missing;
    std::optional<std::uint64_t> size_bytes; // only for ok

    bool operator==(const RequiredModStatus&) const = default;
};

// One entry per ModRef, same order; a mod listed twice is reported twice.
[[nodiscard]] std::vector<RequiredModStatus> required_mod_statuses(std::span<const core::ModRef> mods,
                                                                   const LocalIndex& local);
// The number of entries whose status is not ok, without building the entries.
[[nodiscard]] std::uint64_t missing_mod_count(std::span<const core::ModRef> mods, const LocalIndex& local);
// Ready to join from this machine: the mod list is complete and every required mod is ok.
[[nodiscard]] bool ready_to_join(const core::Server& server, const LocalIndex& local);

// What the page shows of one server; owns its texts.
struct ServerRow {
    std::string id;
    std::string name;
    std::string map;
    std::uint16_t players = 0;
    std::uint16_t max_players = 0;
    std::uint16_t queue = 0;
    std::optional<std::uint32_t> ping_ms;
    bool ping_estimated = false;
    bool first_person_only = false;
    bool battl_eye = false;
    bool password = false;
    std::string version;
    std::string time_of_day;
    std::optional<std::string> country;
    std::uint64_t mod_count = 0;
    bool mods_complete = true;
    std::uint64_t missing_mod_count = 0;
    bool favorite = false;
    core::Trust trust = core::Trust::unknown;

    bool operator==(const ServerRow&) const = default;
};

[[nodiscard]] ServerRow build_server_row(const core::Server& server, const LocalIndex& local);
// The same with the id text already known (the list's derived data keeps it).
[[nodiscard]] ServerRow build_server_row(const core::Server& server, std::string id, const LocalIndex& local);

// A live reply counts waiting players in 32 bits while the row holds 16: more than 65535 shows
// as 65535 instead of wrapping to a small number (70000 would otherwise read 4464).
[[nodiscard]] constexpr std::uint16_t saturate_queue(std::uint32_t queue) {
    return queue > 0xFFFFU ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(queue);
}

} // namespace vextral::desktop

namespace vextral::core {

template <> struct JsonEnum<desktop::ModStatus> {
    static constexpr std::array<std::pair<desktop::ModStatus, std::string_view>, 4> values{{
        {desktop::ModStatus::ok, "ok"},
        {desktop::ModStatus::missing, "missing"},
        {desktop::ModStatus::outdated, "outdated"},
        {desktop::ModStatus::unknown, "unknown"},
    }};
};

// The page's ModDiff entry: the id as decimal text, the size only for a mod that is ok.
template <> struct JsonRecord<desktop::RequiredModStatus> {
    using T = desktop::RequiredModStatus;
    static constexpr std::string_view name = "RequiredModStatus";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::workshop_id, WorkshopIdCodec>("workshopId"), json_required<&T::name>("name"),
        json_required<&T::status>("status"), json_required<&T::size_bytes>("sizeBytes"));
};

template <> struct JsonRecord<desktop::ServerRow> {
    using T = desktop::ServerRow;
    static constexpr std::string_view name = "ServerRow";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::id>("id"), json_required<&T::name>("name"), json_required<&T::map>("map"),
        json_required<&T::players>("players"), json_required<&T::max_players>("maxPlayers"),
        json_required<&T::queue>("queue"), json_required<&T::ping_ms>("pingMs"),
        json_required<&T::ping_estimated>("pingEstimated"),
        json_required<&T::first_person_only>("firstPersonOnly"), json_required<&T::battl_eye>("battlEye"),
        json_required<&T::password>("password"), json_required<&T::version>("version"),
        json_required<&T::time_of_day>("timeOfDay"), json_required<&T::country>("country"),
        json_required<&T::mod_count>("modCount"), json_required<&T::mods_complete>("modsComplete"),
        json_required<&T::missing_mod_count>("missingModCount"), json_required<&T::favorite>("favorite"),
        json_required<&T::trust>("trust"));
};

} // namespace vextral::core
