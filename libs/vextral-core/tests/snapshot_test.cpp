/*
 * Tests the snapshot reader and writer end to end: expand_mod_sets with its cost estimate and
 * order of refusals, parse_wire_document for both schemas with and without a ModListPool, and
 * agreement between the pooled reader and the record table behind read_json<Wire>. It also pins
 * the exact text and position of each refusal. Small helpers build documents by formatting strings
 * around one minimal server. Most tests are tables of cases run under SCOPED_TRACE, so a failure
 * names its case. Lists from generate_snapshot give round trips through write_json and
 * write_snapshot_json, and a test-only Envelope record checks that an embedded snapshot reads
 * expanded.
 */
#include "snapshot_gen/snapshot_gen.hpp"
#include "vextral/core/snapshot.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vextral::core {
namespace {

// Builds a reference whose name is name_bytes copies of 'm', so a test sets its cost to the byte:
// with the 32-byte base checked below, mod(1) costs 32 and mod(1, 10) costs 42.
ModRef mod(std::uint64_t id, std::size_t name_bytes = 0) {
    return ModRef{id, std::string(name_bytes, 'm')};
}

// Fixes ip and ports and leaves every other field at its default; the default empty mods matter,
// since a server that carries its own mods beside compact lists is refused as mismatched.
Server server_with_mods(ModList mods = {}) {
    Server server;
    server.ip = "127.0.0.1";
    server.game_port = 2302;
    server.query_port = 27016;
    server.mods = std::move(mods);
    return server;
}

// Returns count identical copies of the mod-less server, enough for the expansion checks, which
// look only at each server's own mods and its index.
std::vector<Server> plain_servers(std::size_t count) {
    return std::vector<Server>(count, server_with_mods());
}

// The cases pin which refusal wins when several apply: the index count and the servers' own mods
// are judged before any index, while bad indexes and the size limit are met server by server, so
// whichever comes first in server order is reported.
TEST(ModSetExpansion, RefusesInTheFixedOrderOfItsChecks) {
    // List 0 holds one mod and list 1 holds two, so valid indexes here are 0 and 1 and an index of
    // 2 equals the list count.
    const std::vector<ModList> two_lists{{mod(1)}, {mod(2), mod(3)}};
    // One list of about 1 MiB: 300 servers naming it pass the limit at the 255th server.
    const std::vector<ModList> big_list{{mod(1, 1U << 20)}};
    // Every one of the 300 servers names list 0, the single 1 MiB list, so the estimate grows by
    // about 1 MiB per server.
    std::vector<std::uint64_t> all_big(300, 0);
    // The same indexes with only the last one out of range: the limit is passed at the 255th
    // server, long before the 300th is looked at.
    auto bad_index_last = all_big;
    bad_index_last.back() = 9;
    // The same indexes with only the first one out of range: the bad reference is met before any
    // cost has built up, so it is the reported refusal.
    auto bad_index_first = all_big;
    bad_index_first.front() = 9;
    // An empty expected means the expansion must succeed; otherwise the result must hold exactly
    // that error.
    struct Case {
        const char* name;
        std::vector<Server> servers;
        std::vector<ModList> sets;
        std::vector<std::uint64_t> indexes;
        std::optional<ModSetError> expected;
    } cases[] = {
        {"no servers, no lists", {}, {}, {}, std::nullopt},
        {"no servers, a 1 MiB list", {}, big_list, {}, std::nullopt},
        {"two servers naming one list", plain_servers(2), two_lists, {1, 1}, std::nullopt},
        {"own mods present but empty", {server_with_mods({})}, two_lists, {0}, std::nullopt},
        {"one server, no lists", plain_servers(1), {}, {0}, ModSetError::invalid_reference},
        {"index equal to the list count",
         plain_servers(2),
         two_lists,
         {0, 2},
         ModSetError::invalid_reference},
        {"one entry too many", plain_servers(1), two_lists, {0, 1}, ModSetError::mismatched},
        {"one entry too few", plain_servers(2), two_lists, {0}, ModSetError::mismatched},
        {"count checked before indexes", plain_servers(1), {}, {5, 6}, ModSetError::mismatched},
        {"server carries its own mods",
         {server_with_mods({mod(7)})},
         two_lists,
         {0},
         ModSetError::mismatched},
        {"servers over the limit", plain_servers(300), big_list, all_big, ModSetError::over_limit},
        // The limit is passed before the last server, so its bad index is never reached.
        {"limit before a later bad index", plain_servers(300), big_list, bad_index_last,
         ModSetError::over_limit},
        {"bad index before the limit", plain_servers(300), big_list, bad_index_first,
         ModSetError::invalid_reference},
    };
    // Each case runs alone under its name; an ASSERT that fails returns from the whole test, so
    // later cases are skipped after the first wrong success.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Servers, lists and indexes go in separately, in the shape a schema 2 document gives them
        // before expansion.
        const auto result = expand_mod_sets(c.servers, c.sets, c.indexes);
        if (c.expected) {
            // Checked first so that result.error() below is only read on a result that holds an
            // error.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.expected);
        } else {
            // The streamed describe(result.error()) is evaluated only when the expectation fails,
            // that is when the result holds an error, so it never reads an absent error.
            EXPECT_TRUE(result.has_value()) << describe(result.error());
        }
    }
}

// The estimate counts every list once as a base plus each named list once per server; a total equal
// to the limit passes and one byte more anywhere fails, also in a list that no server names.
TEST(ModSetExpansion, AcceptsATotalExactlyAtTheLimitAndRefusesOneByteMore) {
    // 255 servers plus the base count of the named list give 256 uses of it, which the sizes below
    // are chosen to fill to the byte.
    constexpr std::size_t server_count = 255;
    // base (named list + unused list) + 255 uses of the named list:
    // 256 * (32 + 1048543) + (32 + 224) = 268435456.
    const std::vector<ModList> at_limit{{mod(1, 1'048'543)}, {mod(2, 224)}};
    // All 255 servers name list 0; list 1 is named by none and still counts once in the base.
    const std::vector<std::uint64_t> indexes(server_count, 0);
    // The servers carry no mods of their own, so nothing but the size estimate can refuse these
    // inputs.
    const auto servers = plain_servers(server_count);
    // Guards the fixture itself: if the cost rule or the limit changes, this fails here instead of
    // making the next two checks meaningless.
    ASSERT_EQ(mod_list_cost(at_limit[0]) * (server_count + 1) + mod_list_cost(at_limit[1]),
              max_mod_expansion_bytes);
    // A total equal to max_mod_expansion_bytes is accepted; the limit refuses only a larger total.
    EXPECT_TRUE(expand_mod_sets(servers, at_limit, indexes).has_value());

    // Growing list 0 by one byte adds 256 bytes, one per use, while growing list 1 adds exactly
    // one byte in the base; both must pass the limit.
    for (const std::size_t grown : {0U, 1U}) {
        SCOPED_TRACE(grown);
        // Each round works on a fresh copy, so the byte added in the first round is not still
        // present in the second.
        auto over = at_limit;
        // Rebuilds the first reference's name as text with one 'x' appended, one byte more than
        // at_limit holds.
        over[grown][0].name = over[grown][0].name.str() + 'x';
        const auto result = expand_mod_sets(servers, over, indexes);
        // Asserted first so the error is only read when the expansion failed.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ModSetError::over_limit);
    }
}

// The cost of a list is 32 bytes per reference plus the name's byte length, and an empty list
// costs nothing.
TEST(ModSetExpansion, CostIsThirtyTwoBytesPlusTheNameOfEachReference) {
    EXPECT_EQ(mod_list_cost({}), 0U);
    // The names are 0, 10 and 2 bytes long, the last being one two-byte UTF-8 character, so the
    // costs are 32, 42 and 34: bytes are counted, not characters.
    EXPECT_EQ(mod_list_cost(ModList{mod(1), mod(2, 10), ModRef{3, "Ž"}}), 32U + 42U + 34U);
}

