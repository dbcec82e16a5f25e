/*
 * Checks validate_snapshot against tables of named cases, each a server list paired with either no
 * error or the one SnapshotValidationError expected. The helpers build Server values and wrap them
 * in a Wire. expect_cases runs each row under its name, so a failure shows which row broke. The
 * tables cover address parsing, unusable addresses and zero ports, duplicate game addresses, and
 * Workshop id rules across list lengths. They also check which fault wins when several servers are
 * faulty. The last tests check an empty list, a generated list and the fixed text that describe
 * gives each error.
 */
#include "catalog/snapshot_validation.hpp"
#include "snapshot_gen/snapshot_gen.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace vextral::desktop {
namespace {

using core::ModRef;
using core::Server;
using core::Wire;

// Builds one server with query port 27016, so only the field a case changes can make it unusable.
// Each given id becomes a mod named "mod", so cases differ only in their ids.
Server server_at(std::string ip, std::uint16_t game_port = 2302, std::vector<std::uint64_t> mod_ids = {}) {
    Server server;
    server.ip = std::move(ip);
    server.game_port = game_port;
    server.query_port = 27016;
    std::vector<ModRef> mods;
    for (const std::uint64_t id : mod_ids) {
        mods.push_back(ModRef{id, "mod"});
    }
    server.mods = std::move(mods);
    return server;
}

// Gives the ids 1 to count in order, all distinct and nonzero; for example ids_from_one(3) is {1,
// 2, 3}, and a count of 0 gives an empty list.
std::vector<std::uint64_t> ids_from_one(std::size_t count) {
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = 1; id <= count; ++id) {
        ids.push_back(id);
    }
    return ids;
}

// Only servers is set and every other Wire field keeps its default, so the cases vary nothing but
// the server list.
Wire wire_of(std::vector<Server> servers) {
    Wire wire;
    wire.servers = std::move(servers);
    return wire;
}

// One table row: name labels failures through SCOPED_TRACE, and an empty expected means the list
// must pass.
struct Case {
    const char* name;
    std::vector<Server> servers;
    std::optional<SnapshotValidationError> expected;
};

// When a fault is expected but none comes, ASSERT_FALSE returns from expect_cases before error()
// is read, so the remaining rows of that table are skipped.
void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = validate_snapshot(wire_of(c.servers));
        if (!c.expected) {
            // The message after << is built only when the check fails, that is only when result
            // holds an error, so error() is read only then.
            EXPECT_TRUE(result.has_value()) << describe(result.error());
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.expected) << describe(result.error());
        }
    }
}

// Addresses must parse whole as IPv4 or IPv6 text. Blanks, brackets, zone indexes, trailing
// characters and leading zeros in an octet all give invalid_ip. An IPv6 text that begins with
// decimal digits, such as 1234::1, must not be taken for a bad dotted form.
TEST(SnapshotValidation, AcceptsOnlyAddressesThatParseWhole) {
    constexpr auto bad_ip = SnapshotValidationError::invalid_ip;
    expect_cases({
        {"IPv4", {server_at("192.0.2.10")}, std::nullopt},
        {"IPv6 loopback", {server_at("::1")}, std::nullopt},
        {"IPv6 with dotted tail", {server_at("::ffff:192.0.2.10")}, std::nullopt},
        {"leading zero", {server_at("192.0.2.010")}, bad_ip},
        {"trailing blank", {server_at("192.0.2.10 ")}, bad_ip},
        {"leading blank", {server_at(" 192.0.2.10")}, bad_ip},
        {"IPv6 in brackets", {server_at("[::1]")}, bad_ip},
        {"zone index", {server_at("fe80::1%3")}, bad_ip},
        {"trailing letter", {server_at("192.0.2.10x")}, bad_ip},
        // The dotted form is read apart from the rest; all that leave it go to the full reader.
        {"octet over 255", {server_at("192.0.2.256")}, bad_ip},
        {"octet of four digits", {server_at("192.0.2.0010")}, bad_ip},
        {"three octets", {server_at("192.0.2")}, bad_ip},
        {"five octets", {server_at("192.0.2.10.1")}, bad_ip},
        {"empty octet", {server_at("192..2.10")}, bad_ip},
        {"trailing dot", {server_at("192.0.2.10.")}, bad_ip},
        {"IPv6 starting with decimal digits", {server_at("1234::1")}, std::nullopt},
        {"host name", {server_at("localhost")}, bad_ip},
        {"empty", {server_at("")}, bad_ip},
    });
}

