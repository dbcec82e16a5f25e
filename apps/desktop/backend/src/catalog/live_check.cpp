/*
 * Queries one listed server over A2S and writes the merged answer back into the shared catalog.
 * live_check copies the server's record and the source revision from a catalog snapshot and drops
 * the snapshot. It then runs the info exchange and, unless the server looks vanilla, the rules
 * exchange, and merges and checks the reply. write_live_record then takes the catalog write lock,
 * rejects the result if the source revision has moved, and installs a list with just that record
 * replaced. refresh_server runs live_check and builds a row from the result against the catalog's
 * current local index.
 */
#include "catalog/live_check.hpp"

#include "base/app_state.hpp"
#include "catalog/server_index.hpp"
#include "catalog/server_rows.hpp"

#include <algorithm>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vextral/a2s/dayz.hpp>
#include <vextral/core/address.hpp>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {
namespace {

namespace ip = boost::asio::ip;

constexpr std::string_view live_check_failed = "live_check_failed";
constexpr std::uint32_t max_ping_ms = 9999;

// An IPv4 address uses the first four stored bytes; an IPv6 address gets scope id 0.
ip::udp::endpoint query_target(const core::IpAddress& address, std::uint16_t query_port) {
    if (address.family == core::IpAddress::Family::v4) {
        const ip::address_v4::bytes_type bytes{address.bytes[0], address.bytes[1], address.bytes[2],
                                               address.bytes[3]};
        return {ip::address_v4(bytes), query_port};
    }
    ip::address_v6::bytes_type bytes{};
    std::copy(address.bytes.begin(), address.bytes.end(), bytes.begin());
    return {ip::address_v6(bytes, 0), query_port};
}

std::string exchange_failure_text(const a2s::A2sError& error, const a2s::A2sConfig& config) {
    if (error.code == a2s::A2sErrorCode::Timeout) {
        // The timeout message reports the configured reply timeout, so live_query_config's 2.5 s
        // is printed as "2.5 s".
        const double seconds = std::chrono::duration<double>(config.reply_timeout).count();
        return fmt::format("Server did not answer within {:.1f} s (it may be restarting or block queries)",
                           seconds);
    }
    return fmt::format("Server sent an unreadable reply ({})", a2s::display_a2s_error(error));
}

CommandError failed(std::string_view message) {
    return command_error(live_check_failed, message);
}

// Overwrites only what the info reply and its keywords carry. The record's ip, ports and mods stay
// as listed, and time_of_day changes only when the keywords include it. ping_estimated is cleared
// because ping_ms is now measured.
void merge_info(core::Server& record, const a2s::A2sInfo& info, const a2s::DayzKeywords& keywords,
                std::uint32_t ping_ms) {
    record.name = info.name;
    record.map = info.map;
    record.version = info.version;
    record.players = info.players;
    record.max_players = info.max_players;
    record.password = info.visibility;
    record.queue = saturate_queue(keywords.queue);
    record.first_person_only = keywords.no3rd;
    record.battl_eye = keywords.battleye;
    if (keywords.time_of_day) {
        record.time_of_day = *keywords.time_of_day;
    }
    record.ping_ms = ping_ms;
    record.ping_estimated = false;
}

// Workshop id 0 names no item, and a repeated id would be downloaded and linked twice.
bool mod_ids_valid(const std::vector<a2s::DayzMod>& mods) {
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(mods.size());
    return std::ranges::all_of(mods, [&](const a2s::DayzMod& mod) {
        // all_of stops at the first zero or repeated id; insert(...).second is false for an id
        // already seen.
        return mod.workshop_id != 0 && seen.insert(mod.workshop_id).second;
    });
}

CommandError source_changed() {
    return command_error("snapshot_changed", "Server list source changed. Try again.");
}

// The list with the record of `id` replaced, and its index; none when the list no longer has it.
// Both share all but one chunk with the catalog's: a few hundred records are copied, not the list.
std::optional<std::shared_ptr<const ServerIndex>> replaced_list(const Catalog& catalog, std::string_view id,
                                                                const core::Server& record) {
    const auto index = server_index_of(catalog);
    const auto position = index->find_by_id(id);
    // A server that a refresh removed since the check began gives none, and write_live_record then
    // succeeds without writing.
    if (!position) {
        return std::nullopt;
    }
    auto list = std::make_shared<const ServerList>(catalog.servers->with_element(*position, record));
    return make_server_index_after_change(*index, std::move(list), *position);
}

} // namespace

// Installs a list with the record replaced. A list once installed is never changed, since a
// reader may hold it; the new one shares every chunk but the record's with it, so it is made under
// the write lock, against the list it replaces.
std::expected<void, CommandError> write_live_record(AppState& state, std::string_view id,
                                                    const core::Server& record,
                                                    std::uint64_t source_revision) {
    // The write lock is held from the revision test to the install, so a source switch cannot come
    // in between.
    auto catalog = state.catalog.write();
    // A changed source revision means the checked record belongs to a list that is no longer
    // installed.
    if (catalog->source_revision != source_revision) {
        return std::unexpected(source_changed());
    }
    if (auto replaced = replaced_list(*catalog, id, record)) {
        set_server_list(*catalog, std::move(*replaced));
        // The list revision moves only when a record was actually replaced.
        ++catalog->list_revision;
    }
    return {};
}

