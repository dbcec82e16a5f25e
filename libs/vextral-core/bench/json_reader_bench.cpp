// Reads a generated server-list document (2,000 or 20,000 servers with their mod lists; the larger
// is over 14 MB) into typed records with our reader, and parses the same bytes with nlohmann-json
// and simdjson: simdjson's DOM parse, and simdjson's on-demand API reading the very same typed
// records, the anchor a user writing such a reader would pick.
//
// The ratios that decide come from the paired runs (typed_vs_*): each pair reads the document
// with ours and with the anchor back to back, in alternating order, and the summary prints the
// ratio's median and range over the pairs (--pairs=N, default 9). Every anchor parses once untimed
// before its timed loop.

#include "bench_records.hpp"
#include "ondemand_reader.hpp"
#include "paired_timing.hpp"
#include "vextral/core/json.hpp"
#include "vextral/core/json_record.hpp"

#include <benchmark/benchmark.h>
#include <charconv>
#include <cstdint>
#include <fmt/format.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <simdjson.h>
#include <string>
#include <tuple>
#include <vector>

namespace bench {

// A Workshop-style id: a JSON integer or a decimal text.
struct IdCodec {
    // Peeks the kind first: a string goes through parse_u64_text and any other value is read
    // whole. Only an unsigned integer number is accepted from the second path, so "1500000123" and
    // 1500000123 both give the same id, while -5 or 1.5 fail with json_no_variant_matched.
    static vextral::core::JsonResult<void> read(vextral::core::JsonReader& reader, std::uint64_t& out) {
        using namespace vextral::core;
        const auto kind = reader.peek_kind();
        if (!kind) {
            return std::unexpected(kind.error());
        }
        if (*kind == JsonKind::string) {
            const auto text = reader.read_string_view();
            if (!text) {
                return std::unexpected(text.error());
            }
            const auto value = parse_u64_text(*text);
            if (!value) {
                // The text parser's message is carried into the reader's error as a custom error.
                return std::unexpected(JsonReader::custom_error(std::string(value.error())));
            }
            out = *value;
            return {};
        }
        // Arrays and objects are consumed in full here before being refused, so the reader is left
        // positioned after the value.
        const auto value = reader.read_value();
        if (!value) {
            return std::unexpected(value.error());
        }
        const JsonNumber* number = value->as_number();
        if (number == nullptr || number->kind != JsonNumber::Kind::unsigned_integer) {
            return std::unexpected(JsonReader::custom_error(std::string(json_no_variant_matched)));
        }
        out = number->unsigned_value;
        return {};
    }
    // Always writes decimal text, so a document this bench writes is read back through the string
    // branch.
    static void write(vextral::core::JsonWriter& writer, std::uint64_t id) {
        writer.string(std::to_string(id));
    }
};

} // namespace bench

namespace vextral::core {

// Pairs each Rating with its JSON text, both for reading and for writing.
template <> struct JsonEnum<bench::Rating> {
    static constexpr std::array values = {
        std::pair{bench::Rating::ok, std::string_view("ok")},
        std::pair{bench::Rating::suspect, std::string_view("suspect")},
        std::pair{bench::Rating::unknown, std::string_view("unknown")},
    };
};

// Both mod fields are required, and the workshop id goes through IdCodec instead of the default
// integer handling.
template <> struct JsonRecord<bench::Mod> {
    static constexpr std::string_view name = "ModRef";
    static constexpr auto fields =
        std::make_tuple(json_required<&bench::Mod::workshop_id, bench::IdCodec>("workshopId"),
                        json_required<&bench::Mod::name>("name"));
};

template <> struct JsonRecord<bench::Server> {
    using S = bench::Server;
    static constexpr std::string_view name = "Server";
    // The required fields must be present for a server to read; fields marked optional may be
    // missing, and the generator leaves some of them (country, pingMs) unset on purpose.
    static constexpr auto fields = std::make_tuple(
        json_required<&S::ip>("ip"), json_required<&S::game_port>("gamePort"),
        json_required<&S::query_port>("queryPort"), json_required<&S::name>("name"),
        json_required<&S::map>("map"), json_required<&S::players>("players"),
        json_required<&S::max_players>("maxPlayers"), json_optional<&S::queue>("queue"),
        json_required<&S::version>("version"), json_required<&S::first_person_only>("firstPersonOnly"),
        json_required<&S::battl_eye>("battlEye"), json_required<&S::password>("password"),
        json_optional<&S::time_of_day>("timeOfDay"), json_optional<&S::country>("country"),
        json_optional<&S::mods>("mods"), json_optional<&S::mods_complete>("modsComplete"),
        json_optional<&S::trust>("trust"), json_optional<&S::ping_ms>("pingMs", JsonOmit::omit_none),
        json_optional<&S::ping_estimated>("pingEstimated"));
};

template <> struct JsonRecord<bench::Document> {
    using D = bench::Document;
    static constexpr std::string_view name = "Wire";
    static constexpr auto fields =
        std::make_tuple(json_required<&D::schema>("schema"), json_required<&D::generated_at>("generatedAt"),
                        json_required<&D::servers>("servers"));
};

} // namespace vextral::core