TEST(SnapshotValidation, RefusesUnusableAddressesAndZeroPorts) {
    constexpr auto unusable = SnapshotValidationError::unusable_address;
    // server_at always sets query port 27016, so this case clears it afterwards to test query port
    // 0 with a valid game port.
    auto no_query_port = server_at("192.0.2.10");
    no_query_port.query_port = 0;
    expect_cases({
        {"unspecified IPv4", {server_at("0.0.0.0")}, unusable},
        {"unspecified IPv6", {server_at("::")}, unusable},
        {"lowest IPv4 multicast", {server_at("224.0.0.1")}, unusable},
        {"highest IPv4 multicast", {server_at("239.255.255.255")}, unusable},
        {"IPv6 multicast", {server_at("ff02::1")}, unusable},
        {"game port 0", {server_at("192.0.2.10", 0)}, unusable},
        {"query port 0 with a valid game port", {no_query_port}, unusable},
        {"loopback", {server_at("127.0.0.1")}, std::nullopt},
        {"broadcast", {server_at("255.255.255.255")}, std::nullopt},
        {"just below multicast", {server_at("223.255.255.255")}, std::nullopt},
        {"just above multicast", {server_at("240.0.0.1")}, std::nullopt},
        {"private and link-local",
         {server_at("10.0.0.1"), server_at("169.254.0.1"), server_at("fe80::1")},
         std::nullopt},
    });
}

TEST(SnapshotValidation, ComparesGameAddressesByValue) {
    constexpr auto duplicate = SnapshotValidationError::duplicate_address;
    auto other_query_port = server_at("192.0.2.10");
    other_query_port.query_port = 27017;
    expect_cases({
        {"same IP and game port", {server_at("192.0.2.10"), server_at("192.0.2.10")}, duplicate},
        {"same IP and game port, other query port", {server_at("192.0.2.10"), other_query_port}, duplicate},
        {"same IP, other game port",
         {server_at("192.0.2.10", 2302), server_at("192.0.2.10", 2402)},
         std::nullopt},
        {"two texts of one IPv6 address",
         {server_at("2001:db8::1"), server_at("2001:db8:0:0:0:0:0:1")},
         duplicate},
        {"upper and lower case IPv6", {server_at("2001:DB8::1"), server_at("2001:db8::1")}, duplicate},
        {"IPv4 and its mapped IPv6 form",
         {server_at("192.0.2.10"), server_at("::ffff:192.0.2.10")},
         std::nullopt},
        {"duplicate far apart",
         {server_at("127.0.0.1"), server_at("127.0.0.2"), server_at("127.0.0.3"), server_at("127.0.0.1")},
         duplicate},
    });
}

