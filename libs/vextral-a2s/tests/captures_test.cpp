// Real replies of DayZ and other servers, decoded and compared with the values their captures
// record (fixtures/external: other projects' captures, each set with its provenance).
#include "a2s_builders.hpp"
#include "vextral/a2s/datagram.hpp"
#include "vextral/a2s/dayz.hpp"
#include "vextral/a2s/info.hpp"
#include "vextral/a2s/rules.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>

namespace vextral::a2s {
namespace {

namespace fs = std::filesystem;
using testing::from_hex;
using testing::read_file;

// Root of the external capture sets, taken from the VEXTRAL_A2S_EXTERNAL_DATA preprocessor
// definition. Every fixture path below is joined onto it.
const fs::path external = VEXTRAL_A2S_EXTERNAL_DATA;

// A fatal assertion, so a test whose capture directory is absent stops at once with the missing
// path in its message, instead of failing on each file.
#define REQUIRE_EXTERNAL(dir)                                                                                \
    ASSERT_TRUE(fs::exists(external / (dir))) << "test data missing: " << (external / (dir))

// Parses without exceptions. A missing or broken file gives a discarded value instead of a throw,
// and the info test checks for that with is_discarded.
nlohmann::json load_json(const fs::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

// Writes each byte as two lowercase hex digits, high nibble first, so the bytes 0x01 0x03 become
// "0103". Binary rule names can then be compared with the plain strings that the JSON records.
std::string hex_name(const std::string& name) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Treats a name as binary when it is exactly two bytes long, its second byte is not NUL and its
// first byte is not above its second. So 0x01 0x03 qualifies and 0x03 0x01 does not.
bool is_chunk_name(const std::string& name) {
    return name.size() == 2 && name[1] != 0 &&
           static_cast<unsigned char>(name[0]) <= static_cast<unsigned char>(name[1]);
}

// Each fixture with an "info" record is parsed and checked field by field. Entries without one are
// left to the rules test.
TEST(DayzCaptures, InfoRepliesMatchRecordedValues) {
    REQUIRE_EXTERNAL("a2s-dayz-captures");
    const auto expected = load_json(external / "a2s-dayz-captures/expected.json");
    ASSERT_FALSE(expected.is_discarded());
    int checked = 0;
    for (const auto& [file, entry] : expected["fixtures"].items()) {
        if (!entry.contains("info")) {
            continue;
        }
        SCOPED_TRACE(file);
        const auto bytes = read_file((external / "a2s-dayz-captures" / file).string());
        ASSERT_TRUE(bytes.has_value());
        const auto info = parse_info(*bytes);
        ASSERT_TRUE(info.has_value()) << display_a2s_error(info.error());
        const auto& want = entry["info"];
        EXPECT_EQ(info->protocol, want["protocol"].get<int>());
        EXPECT_EQ(info->name, want["name"].get<std::string>());
        EXPECT_EQ(info->map, want["map"].get<std::string>());
        EXPECT_EQ(info->folder, want["folder"].get<std::string>());
        EXPECT_EQ(info->game, want["game"].get<std::string>());
        EXPECT_EQ(info->app_id, want["appId"].get<int>());
        EXPECT_EQ(info->players, want["players"].get<int>());
        EXPECT_EQ(info->max_players, want["maxPlayers"].get<int>());
        EXPECT_EQ(info->bots, want["bots"].get<int>());
        // server_type and environment each hold one raw byte, so each is matched against the first
        // character of the recorded string.
        EXPECT_EQ(info->server_type, want["serverType"].get<std::string>()[0]);
        EXPECT_EQ(info->environment, want["environment"].get<std::string>()[0]);
        EXPECT_EQ(info->visibility, want["visibility"].get<bool>());
        EXPECT_EQ(info->vac, want["vac"].get<bool>());
        EXPECT_EQ(info->version, want["version"].get<std::string>());
        // A record may leave out keywords. In that case the parsed keywords must be empty.
        EXPECT_EQ(info->keywords, want.value("keywords", std::string()));
        EXPECT_EQ(info->game_port, want["gamePort"].get<std::uint16_t>());
        EXPECT_EQ(info->steam_id, want["steamId"].get<std::uint64_t>());
        EXPECT_EQ(info->game_id, want["gameId"].get<std::uint64_t>());

        // Only some entries record decoded keyword flags. parse_dayz_keywords runs on the keywords
        // string after sanitizing, as parse_info produced it.
        if (entry.contains("keywords")) {
            const auto& kw = entry["keywords"];
            const DayzKeywords keywords = parse_dayz_keywords(info->keywords);
            EXPECT_EQ(keywords.battleye, kw["battleye"].get<bool>());
            EXPECT_EQ(keywords.no3rd, kw["no3rd"].get<bool>());
            EXPECT_EQ(keywords.external, kw["external"].get<bool>());
            EXPECT_EQ(keywords.priv_hive, kw["privHive"].get<bool>());
            EXPECT_EQ(keywords.mod, kw["mod"].get<bool>());
            EXPECT_EQ(keywords.queue, kw["queue"].get<std::uint32_t>());
            // This is exact float equality, so parse_dayz_keywords must give the same float that
            // the JSON number converts to.
            EXPECT_EQ(keywords.etm, kw["etm"].get<float>());
            EXPECT_EQ(keywords.entm, kw["entm"].get<float>());
            EXPECT_EQ(keywords.time_of_day, kw["timeOfDay"].get<std::string>());
        }
        ++checked;
    }
    // The count makes a fixture list that lost entries, or a key renamed in expected.json, fail
    // here instead of passing with fewer checks.
    EXPECT_EQ(checked, 10);
}

TEST(DayzCaptures, RulesAndModListsMatchRecordedValues) {
    REQUIRE_EXTERNAL("a2s-dayz-captures");
    const auto expected = load_json(external / "a2s-dayz-captures/expected.json");
    int checked = 0;
    for (const auto& [file, entry] : expected["fixtures"].items()) {
        if (!entry.contains("rules")) {
            continue;
        }
        SCOPED_TRACE(file);
        const auto bytes = read_file((external / "a2s-dayz-captures" / file).string());
        ASSERT_TRUE(bytes.has_value());
        const auto rules = parse_rules(*bytes);
        ASSERT_TRUE(rules.has_value()) << display_a2s_error(rules.error());
        // "read" is the number of rules that parse_rules returns. It can be below the count in the
        // reply, because parsing stops quietly at a rule that is cut short.
        EXPECT_EQ(rules->size(), entry["rules"]["read"].get<std::size_t>());
        if (entry["rules"].contains("names")) {
            std::vector<std::string> names;
            for (const Rule& rule : *rules) {
                // Chunked mod-list rules have two-byte binary names, so they are compared in hex
                // form. All other names are compared as they are.
                names.push_back(is_chunk_name(rule.name) ? hex_name(rule.name) : rule.name);
            }
            EXPECT_EQ(names, entry["rules"]["names"].get<std::vector<std::string>>());
        }
        const auto dayz = decode_dayz_rules(*rules);
        ASSERT_TRUE(dayz.has_value()) << display_a2s_error(dayz.error());
        // A rules reply with no recorded mod list must still decode, to no mods with complete set.
        if (!entry.contains("dayz")) {
            EXPECT_TRUE(dayz->mods.empty());
            EXPECT_TRUE(dayz->complete);
            ++checked;
            continue;
        }
        const auto& want = entry["dayz"];
        EXPECT_EQ(dayz->island, want["island"].get<std::string>());
        EXPECT_EQ(dayz->required_version, want["requiredVersion"].get<std::string>());
        EXPECT_EQ(dayz->time_left, want["timeLeft"].get<std::uint32_t>());
        EXPECT_EQ(dayz->list_version, want["listVersion"].get<int>());
        EXPECT_EQ(dayz->overflow_flags, want["overflowFlags"].get<int>());
        EXPECT_EQ(dayz->dlc_mask, want["dlcMask"].get<int>());
        EXPECT_EQ(dayz->complete, want["complete"].get<bool>());
        // A fatal size check keeps the index loop below inside the recorded mods array.
        ASSERT_EQ(dayz->mods.size(), want["mods"].size());
        for (std::size_t i = 0; i < dayz->mods.size(); ++i) {
            const auto& mod = want["mods"][i];
            EXPECT_EQ(dayz->mods[i],
                      (DayzMod{mod["hash"].get<std::uint32_t>(), mod["workshopId"].get<std::uint64_t>(),
                               mod["name"].get<std::string>()}));
        }
        EXPECT_EQ(dayz->signatures, want["signatures"].get<std::vector<std::string>>());
        EXPECT_EQ(dayz->trailer, want["trailer"].get<std::string>());
        ++checked;
    }
    // Eight fixtures carry a rules record, so a smaller count means some were skipped.
    EXPECT_EQ(checked, 8);
}

// Real DayZ reply with the VAC byte missing: no field check catches it, so it reads shifted.
TEST(DayzCaptures, InfoWithMissingVacByteReadsShifted) {
    REQUIRE_EXTERNAL("a2s-dayz-captures");
    const auto bytes =
        read_file((external / "a2s-dayz-captures/fixtures/unknown/115_190_141_50_27021_info.bin").string());
    ASSERT_TRUE(bytes.has_value());
    const auto info = parse_info(*bytes);
    ASSERT_TRUE(info.has_value());
    // These values pin the shifted reading exactly as it comes out, so any change in how
    // parse_info walks the fixed fields shows up here.
    EXPECT_FALSE(info->vac);
    EXPECT_EQ(info->version, ".28.161464");
    EXPECT_EQ(info->game_port, 27021);
}

// Splits a capture file at each four-byte separator. n separators give n + 1 parts, and a trailing
// separator gives an empty last part.
std::vector<Bytes> split_gameq(const Bytes& file) {
    const Bytes separator{0x0A, 0x7C, 0x7C, 0x0A};
    std::vector<Bytes> parts;
    auto start = file.begin();
    for (;;) {
        const auto at = std::search(start, file.end(), separator.begin(), separator.end());
        parts.emplace_back(start, at);
        if (at == file.end()) {
            break;
        }
        start = at + static_cast<std::ptrdiff_t>(separator.size());
    }
    return parts;
}

// Drops the four-byte header in front of a single-packet datagram. The datagram must be at least
// four bytes long.
Bytes payload_of(const Bytes& datagram) {
    return Bytes(datagram.begin() + 4, datagram.end());
}

TEST(OldDayzCaptures, InfoAndRulesWithoutModList) {
    REQUIRE_EXTERNAL("a2s-gameq-dayz");
    struct Case {
        const char* file;
        const char* name;
        const char* keywords;
        bool no3rd;
    } cases[] = {
        {"1_response.txt", "Welcome to the Jungle // 24/7 Daytime", "battleye,13:35", false},
        {"2_response.txt", "Badboyz - Yeah v know waiting for tick.reply", "battleye,no3rd,privHive,10:42",
         true},
    };
    // Each file must split into exactly three parts. The info datagram is the first part and the
    // rules datagram is the third.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = read_file((external / "a2s-gameq-dayz" / c.file).string());
        ASSERT_TRUE(file.has_value());
        const auto parts = split_gameq(*file);
        ASSERT_EQ(parts.size(), 3u);
        const auto info = parse_info(payload_of(parts[0]));
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->name, c.name);
        EXPECT_EQ(info->keywords, c.keywords);
        EXPECT_EQ(info->game_id, 221100u);
        const DayzKeywords keywords = parse_dayz_keywords(info->keywords);
        EXPECT_FALSE(keywords.mod);
        EXPECT_EQ(keywords.no3rd, c.no3rd);
        // These replies carry eight plain rules and no chunked mod list, so decoding gives no mods
        // and a complete result.
        const auto rules = parse_rules(payload_of(parts[2]));
        ASSERT_TRUE(rules.has_value());
        EXPECT_EQ(rules->size(), 8u);
        const auto dayz = decode_dayz_rules(*rules);
        ASSERT_TRUE(dayz.has_value());
        EXPECT_TRUE(dayz->mods.empty());
        EXPECT_TRUE(dayz->complete);
        EXPECT_EQ(dayz->island, "ChernarusPlus");
        EXPECT_EQ(dayz->time_left, 15u);
    }
}

// Replies from other engines check that the same parser copes with their optional fields, long
// keywords and non-ASCII names.
TEST(OtherGameCaptures, InfoRepliesOfOtherEngines) {
    REQUIRE_EXTERNAL("a2s-libssq");
    struct Case {
        fs::path file;
        bool has_header;
        std::string name;
        std::string version;
        std::string keywords;
    } cases[] = {
        {"a2s-libssq/dgram/info/css.bin", true, "game2xs.com Counter-Strike Source #1", "1.0.0.22", ""},
        {"a2s-libssq/dgram/info/tf2.bin", true,
         "skial.com | PAYLOAD+ | US \xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88", "7182415",
         "skial,stats,free_items,free_unusuals,alltalk,increased_maxplayers,nocrits,norespawntime,payload"},
        {"a2s-libssq/dgram/info/the-ship.bin", true, "Ship Server", "1.0.0.4", ""},
        {"a2s-libssq/dgram/info/sin-1-multiplayer.bin", true, "Sensemann SiN DM", "1.0.0.0", ""},
        {"a2s-libssq/dgram/info/rag-doll-kung-fu.bin", true, "The Dude's dojo", "2.3.0.0", ""},
        {"a2s-elixir-samples/samples/hll_info.bin", true,
         "Glow's Battlegrounds :: Event Server :: discord.gg/glows", "0.1.1.0",
         "GS:Ij1rHvaoS722kYAG,CONMETHOD:P2P,P2PADDR:90175710618294273,P2PPORT:7777,SESSIONFLAGS:171,VISIB_i:"
         "0"},
        {"a2s-elixir-samples/samples/valheim_info.bin", true, "Jotunheim (discord.gg/WmRVCMMR5f)", "1.0.0.0",
         "g=0.218.15,n=27,m="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const auto bytes = read_file((external / c.file).string());
        ASSERT_TRUE(bytes) << "missing " << c.file;
        // Every case here sets has_header, so each file is a full datagram and payload_of removes
        // its first four bytes.
        const auto info = parse_info(c.has_header ? payload_of(*bytes) : *bytes);
        ASSERT_TRUE(info.has_value()) << display_a2s_error(info.error());
        EXPECT_EQ(info->name, c.name);
        EXPECT_EQ(info->version, c.version);
        // The expected strings are bytes after sanitize_text, so multi-byte UTF-8 in names must
        // pass through unchanged.
        EXPECT_EQ(info->keywords, c.keywords);
    }
}

// These hex captures go through SplitAssembler even when they are not split. accept gives one of
// three results: an error, an empty optional while fragments are still missing, or the whole
// payload.
TEST(OtherGameCaptures, HexDatagramsFromPhpSourceQuery) {
    REQUIRE_EXTERNAL("a2s-php-source-query");
    const auto text = [](const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* file;
        std::string result; // name, or the error text
    } cases[] = {
        {"Info/csgo.raw", "BombGame by xPaw & Co."},
        {"Info/gmod_cyrillic.raw", "\xD0\x93\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB4 "
                                   "\xD0\x98\xD0\xBD\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x86\xD0\xB8\xD0\xB9 "
                                   "| \xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 DarkRP"},
        {"Info/tf2.raw", "FirePowered.org | Unusual Trade | !jackpot"},
        {"Info/hltv.raw", "unexpected response type 0x6d"},
        {"Info/svencoop_nonsteam.raw", "unexpected response type 0x6d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes datagram = from_hex(text(external / "a2s-php-source-query" / c.file));
        SplitAssembler assembler;
        const auto payload = assembler.accept(datagram);
        ASSERT_TRUE(payload.has_value() && payload->has_value());
        const auto info = parse_info(**payload);
        // Replies whose type byte is not the info type make parse_info fail. Those cases compare
        // the display text of that error instead of a name.
        EXPECT_EQ(info ? info->name : display_a2s_error(info.error()), c.result);
    }

    // Six fragments, one per line, reassembled into 261 rules equal to the recorded map.
    std::ifstream lines(external / "a2s-php-source-query/Rules/tf2_sourcemod.raw");
    SplitAssembler assembler;
    std::optional<Bytes> reply;
    for (std::string line; std::getline(lines, line);) {
        // Lines that hold only spaces, tabs or carriage returns are skipped, so they never reach
        // from_hex.
        if (line.find_first_not_of(" \r\t") == std::string::npos)
            continue;
        const auto step = assembler.accept(from_hex(line));
        ASSERT_TRUE(step.has_value()) << display_a2s_error(step.error());
        if (step->has_value())
            reply = **step;
    }
    ASSERT_TRUE(reply.has_value());
    // The size of the reassembled payload is pinned before parsing, so a reassembly fault fails
    // here first.
    EXPECT_EQ(reply->size(), 6606u);
    const auto rules = parse_rules(*reply);
    ASSERT_TRUE(rules.has_value());
    const auto want = load_json(external / "a2s-php-source-query/Rules/tf2_sourcemod.json");
    // Every rule name must be a key of the recorded map, and both sides hold 261 entries. So, if
    // no name repeats, the names match one for one.
    ASSERT_EQ(rules->size(), 261u);
    ASSERT_TRUE(want.is_object());
    EXPECT_EQ(want.size(), 261u);
    for (const Rule& rule : *rules) {
        ASSERT_TRUE(want.contains(rule.name)) << rule.name;
        const auto& value = want[rule.name];
        // Recorded values that are not JSON strings are compared through dump(), so a JSON number
        // 1 must equal the rule text "1".
        EXPECT_EQ(value.is_string() ? value.get<std::string>() : value.dump(), rule.value) << rule.name;
    }
}

TEST(OtherGameCaptures, LargeRulesAndSyntheticModList) {
    REQUIRE_EXTERNAL("a2s-woozymasta-synthetic");
    const auto gmod = read_file((external / "a2s-elixir-samples/samples/gmod_rules.bin").string());
    ASSERT_TRUE(gmod.has_value());
    const auto rules = parse_rules(payload_of(*gmod));
    ASSERT_TRUE(rules.has_value());
    EXPECT_EQ(rules->size(), 265u);
    // The last rule arriving intact shows that parse_rules read the whole claimed count of this
    // large reply.
    EXPECT_EQ(rules->back(), (Rule{"tv_relaypassword", "0"}));

    const auto hex = [](const char* name) {
        std::ifstream in(external / "a2s-woozymasta-synthetic/data" / name);
        return from_hex(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    };
    // build_request must reproduce the recorded bytes twice: first with no challenge, then with
    // the challenge that challenge_of takes from the recorded challenge reply.
    EXPECT_EQ(build_request(info_request_kind, std::nullopt), hex("request_info.hex"));
    const Bytes challenge = hex("response_challenge.hex");
    const auto taken = challenge_of(payload_of(challenge));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(build_request(rules_request_kind, taken), hex("request_rules_challenge.hex"));

    const Bytes list = hex("a3sb_dayz_payload.hex");
    const Bytes escaped = testing::escape_mod_list(list);
    EXPECT_EQ(escaped.size(), 44u);
    // The synthetic mod list goes in as a single rule, escaped by testing::escape_mod_list and
    // named by testing::chunk_name(1, 1). Its escaped size of 44 bytes is pinned just before.
    const auto dayz = decode_dayz_rules(
        std::vector<Rule>{{testing::chunk_name(1, 1), std::string(escaped.begin(), escaped.end())}});
    ASSERT_TRUE(dayz.has_value());
    ASSERT_EQ(dayz->mods.size(), 1u);
    EXPECT_EQ(dayz->mods[0], (DayzMod{305419896, 123456, "mod1"}));
    EXPECT_EQ(dayz->signatures, std::vector<std::string>{"key1"});
    EXPECT_EQ(dayz->trailer, "Test server");
    EXPECT_TRUE(dayz->complete);

    SplitAssembler assembler;
    std::optional<Bytes> reply;
    // The fragments arrive out of order, so reply is set only once the last missing one is
    // accepted. The result must still equal the expected payload.
    for (const char* name :
         {"source_split_packet_3.hex", "source_split_packet_0.hex", "source_split_packet_4.hex",
          "source_split_packet_1.hex", "source_split_packet_2.hex"}) {
        const auto step = assembler.accept(hex(name));
        ASSERT_TRUE(step.has_value());
        if (step->has_value())
            reply = **step;
    }
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, testing::bytes_of("Esplit fixture"));
}

} // namespace
} // namespace vextral::a2s
