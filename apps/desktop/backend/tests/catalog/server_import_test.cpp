/*
 * Tests the import path and the index it relies on. parse_import_text turns pasted text into
 * ImportAddress values (ip and port) in text order. match_import_addresses looks each one up in a
 * ServerIndex by address and game or query port, adds the matched server's id to a Favorites set,
 * and counts added, already-favourite and unmatched entries. The index tests cover canonical ids,
 * lower-cased search keys, id and address lookups where the first server in list order wins, and
 * the JSON form of the result.
 */
#include "catalog/server_import.hpp"
#include "support/server_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vextral::desktop {
namespace {

using testing::server_at;

// The addresses as socket-address texts, which is how they are compared and reported.
std::vector<std::string> parsed_import(std::string_view text) {
    // Each address is written back through socket_address_text, so IPv6 comes out bracketed and
    // lower-case: "2001:DB8::A:+2302" becomes "[2001:db8::a]:2302".
    std::vector<std::string> out;
    for (const ImportAddress& address : parse_import_text(text)) {
        out.push_back(core::socket_address_text(address.ip, address.port));
    }
    return out;
}

TEST(ImportParse, FindsAddressesInTextOrderAndSkipsWhatDoesNotRead) {
    using Texts = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string text;
        Texts expected;
    } cases[] = {
        {"comment after an address", "192.0.2.1:2302 # my server", {"192.0.2.1:2302"}},
        {"comment line", "# 192.0.2.1:2302", {}},
        {"mixed separators",
         "192.0.2.1:1,192.0.2.2:2;192.0.2.3:3 192.0.2.4:4",
         {"192.0.2.1:1", "192.0.2.2:2", "192.0.2.3:3", "192.0.2.4:4"}},
        {"empty tokens", " ,;, 192.0.2.1:1 ,, ;", {"192.0.2.1:1"}},
        {"CRLF lines and tabs", "192.0.2.1:1\r\n\t192.0.2.2:2\r\n", {"192.0.2.1:1", "192.0.2.2:2"}},
        {"Unicode spaces separate",
         "192.0.2.1:1\xE3\x80\x80"
         "192.0.2.2:2\xC2\xA0"
         "192.0.2.3:3",
         {"192.0.2.1:1", "192.0.2.2:2", "192.0.2.3:3"}},
        {"duplicates kept", "192.0.2.1:1 192.0.2.1:1", {"192.0.2.1:1", "192.0.2.1:1"}},
        {"steam prefix, repeated",
         "steam://connect/steam://connect/198.51.100.4:27016",
         {"198.51.100.4:27016"}},
        {"IPv6 split at the last colon", "2001:DB8::A:+2302", {"[2001:db8::a]:2302"}},
        {"IPv4-mapped IPv6", "::ffff:192.0.2.1:2302", {"[::ffff:192.0.2.1]:2302"}},
        {"plus and leading zeros", "192.0.2.1:+002302", {"192.0.2.1:2302"}},
        {"port 0", "192.0.2.1:0", {"192.0.2.1:0"}},
        {"no port", "192.0.2.1", {}},
        {"bracketed IPv6", "[2001:db8::1]:2302", {}},
        {"port over 65535", "192.0.2.1:65536", {}},
        {"octet with leading zero", "01.2.3.4:2302", {}},
        {"empty, lone plus and negative ports", "192.0.2.1: 192.0.2.1:+ 192.0.2.1:-1", {}},
        {"host name", "dayz.example:2302", {}},
        {"zone index", "fe80::1%eth0:2302", {}},
        {"prefix in the middle",
         "x steam://connect/192.0.2.1:1 192.0.2.2:2steam://connect/",
         {"192.0.2.1:1"}},
        {"ill-formed UTF-8 is no separator",
         "192.0.2.1:1\xFF"
         "192.0.2.2:2",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as ordered lists, so both text order and duplicates count.
        EXPECT_EQ(parsed_import(c.text), c.expected);
    }
}

TEST(ImportMatch, MatchesGameOrQueryPortAndAddsTheGamePortId) {
    auto query_port_server = server_at("198.51.100.4", 2302);
    query_port_server.query_port = 27016;
    // Another server at the same address whose game port equals the first one's query port: the
    // first in list order wins.
    auto later = server_at("198.51.100.4", 27016);
    const auto index =
        testing::index_of({server_at("192.0.2.1", 2302), query_port_server, later,
                           server_at("2001:db8::a", 2402), server_at("::ffff:192.0.2.9", 2302)});
    Favorites favorites = {"[2001:db8::a]:2402"};
    const auto addresses =
        parse_import_text("steam://connect/198.51.100.4:27016\n"
                          "198.51.100.4:2302\n"  // same server by its game port: already added above
                          "2001:DB8:0::A:2402\n" // already a favourite
                          "192.0.2.77:2302 192.0.2.1:0\n"
                          "2001:db8::b:+2302, 192.0.2.77:2302\n"
                          "192.0.2.9:2302\n"   // IPv4 never equals the IPv4-mapped IPv6 server
                          "192.0.2.1:2402\n"); // query port of the first server (2302 + 100)
    // favorites is updated in place, and the returned counts describe that update.
    const ImportResult result = match_import_addresses(addresses, *index, favorites);
    EXPECT_EQ(result.added, 2U);
    EXPECT_EQ(result.already_favorite, 2U);
    EXPECT_EQ(result.not_found,
              (std::vector<std::string>{"192.0.2.77:2302", "192.0.2.1:0", "[2001:db8::b]:2302",
                                        "192.0.2.77:2302", "192.0.2.9:2302"}));
    EXPECT_EQ(favorites, (Favorites{"[2001:db8::a]:2402", "198.51.100.4:2302", "192.0.2.1:2302"}));
}

// Ids are canonical (lower-case, bracketed IPv6), and find_by_id compares that exact text, so the
// upper-case form misses. For the duplicate id the first entry, index 0, is returned. The
// unparsable host is indexed under its raw text and can be found by id only. Port 2402 is the
// first server's query port (2302 + 100), while 2303 is neither port.
TEST(ServerIndexLookup, KeysAndIdLookupFollowTheListOrder) {
    auto unparsable = server_at("dayz.example", 2302, "Host Name");
    const auto index =
        testing::index_of({server_at("2001:DB8::1", 2302, "\xC3\x84RGER \xCE\xA3O\xCE\xA3", "ChernarusPlus"),
                           server_at("2001:db8:0::1", 2302, "Same id, later"), unparsable});
    // The later duplicate and the unparsable server still count as entries of the index.
    ASSERT_EQ(index->size(), 3U);
    EXPECT_EQ(index->keys(0).id, "[2001:db8::1]:2302");
    // Full lower-casing, final sigma included.
    EXPECT_EQ(index->keys(0).name_lower, "\xC3\xA4rger \xCF\x83o\xCF\x82");
    EXPECT_EQ(index->keys(0).map_lower, "chernarusplus");
    EXPECT_EQ(index->find_by_id("[2001:db8::1]:2302"), 0U);
    EXPECT_EQ(index->find_by_id("dayz.example:2302"), 2U);
    EXPECT_FALSE(index->find_by_id("[2001:DB8::1]:2302").has_value());
    // An ip that is no address is found by id only, never by address.
    EXPECT_EQ(index->find_by_address(*core::parse_ip("2001:db8::1"), 2402), 0U);
    EXPECT_FALSE(index->find_by_address(*core::parse_ip("2001:db8::1"), 2303).has_value());
}

// Enough servers that lookups share probe runs in the tables: each is still found by its id and
// both ports, and a later server reusing an endpoint never shadows the first.
TEST(ServerIndexLookup, AThousandsLongListFindsEveryServerFirstInListOrder) {
    std::vector<core::Server> servers;
    for (std::uint16_t i = 0; i < 5'000; ++i) {
        servers.push_back(server_at(fmt::format("10.{}.{}.1", i / 250, i % 250), 2302));
    }
    servers.push_back(server_at("10.0.7.1", 2302, "Same endpoint, later"));
    const auto index = testing::index_of(servers);
    for (std::size_t i = 0; i < 5'000; ++i) {
        const core::IpAddress address = *core::parse_ip(servers[i].ip);
        ASSERT_EQ(index->find_by_id(index->keys(i).id), i);
        ASSERT_EQ(index->find_by_address(address, servers[i].game_port), i);
        // The query port resolves to the same entry as the game port, for every one of the 5,000
        // servers.
        ASSERT_EQ(index->find_by_address(address, servers[i].query_port), i);
    }
    // No generated address has a second octet above 19, so this id is absent.
    EXPECT_FALSE(index->find_by_id("10.200.0.1:2302").has_value());
    EXPECT_FALSE(index->find_by_address(*core::parse_ip("10.0.7.1"), 2303).has_value());
}

// The JSON keys come out in a fixed order and in camelCase.
TEST(ImportResultJson, KeysInOrder) {
    ImportResult result;
    result.added = 1;
    result.already_favorite = 2;
    result.not_found = {"[2001:db8::a]:2302"};
    EXPECT_EQ(core::write_json(result),
              R"({"added":1,"alreadyFavorite":2,"notFound":["[2001:db8::a]:2302"]})");
}

} // namespace
} // namespace vextral::desktop
