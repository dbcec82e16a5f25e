/*
 * Covers the offline snapshot path end to end. resolve_snapshot_source picks the list's source and
 * snapshot_source_key names it, and read_snapshot_file and parse_snapshot read and validate a list
 * under max_snapshot_bytes. serialize_cache and parse_cache write and read the cache record, which
 * stores each distinct mod list once. save_snapshot_cache rotates snapshot-cache.json into
 * snapshot-cache.json.bak, and load_snapshot_cache falls back from the source file to the cache,
 * then the backup, then an empty list. Each test works in its own TempDir, so files never carry
 * over between cases.
 */
#include "base/snapshot_source.hpp"
#include "catalog/snapshot_cache.hpp"
#include "catalog/snapshot_file.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <snapshot_gen/snapshot_gen.hpp>

namespace vextral::desktop {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The query port is the game port plus one, cast back to 16 bits, so 2302 gives 2303; the fixed
// name, map and version make the expected JSON predictable.
core::Server cached_server(std::string ip, std::uint16_t port, core::ModList mods = {}) {
    core::Server s;
    s.ip = std::move(ip);
    s.game_port = port;
    s.query_port = static_cast<std::uint16_t>(port + 1);
    s.name = "Server " + std::to_string(port);
    s.map = "chernarusplus";
    s.version = "1.27";
    s.mods = std::move(mods);
    return s;
}

// Two servers on distinct IPs that share a port: the first uses a single mod and the second none,
// so the cache holds one mod set of each kind.
core::Wire small_list(std::uint64_t generated_at = 1'765'000'000) {
    core::Wire wire;
    wire.generated_at = generated_at;
    wire.servers = {cached_server("10.0.0.1", 2302, {{1559212036, "CF"}}), cached_server("10.0.0.2", 2302)};
    return wire;
}

// The list in source-file form, as read_snapshot_file and parse_snapshot take it.
std::string document(const core::Wire& wire) {
    return core::write_snapshot_json(wire, 1);
}

// A serialisation failure is recorded as a non-fatal expectation and yields an empty string, so
// the calling test goes on and fails on what it checks next. The default etag is the quoted "e".
std::string cache_bytes(std::string_view key, const core::Wire& wire,
                        std::optional<std::string> etag = "\"e\"") {
    auto bytes = serialize_cache(key, etag, wire);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes.value_or("");
}

// Precedence, as the cases show: settings text (even when it is empty) beats every variable, and
// any URL variable beats any file variable. SKELVANE_ comes before VEXTRAL_, and the built-in
// endpoint is used last. A variable that is blank (an ideographic space counts) or not valid UTF-8
// is skipped. A variable that is used keeps its surrounding spaces.
TEST(SnapshotSource, ResolvesSettingsThenVariablesThenTheBuiltInEndpoint) {
    struct Case {
        const char* name;
        std::optional<std::string> settings;
        std::map<std::string, std::string> variables;
        SnapshotSource expected;
    } cases[] = {
        {"settings win over the environment",
         "https://a.example/list",
         {{"SKELVANE_SNAPSHOT_URL", "https://b.example/list"}},
         SnapshotUrl{"https://a.example/list"}},
        {"empty settings text is a URL source of its own",
         "",
         {{"SKELVANE_SNAPSHOT_URL", "https://b.example/"}},
         SnapshotUrl{""}},
        {"blank first variable is passed over, the second keeps its spaces",
         std::nullopt,
         {{"SKELVANE_SNAPSHOT_URL", " \t\u3000"}, {"VEXTRAL_SNAPSHOT_URL", "  https://c.example/  "}},
         SnapshotUrl{"  https://c.example/  "}},
        {"URL variable beats file variable",
         std::nullopt,
         {{"SKELVANE_SNAPSHOT_FILE", "/tmp/list.json"}, {"VEXTRAL_SNAPSHOT_URL", "https://d.example/"}},
         SnapshotUrl{"https://d.example/"}},
        {"file variable",
         std::nullopt,
         {{"VEXTRAL_SNAPSHOT_FILE", "/srv/list.json"}},
         SnapshotFile{"/srv/list.json"}},
        {"variable that is not UTF-8 is passed over",
         std::nullopt,
         {{"SKELVANE_SNAPSHOT_URL", "https://\xFF.example/"}, {"SKELVANE_SNAPSHOT_FILE", "/srv/b.json"}},
         SnapshotFile{"/srv/b.json"}},
        {"nothing set", std::nullopt, {}, SnapshotUrl{builtin_snapshot_url()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = resolve_snapshot_source(c.settings, Environment::from_map(c.variables));
        // On failure the key of the resolved source is printed; the variant index is compared as
        // well, so a URL and a file with matching text cannot pass as equal.
        EXPECT_TRUE(same_snapshot_source(source, c.expected)) << snapshot_source_key(source);
        EXPECT_EQ(source.index(), c.expected.index());
    }
}

// URLs compare byte for byte, so a trailing slash or an uppercase scheme makes another source,
// while file paths compare as paths and a doubled slash does not. The last check is needed because
// a URL reading "file:/srv/list.json" and that file have the same key, yet they are not the same
// source.
TEST(SnapshotSource, KeysAndEqualityCompareUrlsByteForByteAndFilesAsPaths) {
    EXPECT_EQ(snapshot_source_key(SnapshotUrl{"https://a.example/x"}), "https://a.example/x");
    EXPECT_EQ(snapshot_source_key(SnapshotFile{"/srv/list.json"}), "file:/srv/list.json");
    EXPECT_FALSE(
        same_snapshot_source(SnapshotUrl{"https://a.example/x"}, SnapshotUrl{"https://a.example/x/"}));
    EXPECT_FALSE(
        same_snapshot_source(SnapshotUrl{"https://a.example/x"}, SnapshotUrl{"HTTPS://a.example/x"}));
    EXPECT_TRUE(same_snapshot_source(SnapshotFile{"/srv//list.json"}, SnapshotFile{"/srv/list.json"}));
    EXPECT_FALSE(same_snapshot_source(SnapshotUrl{"file:/srv/list.json"}, SnapshotFile{"/srv/list.json"}));
}

// One file of exactly max_snapshot_bytes and one a byte larger pin the boundary. The missing file
// shows that an open error comes back with the system's text and error number.
TEST(SnapshotFile, ReadsExactlyTheLimitAndRefusesOneByteMore) {
    TempDir folder;
    const auto at_limit = folder / "at-limit.json";
    const auto over = folder / "over-limit.json";
    write_text(at_limit, std::string(max_snapshot_bytes, ' '));
    write_text(over, std::string(max_snapshot_bytes + 1, ' '));
    auto read = read_snapshot_file(at_limit);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->size(), max_snapshot_bytes);
    auto refused = read_snapshot_file(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Server list exceeds the 64 MiB limit");
    auto missing = read_snapshot_file(folder / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Errors are matched by prefix because the parser may append a position. Trailing "\n\r\n" counts
// as whitespace, but any second value is refused. A list that repeats a server address (the same
// IP and game port) parses as JSON yet fails validation.
TEST(SnapshotFile, ParseReportsFormatAndValidationErrorsWithTheirOwnTexts) {
    const std::string good = document(small_list());
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> error; // none: accepted
    } cases[] = {
        {"followed by new lines", good + "\n\r\n", std::nullopt},
        {"followed by a second value", good + "{}", "Invalid snapshot: trailing characters"},
        {"not JSON", "nope", "Invalid snapshot: expected ident"},
        {"duplicate server", document([] {
             auto wire = small_list();
             wire.servers.push_back(wire.servers[0]);
             return wire;
         }()),
         "Duplicate server address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_snapshot(c.bytes);
        if (!c.error) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->servers.size(), 2U);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_TRUE(parsed.error().starts_with(*c.error)) << parsed.error();
        }
    }
}

// The record keeps source_key, etag and then the snapshot in schema 2 with its scope. Mods are
// left empty inside each server and moved into modSets, with serverModSets giving each server's
// set index. An unset pingMs is left out entirely while an unset country is written as null, and
// workshop ids are written as strings.
TEST(SnapshotCache, WritesCompactSchemaTwoInTheRecordOrder) {
    core::Wire wire = small_list(42);
    wire.servers[1].ping_ms = 35;
    wire.servers[1].country = "DE";
    const auto bytes = cache_bytes("https://a.example/", wire, std::nullopt);
    EXPECT_EQ(
        bytes,
        R"({"source_key":"https://a.example/","etag":null,"snapshot":{"schema":2,"scope":"all","generatedAt":42,)"
        R"("servers":[{"ip":"10.0.0.1","gamePort":2302,"queryPort":2303,"name":"Server 2302","map":"chernarusplus",)"
        R"("players":0,"maxPlayers":0,"queue":0,"version":"1.27","firstPersonOnly":false,"battlEye":false,)"
        R"("password":false,"timeOfDay":"","country":null,"mods":[],"modsComplete":true,"trust":"unknown",)"
        R"("pingEstimated":false},{"ip":"10.0.0.2","gamePort":2302,"queryPort":2303,"name":"Server 2302",)"
        R"("map":"chernarusplus","players":0,"maxPlayers":0,"queue":0,"version":"1.27","firstPersonOnly":false,)"
        R"("battlEye":false,"password":false,"timeOfDay":"","country":"DE","mods":[],"modsComplete":true,)"
        R"("trust":"unknown","pingMs":35,"pingEstimated":false}],"modSets":[[{"workshopId":"1559212036",)"
        R"("name":"CF"}],[]],"serverModSets":[0,1]}})");
    // Reading back gives the original servers, and the first server's unset ping stays unset and
    // does not become 0.
    auto back = parse_cache(bytes);
    ASSERT_TRUE(back) << core::describe(back.error());
    EXPECT_EQ(back->snapshot.servers, wire.servers);
    EXPECT_FALSE(back->snapshot.servers[0].ping_ms);
}

// Traced: indexes 0 to 2 use first, so set 0 is first. An index i from 3 on with i % 5 equal to 3
// or 4 has no mods, which gives 400 such servers, and index 3 makes the empty list set 1. The
// others alternate between first (even i) and second (odd i), and index 5 brings in second as set
// 2. second differs from first only by a trailing space, and it still gets its own set.
TEST(SnapshotCache, StoresEachDistinctModListOnceInOrderOfFirstUse) {
    const core::ModList first = {{1, "A"}, {2, "B"}};
    const core::ModList second = {{1, "A"}, {2, "B "}}; // differs only in a name byte
    core::Wire wire;
    // 400 servers without mods (the first at index 3), the others on one of two lists.
    for (std::uint16_t i = 0; i < 1'000; ++i) {
        const core::ModList& mods =
            i < 3 ? first : ((i + 2) % 5 < 2 ? core::ModList{} : (i % 2 == 0 ? first : second));
        wire.servers.push_back(
            cached_server("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), 2302, mods));
    }
    const auto bytes = cache_bytes("k", wire);
    auto raw = core::parse_json_value(bytes);
    ASSERT_TRUE(raw);
    const auto& snapshot = *raw->find("snapshot");
    const auto& sets = *snapshot.find("modSets")->as_array();
    ASSERT_EQ(sets.size(), 3U);
    EXPECT_EQ(sets[0].as_array()->size(), 2U);
    EXPECT_TRUE(sets[1].as_array()->empty()) << "the empty list takes the place of its first use";
    EXPECT_EQ(sets[2].as_array()->size(), 2U);
    EXPECT_EQ(snapshot.find("serverModSets")->as_array()->size(), 1'000U);
    auto back = parse_cache(bytes);
    ASSERT_TRUE(back) << core::describe(back.error());
    EXPECT_EQ(back->snapshot.servers, wire.servers);

    // The refresh's own list is compacted in place for the writing and comes back as it was, on
    // success and on refusal alike.
    for (const std::size_t limit : {max_snapshot_cache_bytes, std::size_t{10}}) {
        core::Wire own = wire;
        const auto written = serialize_cache("k", "\"e\"", own, limit);
        EXPECT_EQ(written.has_value(), limit != 10);
        if (written) {
            EXPECT_EQ(*written, bytes);
        }
        EXPECT_EQ(own, wire);
    }
}

// Reading tolerates a missing or null etag, ignores unknown keys and accepts the three-element
// array form [key, etag, snapshot]. It refuses a repeated key, a missing snapshot and trailing
// data. The embedded snapshot is schema 1 with no scope.
TEST(SnapshotCache, ReadsRecordsByKeyWithOptionalEtagAndRefusesDuplicates) {
    const std::string snapshot = R"({"schema":1,"generatedAt":1,"servers":[]})";
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
        std::optional<std::string> etag;
    } cases[] = {
        {"etag absent", R"({"source_key":"k","snapshot":)" + snapshot + "}", true, std::nullopt},
        {"etag null", R"({"source_key":"k","etag":null,"snapshot":)" + snapshot + "}", true, std::nullopt},
        {"extra key", R"({"source_key":"k","etag":"x","other":[1],"snapshot":)" + snapshot + "}", true, "x"},
        {"array form", R"(["k","x",)" + snapshot + "]", true, "x"},
        {"source_key twice", R"({"source_key":"k","source_key":"k","snapshot":)" + snapshot + "}", false,
         std::nullopt},
        {"snapshot missing", R"({"source_key":"k"})", false, std::nullopt},
        {"trailing value", R"({"source_key":"k","snapshot":)" + snapshot + "}{}", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_cache(c.bytes);
        ASSERT_EQ(parsed.has_value(), c.accepted) << (parsed ? "" : core::describe(parsed.error()));
        if (parsed) {
            EXPECT_EQ(parsed->source_key, "k");
            EXPECT_EQ(parsed->etag, c.etag);
        }
    }
}

// The first save has nothing to move, so no backup appears. The second moves the first file into
// the backup. The main file is then cut in half, and the third save must leave the good backup
// alone rather than rotate the unparsable file over it.
TEST(SnapshotCache, SaveMovesAParsableCacheToTheBackupAndNeverACorruptOne) {
    TempDir data;
    const auto main_file = data / "snapshot-cache.json";
    const auto backup = data / "snapshot-cache.json.bak";

    ASSERT_TRUE(save_snapshot_cache(data.path(), "a", std::nullopt, small_list(1)));
    EXPECT_FALSE(std::filesystem::exists(backup));
    const std::string first = read_text(main_file);

    ASSERT_TRUE(save_snapshot_cache(data.path(), "b", std::nullopt, small_list(2)));
    EXPECT_EQ(read_text(backup), first);
    const std::string second = read_text(main_file);

    write_text(main_file, second.substr(0, second.size() / 2));
    ASSERT_TRUE(save_snapshot_cache(data.path(), "c", std::nullopt, small_list(3)));
    EXPECT_EQ(read_text(backup), first) << "a torn cache must not replace a good backup";
}

// The child folder keeps the backup directory from being replaced, so rotation fails. The save
// then reports a non-empty error and does not touch the main cache.
TEST(SnapshotCache, FailedBackupWriteLeavesTheCacheAsItWas) {
    TempDir data;
    ASSERT_TRUE(save_snapshot_cache(data.path(), "a", std::nullopt, small_list(1)));
    const std::string before = read_text(data / "snapshot-cache.json");
    // A folder in the backup's place makes the rename over it fail.
    std::filesystem::create_directories(data / "snapshot-cache.json.bak" / "occupied");
    auto saved = save_snapshot_cache(data.path(), "b", std::nullopt, small_list(2));
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().text.empty());
    EXPECT_EQ(read_text(data / "snapshot-cache.json"), before);
}

// The cache is never written larger than its reader takes: at the limit it is written, one byte
// over it the previous cache stays, so the next offline start still shows a list.
TEST(SnapshotCache, NeverWritesACacheItsReaderWouldRefuse) {
    // The writer's limit must equal the reader's limit, or a cache could be written that the next
    // start would refuse.
    EXPECT_EQ(max_snapshot_cache_bytes, max_snapshot_bytes);
    const SnapshotUrl source{"https://a.example/v1/snapshot"};
    const std::string key = snapshot_source_key(source);
    const auto next = small_list(2);
    const auto exact = serialize_cache(key, "\"e\"", next);
    ASSERT_TRUE(exact) << exact.error();

    TempDir data;
    ASSERT_TRUE(save_snapshot_cache(data.path(), key, std::nullopt, small_list(1)));
    const std::string previous = read_text(data / "snapshot-cache.json");

    // One byte under the exact serialised size is refused with text containing "more than the".
    // The refusal comes before rotation, so the old cache stays and no backup is made.
    const auto refused = save_snapshot_cache(data.path(), key, "\"e\"", next, exact->size() - 1);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("more than the"), std::string::npos) << refused.error().text;
    EXPECT_EQ(read_text(data / "snapshot-cache.json"), previous);
    EXPECT_FALSE(std::filesystem::exists(data / "snapshot-cache.json.bak"));

    // At exactly that size the save succeeds byte for byte, and a load for the same source then
    // reports generated_at 2.
    ASSERT_TRUE(save_snapshot_cache(data.path(), key, "\"e\"", next, exact->size()));
    EXPECT_EQ(read_text(data / "snapshot-cache.json"), *exact);
    EXPECT_EQ(load_snapshot_cache(data.path(), source).status.generated_at, 2U);
}

// The generated_at values tell the origin of each result: 10 for the source file, 20 for the main
// cache and 30 for the backup. "FILE" as cache_key means the key computed for the test's file
// source, whose absolute path is known only once the temp folder exists. cache_invalid appends a
// duplicate server so that the main cache fails validation and the backup is used.
TEST(SnapshotCache, LoadFallsBackFromFileToCacheToBackupToEmpty) {
    const std::string url = "https://a.example/list";
    struct Case {
        const char* name;
        SnapshotSource source;
        bool write_source_file;
        std::optional<std::string> cache_key;  // snapshot-cache.json written for this key
        std::optional<std::string> backup_key; // snapshot-cache.json.bak written for this key
        bool cache_invalid;                    // the main cache's list fails validation
        StatusSource expected_source;
        std::uint64_t expected_generated_at;
        std::optional<SnapshotErrorKind> expected_error; // the status's error kind, set with its text
    } cases[] = {
        {"file source reads its file", SnapshotFile{"list.json"}, true, "file:list.json", std::nullopt, false,
         StatusSource::file, 10, std::nullopt},
        {"missing file falls back to its cache", SnapshotFile{"list.json"}, false, "FILE", std::nullopt,
         false, StatusSource::cache, 20, std::nullopt},
        {"missing file without cache is empty with the file's error", SnapshotFile{"list.json"}, false,
         std::nullopt, std::nullopt, false, StatusSource::empty, 0, SnapshotErrorKind::file_unreadable},
        {"URL source uses its cache", SnapshotUrl{url}, false, url, std::nullopt, false, StatusSource::cache,
         20, std::nullopt},
        {"cache of another source, backup of this one", SnapshotUrl{url}, false, "https://other.example/",
         url, false, StatusSource::cache, 30, std::nullopt},
        {"one added slash is another source", SnapshotUrl{url + "/"}, false, url, url, false,
         StatusSource::empty, 0, std::nullopt},
        {"cache that fails validation, good backup", SnapshotUrl{url}, false, url, url, true,
         StatusSource::cache, 30, std::nullopt},
        {"nothing for a URL is empty without error", SnapshotUrl{url}, false, std::nullopt, std::nullopt,
         false, StatusSource::empty, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        SnapshotSource source = c.source;
        // Relative file paths are rooted in this case's temp folder, so the key and the file
        // written below both use the absolute path.
        if (auto* file = std::get_if<SnapshotFile>(&source)) {
            file->path = data.path() / file->path;
        }
        const std::string key = snapshot_source_key(source);
        if (c.write_source_file) {
            write_text(std::get<SnapshotFile>(source).path, document(small_list(10)));
        }
        if (c.cache_key) {
            auto wire = small_list(20);
            if (c.cache_invalid) {
                wire.servers.push_back(wire.servers[0]);
            }
            write_text(data / "snapshot-cache.json",
                       cache_bytes(*c.cache_key == "FILE" ? key : *c.cache_key, wire));
        }
        if (c.backup_key) {
            write_text(data / "snapshot-cache.json.bak", cache_bytes(*c.backup_key, small_list(30)));
        }
        // A load never sets the check times, and it returns a validator (the stored etag) only
        // when the list came from a cache record. A list read from the source file carries none.
        const SnapshotLoad load = load_snapshot_cache(data.path(), source);
        EXPECT_EQ(load.status.source, c.expected_source);
        EXPECT_EQ(load.status.generated_at, c.expected_generated_at);
        EXPECT_EQ(load.status.total, load.servers.size());
        EXPECT_EQ(load.status.error.has_value(), c.expected_error.has_value());
        EXPECT_EQ(load.status.error_kind, c.expected_error);
        EXPECT_FALSE(load.status.last_checked_at);
        EXPECT_FALSE(load.status.next_check_at);
        EXPECT_EQ(load.validator.has_value(), c.expected_source == StatusSource::cache);
    }
}

// 20,000 generated servers check that a full-size list stays under the limit and that its scope
// and etag survive. EXPECT_TRUE on == keeps a failure from printing both lists.
TEST(SnapshotCache, TwentyThousandServersRoundTripThroughSaveAndLoad) {
    TempDir data;
    const core::Wire generated =
        core::generate_snapshot({.servers = 20'000, .seed = 7, .scope = core::Scope::populated});
    const SnapshotUrl source{"https://a.example/v1/snapshot"};
    ASSERT_TRUE(save_snapshot_cache(data.path(), snapshot_source_key(source), "\"big\"", generated));
    const SnapshotLoad load = load_snapshot_cache(data.path(), source);
    EXPECT_EQ(load.status.source, StatusSource::cache);
    EXPECT_EQ(load.status.total, 20'000U);
    EXPECT_EQ(load.status.scope, core::Scope::populated);
    EXPECT_EQ(load.status.generated_at, generated.generated_at);
    EXPECT_EQ(load.validator, "\"big\"");
    EXPECT_TRUE(load.servers == generated.servers);
}

} // namespace
} // namespace vextral::desktop
