/*
 * Tests the generator only through its public functions. Fixed seeds must give the same JSON
 * again, and the server count must be exact. Addresses must be distinct loopback endpoints with no
 * id repeated inside a list. Mod statistics must stay within loose bounds, and a schema 2 document
 * read with nlohmann::json must match schema 1 once its modSets are expanded. Each statistical
 * check uses one fixed seed, so it passes or fails the same way on every run.
 */
#include "snapshot_gen/snapshot_gen.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

namespace vextral::core {
namespace {

// Leaves scope at its default.
SnapshotGenOptions options_for(std::size_t servers, std::uint64_t seed) {
    SnapshotGenOptions options;
    options.servers = servers;
    options.seed = seed;
    return options;
}

TEST(SnapshotGenerator, IsDeterministicFromTheSeed) {
    const auto options = options_for(300, 42);
    EXPECT_EQ(generate_snapshot_json(options, 1), generate_snapshot_json(options, 1));
    EXPECT_EQ(generate_snapshot_json(options, 2), generate_snapshot_json(options, 2));
    // A different seed must change the document; equality would mean the seed has no effect.
    EXPECT_NE(generate_snapshot_json(options, 1), generate_snapshot_json(options_for(300, 43), 1));
}

TEST(SnapshotGenerator, GivesExactlyTheRequestedServerCount) {
    // Zero means the outer loop never runs; the other counts can end partway through a community,
    // which the inner limit must cut short.
    for (const std::size_t count : {0U, 1U, 7U, 1000U}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(generate_snapshot(options_for(count, 9)).servers.size(), count);
    }
}

// Generated data must never name a host outside loopback, and must pass the snapshot checks.
TEST(SnapshotGenerator, UsesOnlyDistinctLoopbackGameAddressesAndValidMods) {
    const Wire wire = generate_snapshot(options_for(5000, 3));
    std::set<std::pair<std::string, std::uint16_t>> seen;
    for (const Server& server : wire.servers) {
        in_addr address{};
        ASSERT_EQ(inet_pton(AF_INET, server.ip.c_str(), &address), 1) << server.ip;
        // The top byte of the address in host order must be 127.
        EXPECT_EQ(ntohl(address.s_addr) >> 24, 127U) << server.ip;
        EXPECT_NE(server.game_port, 0);
        EXPECT_NE(server.query_port, 0);
        // Each (ip, game port) pair may appear only once among all 5000 servers.
        EXPECT_TRUE(seen.emplace(server.ip, server.game_port).second) << server.ip << ":" << server.game_port;
        std::set<std::uint64_t> ids;
        for (const ModRef& mod : server.mods) {
            EXPECT_NE(mod.workshop_id, 0U);
            // Ids must be unique within a server's list, including any extra map mod.
            EXPECT_TRUE(ids.insert(mod.workshop_id).second) << server.name;
        }
    }
}

TEST(SnapshotGenerator, ModListsAverageAboutTwentyAndAreSharedLikeCommunitiesShareThem) {
    const Wire wire = generate_snapshot(options_for(20000, 11));
    std::size_t total_mods = 0;
    std::size_t vanilla = 0;
    std::set<std::vector<std::uint64_t>> distinct;
    std::map<std::uint64_t, std::size_t> users;
    for (const Server& server : wire.servers) {
        total_mods += server.mods.size();
        vanilla += server.mods.empty() ? 1 : 0;
        std::vector<std::uint64_t> ids;
        for (const ModRef& mod : server.mods) {
            ids.push_back(mod.workshop_id);
            ++users[mod.workshop_id];
        }
        distinct.insert(std::move(ids));
    }
    const double mean = static_cast<double>(total_mods) / static_cast<double>(wire.servers.size());
    // Bounds of 16 to 24 around a mean of about 20; with 20000 servers a change in the size or
    // framework draws shows up here.
    EXPECT_GT(mean, 16.0);
    EXPECT_LT(mean, 24.0);
    // Vanilla communities are expected to be a quarter of all communities, and every one of their
    // servers is empty, so 10% is a loose lower limit.
    EXPECT_GT(vanilla, wire.servers.size() / 10);
    // Fewer distinct id lists than three quarters of the servers shows that servers in a community
    // share lists.
    EXPECT_LT(distinct.size(), wire.servers.size() * 3 / 4);
    std::size_t most_used = 0;
    for (const auto& [id, count] : users) {
        most_used = std::max(most_used, count);
    }
    EXPECT_GT(most_used, wire.servers.size() / 2); // the framework nearly every modded server needs
}

// Reads the documents with an independent JSON library: schema 2 must expand to schema 1's lists.
TEST(SnapshotGenerator, CompactDocumentNamesTheSameModListsAsTheInlineOne) {
    const auto options = options_for(800, 5);
    const auto inline_doc = nlohmann::json::parse(generate_snapshot_json(options, 1));
    const auto compact_doc = nlohmann::json::parse(generate_snapshot_json(options, 2));
    ASSERT_EQ(inline_doc["schema"], 1);
    ASSERT_EQ(compact_doc["schema"], 2);
    EXPECT_FALSE(inline_doc.contains("modSets"));
    const auto& servers = compact_doc["servers"];
    const auto& sets = compact_doc["modSets"];
    const auto& indexes = compact_doc["serverModSets"];
    ASSERT_EQ(servers.size(), inline_doc["servers"].size());
    ASSERT_EQ(indexes.size(), servers.size());
    EXPECT_LT(sets.size(), servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) {
        EXPECT_TRUE(servers[i]["mods"].empty());
        const auto& expected = inline_doc["servers"][i]["mods"];
        const auto& listed = sets[indexes[i].get<std::size_t>()];
        ASSERT_EQ(listed.size(), expected.size());
        for (std::size_t m = 0; m < listed.size(); ++m) {
            // Schema 2 writes ids as strings and schema 1 as numbers; comparing decimal text
            // checks that both hold the same value.
            EXPECT_EQ(listed[m]["workshopId"].get<std::string>(),
                      std::to_string(expected[m]["workshopId"].get<std::uint64_t>()));
            EXPECT_EQ(listed[m]["name"], expected[m]["name"]);
        }
        // Apart from mods, each server object must match key for key, which checks that both
        // schemas share one field layout.
        auto without_mods = inline_doc["servers"][i];
        without_mods["mods"] = nlohmann::json::array();
        EXPECT_EQ(servers[i], without_mods);
    }
}

} // namespace
} // namespace vextral::core
