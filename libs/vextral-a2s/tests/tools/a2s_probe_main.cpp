// Queries one server on a loopback address with this project's client and prints what it
// decodes as one JSON object, so that a second, independent client can be compared with it.
//
//   a2s_probe PORT
#include "vextral/a2s/client.hpp"
#include "vextral/a2s/dayz.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <charconv>
#include <cstdio>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <string_view>

namespace {

namespace asio = boost::asio;
using namespace vextral::a2s;
using nlohmann::json;

// Flattens the decoded info into the JSON keys that the other client is compared on.
json info_json(const A2sInfo& info) {
    json out{{"name", info.name},
             {"map", info.map},
             {"folder", info.folder},
             {"game", info.game},
             {"players", info.players},
             {"maxPlayers", info.max_players},
             {"visibility", info.visibility},
             {"version", info.version},
             {"keywords", info.keywords}};
    // Fields the reply may lack become JSON null rather than being left out.
    out["gamePort"] = info.game_port ? json(*info.game_port) : json(nullptr);
    // The 64-bit id is written as text because JSON numbers read as doubles lose exactness above
    // 2^53.
    out["steamId"] = info.steam_id ? json(std::to_string(*info.steam_id)) : json(nullptr);
    return out;
}

json keywords_json(const DayzKeywords& keywords) {
    return {{"battleye", keywords.battleye},
            {"no3rd", keywords.no3rd},
            {"external", keywords.external},
            {"privHive", keywords.priv_hive},
            {"mod", keywords.mod},
            {"queue", keywords.queue},
            {"timeOfDay", keywords.time_of_day ? json(*keywords.time_of_day) : json(nullptr)}};
}

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 marks a usage error, and 1 marks a failed query or decode.
    if (argc != 2) {
        fmt::print(stderr, "usage: a2s_probe PORT\n");
        return 2;
    }
    const std::string_view text = argv[1];
    unsigned short port = 0;
    // from_chars rejects a sign and values above 65535. The end check rejects trailing text such
    // as "27016x", and port 0 is refused explicitly.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || end != text.data() + text.size() || port == 0) {
        fmt::print(stderr, "a2s_probe: bad port {}\n", text);
        return 2;
    }
    // Loopback only: this tool exists for local comparisons.
    const asio::ip::udp::endpoint target(asio::ip::make_address("127.0.0.1"), port);

    json out;
    int status = 0;
    asio::io_context context;
    // The lambda captures out and status by reference, which holds because context.run() returns
    // only after the coroutine has finished.
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            // Each step stops at its first error, so the printed object holds an error plus
            // whatever was filled in before it, for example info and keywords when the rules query
            // fails.
            const auto info = co_await query_info(target, A2sConfig{});
            if (!info) {
                out["error"] = display_a2s_error(info.error());
                status = 1;
                co_return;
            }
            out["info"] = info_json(*info);
            out["keywords"] = keywords_json(parse_dayz_keywords(info->keywords));
            const auto rules = co_await query_rules(target, A2sConfig{});
            if (!rules) {
                out["error"] = display_a2s_error(rules.error());
                status = 1;
                co_return;
            }
            const auto dayz = decode_dayz_rules(*rules);
            if (!dayz) {
                out["error"] = display_a2s_error(dayz.error());
                status = 1;
                co_return;
            }
            json plain = json::object();
            // Two-byte names whose second byte is non-zero and not below the first are taken as
            // mod-list pieces and left out of "rules". For example, a name with bytes 01 03 is
            // piece 1 of 3.
            for (const Rule& rule : *rules) {
                const bool chunk =
                    rule.name.size() == 2 && rule.name[1] != 0 &&
                    static_cast<unsigned char>(rule.name[0]) <= static_cast<unsigned char>(rule.name[1]);
                if (!chunk) {
                    // Names and values are decoded lossily so that bytes which are not valid UTF-8
                    // cannot make the JSON output fail.
                    plain[decode_utf8_lossy(std::string_view(rule.name))] =
                        decode_utf8_lossy(std::string_view(rule.value));
                }
            }
            out["rules"] = plain;
            json mods = json::array();
            for (const DayzMod& mod : dayz->mods) {
                // The workshop id is written as text for the same precision reason as steamId.
                mods.push_back({{"hash", mod.hash},
                                {"workshopId", std::to_string(mod.workshop_id)},
                                {"name", mod.name}});
            }
            out["mods"] = mods;
            out["signatures"] = dayz->signatures;
            out["complete"] = dayz->complete;
        },
        asio::detached);
    context.run();
    // The object is printed on a single line even on failure, so the reader always gets one JSON
    // value.
    fmt::print("{}\n", out.dump());
    return status;
}
