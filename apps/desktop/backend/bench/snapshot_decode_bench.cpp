// Decode plus validation of generated snapshots, against simdjson's and nlohmann-json's bare parse
// of the same bytes, for both document schemas, and how the decode grows from 5,000 to 100,000
// servers.
//
// The comparisons that decide are the paired ones (vs_simdjson, vs_nlohmann): each pair times
// our decode and the anchor back to back in alternating order, and the summary prints the ratio's
// median and range over the pairs (--pairs=N, default 9). Every anchor parses once untimed before
// its timed loop, so no cold first parse is timed.
//
// Besides the Google Benchmark table it prints, after the run, the ratios, the scaling and the peak
// memory of each parser. Peak memory is measured in a fresh child process (this executable started
// again with --measure) that reads the document from a file and then parses it once: the growth of
// its peak resident set over what it held before parsing, which counts every allocator simdjson
// uses too.
#include "catalog/snapshot_validation.hpp"
#include "paired_timing.hpp"
#include "snapshot_gen/snapshot_gen.hpp"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <simdjson.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

constexpr std::uint64_t bench_seed = 2026;
// The size the goals are judged at.
constexpr std::size_t goal_servers = 20'000;
constexpr std::array<std::size_t, 5> scaling_servers = {5'000, 10'000, 20'000, 50'000, 100'000};
// The paired comparisons run at the smallest size too, so that the smoke run exercises them.
constexpr std::array<std::size_t, 2> compared_servers = {5'000, goal_servers};
constexpr double goal_vs_simdjson = 2.0;
constexpr double goal_step_growth = 1.2;

// Generated once per size; both schemas come from one generated list.
const std::string& document(std::uint32_t schema, std::size_t servers) {
    static std::map<std::pair<std::uint32_t, std::size_t>, std::string> documents;
    const auto key = std::pair{schema == 2 ? 2U : 1U, servers};
    if (const auto found = documents.find(key); found != documents.end()) {
        return found->second;
    }
    vextral::core::SnapshotGenOptions options;
    options.servers = servers;
    options.seed = bench_seed;
    const vextral::core::Wire wire = vextral::core::generate_snapshot(options);
    documents[{1U, servers}] = vextral::core::write_snapshot_json(wire, 1);
    documents[{2U, servers}] = vextral::core::write_snapshot_json(wire, 2);
    return documents[key];
}

std::uint32_t schema_of(const benchmark::State& state) {
    return static_cast<std::uint32_t>(state.range(0));
}
std::size_t servers_of(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(1));
}

// Decode plus validation; nullopt when the document is refused.
std::optional<vextral::core::Wire> decode(std::string_view bytes, std::size_t servers) {
    auto wire = vextral::core::parse_wire_document(bytes);
    if (!wire || wire->servers.size() != servers || !vextral::desktop::validate_snapshot(*wire)) {
        return std::nullopt;
    }
    return std::move(*wire);
}

bool run_simdjson_dom(simdjson::dom::parser& parser, const simdjson::padded_string& bytes) {
    simdjson::dom::element root;
    const auto error = parser.parse(bytes).get(root);
    benchmark::DoNotOptimize(root);
    return error == simdjson::SUCCESS;
}

std::optional<nlohmann::json> parse_nlohmann(std::string_view bytes) {
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

void set_counters(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    state.counters["servers"] = static_cast<double>(servers_of(state));
}

// The result is freed outside the timed region, as simdjson keeps and reuses its buffers; the
// variant below shows the cost with freeing included.
void decode_and_validate(benchmark::State& state) {
    const std::string& bytes = document(schema_of(state), servers_of(state));
    if (!decode(bytes, servers_of(state))) {
        state.SkipWithError("the snapshot was refused");
        return;
    }
    for (auto _ : state) {
        auto wire = decode(bytes, servers_of(state));
        if (!wire) {
            state.SkipWithError("the snapshot was refused");
            return;
        }
        state.PauseTiming();
        wire.reset();
        state.ResumeTiming();
    }
    set_counters(state, bytes.size());
}

void decode_validate_and_free(benchmark::State& state) {
    const std::string& bytes = document(schema_of(state), servers_of(state));
    for (auto _ : state) {
        if (!decode(bytes, servers_of(state))) {
            state.SkipWithError("the snapshot was refused");
            return;
        }
    }
    set_counters(state, bytes.size());
}

void simdjson_dom_parse(benchmark::State& state) {
    const simdjson::padded_string bytes(document(schema_of(state), servers_of(state)));
    simdjson::dom::parser parser;
    // Untimed first parse: the parser allocates its buffers for this size here.
    if (!run_simdjson_dom(parser, bytes)) {
        state.SkipWithError("simdjson refused the document");
        return;
    }
    for (auto _ : state) {
        if (!run_simdjson_dom(parser, bytes)) {
            state.SkipWithError("simdjson refused the document");
            return;
        }
    }
    set_counters(state, bytes.size());
}

void nlohmann_parse(benchmark::State& state) {
    const std::string& bytes = document(schema_of(state), servers_of(state));
    if (!parse_nlohmann(bytes)) {
        state.SkipWithError("nlohmann-json refused the document");
        return;
    }
    for (auto _ : state) {
        auto json = parse_nlohmann(bytes);
        if (!json) {
            state.SkipWithError("nlohmann-json refused the document");
            return;
        }
        state.PauseTiming();
        json.reset();
        state.ResumeTiming();
    }
    set_counters(state, bytes.size());
}

// The paired ratios of the last run, by "vs_simdjson/schema:1/servers:20000" and the like.
std::map<std::string, bench_pairs::RatioSummary>& paired_results() {
    static std::map<std::string, bench_pairs::RatioSummary> results;
    return results;
}

std::string pair_key(const char* anchor, const benchmark::State& state) {
    return fmt::format("{}/schema:{}/servers:{}", anchor, schema_of(state), servers_of(state));
}

// Our result and nlohmann's are freed outside the timed span, as in the unpaired runs above.
void vs_simdjson(benchmark::State& state) {
    const std::string& text = document(schema_of(state), servers_of(state));
    const simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    const std::size_t servers = servers_of(state);
    paired_results()[pair_key("vs_simdjson", state)] = bench_pairs::run_pairs(
        state, [&] { return decode(text, servers); }, [&] { return run_simdjson_dom(parser, padded); });
    set_counters(state, text.size());
}

void vs_nlohmann(benchmark::State& state) {
    const std::string& text = document(schema_of(state), servers_of(state));
    const std::size_t servers = servers_of(state);
    paired_results()[pair_key("vs_nlohmann", state)] = bench_pairs::run_pairs(
        state, [&] { return decode(text, servers); }, [&] { return parse_nlohmann(text); });
    set_counters(state, text.size());
}

void register_benchmarks(int pairs) {
    const auto sized = [](benchmark::internal::Benchmark* bench, auto sizes) {
        bench->ArgNames({"schema", "servers"})->Unit(benchmark::kMillisecond);
        for (const std::int64_t schema : {1, 2}) {
            for (const std::size_t servers : sizes) {
                bench->Args({schema, static_cast<std::int64_t>(servers)});
            }
        }
        return bench;
    };
    sized(benchmark::RegisterBenchmark("decode_and_validate", decode_and_validate), scaling_servers);
    sized(benchmark::RegisterBenchmark("decode_validate_and_free", decode_validate_and_free),
          compared_servers);
    sized(benchmark::RegisterBenchmark("simdjson_dom_parse", simdjson_dom_parse), compared_servers);
    sized(benchmark::RegisterBenchmark("nlohmann_parse", nlohmann_parse), compared_servers);
    sized(benchmark::RegisterBenchmark("vs_simdjson", vs_simdjson), compared_servers)
        ->UseManualTime()
        ->Iterations(pairs);
    sized(benchmark::RegisterBenchmark("vs_nlohmann", vs_nlohmann), compared_servers)
        ->UseManualTime()
        ->Iterations(pairs);
}

// Keeps the mean CPU time per iteration of every run, for the ratio table: on a shared machine it
// moves less with the load than wall time (every parser here is single-threaded).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                // The fastest repetition (--benchmark_repetitions): load only ever adds time.
                const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
                const auto [entry, added] =
                    seconds_.try_emplace(run.run_name.function_name + "/" + run.run_name.args, seconds);
                entry->second = added ? seconds : std::min(entry->second, seconds);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    [[nodiscard]] std::optional<double> seconds(const std::string& name) const {
        const auto found = seconds_.find(name);
        return found == seconds_.end() ? std::nullopt : std::optional<double>(found->second);
    }

private:
    std::map<std::string, double> seconds_;
};

// VmHWM, the peak resident set of this process image. Not getrusage's ru_maxrss: that keeps the
// peak of the parent it was spawned from across exec.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Child side of the memory measurement: prints the growth of the peak resident set in KiB. The
// document is read into a buffer of its exact size first, so reading leaves no peak of its own.
int measure(std::string_view parser, const char* path) {
    if (parser == "simdjson") {
        simdjson::padded_string padded;
        if (simdjson::padded_string::load(path).get(padded) != simdjson::SUCCESS) {
            return 1;
        }
        simdjson::dom::parser dom;
        const long before = peak_rss_kib();
        if (!run_simdjson_dom(dom, padded)) {
            return 1;
        }
        fmt::print("{}\n", peak_rss_kib() - before);
        return 0;
    }
    std::error_code failed;
    const auto size = std::filesystem::file_size(path, failed);
    if (failed) {
        return 1;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::ifstream file(path, std::ios::binary);
    if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        return 1;
    }
    const long before = peak_rss_kib();
    const bool accepted =
        parser == "ours" ? decode(bytes, goal_servers).has_value() : parse_nlohmann(bytes).has_value();
    if (!accepted) {
        return 1;
    }
    fmt::print("{}\n", peak_rss_kib() - before);
    return 0;
}

std::optional<long> measure_in_child(const std::string& parser, const std::string& path) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag = "--measure";
    std::vector<char*> argv{self.data(), flag.data(), const_cast<char*>(parser.c_str()),
                            const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    std::string output;
    std::array<char, 64> buffer{};
    ssize_t got = 0;
    while (spawned == 0 && (got = read(pipe_fds[0], buffer.data(), buffer.size())) > 0) {
        output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return std::strtol(output.c_str(), nullptr, 10);
}

void print_pairs(std::uint32_t schema, std::size_t servers) {
    for (const auto& [anchor, goal] :
         {std::pair{"vs_simdjson", fmt::format("goal at most {:.2f}", goal_vs_simdjson)},
          std::pair{"vs_nlohmann", std::string("goal below 1.00")}}) {
        const auto found =
            paired_results().find(fmt::format("{}/schema:{}/servers:{}", anchor, schema, servers));
        if (found == paired_results().end() || found->second.pairs == 0) {
            continue;
        }
        const bench_pairs::RatioSummary& r = found->second;
        const double limit = std::string_view(anchor) == "vs_simdjson" ? goal_vs_simdjson : 1.0;
        const bool met = std::string_view(anchor) == "vs_simdjson" ? r.median <= limit : r.median < limit;
        fmt::print("  decode+validation / {} parse at {} servers: median {:.2f}, range {:.2f}-{:.2f} over {} "
                   "pairs ({}) {}\n",
                   std::string_view(anchor).substr(3), servers, r.median, r.min, r.max, r.pairs, goal,
                   met ? "met" : "MISSED");
    }
}

// Time per server at each size against the size before: 1.00 is linear.
void print_scaling(const RecordingReporter& reporter, std::uint32_t schema) {
    std::optional<std::pair<std::size_t, double>> previous;
    std::string line;
    for (const std::size_t servers : scaling_servers) {
        const auto seconds =
            reporter.seconds(fmt::format("decode_and_validate/schema:{}/servers:{}", schema, servers));
        if (!seconds) {
            continue;
        }
        line += fmt::format(" {}: {:.1f} ms", servers, *seconds * 1e3);
        if (previous) {
            const double step = (*seconds / static_cast<double>(servers)) /
                                (previous->second / static_cast<double>(previous->first));
            line += fmt::format(" (x{:.2f} per server{})", step, step <= goal_step_growth ? "" : ", MISSED");
        }
        line += ";";
        previous = std::pair{servers, *seconds};
    }
    if (!line.empty()) {
        fmt::print(
            "  scaling (CPU time per decode; per server against the size before, goal at most {:.2f}):{}\n",
            goal_step_growth, line);
    }
}

void print_summary(const RecordingReporter& reporter) {
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("snapshot-bench-{}", getpid());
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    fmt::print("\nSnapshot decode summary (seed {}; CPU time per parse)\n", bench_seed);
    for (const std::uint32_t schema : {1U, 2U}) {
        fmt::print("\nschema {}\n", schema);
        for (const std::size_t servers : compared_servers) {
            print_pairs(schema, servers);
        }
        print_scaling(reporter, schema);
        // Peak memory only when the goal size itself ran (not in the smoke run).
        const auto ours =
            reporter.seconds(fmt::format("decode_and_validate/schema:{}/servers:{}", schema, goal_servers));
        if (!ours) {
            continue;
        }
        const std::string& bytes = document(schema, goal_servers);
        const double mib = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
        const auto path = (folder / fmt::format("schema-{}.json", schema)).string();
        {
            std::ofstream file(path, std::ios::binary);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        fmt::print("  {} servers, {} bytes ({:.1f} MiB)\n", goal_servers, bytes.size(), mib);
        fmt::print("  {:<28} {:>10} {:>12} {:>16} {:>14}\n", "parser", "ms", "MiB/s", "peak growth MiB",
                   "x document");
        const std::array<std::pair<const char*, std::optional<double>>, 3> rows{
            {{"ours", ours},
             {"simdjson",
              reporter.seconds(fmt::format("simdjson_dom_parse/schema:{}/servers:{}", schema, goal_servers))},
             {"nlohmann",
              reporter.seconds(fmt::format("nlohmann_parse/schema:{}/servers:{}", schema, goal_servers))}}};
        std::map<std::string, long> growth;
        for (const auto& [name, seconds] : rows) {
            const auto kib = measure_in_child(name, path);
            if (kib) {
                growth[name] = *kib;
            }
            const std::string label = std::string_view(name) == "ours"       ? "decode + validation"
                                      : std::string_view(name) == "simdjson" ? "simdjson DOM parse"
                                                                             : "nlohmann-json parse";
            fmt::print("  {:<28} {:>10} {:>12} {:>16} {:>14}\n", label,
                       seconds ? fmt::format("{:.2f}", *seconds * 1e3) : "-",
                       seconds ? fmt::format("{:.0f}", mib / *seconds) : "-",
                       kib ? fmt::format("{:.1f}", static_cast<double>(*kib) / 1024.0) : "-",
                       kib ? fmt::format("{:.2f}", static_cast<double>(*kib) * 1024.0 /
                                                       static_cast<double>(bytes.size()))
                           : "-");
        }
        if (growth.contains("ours")) {
            // The document stays in memory while it is decoded, so it counts towards the peak.
            const double times =
                (static_cast<double>(growth["ours"]) * 1024.0 + static_cast<double>(bytes.size())) /
                static_cast<double>(bytes.size());
            fmt::print("  peak memory of decode+validation, document included: {:.2f} x document (target "
                       "below 4.00) {}\n",
                       times, times < 4.0 ? "met" : "MISSED");
        }
        std::filesystem::remove(path, ignored);
    }
    std::filesystem::remove(folder, ignored);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--measure") {
        return measure(argv[2], argv[3]);
    }
    const int pairs = bench_pairs::take_pairs_argument(argc, argv, 9);
    // At least a second per benchmark, for steady figures, unless the command line sets the time
    // (the test scripts' single run asks for one iteration).
    std::vector<char*> args(argv, argv + argc);
    std::string min_time = "--benchmark_min_time=1";
    if (std::none_of(args.begin(), args.end(), [](const char* arg) {
            return std::string_view(arg).starts_with("--benchmark_min_time");
        })) {
        args.insert(args.begin() + 1, min_time.data());
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    register_benchmarks(pairs);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_summary(reporter);
    return 0;
}