// These texts are the refusal messages a document read gives for the compact lists, so the schema
// tests below compare against the same strings.
TEST(ModSetExpansion, DescribesEachRefusalWithItsFixedText) {
    EXPECT_EQ(describe(ModSetError::mismatched), "ambiguous or mismatched compact mod lists");
    EXPECT_EQ(describe(ModSetError::invalid_reference), "invalid mod list reference");
    EXPECT_EQ(describe(ModSetError::over_limit), "compact mod expansion exceeds memory limit");
}

// ---------------------------------------------------------------------------------------------
// Reading documents

std::string snapshot_fixture(const char* name) {
    // VEXTRAL_CORE_FIXTURES names the fixture folder; a file that does not open gives an empty
    // string, which then fails to read with a message instead of crashing.
    std::ifstream file(std::string(VEXTRAL_CORE_FIXTURES) + "/" + name, std::ios::binary);
    // Binary mode with stream iterators copies the file byte for byte, with no line-ending
    // changes, so positions in messages match the file.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The smallest server object that reads: every required key and nothing else.
constexpr std::string_view minimal_server =
    R"({"ip":"127.0.0.1","gamePort":2302,"queryPort":27016,"name":"A","map":"enoch","players":1,)"
    R"("maxPlayers":60,"version":"1.26","firstPersonOnly":false,"battlEye":true,"password":false})";

// The doubled braces are fmt escapes for literal ones; schema1("") gives
// {"schema":1,"generatedAt":5,"servers":[]}, and extra is placed after the servers array inside
// the document object.
std::string schema1(std::string_view servers, std::string_view extra = "") {
    return fmt::format(R"({{"schema":1,"generatedAt":5,"servers":[{}]{}}})", servers, extra);
}

// Sets and indexes are raw JSON text, e.g. "[[]]" and "[0]" for one empty list named by one
// server, so malformed or null forms can be passed as easily as valid ones.
std::string schema2(std::string_view servers, std::string_view sets, std::string_view indexes) {
    return fmt::format(R"({{"schema":2,"generatedAt":5,"servers":[{}],"modSets":{},"serverModSets":{}}})",
                       servers, sets, indexes);
}

// A minimal server with `replace` put in place of its closing brace, e.g. `,"queue":3}`.
std::string server_with(std::string_view replace) {
    // Starts from the minimal server, whose text ends in its closing brace.
    std::string text(minimal_server);
    // Drops that brace, so replace must supply its own closing brace or the record stays open.
    text.pop_back();
    text += replace;
    return text;
}

// Replaces the first occurrence only; if from is absent, find gives npos and std::string::replace
// throws std::out_of_range, so each case must name text the record really holds.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    out.replace(out.find(from), from.size(), to);
    return out;
}

std::string error_text(std::string_view document) {
    const auto wire = parse_wire_document(document);
    return wire ? std::string("(read)") : describe(wire.error());
}

// The message without " at line L column C", for cases where the position is not the point.
std::string error_message(std::string_view document) {
    // Same as error_text but with only the message, so cases stay valid when unrelated parts of a
    // document shift the column.
    const auto wire = parse_wire_document(document);
    return wire ? std::string("(read)") : wire.error().message;
}

// Only the required keys are given, so every optional field must come out at its default.
TEST(SnapshotWire, ReadsAMinimalServerWithTheDefaultsOfEveryOptionalField) {
    const auto wire = parse_wire_document(schema1(minimal_server));
    ASSERT_TRUE(wire.has_value()) << describe(wire.error());
    // A schema 1 document with no scope key reads as scope all.
    EXPECT_EQ(wire->schema, 1U);
    EXPECT_EQ(wire->scope, Scope::all);
    EXPECT_EQ(wire->generated_at, 5U);
    ASSERT_EQ(wire->servers.size(), 1U);
    const Server& server = wire->servers[0];
    EXPECT_EQ(server.ip, "127.0.0.1");
    // Queue 0, an empty time of day, no country and no ping are what an absent key gives;
    // mods_complete defaults to true, not false.
    EXPECT_EQ(server.queue, 0);
    EXPECT_EQ(server.time_of_day, "");
    EXPECT_EQ(server.country, std::nullopt);
    EXPECT_TRUE(server.mods.empty());
    EXPECT_TRUE(server.mods_complete);
    EXPECT_EQ(server.trust, Trust::unknown);
    EXPECT_EQ(server.ping_ms, std::nullopt);
    EXPECT_FALSE(server.ping_estimated);
}

// The fixture writes servers and mod references as positional arrays, not keyed objects.
TEST(SnapshotWire, ReadsTheArrayFormsOfServersAndModReferences) {
    const auto wire = parse_wire_document(snapshot_fixture("snapshot-array-forms.json"));
    ASSERT_TRUE(wire.has_value()) << describe(wire.error());
    ASSERT_EQ(wire->servers.size(), 2U);
    const Server& full = wire->servers[0];
    EXPECT_EQ(full.queue, 2);
    EXPECT_EQ(full.time_of_day, "06:30");
    EXPECT_EQ(full.country, "DE");
    // Mod references in array form read as id and name pairs, compared through ModList equality.
    EXPECT_EQ(full.mods, (ModList{{1559212036, "Community Framework"}, {12, "Zero-padded id"}}));
    // This server sets modsComplete to false, against the default of true.
    EXPECT_FALSE(full.mods_complete);
    EXPECT_EQ(full.trust, Trust::suspect);
    EXPECT_EQ(full.ping_ms, 40U);
    EXPECT_TRUE(full.ping_estimated);
    // Twelve elements end at `password`, the last required field; the rest take their defaults.
    const Server& shortest = wire->servers[1];
    // The shortest record reads password and firstPersonOnly from its positions, while all later
    // fields are absent.
    EXPECT_TRUE(shortest.password == false && shortest.first_person_only);
    EXPECT_TRUE(shortest.mods.empty());
    EXPECT_EQ(shortest.trust, Trust::unknown);
}

// A schema 2 fixture whose servers name compact lists must come out in the expanded form.
TEST(SnapshotWire, ExpandsCompactListsIntoOneSharedListPerSet) {
    const auto wire = parse_wire_document(snapshot_fixture("snapshot-schema2-shared-mod-set.json"));
    ASSERT_TRUE(wire.has_value()) << describe(wire.error());
    // After expansion the document reports schema 1 and drops both compact fields, so later code
    // sees one shape whatever was read.
    EXPECT_EQ(wire->schema, 1U);
    EXPECT_EQ(wire->scope, Scope::populated);
    EXPECT_FALSE(wire->mod_sets.has_value());
    EXPECT_FALSE(wire->server_mod_sets.has_value());
    ASSERT_EQ(wire->servers.size(), 3U);
    const ModList expected{{1559212036, "Community Framework"}, {1564026768, "Admin Tools"}};
    EXPECT_EQ(wire->servers[0].mods, expected);
    EXPECT_EQ(wire->servers[1].mods, expected);
    // Servers naming one set hold the same list block, not merely equal copies; the third server
    // names no mods.
    EXPECT_TRUE(wire->servers[0].mods.shares(wire->servers[1].mods));
    EXPECT_TRUE(wire->servers[2].mods.empty());
}

