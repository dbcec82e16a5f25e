// One live check as refresh_server runs it, against the fake A2S server on 127.0.0.1 (challenge,
// info, rules with a 20-mod list in split replies): on a list of one server, where the exchanges
// dominate, and on generated lists of 20,000 and 50,000, where only the write-back's one chunk of
// the list and of its index should add to it (goal: under 2 ms of the worker at 50,000; the CPU
// column is the process's time, the exchanges' waits excluded).

#include "base/app_state.hpp"
#include "catalog/live_check.hpp"
#include "catalog/server_index.hpp"
#include "catalog/server_rows.hpp"
#include "fake_a2s_server.hpp"
#include "runtime/runtime.hpp"
#include "snapshot_gen/snapshot_gen.hpp"
#include "support/live_server_replies.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vextral;
using namespace vextral::desktop;
namespace replies = vextral::desktop::testing;

std::unique_ptr<a2s::testing::FakeA2sServer> start_fake() {
    std::vector<a2s::testing::ModPlan> mods;
    for (std::uint64_t i = 0; i < 20; ++i) {
        mods.push_back(replies::mod(1'500'000'000 + i * 7919, "Workshop mod number " + std::to_string(i)));
    }
    a2s::testing::ServedReplies served;
    served.info = replies::info_payload(
        replies::with_keywords("battleye,no3rd,lqs0,mod,etm4.000000,entm6.000000,10:45"));
    served.rules = replies::rules_with_mods(std::move(mods));
    served.challenge = a2s::Challenge{0x5A, 0x10, 0xC3, 0x77};
    served.fragment_payload = 1200;
    auto server = a2s::testing::FakeA2sServer::start(boost::asio::ip::make_address("127.0.0.1"),
                                                     a2s::testing::serve(std::move(served)));
    return server ? std::move(*server) : nullptr;
}

void BM_LiveCheck(benchmark::State& bench) {
    auto fake = start_fake();
    if (!fake) {
        bench.SkipWithError("loopback not available");
        return;
    }
    core::SnapshotGenOptions options;
    options.servers = static_cast<std::size_t>(bench.range(0));
    core::Wire wire = core::generate_snapshot(options);
    // The checked server sits in the middle of the list and answers on the fake's port.
    core::Server& target = wire.servers[wire.servers.size() / 2];
    target.ip = "127.0.0.1";
    target.game_port = 1;
    target.query_port = fake->endpoint().port();
    const std::string id = server_id(target);

    Runtime runtime({.workers = 2, .blocking_threads = 1});
    AppStateInit init;
    set_server_list(init.catalog,
                    make_server_index(std::make_shared<ServerList>(std::move(wire.servers)), 0));
    AppState state(std::move(init), runtime.executor());

    for (auto _ : bench) {
        auto result =
            boost::asio::co_spawn(runtime.task_executor(), live_check(state, id), boost::asio::use_future)
                .get();
        if (!result) {
            bench.SkipWithError(result.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    runtime.shutdown();
}
BENCHMARK(BM_LiveCheck)->Arg(1)->Arg(20'000)->Arg(50'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