// Each server's ids must be nonzero and unique within that server, while the same id on two
// servers is allowed. The 40-, 64- and 70-id cases give each path named in the comments below a
// distinct list and a repeat, and the 40- and 70-id paths also get a zero.
TEST(SnapshotValidation, RequiresNonZeroWorkshopIdsDistinctWithinEachServer) {
    constexpr auto bad_id = SnapshotValidationError::invalid_workshop_id;
    // Ids 1 to 40 followed by 1 again: 41 ids whose only repeat is the first and the last.
    auto long_with_repeat = ids_from_one(40);
    long_with_repeat.push_back(1);
    // Ids 1 to 40 with 40 replaced by 0, so the zero is the last entry.
    auto long_with_zero = ids_from_one(40);
    long_with_zero.back() = 0;
    // Ids 1 to 63 plus 1 again gives exactly 64 ids, the longest list the quick pass judges.
    auto longest_short_with_repeat = ids_from_one(63);
    longest_short_with_repeat.push_back(1);
    // Ids 1 to 70 plus 70 again: 71 ids whose repeat sits right after its twin.
    auto longer_with_repeat = ids_from_one(70);
    longer_with_repeat.push_back(70);
    // Ids 1 to 70 with 1 replaced by 0, so the zero comes first.
    auto longer_with_zero = ids_from_one(70);
    longer_with_zero.front() = 0;
    expect_cases({
        {"id listed twice", {server_at("192.0.2.10", 2302, {5, 7, 5})}, bad_id},
        {"id 0", {server_at("192.0.2.10", 2302, {0})}, bad_id},
        {"one id on two servers",
         {server_at("192.0.2.10", 2302, {5}), server_at("192.0.2.11", 2302, {5})},
         std::nullopt},
        {"many distinct ids", {server_at("192.0.2.10", 2302, {9, 8, 7, 6, 5, 4, 3, 2, 1})}, std::nullopt},
        // Long lists take another path than short ones.
        {"40 distinct ids", {server_at("192.0.2.10", 2302, ids_from_one(40))}, std::nullopt},
        {"41 ids, the last repeating the first", {server_at("192.0.2.10", 2302, long_with_repeat)}, bad_id},
        {"40 ids ending in 0", {server_at("192.0.2.10", 2302, long_with_zero)}, bad_id},
        // The longest lists that a first quick pass judges.
        {"64 distinct ids", {server_at("192.0.2.10", 2302, ids_from_one(64))}, std::nullopt},
        {"64 ids, the last repeating the first",
         {server_at("192.0.2.10", 2302, longest_short_with_repeat)},
         bad_id},
        // Past 64 ids a list is sorted instead.
        {"70 distinct ids", {server_at("192.0.2.10", 2302, ids_from_one(70))}, std::nullopt},
        {"71 ids, the last repeating the one before",
         {server_at("192.0.2.10", 2302, longer_with_repeat)},
         bad_id},
        {"70 ids starting with 0", {server_at("192.0.2.10", 2302, longer_with_zero)}, bad_id},
        // The first faulty server decides the message.
        {"repeated id before an unparsable address",
         {server_at("192.0.2.10", 2302, {5, 5}), server_at("not an address")},
         bad_id},
        {"unparsable address before a repeated id",
         {server_at("not an address"), server_at("192.0.2.10", 2302, {5, 5})},
         SnapshotValidationError::invalid_ip},
    });
}

// An empty Wire is valid, and 3000 servers from generate_snapshot with seed 12 must also pass, so
// the generator's output stays within the rules the tables above check.
TEST(SnapshotValidation, AcceptsAnEmptyListAndAGeneratedOne) {
    EXPECT_TRUE(validate_snapshot(Wire{}).has_value());
    core::SnapshotGenOptions options;
    options.servers = 3000;
    options.seed = 12;
    const auto result = validate_snapshot(core::generate_snapshot(options));
    EXPECT_TRUE(result.has_value()) << describe(result.error());
}

// The texts are compared exactly, so any change in wording must change these expectations too.
TEST(SnapshotValidation, DescribesEachFaultWithItsFixedText) {
    EXPECT_EQ(describe(SnapshotValidationError::invalid_ip), "Invalid server IP address");
    EXPECT_EQ(describe(SnapshotValidationError::unusable_address), "Invalid server address or port");
    EXPECT_EQ(describe(SnapshotValidationError::duplicate_address), "Duplicate server address in snapshot");
    EXPECT_EQ(describe(SnapshotValidationError::invalid_workshop_id), "Invalid or duplicate Workshop ID");
}

} // namespace
} // namespace vextral::desktop