// A refresh reads the new list with the current list's mod lists on offer: an equal list is the
// offered one, a new one is offered to the next document, and what every server reads is the same
// as without the pool.
TEST(SnapshotWire, CompactListsEqualToPooledOnesAreThePooledLists) {
    // The same document is read twice, once plain and once with a pool, to compare the results.
    const std::string document = snapshot_fixture("snapshot-schema2-shared-mod-set.json");
    const auto plain = parse_wire_document(document);
    ASSERT_TRUE(plain.has_value()) << describe(plain.error());
    // The list a refresh would already hold, built by hand so its identity can be checked after
    // reading.
    const SharedModList offered(ModList{{1559212036, "Community Framework"}, {1564026768, "Admin Tools"}});
    const SharedModList other(ModList{{1, "A"}});
    // The pool is given an unrelated list, the wanted list twice and an empty list, so duplicates
    // and empty entries must not disturb the lookup.
    const std::vector<SharedModList> current{other, offered, offered, SharedModList()};
    ModListPool pool(current);
    const auto pooled = parse_wire_document(document, &pool);
    ASSERT_TRUE(pooled.has_value()) << describe(pooled.error());
    // The pool changes which blocks are shared, never what is read.
    EXPECT_EQ(*pooled, *plain);
    EXPECT_TRUE(pooled->servers[0].mods.shares(offered));
    EXPECT_TRUE(pooled->servers[1].mods.shares(offered));
    // Without the pool the reader builds its own list, so sharing with offered comes only from the
    // pool.
    EXPECT_FALSE(plain->servers[0].mods.shares(offered));

    // A following document differs in one server, which now names a list the pool has not seen.
    Wire next = *plain;
    next.servers[2].mods = ModList{{7, "New"}};
    // The same list in the second schema, one compact list per server.
    Wire compact = next;
    compact.schema = 2;
    compact.mod_sets.emplace();
    compact.server_mod_sets.emplace();
    for (Server& server : compact.servers) {
        // The index is pushed before the list, so it equals the position the list is about to
        // take: 0, 1, 2 for three servers.
        compact.server_mod_sets->push_back(compact.mod_sets->size());
        compact.mod_sets->push_back(server.mods.vector());
        // Server mods must be empty in schema 2, or expansion refuses the document as mismatched.
        server.mods.clear();
    }
    // Both reads share one pool, so whatever the first read adds is on offer to the second.
    const auto first = parse_wire_document(write_json(compact), &pool);
    const auto second = parse_wire_document(write_json(compact), &pool);
    ASSERT_TRUE(first.has_value() && second.has_value());
    // The compact document reads back expanded and equal to next, the list it was built from.
    EXPECT_EQ(*first, next);
    // The list new to the pool in the first read is the very block the second read gets, so new
    // lists are kept in the pool for later documents.
    EXPECT_TRUE(first->servers[2].mods.shares(second->servers[2].mods));
    // The list on offer from the start is still found after the pool has taken new lists.
    EXPECT_TRUE(second->servers[0].mods.shares(offered));
}

// Schema 1 repeats a list per server; equal lists come out as one shared list, others stay apart.
TEST(SnapshotWire, RepeatedListsOfTheFirstSchemaAreShared) {
    // Built in memory and written with write_json as a schema 1 document, where each server
    // repeats its whole list.
    Wire wire;
    const ModList both{{1, "A"}, {2, "B"}};
    // Servers 0, 1 and 3 hold the same two-mod list, server 2 a shorter one and server 4 none.
    wire.servers = {server_with_mods(both), server_with_mods(both), server_with_mods({{1, "A"}}),
                    server_with_mods(both), server_with_mods()};
    const auto read = parse_wire_document(write_json(wire));
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    EXPECT_EQ(*read, wire);
    const auto& servers = read->servers;
    // Equal lists read as one block, even when an unequal list lies between them, as with servers
    // 1 and 3.
    EXPECT_TRUE(servers[0].mods.shares(servers[1].mods));
    EXPECT_TRUE(servers[0].mods.shares(servers[3].mods));
    // A list that is a prefix of another still reads as its own list.
    EXPECT_FALSE(servers[0].mods.shares(servers[2].mods));
    EXPECT_EQ(servers[2].mods, (ModList{{1, "A"}}));
}

// Enough lists to make the pool grow several times, each given twice, and pairs of lists with the
// same ids under other names (they hash alike): a repeat must find its own list again after the
// growth, and lists that hash alike must stay apart.
TEST(SnapshotWire, ListsThatHashAlikeStayApartWhileThePoolGrows) {
    // 300 lists in each round, so the second round repeats each first-round list after the pool
    // has seen all 300.
    constexpr std::uint64_t lists = 300;
    Wire wire;
    for (int round = 0; round < 2; ++round) {
        for (std::uint64_t i = 0; i < lists; ++i) {
            // For i = 4 and i = 5 the ids are 3 and 1002 in both; only the second name, "even" or
            // "odd", differs.
            wire.servers.push_back(
                server_with_mods({{i / 2 + 1, "mod"}, {i / 2 + 1000, i % 2 == 0 ? "even" : "odd"}}));
        }
    }
    const auto read = parse_wire_document(write_json(wire));
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    // The whole document still reads back equal, names included.
    EXPECT_EQ(*read, wire);
    const auto& servers = read->servers;
    for (std::size_t i = 0; i < lists; ++i) {
        SCOPED_TRACE(i);
        // Server i + 300 repeats server i, so it must be given the block read for server i.
        EXPECT_TRUE(servers[i].mods.shares(servers[i + lists].mods));
        if (i % 2 == 1) {
            // Odd i pairs with its even neighbour of the same ids; equal ids with other names must
            // not merge.
            EXPECT_FALSE(servers[i].mods.shares(servers[i - 1].mods));
        }
    }
}

// One document through the pooled reader and through the record table: both accept it, or both
// refuse it with the same message and position.
std::pair<JsonResult<Wire>, JsonResult<Wire>> read_both_ways(const std::string& document) {
    // One read goes through parse_wire_document, the other through read_json<Wire>, the record
    // table with no pool or one-pass reader.
    auto pooled = parse_wire_document(document);
    auto plain = read_json<Wire>(document);
    // When exactly one read fails, the message names that failure: if pooled read, plain is the
    // one that failed.
    EXPECT_EQ(pooled.has_value(), plain.has_value())
        << (pooled ? describe(plain.error()) : describe(pooled.error()));
    if (!pooled && !plain) {
        // Both failed: the full descriptions, message and position, must match.
        EXPECT_EQ(describe(pooled.error()), describe(plain.error()));
    }
    // Both results are returned so callers can compare what was read when both succeed.
    return {std::move(pooled), std::move(plain)};
}

