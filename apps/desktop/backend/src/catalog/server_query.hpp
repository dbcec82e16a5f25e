#pragma once

#include "base/catalog.hpp"
#include "base/host.hpp"
#include "bridge/command_error.hpp"
#include "catalog/server_index.hpp"
#include "catalog/server_rows.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

class AppState;

enum class Perspective : std::uint8_t { any, fpp, tpp };
enum class ModdedFilter : std::uint8_t { any, modded, vanilla };
enum class SortKey : std::uint8_t { name, players, ping, map, missing_mods };

// Workshop ids as decimal texts; texts that are no such number are dropped when the query runs.
struct ModFilter {
    std::vector<std::string> all;
    std::vector<std::string> any;
    std::vector<std::string> none;
};

struct Sort {
    SortKey key = SortKey::players;
    bool desc = true;
};

// The argument of query_servers. Every key is optional; std::optional members also take null.
struct ServerQuery {
    std::optional<std::string> text;
    std::optional<std::vector<std::string>> maps;
    std::optional<std::uint16_t> min_players;
    std::optional<std::uint32_t> max_ping_ms;
    Perspective perspective = Perspective::any;
    std::optional<bool> battl_eye;
    bool hide_passworded = false;
    ModdedFilter modded = ModdedFilter::any;
    bool hide_full = false;
    bool playable_now = false;
    bool favorites_only = false;
    ModFilter mods;
    std::optional<Sort> sort;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0; // 0 reads as 200
    std::optional<std::uint64_t> revision;
};

inline constexpr std::uint64_t default_page_rows = 200;
inline constexpr std::uint64_t max_page_rows = 1000;

// One page of the filtered, sorted list.
struct ServerPage {
    std::uint64_t total = 0;
    std::vector<ServerRow> rows;
    std::uint64_t snapshot_age_secs = 0;
    std::uint64_t revision = 0;
};

// Decodes the already parsed argument `query`; the error is the JSON reader's message.
[[nodiscard]] core::JsonResult<ServerQuery> decode_server_query(const core::JsonValue& query);

// A decimal number that fits 64 bits, one optional leading "+", leading zeros allowed; anything
// else is dropped without an error.
[[nodiscard]] std::vector<std::uint64_t> parse_filter_ids(const std::vector<std::string>& texts);

// Filters, sorts and pages one copy of the catalog; `index` describes its list. `now_unix` is the
// wall clock in whole Unix seconds (unix_seconds); the age counts from the status's generatedAt.
// Fails only with snapshot_changed, when `revision` names another list revision than the copy's.
[[nodiscard]] std::expected<ServerPage, CommandError> run_server_query(const Catalog& catalog,
                                                                       const ServerIndex& index,
                                                                       const ServerQuery& query,
                                                                       std::uint64_t now_unix);

// The command body after decoding: one catalog copy, aged at the host clock's wall time.
[[nodiscard]] std::expected<ServerPage, CommandError> query_servers(const AppState& state, const Host& host,
                                                                    const ServerQuery& query);

} // namespace vextral::desktop

namespace vextral::core {

template <> struct JsonEnum<desktop::Perspective> {
    static constexpr std::array<std::pair<desktop::Perspective, std::string_view>, 3> values{{
        {desktop::Perspective::any, "any"},
        {desktop::Perspective::fpp, "fpp"},
        {desktop::Perspective::tpp, "tpp"},
    }};
};

template <> struct JsonEnum<desktop::ModdedFilter> {
    static constexpr std::array<std::pair<desktop::ModdedFilter, std::string_view>, 3> values{{
        {desktop::ModdedFilter::any, "any"},
        {desktop::ModdedFilter::modded, "modded"},
        {desktop::ModdedFilter::vanilla, "vanilla"},
    }};
};

template <> struct JsonEnum<desktop::SortKey> {
    static constexpr std::array<std::pair<desktop::SortKey, std::string_view>, 5> values{{
        {desktop::SortKey::name, "name"},
        {desktop::SortKey::players, "players"},
        {desktop::SortKey::ping, "ping"},
        {desktop::SortKey::map, "map"},
        {desktop::SortKey::missing_mods, "missingMods"},
    }};
};

template <> struct JsonRecord<desktop::ModFilter> {
    static constexpr std::string_view name = "ModFilter";
    static constexpr auto fields = std::make_tuple(json_optional<&desktop::ModFilter::all>("all"),
                                                   json_optional<&desktop::ModFilter::any>("any"),
                                                   json_optional<&desktop::ModFilter::none>("none"));
};

template <> struct JsonRecord<desktop::Sort> {
    static constexpr std::string_view name = "Sort";
    static constexpr auto fields = std::make_tuple(json_required<&desktop::Sort::key>("key"),
                                                   json_required<&desktop::Sort::desc>("desc"));
};

template <> struct JsonRecord<desktop::ServerPage> {
    using P = desktop::ServerPage;
    static constexpr std::string_view name = "ServerPage";
    static constexpr auto fields = std::make_tuple(
        json_required<&P::total>("total"), json_required<&P::rows>("rows"),
        json_required<&P::snapshot_age_secs>("snapshotAgeSecs"), json_required<&P::revision>("revision"));
};

template <> struct JsonRecord<desktop::ServerQuery> {
    using Q = desktop::ServerQuery;
    static constexpr std::string_view name = "ServerQuery";
    static constexpr auto fields = std::make_tuple(
        json_optional<&Q::text>("text"), json_optional<&Q::maps>("maps"),
        json_optional<&Q::min_players>("minPlayers"), json_optional<&Q::max_ping_ms>("maxPingMs"),
        json_optional<&Q::perspective>("perspective"), json_optional<&Q::battl_eye>("battlEye"),
        json_optional<&Q::hide_passworded>("hidePassworded"), json_optional<&Q::modded>("modded"),
        json_optional<&Q::hide_full>("hideFull"), json_optional<&Q::playable_now>("playableNow"),
        json_optional<&Q::favorites_only>("favoritesOnly"), json_optional<&Q::mods>("mods"),
        json_optional<&Q::sort>("sort"), json_optional<&Q::offset, JsonUsize>("offset"),
        json_optional<&Q::limit, JsonUsize>("limit"), json_optional<&Q::revision>("revision"));
};

} // namespace vextral::core
