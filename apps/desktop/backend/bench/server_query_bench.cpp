// What the window thread pays for the server list: a query over a generated list of 20,000 or
// 50,000 servers with 500 installed mods (default page, text sorted by name, and the heaviest
// realistic page: text, mod filters, a sort and 1,000 rows, written as JSON), building the
// per-list index when a list is installed, a 1 MiB import against 20,000 servers, and writing one
// live-checked record back into the list (target: under 1 ms at 50,000 servers, with or without a
// reader holding the list: either way one chunk of the list and of its index is copied).

#include "base/app_state.hpp"
#include "catalog/live_check.hpp"
#include "catalog/server_import.hpp"
#include "catalog/server_index.hpp"
#include "catalog/server_query.hpp"
#include "runtime/runtime.hpp"
#include "snapshot_gen/snapshot_gen.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace {

using namespace vextral;
using namespace vextral::desktop;

struct World {
    Catalog catalog;
    std::shared_ptr<const ServerIndex> index;
    std::vector<std::uint64_t> popular_mods; // most required first
};

// One world per size, built once: generation is not what is measured.
const World& world(std::size_t servers) {
    static std::map<std::size_t, std::unique_ptr<World>> worlds;
    auto& slot = worlds[servers];
    if (slot) {
        return *slot;
    }
    slot = std::make_unique<World>();
    core::SnapshotGenOptions options;
    options.servers = servers;
    core::Wire wire = core::generate_snapshot(options);
    std::map<std::uint64_t, std::size_t> uses;
    for (const auto& server : wire.servers) {
        for (const auto& mod : server.mods) {
            ++uses[mod.workshop_id];
        }
    }
    std::vector<std::pair<std::size_t, std::uint64_t>> by_use;
    for (const auto& [id, count] : uses) {
        by_use.emplace_back(count, id);
    }
    std::sort(by_use.rbegin(), by_use.rend());
    for (const auto& [count, id] : by_use) {
        slot->popular_mods.push_back(id);
    }
    // 500 installed mods, the popular ones first; every tenth outdated, every 50th downloading.
    LocalIndex& local = make_local_index_mut(slot->catalog);
    for (std::size_t i = 0; i < 500 && i < slot->popular_mods.size(); ++i) {
        InstalledMod mod;
        mod.name = "mod";
        mod.size_bytes = 1'000'000 + i;
        mod.installed = true;
        mod.needs_update = i % 10 == 9;
        mod.downloading = i % 50 == 49;
        local.installed.emplace(slot->popular_mods[i], mod);
    }
    for (std::size_t i = 0; i < wire.servers.size(); i += 97) {
        local.favorites.insert(server_id(wire.servers[i]));
    }
    slot->index = make_server_index(std::make_shared<ServerList>(std::move(wire.servers)), wire.generated_at);
    set_server_list(slot->catalog, slot->index);
    return *slot;
}

void run_page(benchmark::State& state, const ServerQuery& query) {
    const World& w = world(static_cast<std::size_t>(state.range(0)));
    std::uint64_t total = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto page = run_server_query(w.catalog, *w.index, query, 1'800'000'000);
        const std::string json = core::write_json(*page);
        total = page->total;
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["matches"] = static_cast<double>(total);
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

void default_query(benchmark::State& state) {
    run_page(state, ServerQuery{});
}

void text_sorted_by_name(benchmark::State& state) {
    ServerQuery query;
    query.text = "  Gaming ";
    query.sort = Sort{SortKey::name, false};
    run_page(state, query);
}

void worst_realistic_query(benchmark::State& state) {
    const World& w = world(static_cast<std::size_t>(state.range(0)));
    ServerQuery query;
    query.text = "e";
    query.mods.all = {std::to_string(w.popular_mods[0])};
    query.mods.any = {std::to_string(w.popular_mods[1]), std::to_string(w.popular_mods[2]),
                      std::to_string(w.popular_mods[3])};
    query.mods.none = {std::to_string(w.popular_mods[40]), "not-a-number"};
    query.hide_full = true;
    query.sort = Sort{SortKey::missing_mods, true};
    query.limit = 1000;
    run_page(state, query);
}

void build_index(benchmark::State& state) {
    const World& w = world(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(make_server_index(w.index->servers(), 0));
    }
}

// Addresses of listed servers (by game or query port) mixed with unknown ones, one per line,
// with a comment now and then, up to 1 MiB.
std::string import_text(const ServerIndex& index) {
    std::string text;
    for (std::size_t i = 0;; ++i) {
        std::string line;
        const core::Server& server = index.server((i * 7919) % index.size());
        if (i % 5 == 4) {
            line = "203.0.113." + std::to_string(i % 250) + ":" + std::to_string(2302 + i % 100);
        } else if (i % 2 == 0) {
            line = "steam://connect/" + server.ip + ":" + std::to_string(server.query_port);
        } else {
            line = server.ip + ":" + std::to_string(server.game_port) + (i % 3 == 0 ? "  # friends" : "");
        }
        line += i % 4 == 0 ? "\r\n" : ", ";
        if (text.size() + line.size() > max_import_bytes) {
            return text;
        }
        text += line;
    }
}

void import_one_mebibyte(benchmark::State& state) {
    const World& w = world(static_cast<std::size_t>(state.range(0)));
    const std::string text = import_text(*w.index);
    std::size_t addresses = 0;
    for (auto _ : state) {
        Favorites favorites = w.catalog.local_index->favorites;
        const auto parsed = parse_import_text(text);
        const ImportResult result = match_import_addresses(parsed, *w.index, favorites);
        addresses = parsed.size();
        benchmark::DoNotOptimize(result.added);
    }
    state.counters["addresses"] = static_cast<double>(addresses);
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

// range(1) 0: nobody else holds the list; 1: a reader holds a copy of the catalog. Either way a new
// list is installed, sharing all but one chunk with the old one (an installed list never changes).
void live_record_write_back(benchmark::State& state) {
    const World& w = world(static_cast<std::size_t>(state.range(0)));
    Runtime runtime({.workers = 1, .blocking_threads = 1});
    AppStateInit init;
    // A list of its own, so the world's copy does not count as a reader.
    init.catalog.local_index = w.catalog.local_index;
    set_server_list(init.catalog, make_server_index(std::make_shared<ServerList>(*w.index->servers()),
                                                    w.index->generated_at()));
    AppState app_state(std::move(init), runtime.executor());
    std::optional<Catalog> reader;
    const std::size_t position = w.index->size() / 2;
    const std::string id = w.index->keys(position).id;
    core::Server record = w.index->server(position);
    std::uint64_t round = 0;
    for (auto _ : state) {
        if (state.range(1) != 0) {
            state.PauseTiming();
            reader = catalog_snapshot(app_state);
            state.ResumeTiming();
        }
        record.players = static_cast<std::uint16_t>(round++ % 60);
        record.name = round % 2 == 0 ? "Renamed server" : "Another name";
        benchmark::DoNotOptimize(write_live_record(app_state, id, record, 0));
    }
}

BENCHMARK(default_query)->Arg(20'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(text_sorted_by_name)->Arg(20'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(worst_realistic_query)->Arg(20'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(build_index)->Arg(20'000)->Arg(50'000)->Unit(benchmark::kMillisecond);
BENCHMARK(import_one_mebibyte)->Arg(20'000)->Unit(benchmark::kMillisecond);
BENCHMARK(live_record_write_back)
    ->ArgsProduct({{20'000, 50'000}, {0, 1}})
    ->ArgNames({"servers", "shared"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
