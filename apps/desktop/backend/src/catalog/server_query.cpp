/*
 * Answers one page of a server-list query. A revision check comes first, then the query's text,
 * maps and mod ids are prepared once as `Filters`, and one walk of the index keeps the servers
 * that pass every test in `passes`. Missing-mod counts are filled only for that sort, the matches
 * are sorted just far enough to place the requested page, and its rows are built from that slice.
 * `query_servers` takes a single catalog copy and its index, so the revision, list, filters and
 * snapshot age all come from the same state.
 */
#include "catalog/server_query.hpp"

#include "base/app_state.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <vextral/core/text.hpp>

namespace vextral::desktop {
namespace {

// Points into the index's list and keys, which the caller keeps alive for the whole call.
struct Match {
    const core::Server* server = nullptr;
    const ServerKeys* keys = nullptr;
    std::size_t position = 0;
    // Left 0 for every other sort key, where `RowLess` never reads it.
    std::uint64_t missing = 0; // filled only when the sort needs it
};

// Everything a query needs that does not depend on the server, prepared once per call.
struct Filters {
    std::string text; // stripped and lower-cased; empty: no text test
    std::unordered_set<std::string> maps;
    // Workshop ids parsed from the query's all, any and none lists; texts that are not plain
    // numbers were dropped.
    std::vector<std::uint64_t> all;
    std::vector<std::uint64_t> any;
    std::vector<std::uint64_t> none;
};

// True when any of the server's mod references carries this workshop id.
bool requires_mod(const core::Server& server, std::uint64_t id) {
    return std::any_of(server.mods.begin(), server.mods.end(),
                       [id](const core::ModRef& mod) { return mod.workshop_id == id; });
}

// The tests in their fixed order; the cheap, selective text test comes first.
bool passes(const ServerQuery& query, const Filters& filters, const core::Server& server,
            const ServerKeys& keys, const LocalIndex& local) {
    // The text is a substring test on the lower-cased name, the id text or the lower-cased map:
    // text "ab" passes a server named "Lab", whose name_lower is "lab".
    if (!filters.text.empty() && keys.name_lower.find(filters.text) == std::string::npos &&
        keys.id.find(filters.text) == std::string::npos &&
        keys.map_lower.find(filters.text) == std::string::npos) {
        return false;
    }
    // Whole-map equality, with both sides lower-cased.
    if (!filters.maps.empty() && !filters.maps.contains(keys.map_lower)) {
        return false;
    }
    if (query.min_players && server.players < *query.min_players) {
        return false;
    }
    // With a ping limit set, a server without a ping is dropped.
    if (query.max_ping_ms && (!server.ping_ms || *server.ping_ms > *query.max_ping_ms)) {
        return false;
    }
    if ((query.perspective == Perspective::fpp && !server.first_person_only) ||
        (query.perspective == Perspective::tpp && server.first_person_only)) {
        return false;
    }
    if (query.battl_eye && server.battl_eye != *query.battl_eye) {
        return false;
    }
    if (query.hide_passworded && server.password) {
        return false;
    }
    // Full means players at or above max_players, so a server with max_players 0 always counts as
    // full.
    if (query.hide_full && server.players >= server.max_players) {
        return false;
    }
    // Vanilla needs an empty and complete mod list; an empty but incomplete list counts as modded.
    if ((query.modded == ModdedFilter::vanilla && !(server.mods.empty() && server.mods_complete)) ||
        (query.modded == ModdedFilter::modded && server.mods.empty() && server.mods_complete)) {
        return false;
    }
    for (const std::uint64_t id : filters.all) {
        if (!requires_mod(server, id)) {
            return false;
        }
    }
    if (!filters.any.empty() && std::none_of(filters.any.begin(), filters.any.end(),
                                             [&](std::uint64_t id) { return requires_mod(server, id); })) {
        return false;
    }
    for (const std::uint64_t id : filters.none) {
        if (requires_mod(server, id)) {
            return false;
        }
    }
    if (query.favorites_only && !local.favorites.contains(keys.id)) {
        return false;
    }
    // Needs a complete mod list with no mod missing locally; an incomplete list never passes.
    if (query.playable_now && !(server.mods_complete && missing_mod_count(server.mods, local) == 0)) {
        return false;
    }
    return true;
}

// Only `operator<` is required of T.
template <class T> int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compare_bytes(std::string_view a, std::string_view b) {
    // char_traits<char> compares as unsigned char: UTF-8 byte order, a shorter prefix first.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A strict total order equal to a stable sort by (key, id): the list position breaks the ties
// that only duplicate ids could leave, so any sorting algorithm gives the same page.
struct RowLess {
    Sort sort;

    bool operator()(const Match& a, const Match& b) const {
        int c = 0;
        switch (sort.key) {
        case SortKey::players:
            // Players and queue are summed: 30 players with 5 queued sort as 35, above 33 players
            // with none.
            c = three_way(std::uint32_t{a.server->players} + a.server->queue,
                          std::uint32_t{b.server->players} + b.server->queue);
            break;
        case SortKey::ping:
            // With a ping before without one, in either direction; two without are equal.
            if (a.server->ping_ms.has_value() != b.server->ping_ms.has_value()) {
                // This returns before the `desc` flip, so servers without a ping come last in
                // either direction.
                return a.server->ping_ms.has_value();
            }
            if (a.server->ping_ms) {
                c = three_way(*a.server->ping_ms, *b.server->ping_ms);
            }
            break;
        case SortKey::map:
            c = compare_bytes(a.server->map, b.server->map);
            break;
        case SortKey::missing_mods:
            c = three_way(a.missing, b.missing);
            break;
        case SortKey::name:
            c = compare_bytes(a.keys->name_lower, b.keys->name_lower);
            break;
        }
        // Only the key is reversed; ties still fall to ascending id and then list position.
        if (sort.desc) {
            c = -c;
        }
        if (c != 0) {
            return c < 0;
        }
        if (const int id = compare_bytes(a.keys->id, b.keys->id); id != 0) {
            return id < 0;
        }
        return a.position < b.position;
    }
};

// A limit of 0 asks for the default page size; any other limit is capped at max_page_rows.
std::uint64_t page_rows(std::uint64_t limit) {
    if (limit == 0) {
        return default_page_rows;
    }
    return std::min(limit, max_page_rows);
}

} // namespace

core::JsonResult<ServerQuery> decode_server_query(const core::JsonValue& query) {
    return core::decode_json_value<ServerQuery>(query);
}

std::vector<std::uint64_t> parse_filter_ids(const std::vector<std::string>& texts) {
    std::vector<std::uint64_t> ids;
    ids.reserve(texts.size());
    for (const std::string& text : texts) {
        std::string_view digits = text;
        // One leading '+' is allowed; an empty text or a lone "+" is skipped.
        if (!digits.empty() && digits.front() == '+') {
            digits.remove_prefix(1);
        }
        if (digits.empty()) {
            continue;
        }
        std::uint64_t value = 0;
        bool ok = true;
        for (const char ch : digits) {
            if (ch < '0' || ch > '9') {
                ok = false;
                break;
            }
            const auto digit = static_cast<std::uint64_t>(ch - '0');
            // `value * 10 + digit` fits in 64 bits exactly when value is at most (UINT64_MAX -
            // digit) / 10, so a text of UINT64_MAX plus one is dropped rather than wrapped.
            if (value > (UINT64_MAX - digit) / 10) {
                ok = false;
                break;
            }
            value = value * 10 + digit;
        }
        // A text with a non-digit or an overflow is skipped without an error.
        if (ok) {
            ids.push_back(value);
        }
    }
    return ids;
}

std::expected<ServerPage, CommandError> run_server_query(const Catalog& catalog, const ServerIndex& index,
                                                         const ServerQuery& query, std::uint64_t now_unix) {
    // The revision is checked only when the page sent one, so a first load with no revision always
    // passes.
    if (query.revision && *query.revision != catalog.list_revision) {
        return std::unexpected(
            CommandError{"snapshot_changed", "Server data changed; reload the list.", true});
    }

    Filters filters;
    if (query.text) {
        // Trimmed, then lower-cased; text that is only white space leaves the filter empty, which
        // turns the text test off.
        filters.text = core::to_lower_unicode(core::trim_unicode_white_space(*query.text));
    }
    if (query.maps) {
        for (const std::string& map : *query.maps) {
            filters.maps.insert(core::to_lower_unicode(map));
        }
    }
    filters.all = parse_filter_ids(query.mods.all);
    filters.any = parse_filter_ids(query.mods.any);
    filters.none = parse_filter_ids(query.mods.none);
    const Sort sort = query.sort.value_or(Sort{});
    // `local_index` is dereferenced without a check, so the catalog must always carry one.
    const LocalIndex& local = *catalog.local_index;

    std::vector<Match> matches;
    matches.reserve(index.size());
    index.for_each([&](std::size_t position, const core::Server& server, const ServerKeys& keys) {
        if (passes(query, filters, server, keys, local)) {
            matches.push_back(Match{&server, &keys, position, 0});
        }
    });
    if (sort.key == SortKey::missing_mods) {
        for (Match& match : matches) {
            match.missing = missing_mod_count(match.server->mods, local);
        }
    }

    const std::uint64_t total = matches.size();
    // An offset past the end gives an empty page: total 120, offset 150 gives first 120 and end
    // 120; offset 100 with limit 50 gives rows 100 to 119.
    const std::uint64_t first = std::min(query.offset, total);
    const std::uint64_t end = first + std::min(page_rows(query.limit), total - first);
    // Only the rows up to the end of the page need their final places.
    const RowLess less{sort};
    const auto end_it = matches.begin() + static_cast<std::ptrdiff_t>(end);
    // When the page ends in the first half of the matches, only that prefix is placed, e.g. end 50
    // of 1000; otherwise a full sort is no dearer. Both give the same order, as `RowLess` is a
    // total order.
    if (end * 2 < total) {
        std::partial_sort(matches.begin(), end_it, matches.end(), less);
    } else {
        std::sort(matches.begin(), matches.end(), less);
    }

    ServerPage page;
    page.total = total;
    page.revision = catalog.list_revision;
    page.rows.reserve(end - first);
    for (auto it = matches.begin() + static_cast<std::ptrdiff_t>(first); it != end_it; ++it) {
        page.rows.push_back(build_server_row(*it->server, it->keys->id, local));
    }
    const std::uint64_t generated_at = catalog.status.generated_at;
    // The age is set only when the clock is past the generation time; a generation time of 0 gives
    // the age since the Unix epoch.
    if (now_unix > generated_at) {
        page.snapshot_age_secs = now_unix - generated_at;
    }
    return page;
}

std::expected<ServerPage, CommandError> query_servers(const AppState& state, const Host& host,
                                                      const ServerQuery& query) {
    // One copy keeps the revision, the local index and the list consistent for the whole query,
    // even if the catalog changes meanwhile.
    const Catalog copy = catalog_snapshot(state);
    const auto index = server_index_of(copy);
    return run_server_query(copy, *index, query, unix_seconds(host.clock().wall_now()));
}

} // namespace vextral::desktop