// Mod lists are read through the pool, the usual reference form in one pass and inline names as
// views into the document; the record table reads them as plain records. Both must accept and
// refuse alike, message and position included, whatever the list holds (escaped names, array
// forms, faults inside a reference, every way a reference can leave the usual form), in the
// servers' inline lists and in the compact lists alike.
TEST(SnapshotWire, ModListsReadThroughThePoolAsTheRecordTableReadsThem) {
    // Each case is the JSON text of one mod list, read inline on two servers and as a compact list
    // named twice.
    struct Case {
        const char* name;
        std::string mods;
    } cases[] = {
        {"plain names", R"([{"workshopId":1,"name":"A"},{"workshopId":"2","name":"B"}])"},
        {"escaped names", R"([{"workshopId":1,"name":"A\u00e9\"B"},{"workshopId":2,"name":"\\C\n"}])"},
        {"array form", R"([[1,"A"],[2,"B"]])"},
        {"array form too long", R"([[1,"A",3]])"},
        {"name a number", R"([{"workshopId":1,"name":5}])"},
        {"name missing", R"([{"workshopId":1}])"},
        {"name twice", R"([{"workshopId":1,"name":"A","name":"B"}])"},
        {"invalid escape", R"([{"workshopId":1,"name":"\x"}])"},
        {"lone surrogate", R"([{"workshopId":1,"name":"\ud800"}])"},
        {"not UTF-8", "[{\"workshopId\":1,\"name\":\"\xff\"}]"},
        {"id with a blank", R"([{"workshopId":"12 ","name":"A"}])"},
        {"trailing comma", R"([{"workshopId":1,"name":"A"},])"},
        {"bad value under an unknown key", R"([{"workshopId":1,"name":"A","x":[1,}])"},
        {"list null", "null"},
        {"list cut short", R"([{"workshopId":1,"name":"A"})"},
        {"empty name", R"([{"workshopId":1,"name":""}])"},
        {"id zero", R"([{"workshopId":0,"name":"A"}])"},
        {"id with a leading zero", R"([{"workshopId":01,"name":"A"}])"},
        {"quoted id with leading zeros", R"([{"workshopId":"007","name":"A"}])"},
        {"quoted id empty", R"([{"workshopId":"","name":"A"}])"},
        {"id of nineteen digits", R"([{"workshopId":9999999999999999999,"name":"A"}])"},
        {"id of twenty digits", R"([{"workshopId":18446744073709551615,"name":"A"}])"},
        {"quoted id of twenty digits", R"([{"workshopId":"18446744073709551615","name":"A"}])"},
        {"id beyond 64 bits", R"([{"workshopId":18446744073709551616,"name":"A"}])"},
        {"quoted id beyond 64 bits", R"([{"workshopId":"18446744073709551616","name":"A"}])"},
        {"id with a fraction", R"([{"workshopId":1.5,"name":"A"}])"},
        {"id with an exponent", R"([{"workshopId":1e3,"name":"A"}])"},
        {"negative id", R"([{"workshopId":-1,"name":"A"}])"},
        {"id null", R"([{"workshopId":null,"name":"A"}])"},
        {"white space inside", R"([ { "workshopId" : 1 , "name" : "A" } ])"},
        {"white space before the close", R"([{"workshopId":1,"name":"A" }])"},
        {"keys in the other order", R"([{"name":"A","workshopId":1}])"},
        {"a third key", R"([{"workshopId":1,"name":"A","x":1}])"},
        {"a longer key", R"([{"workshopIds":1,"name":"A"}])"},
        {"a shorter key", R"([{"workshopI":1,"name":"A"}])"},
        {"name key differs", R"([{"workshopId":1,"nam":"A"}])"},
        {"closed as an array", R"([{"workshopId":1,"name":"A"]])"},
        {"name not closed", R"([{"workshopId":1,"name":"A)"},
        {"cut inside the id", R"([{"workshopId":12)"},
        {"cut after the name", R"([{"workshopId":1,"name":"A")"},
        {"name with a control byte", "[{\"workshopId\":1,\"name\":\"A\tB\"}]"},
        {"name of many bytes", R"([{"workshopId":1,"name":"Šťastný Base Building Redux Plus v2"}])"},
        // A name is remembered under its id with the bytes it was read from; these lists read an id
        // again in a form that only partly matches what was remembered.
        {"an id named twice alike", R"([{"workshopId":1,"name":"A"},{"workshopId":"1","name":"A"}])"},
        {"an id named twice, escaped", R"([{"workshopId":1,"name":"A\"B"},{"workshopId":1,"name":"A\"B"}])"},
        {"a name ending in an escaped backslash",
         R"([{"workshopId":1,"name":"A\\"},{"workshopId":1,"name":"A\\"}])"},
        {"an id with a longer name",
         R"([{"workshopId":1,"name":"Trader"},{"workshopId":1,"name":"Trader Plus"}])"},
        {"an id with a shorter name",
         R"([{"workshopId":1,"name":"Trader Plus"},{"workshopId":1,"name":"Trader"},
                                         {"workshopId":1,"name":"Trader Plus"}])"},
        {"a known name under another id", R"([{"workshopId":1,"name":"A"},{"workshopId":2,"name":"A"}])"},
        {"a known name before white space", R"([{"workshopId":1,"name":"A"},{"workshopId":1,"name":"A" }])"},
        {"an escaped name before white space",
         R"([{"workshopId":1,"name":"A\"B" },{"workshopId":1,"name":"A\"B" }])"},
        {"a known name before a third key",
         R"([{"workshopId":1,"name":"A"},{"workshopId":1,"name":"A","x":1}])"},
        {"a known name before a bad escape",
         R"([{"workshopId":1,"name":"A\"B"},{"workshopId":1,"name":"A\"B\x"}])"},
        {"a known name cut short", R"([{"workshopId":1,"name":"A"},{"workshopId":1,"name":"A")"},
        {"a known name closed as an array", R"([{"workshopId":1,"name":"A"},{"workshopId":1,"name":"A"]])"},
        {"a long name twice", R"x([{"workshopId":1,"name":"Šťastný Base Building Redux Plus v2 (Updated)"},
                                  {"workshopId":1,"name":"Šťastný Base Building Redux Plus v2 (Updated)"}])x"},
    };
    // Each case runs in two parts, inline and compact, each traced under its own name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("inline");
            // The same list on two servers, so that the second is found in the pool.
            const std::string server = server_with(fmt::format(R"(,"mods":{}}})", c.mods));
            // The second server differs only in its ip, so both hold the same list text.
            const std::string document = schema1(server + "," + replaced(server, "127.0.0.1", "127.0.0.2"));
            const auto [pooled, plain] = read_both_ways(document);
            if (pooled && plain) {
                EXPECT_EQ(*pooled, *plain);
                // When both reads succeed, the second server's list must be the block already read
                // for the first.
                EXPECT_TRUE(pooled->servers[0].mods.shares(pooled->servers[1].mods));
            }
        }
        // Only the inline part applies to a null list: a compact list set may not hold null.
        if (c.mods == "null") {
            continue; // a compact list may not be null
        }
        SCOPED_TRACE("compact");
        // Compact servers keep an empty own list, which expansion accepts beside an index.
        const std::string server = server_with(R"(,"mods":[]})");
        const std::string document =
            schema2(server + "," + replaced(server, "127.0.0.1", "127.0.0.2"), "[" + c.mods + "]", "[0,0]");
        const auto [pooled, plain] = read_both_ways(document);
        // A refusal already met the agreement check in read_both_ways; there is nothing more to
        // compare.
        if (!pooled || !plain) {
            continue;
        }
        // The record table keeps the compact form, so its set list is present and holds this one
        // list.
        ASSERT_TRUE(plain->mod_sets.has_value());
        ASSERT_EQ(plain->mod_sets->size(), 1U);
        // The pooled expanded list must equal the list the record table read without expanding.
        EXPECT_EQ(pooled->servers[0].mods, plain->mod_sets->front());
        // Both servers named set 0, so after expansion they hold one block.
        EXPECT_TRUE(pooled->servers[0].mods.shares(pooled->servers[1].mods));
    }
}

