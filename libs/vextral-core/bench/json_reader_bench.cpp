// Reads one generated server-list document (20,000 servers with their mod lists, over 14 MB)
// into typed records with our reader, and parses the same bytes with nlohmann-json and simdjson,
// then prints how the times compare.

#include "vextral/core/json.hpp"
#include "vextral/core/json_record.hpp"

#include <benchmark/benchmark.h>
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

enum class Rating { ok, suspect, unknown };

// A Workshop-style id: a JSON integer or a decimal text.
struct IdCodec {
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
                return std::unexpected(JsonReader::custom_error(std::string(value.error())));
            }
            out = *value;
            return {};
        }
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
    static void write(vextral::core::JsonWriter& writer, std::uint64_t id) {
        writer.string(std::to_string(id));
    }
};

struct Mod {
    std::uint64_t workshop_id = 0;
    std::string name;
};

struct Server {
    std::string ip;
    std::uint16_t game_port = 0;
    std::uint16_t query_port = 0;
    std::string name;
    std::string map;
    std::uint16_t players = 0;
    std::uint16_t max_players = 0;
    std::uint16_t queue = 0;
    std::string version;
    bool first_person_only = false;
    bool battl_eye = false;
    bool password = false;
    std::string time_of_day;
    std::optional<std::string> country;
    std::vector<Mod> mods;
    bool mods_complete = true;
    Rating trust = Rating::unknown;
    std::optional<std::uint32_t> ping_ms;
    bool ping_estimated = false;
};

struct Document {
    std::uint32_t schema = 0;
    std::uint64_t generated_at = 0;
    std::vector<Server> servers;
};

} // namespace bench

namespace vextral::core {

template <> struct JsonEnum<bench::Rating> {
    static constexpr std::array values = {
        std::pair{bench::Rating::ok, std::string_view("ok")},
        std::pair{bench::Rating::suspect, std::string_view("suspect")},
        std::pair{bench::Rating::unknown, std::string_view("unknown")},
    };
};

template <> struct JsonRecord<bench::Mod> {
    static constexpr std::string_view name = "ModRef";
    static constexpr auto fields =
        std::make_tuple(json_required<&bench::Mod::workshop_id, bench::IdCodec>("workshopId"),
                        json_required<&bench::Mod::name>("name"));
};

template <> struct JsonRecord<bench::Server> {
    using S = bench::Server;
    static constexpr std::string_view name = "Server";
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

const std::string& document() {
    static const std::string text = [] {
        std::mt19937_64 random(14);
        const std::vector<std::string> maps = {"chernarusplus", "enoch", "namalsk", "deerisle", "banov"};
        const std::vector<std::string> times = {"08:15", "13:40", "21:05", ""};
        // A few hundred distinct mod lists that servers share, as on real community servers.
        std::vector<std::vector<bench::Mod>> mod_lists;
        for (int l = 0; l < 300; ++l) {
            std::vector<bench::Mod> mods;
            const int count = 8 + static_cast<int>(random() % 40);
            for (int m = 0; m < count; ++m) {
                mods.push_back({1'500'000'000 + random() % 2'000'000'000,
                                fmt::format("@Community Mod \"{}\" Pack é{}", random() % 1000, m)});
            }
            mod_lists.push_back(std::move(mods));
        }
        bench::Document doc;
        doc.schema = 1;
        doc.generated_at = 1'765'700'000;
        for (int i = 0; i < 20'000; ++i) {
            bench::Server s;
            s.ip =
                i % 7 == 0 ? fmt::format("2001:db8::{:x}", i) : fmt::format("198.51.{}.{}", i / 250, i % 250);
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
            s.time_of_day = times[static_cast<std::size_t>(i) % times.size()];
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
        return vextral::core::write_json(doc);
    }();
    return text;
}

void BM_VextralTypedRecords(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto doc = vextral::core::read_json<bench::Document>(text);
        if (!doc) {
            state.SkipWithError(vextral::core::describe(doc.error()).c_str());
            return;
        }
        benchmark::DoNotOptimize(doc->servers.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_VextralGenericValue(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto value = vextral::core::parse_json_value(text);
        benchmark::DoNotOptimize(value.has_value());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannDom(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(value.is_discarded());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SimdjsonDom(benchmark::State& state) {
    const simdjson::padded_string padded(document());
    simdjson::dom::parser parser;
    for (auto _ : state) {
        auto value = parser.parse(padded);
        benchmark::DoNotOptimize(value.error());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * padded.size()));
}

// On-demand parsing that visits every server and every mod and takes the values a typed reader
// needs, so that it does the same work as ours (apart from building the records).
void BM_SimdjsonOndemand(benchmark::State& state) {
    const simdjson::padded_string padded(document());
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        auto doc = parser.iterate(padded);
        for (auto server : doc["servers"].get_array()) {
            for (auto field : server.get_object()) {
                const std::string_view key = field.unescaped_key().value();
                if (key == "mods") {
                    for (auto mod : field.value().get_array()) {
                        std::string_view id = mod["workshopId"].get_string().value();
                        std::string_view name = mod["name"].get_string().value();
                        sum += id.size() + name.size();
                    }
                } else if (key == "players") {
                    sum += field.value().get_uint64().value();
                } else if (key == "name") {
                    sum += field.value().get_string().value().size();
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * padded.size()));
}

BENCHMARK(BM_VextralTypedRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VextralGenericValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonOndemand)->Unit(benchmark::kMillisecond);

// Keeps the CPU time per iteration of each run (steadier than wall time on a shared machine) so
// that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& times() const { return times_; }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fmt::print("document: {:.1f} MB, 20000 servers\n", static_cast<double>(document().size()) / 1e6);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& t = reporter.times();
    const auto time_of = [&](const std::string& name) {
        const auto found = t.find(name);
        return found == t.end() ? 0.0 : found->second;
    };
    const double ours = time_of("BM_VextralTypedRecords");
    if (ours > 0) {
        for (const char* other :
             {"BM_VextralGenericValue", "BM_NlohmannDom", "BM_SimdjsonDom", "BM_SimdjsonOndemand"}) {
            if (const double theirs = time_of(other); theirs > 0) {
                fmt::print("typed records vs {}: {:.2f}x the time ({})\n", other, ours / theirs,
                           ours < theirs ? "ours faster" : "ours slower");
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
