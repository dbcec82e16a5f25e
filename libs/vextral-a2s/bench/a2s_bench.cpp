// Speed of the decoders on real DayZ replies, and of one A2S check (info, then rules, then the
// mod list) against the in-process fake server on loopback.
#include "a2s_builders.hpp"
#include "fake_a2s_server.hpp"
#include "vextral/a2s/client.hpp"
#include "vextral/a2s/dayz.hpp"
#include "vextral/a2s/info.hpp"
#include "vextral/a2s/rules.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <string>

namespace {

namespace asio = boost::asio;
using namespace vextral::a2s;

const std::string fixtures = VEXTRAL_A2S_FIXTURES;

Bytes fixture(const char* name) {
    return testing::read_file(fixtures + "/" + name).value_or(Bytes{});
}

void BM_ParseInfo(benchmark::State& state) {
    const Bytes payload = fixture("dayz-info-namalsk-keywords-mod.bin");
    for (auto _ : state) {
        auto info = parse_info(payload);
        benchmark::DoNotOptimize(info);
    }
}
BENCHMARK(BM_ParseInfo);

void BM_DecodeDayzRules(benchmark::State& state) {
    const Bytes payload = fixture("dayz-rules-deerisle-overflow-flag.bin");
    const auto rules = parse_rules(payload).value();
    for (auto _ : state) {
        auto decoded = decode_dayz_rules(rules);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeDayzRules);

// One check as the live check runs it: A2S_INFO, then A2S_RULES, then keywords and mod list.
bool run_check(asio::io_context& context, const asio::ip::udp::endpoint& target) {
    bool ok = false;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            const auto info = co_await query_info(target, A2sConfig{});
            if (!info)
                co_return;
            const auto keywords = parse_dayz_keywords(info->keywords);
            const auto rules = co_await query_rules(target, A2sConfig{});
            if (!rules)
                co_return;
            const auto mods = decode_dayz_rules(*rules);
            ok = keywords.mod && mods.has_value() && !mods->mods.empty();
        },
        asio::detached);
    context.restart();
    context.run();
    return ok;
}

// Against the in-process fake. Arg 0: plain replies; arg 1: challenge on both queries and the
// rules split into fragments of 400 bytes.
void BM_LoopbackCheck(benchmark::State& state) {
    const bool hard = state.range(0) == 1;
    testing::ServedReplies replies{fixture("dayz-info-namalsk-keywords-mod.bin"),
                                   fixture("dayz-rules-namalsk-3-chunks.bin"), std::nullopt, 0};
    if (hard) {
        replies.challenge = Challenge{0x11, 0x22, 0x33, 0x44};
        replies.fragment_payload = 400;
    }
    auto server = testing::FakeA2sServer::start(asio::ip::make_address("127.0.0.1"), testing::serve(replies));
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    const auto target = (*server)->endpoint();
    asio::io_context context;
    for (auto _ : state) {
        if (!run_check(context, target)) {
            state.SkipWithError("check failed");
            break;
        }
    }
}
BENCHMARK(BM_LoopbackCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Against a fake server in another process (bench/gamedig_bench.mjs starts it and sets
// VEXTRAL_A2S_BENCH_PORT), so that another client can be timed against the very same server.
void BM_ServerCheck(benchmark::State& state, unsigned short port) {
    const asio::ip::udp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
    asio::io_context context;
    for (auto _ : state) {
        if (!run_check(context, target)) {
            state.SkipWithError("check failed");
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (const char* port = std::getenv("VEXTRAL_A2S_BENCH_PORT")) {
        const auto number = static_cast<unsigned short>(std::strtoul(port, nullptr, 10));
        benchmark::RegisterBenchmark("BM_ServerCheck", BM_ServerCheck, number)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