// Servers as the service writes them are read in one pass, anything else from its first byte by
// the record table's reader. Both must accept and refuse alike, message and position included,
// for every way a record can leave that form.
TEST(SnapshotWire, ServersReadInOnePassAsTheRecordTableReadsThem) {
    // Every key of a server in the order the service writes them, with a multi-byte name, so each
    // case below moves one step away from it.
    const std::string usual =
        R"({"ip":"127.2.234.61","gamePort":2302,"queryPort":27016,"name":"Šťastný #1 | PvE","map":"chernarusplus",)"
        R"("players":53,"maxPlayers":60,"queue":0,"version":"1.26.159040","firstPersonOnly":true,"battlEye":true,)"
        R"("password":false,"timeOfDay":"03:09","country":"FR","mods":[],"modsComplete":true,"trust":"ok",)"
        R"("pingMs":92,"pingEstimated":false})";
    // Applies one replacement to the usual record; the text replaced must occur in it.
    const auto with = [&](std::string_view from, std::string_view to) { return replaced(usual, from, to); };
    // A usual record whose mods list holds one reference instead of being empty.
    const std::string inline_mods = with(R"("mods":[])", R"("mods":[{"workshopId":1,"name":"A"}])");
    std::string many_inline = inline_mods;
    // Eleven records with inline mods, so the reader must stay correct across many inline lists
    // before the usual records that follow.
    for (int i = 0; i < 10; ++i) {
        many_inline += "," + inline_mods;
    }
    // Each case is one server's JSON text, which may be valid or not.
    struct Case {
        const char* name;
        std::string server;
    } cases[] = {
        {"usual", usual},
        {"country null", with(R"("FR")", "null")},
        {"country left out", with(R"(,"country":"FR")", "")},
        {"pingMs null", with(R"("pingMs":92)", R"("pingMs":null)")},
        {"pingMs left out", with(R"(,"pingMs":92)", "")},
        {"queue left out", with(R"(,"queue":0)", "")},
        {"trust suspect", with(R"("ok")", R"("suspect")")},
        {"trust unknown", with(R"("ok")", R"("unknown")")},
        {"trust not a known name", with(R"("ok")", R"("oka")")},
        {"trust in the one-key object form", with(R"("ok")", R"({"ok":null})")},
        {"trust null", with(R"("ok")", "null")},
        {"white space after a colon", with(R"("gamePort":)", R"("gamePort": )")},
        {"white space before a key", with(R"(,"map")", ",\n\"map\"")},
        {"white space before the close", with("false}", "false }")},
        {"white space after the open", with(R"({"ip")", R"({ "ip")")},
        {"white space inside an empty mod list", with("[]", "[ ]")},
        {"keys in another order", with(R"("players":53,"maxPlayers":60)", R"("maxPlayers":60,"players":53)")},
        {"a required key left out", with(R"(,"map":"chernarusplus")", "")},
        {"the last key left out", with(R"(,"pingEstimated":false)", "")},
        {"an unknown key", with(R"(,"pingEstimated")", R"(,"extra":[1],"pingEstimated")")},
        {"an unknown key first", with(R"({"ip")", R"({"extra":1,"ip")")},
        {"a key twice", with(R"("map":"chernarusplus")", R"("map":"chernarusplus","map":"enoch")")},
        {"the last key twice", with("false}", R"(false,"pingEstimated":true})")},
        {"a key longer by one byte", with(R"("gamePort")", R"("gamePorts")")},
        {"a key shorter by one byte", with(R"("gamePort")", R"("gamePor")")},
        {"a key differing in its last byte", with(R"("gamePort")", R"("gamePorT")")},
        {"a key differing in its first byte", with(R"("trust")", R"("Trust")")},
        {"a key with an escape", with(R"("map")", R"("m\u0061p")")},
        {"no comma between members", with(R"(,"map")", R"("map")")},
        {"a name with an escape", with("PvE", R"(PvE \"EU\")")},
        {"a name with a unicode escape", with("PvE", R"(Pv\u00c9)")},
        {"a name with a bad escape", with("PvE", R"(Pv\x)")},
        {"a name not UTF-8", with("PvE", "Pv\xff")},
        {"a name with a cut UTF-8 sequence", with("PvE", "Pv\xc3")},
        {"a name with an overlong UTF-8 sequence", with("PvE", "Pv\xc0\xaf")},
        {"a name with an encoded surrogate", with("PvE", "Pv\xed\xa0\x80")},
        {"a name with a control byte", with("PvE", "Pv\tE")},
        {"a name with DEL", with("PvE", "Pv\x7f")},
        {"an empty name", with(R"("Šťastný #1 | PvE")", R"("")")},
        {"a long name", with("PvE", std::string(200, 'x'))},
        {"a name null", with(R"("Šťastný #1 | PvE")", "null")},
        {"a name a number", with(R"("Šťastný #1 | PvE")", "5")},
        {"an ip not closed", with(R"("127.2.234.61",)", R"("127.2.234.61,)")},
        {"timeOfDay null", with(R"("03:09")", "null")},
        {"a port with a minus", with("2302", "-2302")},
        {"a port with a plus", with("2302", "+2302")},
        {"a port with a fraction", with("2302", "2302.0")},
        {"a port with an exponent", with("2302", "2302e0")},
        {"a port with a capital exponent", with("2302", "23E2")},
        {"a port with a leading zero", with("2302", "02302")},
        {"a port of two zeros", with("2302", "00")},
        {"a port zero", with("2302", "0")},
        {"a port of 65535", with("2302", "65535")},
        {"a port of 65536", with("2302", "65536")},
        {"a port of six digits", with("2302", "100000")},
        {"a port of twenty digits", with("2302", "18446744073709551616")},
        {"a port quoted", with("2302", R"("2302")")},
        {"a port null", with("2302", "null")},
        {"a port missing its value", with("2302", "")},
        {"queue null", with(R"("queue":0)", R"("queue":null)")},
        {"queue of 65536", with(R"("queue":0)", R"("queue":65536)")},
        {"pingMs of 4294967295", with("92", "4294967295")},
        {"pingMs of 4294967296", with("92", "4294967296")},
        {"pingMs with a fraction", with("92", "92.5")},
        {"pingMs with a leading zero", with("92", "092")},
        {"pingMs negative", with("92", "-92")},
        {"a flag as a number", with(R"("battlEye":true)", R"("battlEye":1)")},
        {"a flag capitalised", with(R"("battlEye":true)", R"("battlEye":True)")},
        {"a flag cut", with(R"("battlEye":true)", R"("battlEye":tru)")},
        {"a flag with more letters", with(R"("battlEye":true)", R"("battlEye":truex)")},
        {"a flag null", with(R"("battlEye":true)", R"("battlEye":null)")},
        {"mods null", with("[]", "null")},
        {"mods an object", with("[]", "{}")},
        {"mods not closed", with("[]", "[}")},
        {"mods inline", inline_mods},
        {"many servers with inline mods before usual ones", many_inline},
        {"closed as an array", with("false}", "false]")},
        {"a trailing comma", with("false}", "false,}")},
        {"the array form", R"(["127.0.0.1",2302,27016,"A","enoch",1,60,0,"1.26",false,true,false])"},
        {"null", "null"},
        {"a number", "7"},
        {"an empty object", "{}"},
    };
    // Each case sits between two usual records, so a wrong case cannot hide a fault in how reading
    // picks up at the next record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [pooled, plain] = read_both_ways(schema1(usual + "," + c.server + "," + usual));
        if (pooled && plain) {
            // On success the servers must match field by field; the surrounding documents are
            // otherwise identical.
            EXPECT_EQ(pooled->servers, plain->servers);
        }
    }
    // A record cut at every byte, at the end of the input and before what follows it.
    const std::string start = R"({"schema":1,"generatedAt":5,"servers":[)";
    // Cut lengths run from 0 to one short of the full record, so every prefix is tried and the
    // complete record never is.
    for (std::size_t cut = 0; cut < usual.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The first read ends the input at the cut; the second has the closing bracket and brace
        // right after it.
        const std::string part = usual.substr(0, cut);
        (void)read_both_ways(start + usual + "," + part);
        (void)read_both_ways(schema1(usual + "," + part));
    }
}

// Every server the Server table writes in the service's form (mods in the compact lists) is taken
// by the one-pass reader, whole: a table that grows a field the reader does not take would send
// every server of every list down the slow path without any result changing.
TEST(SnapshotWire, ServersInTheServiceFormTakeTheOnePassReader) {
    // A seeded generator makes the same 400 servers on every run.
    SnapshotGenOptions options;
    options.servers = 400;
    options.seed = 11;
    std::vector<Server> servers = generate_snapshot(options).servers;
    // A bare server with default fields and no mods.
    Server bare = server_with_mods();
    servers.push_back(bare);
    // Rated servers with each trust value and the largest ping and player counts that fit their
    // types.
    for (const Trust trust : {Trust::ok, Trust::suspect, Trust::unknown}) {
        Server rated = bare;
        rated.country = "DE";
        rated.trust = trust;
        rated.ping_ms = 4'294'967'295U;
        rated.players = 65'535;
        servers.push_back(rated);
    }
    for (Server& server : servers) {
        // The service form keeps mods in the compact lists, so each server is written with an
        // empty own list.
        server.mods = {};
        const std::string text = write_json(server);
        SCOPED_TRACE(text);
        JsonReader reader(text);
        Server read;
        // try_read_usual_server must accept the record; returning false would mean the slow path
        // takes it.
        ASSERT_TRUE(try_read_usual_server(reader, read));
        EXPECT_EQ(read, server);
        // The reader must stop right after the record, having consumed every byte of it.
        EXPECT_EQ(reader.offset(), text.size());
    }
}

// The one property the rest of the program relies on: the schema is invisible after reading.
TEST(SnapshotWire, BothSchemasOfOneGeneratedListReadAsTheSameExpandedList) {
    // Two seeds give two different generated lists, each written and read in both schemas.
    for (const std::uint64_t seed : {1U, 77U}) {
        SCOPED_TRACE(seed);
        SnapshotGenOptions options;
        options.servers = 1500;
        options.seed = seed;
        const Wire generated = generate_snapshot(options);
        // The second argument to write_snapshot_json picks the schema written: 1 with inline
        // lists, 2 with compact ones.
        const auto inline_read = parse_wire_document(write_snapshot_json(generated, 1));
        const auto compact_read = parse_wire_document(write_snapshot_json(generated, 2));
        ASSERT_TRUE(inline_read.has_value()) << describe(inline_read.error());
        ASSERT_TRUE(compact_read.has_value()) << describe(compact_read.error());
        // Both reads must equal the generated list exactly, with no trace of the schema.
        EXPECT_EQ(*inline_read, generated);
        EXPECT_EQ(*compact_read, generated);
    }
}

// A compact Wire written through its field table is the document the offline cache stores:
// keys in wire order, ids as text, country null when absent, no pingMs without a ping.
TEST(SnapshotWire, WritesACompactListInTheCacheFormThatReadsBackExpanded) {
    // A name with quotes checks escaping in the written text.
    Server server = server_with_mods();
    server.name = "A \"quoted\" name";
    server.map = "enoch";
    server.version = "1.26";
    Wire compact;
    compact.schema = 2;
    compact.generated_at = 5;
    compact.servers = {server};
    // One compact list holding one reference, named by the one server through index 0.
    compact.mod_sets = std::vector<ModList>{{{1559212036, "CF"}}};
    compact.server_mod_sets = std::vector<std::uint64_t>{0};
    // The exact text: scope written as "all", ids as quoted text, country null, and no pingMs key
    // since no ping is set.
    EXPECT_EQ(
        write_json(compact),
        R"({"schema":2,"scope":"all","generatedAt":5,"servers":[{"ip":"127.0.0.1","gamePort":2302,)"
        R"("queryPort":27016,"name":"A \"quoted\" name","map":"enoch","players":0,"maxPlayers":0,"queue":0,)"
        R"("version":"1.26","firstPersonOnly":false,"battlEye":false,"password":false,"timeOfDay":"",)"
        R"("country":null,"mods":[],"modsComplete":true,"trust":"unknown","pingEstimated":false}],)"
        R"("modSets":[[{"workshopId":"1559212036","name":"CF"}]],"serverModSets":[0]})");

    // A generated list, converted to compact form as in the pool test above, must read back equal
    // to the original.
    SnapshotGenOptions options;
    options.servers = 200;
    options.seed = 5;
    const Wire generated = generate_snapshot(options);
    Wire written = generated;
    written.schema = 2;
    written.mod_sets.emplace();
    written.server_mod_sets.emplace();
    for (Server& each : written.servers) {
        // The index is pushed before the list, so each server names its own list by position.
        written.server_mod_sets->push_back(written.mod_sets->size());
        written.mod_sets->push_back(each.mods.vector());
        // Own mods emptied, as schema 2 requires for a server with an index.
        each.mods.clear();
    }
    // Written through the field table, then read and expanded by parse_wire_document.
    const auto read = parse_wire_document(write_json(written));
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    EXPECT_EQ(*read, generated);
}

// Ids are written as quoted decimal text, including zero and the largest 64-bit value.
TEST(SnapshotWire, WritesWorkshopIdsAsPlainDecimalText) {
    for (const auto& [id, text] : std::vector<std::pair<std::uint64_t, std::string>>{
             {0, R"("0")"}, {7, R"("7")"}, {18446744073709551615ULL, R"("18446744073709551615")"}}) {
        JsonWriter writer;
        write_workshop_id(writer, id);
        EXPECT_EQ(writer.text(), text);
    }
}

// An id reads from a JSON number or from quoted decimal text; each refusal has its own message.
TEST(SnapshotWire, ReadsWorkshopIdsInEitherFormAndRefusesEverythingElse) {
    struct Case {
        const char* name;
        std::string_view id;
        std::optional<std::uint64_t> value;
        std::string_view message;
    } cases[] = {
        {"number", "1559212036", 1559212036ULL, ""},
        {"largest number", "18446744073709551615", 18446744073709551615ULL, ""},
        {"decimal text", R"("1559212036")", 1559212036ULL, ""},
        {"plus and leading zeros", R"("+0012")", 12ULL, ""},
        {"zero text reads, validation refuses it", R"("0")", 0ULL, ""},
        {"zero number", "0", 0ULL, ""},
        {"text with a blank", R"("12 ")", std::nullopt, "invalid digit found in string"},
        {"negative text", R"("-1")", std::nullopt, "invalid digit found in string"},
        {"lone plus", R"("+")", std::nullopt, "invalid digit found in string"},
        {"two plus signs", R"("++1")", std::nullopt, "invalid digit found in string"},
        {"empty text", R"("")", std::nullopt, "cannot parse integer from empty string"},
        {"text above 64 bits", R"("18446744073709551616")", std::nullopt,
         "number too large to fit in target type"},
        {"negative number", "-1", std::nullopt, json_no_variant_matched},
        {"fraction", "1.5", std::nullopt, json_no_variant_matched},
        {"whole number with exponent", "1e3", std::nullopt, json_no_variant_matched},
        {"number above 64 bits", "18446744073709551616", std::nullopt, json_no_variant_matched},
        {"boolean", "true", std::nullopt, json_no_variant_matched},
        {"null", "null", std::nullopt, json_no_variant_matched},
        {"array", "[1]", std::nullopt, json_no_variant_matched},
        {"object", R"({"id":1})", std::nullopt, json_no_variant_matched},
        // A value of neither form is still read whole, so a fault inside it is its own message.
        {"array with a trailing comma", "[1,]", std::nullopt, "trailing comma"},
        {"object with a trailing comma", R"({"id":1,})", std::nullopt, "trailing comma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id text is put in raw, so quoted and unquoted forms reach the reader unchanged.
        const std::string document =
            schema1(server_with(fmt::format(R"(,"mods":[{{"workshopId":{},"name":"M"}}]}})", c.id)));
        const auto wire = parse_wire_document(document);
        if (c.value) {
            ASSERT_TRUE(wire.has_value()) << describe(wire.error());
            // The id read must equal the expected 64-bit value.
            EXPECT_EQ(wire->servers[0].mods[0].workshop_id, *c.value);
        } else {
            ASSERT_FALSE(wire.has_value());
            // The message must match exactly, without the position suffix.
            EXPECT_EQ(wire.error().message, c.message);
            EXPECT_NE(wire.error().line, 0U) << "a reading error carries the position";
        }
    }
}

// Schema checks for the compact lists, made after the document has been read.
TEST(SnapshotWire, AppliesTheSchemaRulesToTheCompactLists) {
    // A string copy of the minimal server, for the cases that concatenate it.
    const std::string one_server(minimal_server);
    struct Case {
        const char* name;
        std::string document;
        std::string_view message; // empty: the document reads
    } cases[] = {
        {"schema 1 without servers", schema1(""), ""},
        {"document in array form up to servers", R"([1,"all",5,[]])", ""},
        {"schema 1 with modSets null", schema1(one_server, R"(,"modSets":null,"serverModSets":null)"), ""},
        {"schema 1 with modSets empty", schema1(one_server, R"(,"modSets":[])"),
         "unsupported or ambiguous snapshot schema"},
        {"schema 1 with serverModSets empty", schema1(one_server, R"(,"serverModSets":[])"),
         "unsupported or ambiguous snapshot schema"},
        {"schema 3", R"({"schema":3,"generatedAt":5,"servers":[]})",
         "unsupported or ambiguous snapshot schema"},
        {"schema 0", R"({"schema":0,"generatedAt":5,"servers":[]})",
         "unsupported or ambiguous snapshot schema"},
        {"schema 2 without either list", R"({"schema":2,"generatedAt":5,"servers":[]})", "missing modSets"},
        {"schema 2 with modSets null", schema2("", "null", "[]"), "missing modSets"},
        {"schema 2 without serverModSets", R"({"schema":2,"generatedAt":5,"servers":[],"modSets":[]})",
         "missing serverModSets"},
        {"schema 2 without servers or lists", schema2("", "[]", "[]"), ""},
        {"schema 2 index past the lists", schema2(one_server, "[]", "[0]"), "invalid mod list reference"},
        {"schema 2 one index too many", schema2(one_server, "[[]]", "[0,0]"),
         "ambiguous or mismatched compact mod lists"},
        {"schema 2 server with its own mods",
         schema2(server_with(R"(,"mods":[{"workshopId":1,"name":""}]})"), "[[]]", "[0]"),
         "ambiguous or mismatched compact mod lists"},
        {"schema 2 server with empty own mods", schema2(server_with(R"(,"mods":[]})"), "[[]]", "[0]"), ""},
    };
    // An empty message means the document must read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wire = parse_wire_document(c.document);
        // Documents that must read end here, so the refusal checks below only see the others.
        if (c.message.empty()) {
            EXPECT_TRUE(wire.has_value()) << describe(wire.error());
            continue;
        }
        ASSERT_FALSE(wire.has_value());
        // Decided after the whole value was read: no position of its own.
        EXPECT_EQ(describe(wire.error()), c.message);
    }
}

// A syntax or field fault anywhere in the document wins over a schema refusal, since the schema is
// judged only at the end.
TEST(SnapshotWire, RefusesAWrongSchemaOnlyAfterReadingTheWholeDocument) {
    struct Case {
        const char* name;
        std::string document;
        std::string_view message;
    } cases[] = {
        {"syntax fault after the schema", R"({"schema":3,"generatedAt":5,"servers":[{]})",
         "key must be a string"},
        {"missing field after the schema", R"({"schema":3,"generatedAt":5,"servers":[{}]})",
         "missing field `ip`"},
        {"compact lists broken after schema 1", schema1("", R"(,"modSets":[[{"workshopId":"x","name":""}]])"),
         "invalid digit found in string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared without position, since only which fault is reported matters here.
        EXPECT_EQ(error_message(c.document), c.message);
    }
}

// Record-level messages with their exact positions (one line, so only the column moves).
TEST(SnapshotWire, ReportsRecordFaultsWithTheirPositions) {
    // Positions are 1-based columns at the last byte read: in {"schema":1,"schema":1}, column 20
    // is the closing quote of the repeated key.
    struct Case {
        const char* name;
        std::string document;
        std::string_view text;
    } cases[] = {
        {"missing required key, after the closing brace", R"({"schema":1,"generatedAt":5})",
         "missing field `servers` at line 1 column 28"},
        {"first missing key in table order", schema1(R"({"gamePort":1})"),
         "missing field `ip` at line 1 column 53"},
        {"duplicate key, after the key", R"({"schema":1,"schema":1})",
         "duplicate field `schema` at line 1 column 20"},
        {"document not a record", "7", "invalid type: integer `7`, expected struct Wire at line 1 column 1"},
        {"server not a record", schema1("true"),
         "invalid type: boolean `true`, expected struct Server at line 1 column 43"},
        {"server array of 10", schema1(R"(["127.0.0.1",1,1,"n","m",0,0,0,"v",true])"),
         "invalid length 10, expected struct Server with 19 elements at line 1 column 79"},
        {"array form missing scope", R"([1,5,[]])", "expected value at line 1 column 4"},
    };
    // error_text includes the position, so each column is checked exactly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_text(c.document), c.text);
    }
}

// Each fault put into an otherwise valid document, with the message it must give.
TEST(SnapshotWire, EveryNegativeMutationGivesItsMessage) {
    // Each document has one fault; its message is compared without position.
    struct Case {
        const char* name;
        std::string document;
        std::string_view message;
    } cases[] = {
        {"server lacks ip and name", schema1(R"({"gamePort":1,"queryPort":1})"), "missing field `ip`"},
        {"server lacks version",
         schema1(
             R"({"ip":"127.0.0.1","gamePort":1,"queryPort":1,"name":"n","map":"m","players":0,"maxPlayers":0,"firstPersonOnly":true,"battlEye":true,"password":false})"),
         "missing field `version`"},
        {"mod lacks name", schema1(server_with(R"(,"mods":[{"workshopId":1}]})")), "missing field `name`"},
        {"key twice in a server", schema1(server_with(R"(,"map":"enoch"})")), "duplicate field `map`"},
        {"key twice in a mod",
         schema1(server_with(R"(,"mods":[{"workshopId":1,"name":"a","workshopId":2}]})")),
         "duplicate field `workshopId`"},
        {"server array of 7", schema1(R"(["127.0.0.1",1,1,"n","m",0,0])"),
         "invalid length 8, expected struct Server with 19 elements"},
        {"server array of 11", schema1(R"(["127.0.0.1",1,1,"n","m",0,0,0,"v",true,true])"),
         "invalid length 11, expected struct Server with 19 elements"},
        {"server array of 20",
         schema1(R"(["127.0.0.1",1,1,"n","m",0,0,0,"v",true,true,false,"",null,[],true,"ok",null,false,1])"),
         "trailing characters"},
        {"mod array of 1", schema1(server_with(R"(,"mods":[[1]]})")),
         "invalid length 1, expected struct ModRef with 2 elements"},
        {"document array of 3", R"([1,"all",5])", "invalid length 3, expected struct Wire with 6 elements"},
        {"schema as 2.0", R"({"schema":2.0,"generatedAt":5,"servers":[]})",
         "invalid type: floating point `2.0`, expected u32"},
        {"schema as text", R"({"schema":"2","generatedAt":5,"servers":[]})",
         R"(invalid type: string "2", expected u32)"},
        {"generatedAt negative", R"({"schema":1,"generatedAt":-5,"servers":[]})",
         "invalid value: integer `-5`, expected u64"},
        {"servers an object", R"({"schema":1,"generatedAt":5,"servers":{}})",
         "invalid type: map, expected a sequence"},
        {"players above 16 bits", schema1(replaced(minimal_server, R"("players":1)", R"("players":70000)")),
         "invalid value: integer `70000`, expected u16"},
        {"gamePort above 16 bits", schema1(R"({"ip":"127.0.0.1","gamePort":70000})"),
         "invalid value: integer `70000`, expected u16"},
        {"pingMs above 32 bits", schema1(server_with(R"(,"pingMs":4294967296})")),
         "invalid value: integer `4294967296`, expected u32"},
        {"queue null", schema1(server_with(R"(,"queue":null})")), "invalid type: null, expected u16"},
        {"timeOfDay null", schema1(server_with(R"(,"timeOfDay":null})")),
         "invalid type: null, expected a string"},
        {"mods null", schema1(server_with(R"(,"mods":null})")), "invalid type: null, expected a sequence"},
        {"modsComplete null", schema1(server_with(R"(,"modsComplete":null})")),
         "invalid type: null, expected a boolean"},
        {"pingEstimated null", schema1(server_with(R"(,"pingEstimated":null})")),
         "invalid type: null, expected a boolean"},
        {"password as 0",
         schema1(
             R"({"ip":"127.0.0.1","gamePort":1,"queryPort":1,"name":"n","map":"m","players":0,"maxPlayers":0,"version":"v","firstPersonOnly":true,"battlEye":true,"password":0})"),
         "invalid type: integer `0`, expected a boolean"},
        {"name as number", schema1(R"({"ip":"127.0.0.1","gamePort":1,"queryPort":1,"name":5})"),
         "invalid type: integer `5`, expected a string"},
        {"serverModSets entry negative", schema2("", "[]", "[-1]"),
         "invalid value: integer `-1`, expected usize"},
        {"modSets entry not a list", schema2("", "[{}]", "[]"), "invalid type: map, expected a sequence"},
        {"scope unknown", R"({"schema":1,"scope":"some","generatedAt":5,"servers":[]})",
         "unknown variant `some`, expected `all` or `populated`"},
        {"trust unknown", schema1(server_with(R"(,"trust":"missing"})")),
         "unknown variant `missing`, expected one of `ok`, `suspect`, `unknown`"},
        {"trust null", schema1(server_with(R"(,"trust":null})")), "expected value"},
        {"trust number", schema1(server_with(R"(,"trust":1})")), "expected value"},
        {"unknown key with a malformed value", schema1(server_with(R"(,"extra":[1,}]})")), "expected value"},
        {"workshopId neither form", schema1(server_with(R"(,"mods":[{"workshopId":1.5,"name":""}]})")),
         json_no_variant_matched},
        {"workshopId text not a number", schema1(server_with(R"(,"mods":[{"workshopId":"12a","name":""}]})")),
         "invalid digit found in string"},
        {"schema 1 with modSets", schema1("", R"(,"modSets":[])"),
         "unsupported or ambiguous snapshot schema"},
        {"schema 2 without modSets", R"({"schema":2,"generatedAt":5,"servers":[],"serverModSets":[]})",
         "missing modSets"},
        {"schema 2 without serverModSets", R"({"schema":2,"generatedAt":5,"servers":[],"modSets":[]})",
         "missing serverModSets"},
        {"bad mod list index", schema2(std::string(minimal_server), "[[]]", "[1]"),
         "invalid mod list reference"},
        {"index count mismatch", schema2(std::string(minimal_server), "[[]]", "[]"),
         "ambiguous or mismatched compact mod lists"},
        {"second document", schema1("") + " {}", "trailing characters"},
        {"truncated", schema1("").substr(0, 11), "EOF while parsing an object"},
    };
    // A wrong message names the case through the trace.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_message(c.document), c.message);
    }
}

// Unknown keys at the document, server and mod level are skipped, nested values included.
TEST(SnapshotWire, SkipsUnknownKeysAtEveryLevel) {
    const std::string document =
        fmt::format(R"({{"schema":1,"note":{{"a":[1,2,{{"b":null}}]}},"generatedAt":5,"servers":[{}]}})",
                    server_with(R"(,"region":"eu","mods":[{"workshopId":"3","name":"m","tags":["x"]}]})"));
    const auto wire = parse_wire_document(document);
    ASSERT_TRUE(wire.has_value()) << describe(wire.error());
    // The quoted id "3" reads as 3, and the skipped tags leave the mod intact.
    EXPECT_EQ(wire->servers[0].mods, (ModList{{3, "m"}}));
}

// Scope and trust also read from a one-key object whose value is null, such as {"ok":null}.
TEST(SnapshotWire, AcceptsTheOneKeyObjectFormOfScopeAndTrust) {
    const auto wire = parse_wire_document(
        fmt::format(R"({{"schema":1,"scope":{{"populated":null}},"generatedAt":5,"servers":[{}]}})",
                    server_with(R"(,"trust":{"ok":null}})")));
    ASSERT_TRUE(wire.has_value()) << describe(wire.error());
    // The object form of scope sets it just as the string form does.
    EXPECT_EQ(wire->scope, Scope::populated);
    EXPECT_EQ(wire->servers[0].trust, Trust::ok);
}

// A stand-in for a record that embeds a snapshot, as the offline cache does.
struct Envelope {
    // The envelope's own field, read before the snapshot.
    std::string key;
    // Holds the whole snapshot document, read expanded by the codec named in the field table.
    Wire snapshot;
};

} // namespace

// Registers Envelope with the record table under the name "Envelope": both fields are required,
// and the snapshot field is read through ExpandedWireCodec, not the plain Wire codec.
template <> struct JsonRecord<Envelope> {
    static constexpr std::string_view name = "Envelope";
    static constexpr auto fields =
        std::make_tuple(json_required<&Envelope::key>("key"),
                        json_required<&Envelope::snapshot, ExpandedWireCodec>("snapshot"));
};

namespace {

// Reading through read_json<Envelope> must give the same expanded snapshot as parse_wire_document.
TEST(SnapshotWire, EmbeddedSnapshotReadsExpandedAndItsSchemaErrorsTakeTheEnclosingPosition) {
    const auto read = read_json<Envelope>(
        fmt::format(R"({{"key":"k","snapshot":{}}})", schema2(std::string(minimal_server), "[[]]", "[0]")));
    ASSERT_TRUE(read.has_value()) << describe(read.error());
    // Schema 2 inside the envelope reads expanded, reporting schema 1.
    EXPECT_EQ(read->snapshot.schema, 1U);
    EXPECT_FALSE(read->snapshot.mod_sets.has_value());

    // Schema 3 is refused only after the snapshot has been read.
    const std::string refused = R"({"key":"k","snapshot":{"schema":3,"generatedAt":5,"servers":[]}})";
    const auto failed = read_json<Envelope>(refused);
    ASSERT_FALSE(failed.has_value());
    // The column equals the document's length, its last byte, the envelope's closing brace, since
    // the error is decided after reading.
    EXPECT_EQ(describe(failed.error()),
              fmt::format("unsupported or ambiguous snapshot schema at line 1 column {}", refused.size()));
}

// parse_wire stops after one value; parse_wire_document also accepts trailing white space but
// refuses anything else.
TEST(SnapshotWire, ReadsOnlyOneValueAndLeavesWhatFollowsToTheCaller) {
    const std::string document = schema1("") + " trailing";
    JsonReader reader(document);
    const auto wire = parse_wire(reader);
    ASSERT_TRUE(wire.has_value()) << describe(wire.error());
    // The offset is just past the document, before the space and the trailing word.
    EXPECT_EQ(reader.offset(), schema1("").size());
    // Trailing CR, LF, tab and space are white space and are accepted.
    EXPECT_TRUE(parse_wire_document(schema1("") + "\r\n\t \n").has_value());
}

} // namespace
} // namespace vextral::core