// Truncates toward zero, so 120.7 ms gives 120. A negative duration clamps to 0, and 10 s or more
// gives 9999.
std::uint32_t live_ping_ms(std::chrono::nanoseconds elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, max_ping_ms));
}

a2s::A2sConfig live_query_config() {
    // 2 s plus 500,000,000 ns, which is 2.5 s.
    return a2s::A2sConfig{std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'000), 2};
}

Task<std::expected<LiveCheck, CommandError>> live_check(AppState& state, std::string server_id,
                                                        a2s::A2sConfig config) {
    // Only the one record is kept across the exchanges: holding the whole list for seconds would
    // make the write-back copy it.
    core::Server listed;
    std::uint64_t source_revision = 0;
    {
        // The scope ends the snapshot before the first await, so no list is held during the
        // network exchanges.
        const Catalog copy = catalog_snapshot(state);
        const auto index = server_index_of(copy);
        const auto position = index->find_by_id(server_id);
        if (!position) {
            co_return std::unexpected(
                command_error("operation_failed", fmt::format("unknown server {}", server_id)));
        }
        listed = index->server(*position);
        source_revision = copy.source_revision;
    }
    const auto address = core::parse_ip(listed.ip);
    if (!address) {
        co_return std::unexpected(failed("invalid server IP address"));
    }
    // Queries go to the listed query port; the game port is only read from the reply.
    const auto target = query_target(*address, listed.query_port);

    const auto started = std::chrono::steady_clock::now();
    auto info = co_await a2s::query_info(target, config);
    // Measured around the whole info exchange and taken before its result is checked.
    const auto ping_ms = live_ping_ms(std::chrono::steady_clock::now() - started);
    if (!info) {
        co_return std::unexpected(failed(exchange_failure_text(info.error(), config)));
    }
    const auto keywords = a2s::parse_dayz_keywords(info->keywords);

    // Starts from the listed record. The live game port comes from the reply, or from the list
    // when the reply has none.
    LiveCheck result{listed, info->game_port.value_or(listed.game_port)};
    merge_info(result.server, *info, keywords, ping_ms);

    // A vanilla server the list already knows as complete and mod-free is not asked for rules.
    const bool skip_rules = !keywords.mod && listed.mods.empty() && listed.mods_complete;
    // Cleared before the rules. When the rules are skipped this stays empty, which matches the
    // listed mod-free record.
    result.server.mods.clear();
    if (!skip_rules) {
        auto rules = co_await a2s::query_rules(target, config);
        if (!rules) {
            co_return std::unexpected(failed(fmt::format("Could not verify the current mod list: {}",
                                                         exchange_failure_text(rules.error(), config))));
        }
        auto decoded = a2s::decode_dayz_rules(*rules);
        if (!decoded) {
            co_return std::unexpected(failed(fmt::format("Could not verify the current mod list: {}",
                                                         exchange_failure_text(decoded.error(), config))));
        }
        // A partial rules answer, or keywords that announce mods while the rules name none, is
        // refused instead of being read as a vanilla server.
        if (!decoded->complete || (keywords.mod && decoded->mods.empty())) {
            co_return std::unexpected(
                failed("The current mod list is incomplete. Try again before joining."));
        }
        if (!mod_ids_valid(decoded->mods)) {
            co_return std::unexpected(failed("The server returned invalid or duplicate mod IDs"));
        }
        std::vector<core::ModRef> mods;
        mods.reserve(decoded->mods.size());
        for (const auto& mod : decoded->mods) {
            mods.push_back(core::ModRef{mod.workshop_id, mod.name});
        }
        // Unchanged mods keep the list shared with the other servers that name it.
        if (listed.mods == mods) {
            result.server.mods = listed.mods;
        } else {
            result.server.mods = std::move(mods);
        }
    }
    // Holds on both paths: the rules decoded complete, or the skipped server was listed as
    // complete.
    result.server.mods_complete = true;
    // Checked only after the exchanges: a reply reporting port 0, or a listed 0 with no reported
    // port, is rejected.
    if (result.live_game_port == 0) {
        co_return std::unexpected(failed("The server returned an invalid game port"));
    }

    // Uses the revision taken before the exchanges, so a source change during them gives
    // snapshot_changed.
    if (auto written = write_live_record(state, server_id, result.server, source_revision); !written) {
        co_return std::unexpected(std::move(written.error()));
    }
    co_return result;
}

Task<std::expected<RefreshedServer, CommandError>>
refresh_server(AppState& state, const Host& host, std::string server_id, a2s::A2sConfig config) {
    auto checked = co_await live_check(state, std::move(server_id), config);
    if (!checked) {
        co_return std::unexpected(std::move(checked.error()));
    }
    // A fresh snapshot taken after the write, so the row reflects the favourites and installed
    // mods as they are now.
    const Catalog copy = catalog_snapshot(state);
    RefreshedServer answer;
    answer.summary = build_server_row(checked->server, *copy.local_index);
    answer.mods_complete = checked->server.mods_complete;
    // The time is read after the write-back, not when the query was sent.
    answer.queried_at = unix_seconds(host.clock().wall_now());
    co_return answer;
}

} // namespace vextral::desktop
