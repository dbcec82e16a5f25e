// Decode plus validation of a generated 20,000-server snapshot, against simdjson's and
// nlohmann-json's bare parse of the same bytes, for both document schemas.
//
// Besides the Google Benchmark table it prints, after the run, the ratios and the peak memory of
// each parser. Peak memory is measured in a fresh child process (this executable started again with
// --measure) that reads the document from a file and then parses it once: the growth of its peak
// resident set over what it held before parsing, which counts every allocator simdjson uses too.
#include "catalog/snapshot_validation.hpp"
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
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t bench_servers = 20'000;
constexpr std::uint64_t bench_seed = 2026;

const std::string& document(std::uint32_t schema) {
    static const std::array<std::string, 2> documents = [] {
        vextral::core::SnapshotGenOptions options;
        options.servers = bench_servers;
        options.seed = bench_seed;
        const vextral::core::Wire wire = vextral::core::generate_snapshot(options);
        return std::array<std::string, 2>{vextral::core::write_snapshot_json(wire, 1),
                                          vextral::core::write_snapshot_json(wire, 2)};
    }();
    return documents[schema == 2 ? 1 : 0];
}

// Decode plus validation; nullopt when the document is refused.
std::optional<vextral::core::Wire> decode(std::string_view bytes) {
    auto wire = vextral::core::parse_wire_document(bytes);
    if (!wire || wire->servers.size() != bench_servers || !vextral::desktop::validate_snapshot(*wire)) {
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
    state.counters["servers"] = static_cast<double>(bench_servers);
}

// The result is freed outside the timed region, as simdjson keeps and reuses its buffers; the
// variant below shows the cost with freeing included.
void decode_and_validate(benchmark::State& state) {
    const std::string& bytes = document(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto wire = decode(bytes);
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
    const std::string& bytes = document(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        if (!decode(bytes)) {
            state.SkipWithError("the snapshot was refused");
            return;
        }
    }
    set_counters(state, bytes.size());
}

void simdjson_dom_parse(benchmark::State& state) {
    const simdjson::padded_string bytes(document(static_cast<std::uint32_t>(state.range(0))));
    simdjson::dom::parser parser;
    for (auto _ : state) {
        if (!run_simdjson_dom(parser, bytes)) {
            state.SkipWithError("simdjson refused the document");
            return;
        }
    }
    set_counters(state, bytes.size());
}

void nlohmann_parse(benchmark::State& state) {
    const std::string& bytes = document(static_cast<std::uint32_t>(state.range(0)));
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

BENCHMARK(decode_and_validate)->ArgName("schema")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_validate_and_free)->ArgName("schema")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(simdjson_dom_parse)->ArgName("schema")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_parse)->ArgName("schema")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Keeps the mean CPU time per iteration of every run, for the ratio table: on a shared machine it
// moves less with the load than wall time (every parser here is single-threaded).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                seconds_[run.run_name.function_name + "/" + run.run_name.args] =
                    run.cpu_accumulated_time / static_cast<double>(run.iterations);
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
    const bool accepted = parser == "ours" ? decode(bytes).has_value() : parse_nlohmann(bytes).has_value();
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

void print_summary(const RecordingReporter& reporter) {
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("snapshot-bench-{}", getpid());
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    fmt::print("\nSnapshot decode summary ({} servers, seed {}; CPU time per parse)\n", bench_servers,
               bench_seed);
    for (const std::uint32_t schema : {1U, 2U}) {
        const std::string& bytes = document(schema);
        const double mib = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
        const auto ours = reporter.seconds(fmt::format("decode_and_validate/schema:{}", schema));
        const auto simd = reporter.seconds(fmt::format("simdjson_dom_parse/schema:{}", schema));
        const auto nloh = reporter.seconds(fmt::format("nlohmann_parse/schema:{}", schema));
        const auto path = (folder / fmt::format("schema-{}.json", schema)).string();
        {
            std::ofstream file(path, std::ios::binary);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        fmt::print("\nschema {}: {} bytes ({:.1f} MiB)\n", schema, bytes.size(), mib);
        fmt::print("  {:<28} {:>10} {:>12} {:>16} {:>14}\n", "parser", "ms", "MiB/s", "peak growth MiB",
                   "x document");
        const std::array<std::pair<const char*, std::optional<double>>, 3> rows{
            {{"ours", ours}, {"simdjson", simd}, {"nlohmann", nloh}}};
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
        if (ours && simd && nloh) {
            const double vs_simd = *ours / *simd;
            const double vs_nloh = *ours / *nloh;
            fmt::print("  decode+validation / simdjson parse: {:.2f} (target at most 3.00) {}\n", vs_simd,
                       vs_simd <= 3.0 ? "met" : "MISSED");
            fmt::print("  decode+validation / nlohmann parse: {:.2f} (target below 1.00) {}\n", vs_nloh,
                       vs_nloh < 1.0 ? "met" : "MISSED");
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
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_summary(reporter);
    return 0;
}