namespace {

// A fixed seed of 14 makes every run build the same bytes for a given size. The random draws
// happen in a fixed order, and ping is drawn only when i % 5 != 0, so adding, removing or
// reordering a draw changes the whole document after that point.
std::string generate_document(int servers) {
    {
        std::mt19937_64 random(14);
        const std::vector<std::string> maps = {"chernarusplus", "enoch", "namalsk", "deerisle", "banov"};
        const std::vector<std::string> times = {"08:15", "13:40", "21:05", ""};
        // A few hundred distinct mod lists that servers share, as on real community servers.
        std::vector<std::vector<bench::Mod>> mod_lists;
        for (int l = 0; l < 300; ++l) {
            std::vector<bench::Mod> mods;
            // Yields between 8 and 47 mods per list.
            const int count = 8 + static_cast<int>(random() % 40);
            for (int m = 0; m < count; ++m) {
                // Ids range from 1,500,000,000 to 3,499,999,999, so many of them exceed the
                // largest signed 32-bit value. Names carry an escaped quote and a non-ASCII
                // letter, which makes the reader handle escapes and UTF-8.
                mods.push_back({1'500'000'000 + random() % 2'000'000'000,
                                fmt::format("@Community Mod \"{}\" Pack é{}", random() % 1000, m)});
            }
            mod_lists.push_back(std::move(mods));
        }
        bench::Document doc;
        doc.schema = 1;
        doc.generated_at = 1'765'700'000;
        for (int i = 0; i < servers; ++i) {
            bench::Server s;
            s.ip =
                i % 7 == 0 ? fmt::format("2001:db8::{:x}", i) : fmt::format("198.51.{}.{}", i / 250, i % 250);
            // Ports cycle through 100 values; for example server 250 gets game port 2352 and query
            // port 27066.
            s.game_port = static_cast<std::uint16_t>(2302 + i % 100);
            s.query_port = static_cast<std::uint16_t>(27016 + i % 100);
            s.name =
                fmt::format("[EU] Survival Server #{} | PvE | Trader | Helis | Discord.gg/server{}", i, i);
            s.map = maps[static_cast<std::size_t>(i) % maps.size()];
            s.players = static_cast<std::uint16_t>(random() % 60);
            s.max_players = 60;
            s.queue = static_cast<std::uint16_t>(random() % 5);
            s.version = "1.26.159040";
            s.first_person_only = i % 3 == 0;
            s.battl_eye = true;
            s.password = i % 11 == 0;
            // The last of the four times is empty, so every server with i % 4 == 3 carries an
            // empty time of day.
            s.time_of_day = times[static_cast<std::size_t>(i) % times.size()];
            // A quarter of the servers (i % 4 == 0) have no country, and a fifth (i % 5 == 0) have
            // no ping.
            if (i % 4 != 0) {
                s.country = "DE";
            }
            s.mods = mod_lists[random() % mod_lists.size()];
            s.trust = i % 13 == 0 ? bench::Rating::suspect : bench::Rating::ok;
            if (i % 5 != 0) {
                s.ping_ms = static_cast<std::uint32_t>(random() % 300);
            }
            doc.servers.push_back(std::move(s));
        }
        // The document is our writer's output, so every reader here parses text in exactly the
        // form that writer produces.
        return vextral::core::write_json(doc);
    }
}

// Caches each size's document on first request, so the large one is generated once and shared by
// every benchmark. References stay valid because std::map does not move its nodes on insert.
const std::string& document(int servers) {
    static std::map<int, std::string> documents;
    auto found = documents.find(servers);
    if (found == documents.end()) {
        found = documents.emplace(servers, generate_document(servers)).first;
    }
    return found->second;
}

// Returns the Arg value registered in register_benchmarks, 2,000 or 20,000.
int servers_of(const benchmark::State& state) {
    return static_cast<int>(state.range(0));
}

// Any read error is flattened to nullopt, and the error's detail is dropped.
std::optional<bench::Document> read_ours(std::string_view text) {
    auto doc = vextral::core::read_json<bench::Document>(text);
    if (!doc) {
        return std::nullopt;
    }
    return std::move(*doc);
}

void BM_VextralTypedRecords(benchmark::State& state) {
    const std::string& text = document(servers_of(state));
    // Runs one untimed read that both checks the document is accepted and warms up, before the
    // clock starts.
    if (!read_ours(text)) {
        state.SkipWithError("our reader refused the document");
        return;
    }
    for (auto _ : state) {
        auto doc = read_ours(text);
        if (!doc) {
            state.SkipWithError("our reader refused the document");
            return;
        }
        // Keeps the records observable so the read cannot be optimized away.
        benchmark::DoNotOptimize(doc->servers.data());
    }
    // Reports throughput as the document's size times the iteration count.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_VextralGenericValue(benchmark::State& state) {
    const std::string& text = document(servers_of(state));
    benchmark::DoNotOptimize(vextral::core::parse_json_value(text).has_value());
    for (auto _ : state) {
        auto value = vextral::core::parse_json_value(text);
        benchmark::DoNotOptimize(value.has_value());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_NlohmannDom(benchmark::State& state) {
    const std::string& text = document(servers_of(state));
    // With allow_exceptions set to false, nlohmann returns a discarded value on bad input instead
    // of throwing.
    benchmark::DoNotOptimize(nlohmann::json::parse(text, nullptr, false).is_discarded());
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(value.is_discarded());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_SimdjsonDom(benchmark::State& state) {
    // padded_string copies the text with the trailing padding that simdjson requires, and the
    // parser is reused across iterations.
    const simdjson::padded_string padded(document(servers_of(state)));
    simdjson::dom::parser parser;
    // Untimed first parse: the parser allocates its buffers for this size here.
    benchmark::DoNotOptimize(parser.parse(padded).error());
    for (auto _ : state) {
        auto value = parser.parse(padded);
        benchmark::DoNotOptimize(value.error());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(padded.size()));
}

void BM_SimdjsonOndemandTyped(benchmark::State& state) {
    // The reader is built once outside the loop, and each read() parses the document again.
    bench::OndemandReader reader(document(servers_of(state)));
    if (!reader.read()) {
        state.SkipWithError("simdjson refused the document");
        return;
    }
    for (auto _ : state) {
        auto doc = reader.read();
        if (!doc) {
            state.SkipWithError("simdjson refused the document");
            return;
        }
        benchmark::DoNotOptimize(doc->servers.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(document(servers_of(state)).size()));
}

// Collected by the paired benchmarks while they run and read by main once every benchmark has
// finished.
std::map<std::string, bench_pairs::RatioSummary>& paired_results() {
    static std::map<std::string, bench_pairs::RatioSummary> results;
    return results;
}

// Gives keys such as "typed_vs_nlohmann/servers:2000".
std::string pair_key(const char* name, const benchmark::State& state) {
    return fmt::format("{}/servers:{}", name, servers_of(state));
}

// Our records are freed after the clock stopped, and so are the anchor's where it builds any.
void typed_vs_simdjson_ondemand(benchmark::State& state) {
    const std::string& text = document(servers_of(state));
    bench::OndemandReader reader(text);
    paired_results()[pair_key("typed_vs_simdjson_ondemand", state)] = bench_pairs::run_pairs(
        state, [&] { return read_ours(text); }, [&] { return reader.read(); });
}

void typed_vs_simdjson_dom(benchmark::State& state) {
    const std::string& text = document(servers_of(state));
    const simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    // The DOM anchor returns only success, since it builds no typed records; the parser is reused
    // across pairs.
    paired_results()[pair_key("typed_vs_simdjson_dom", state)] = bench_pairs::run_pairs(
        state, [&] { return read_ours(text); },
        [&] { return parser.parse(padded).error() == simdjson::SUCCESS; });
}

void typed_vs_nlohmann(benchmark::State& state) {
    const std::string& text = document(servers_of(state));
    paired_results()[pair_key("typed_vs_nlohmann", state)] = bench_pairs::run_pairs(
        state, [&] { return read_ours(text); },
        [&] {
            auto value = nlohmann::json::parse(text, nullptr, false);
            // Wraps the result in an optional so a discarded parse fails the same way read_ours
            // does.
            return value.is_discarded() ? std::optional<nlohmann::json>() : std::optional(std::move(value));
        });
}

constexpr std::array<int, 2> document_servers = {2'000, 20'000};

void register_benchmarks(int pairs) {
    // Each benchmark gets the arg name "servers", millisecond units and one run per document size.
    const auto sized = [](benchmark::internal::Benchmark* bench) {
        bench->ArgName("servers")->Unit(benchmark::kMillisecond);
        for (const int servers : document_servers) {
            bench->Arg(servers);
        }
        return bench;
    };
    sized(benchmark::RegisterBenchmark("BM_VextralTypedRecords", BM_VextralTypedRecords));
    sized(benchmark::RegisterBenchmark("BM_VextralGenericValue", BM_VextralGenericValue));
    sized(benchmark::RegisterBenchmark("BM_NlohmannDom", BM_NlohmannDom));
    sized(benchmark::RegisterBenchmark("BM_SimdjsonDom", BM_SimdjsonDom));
    // When unsupported, both the on-demand benchmark and its pair are skipped, so the summary has
    // no on-demand line.
    if (bench::OndemandReader::supported()) {
        sized(benchmark::RegisterBenchmark("BM_SimdjsonOndemandTyped", BM_SimdjsonOndemandTyped));
        // With manual time the timings come from SetIterationTime calls rather than the loop's
        // clock, and Iterations(pairs) fixes how many iterations run.
        sized(benchmark::RegisterBenchmark("typed_vs_simdjson_ondemand", typed_vs_simdjson_ondemand))
            ->UseManualTime()
            ->Iterations(pairs);
    } else {
        fmt::print("simdjson on-demand left out: this CPU has no AVX2\n");
    }
    for (const auto& [name, function] : {std::pair{"typed_vs_simdjson_dom", &typed_vs_simdjson_dom},
                                         std::pair{"typed_vs_nlohmann", &typed_vs_nlohmann}}) {
        sized(benchmark::RegisterBenchmark(name, function))->UseManualTime()->Iterations(pairs);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Nine pairs is the default when no --pairs value is given.
    const int pairs = bench_pairs::take_pairs_argument(argc, argv, 9);
    benchmark::Initialize(&argc, argv);
    // Leftover arguments the library does not recognize end the program with exit code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Registration happens after the pair count is known, because it fixes the iteration count of
    // the paired runs.
    register_benchmarks(pairs);
    benchmark::RunSpecifiedBenchmarks();
    fmt::print(
        "\nTyped records, ours against each anchor (CPU time, ours / anchor, over alternating pairs)\n");
    for (const auto& [name, r] : paired_results()) {
        // Entries that recorded no pairs print no line.
        if (r.pairs == 0) {
            continue;
        }
        const bool ondemand = name.starts_with("typed_vs_simdjson_ondemand");
        // Only the on-demand pair has a goal: a median of 1.50 or less prints "met", and a median
        // of 1.62, for example, prints "MISSED".
        fmt::print("  {}: median {:.2f}, range {:.2f}-{:.2f} over {} pairs{}\n", name, r.median, r.min, r.max,
                   r.pairs,
                   ondemand ? fmt::format(" (goal at most 1.50) {}", r.median <= 1.5 ? "met" : "MISSED")
                            : "");
    }
    benchmark::Shutdown();
    return 0;
}
