#include "catalog/refresh.hpp"
#include "catalog/server_index.hpp"
#include "catalog/snapshot_cache.hpp"
#include "fakes/http_test_server.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <snapshot_gen/snapshot_gen.hpp>
#include <thread>

namespace vextral::desktop {
namespace {

using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::RecordedEvent;
using testing::TempDir;
using testing::TestApp;

std::string list_json(std::size_t servers, std::uint64_t seed) {
    return core::generate_snapshot_json({.servers = servers, .seed = seed, .scope = core::Scope::all}, 2);
}

std::uint64_t generated_at_of(std::size_t servers, std::uint64_t seed) {
    return core::generate_snapshot({.servers = servers, .seed = seed, .scope = core::Scope::all})
        .generated_at;
}

// A response the test lets go of when it chooses, to hold a download open.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(15), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

bool wait_for_requests(const FakeHttpServer& server, std::size_t count) {
    for (int i = 0; i < 1'500; ++i) {
        if (server.requests().size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

AppStateInit init_for(SnapshotSource source, const std::filesystem::path& data_dir) {
    AppStateInit init;
    init.data_dir = data_dir;
    auto load = load_snapshot_cache(data_dir, source);
    install_snapshot_load(init.catalog, std::move(load), std::move(source));
    return init;
}

// A refresh with a test-sized time limit, its wall clock (the host's) at `unix_now`.
RefreshConfig test_config(TestApp& app, std::int64_t unix_now = 1'765'000'000) {
    app.host().fake_clock().set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(unix_now)));
    RefreshConfig config;
    config.fetch.timeout = std::chrono::milliseconds(10'000);
    return config;
}

std::vector<std::string> event_names(const testing::RecordingEventSink& sink) {
    std::vector<std::string> names;
    for (const auto& event : sink.events()) {
        names.push_back(event.name);
    }
    return names;
}

TEST(SnapshotRefresh, NewListIsCachedInstalledAndAnnouncedThenA304KeepsIt) {
    const std::string body = list_json(3, 1);
    auto server = FakeHttpServer::start([&](const FakeHttpRequest& request) {
        if (request.header("if-none-match") == "\"v1\"") {
            return FakeHttpResponse::with_status(304);
        }
        return FakeHttpResponse::with_status(200).with_header("ETag", "\"v1\"").with_body(body);
    });
    ASSERT_TRUE(server);
    TempDir data;
    TestApp app(init_for(SnapshotUrl{server->url("/v1/snapshot")}, data.path()));
    const auto before = catalog_snapshot(app.state());
    EXPECT_EQ(before.status.source, StatusSource::empty);

    auto first = testing::run_task(app.runtime(), refresh_snapshot(app.app(), app.host(), test_config(app)));
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->source, StatusSource::network);
    EXPECT_EQ(first->total, 3U);
    EXPECT_EQ(first->last_checked_at, 1'765'000'000U);
    EXPECT_EQ(first->next_check_at, 1'765'000'120U);
    const auto installed = catalog_snapshot(app.state());
    EXPECT_EQ(installed.list_revision, before.list_revision + 1);
    EXPECT_EQ(installed.source_revision, before.source_revision);
    EXPECT_EQ(installed.servers->size(), 3U);
    EXPECT_EQ(server_index_of(installed)->size(), 3U);
    EXPECT_EQ(installed.validator, "\"v1\"");
    const auto expected_generated_at = generated_at_of(3, 1);
    ASSERT_EQ(app.events().events().size(), 2U);
    EXPECT_EQ(app.events().events()[0],
              (RecordedEvent{"snapshot-updated",
                             fmt::format(R"({{"total":3,"generatedAt":{}}})", expected_generated_at)}));
    EXPECT_EQ(
        app.events().events()[1],
        (RecordedEvent{
            "snapshot-status",
            fmt::format(
                R"({{"scope":"all","total":3,"generatedAt":{},"source":"network",)"
                R"("lastCheckedAt":1765000000,"nextCheckAt":1765000120,"error":null,"errorKind":null}})",
                expected_generated_at)}));
    auto cache = parse_cache(testing::read_text(data / "snapshot-cache.json"));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->source_key, server->url("/v1/snapshot"));
    EXPECT_EQ(cache->etag, "\"v1\"");

    auto second = testing::run_task(app.runtime(),
                                    refresh_snapshot(app.app(), app.host(), test_config(app, 1'765'000'200)));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->last_checked_at, 1'765'000'200U);
    const auto after = catalog_snapshot(app.state());
    EXPECT_EQ(after.list_revision, installed.list_revision);
    EXPECT_EQ(after.servers, installed.servers) << "304 keeps the very same list";
    EXPECT_EQ(after.validator, "\"v1\"");
    EXPECT_EQ(event_names(app.events()),
              (std::vector<std::string>{"snapshot-updated", "snapshot-status", "snapshot-status"}));
    ASSERT_EQ(server->requests().size(), 2U);
    EXPECT_FALSE(server->requests()[0].header("if-none-match"));
    EXPECT_EQ(server->requests()[1].header("if-none-match"), "\"v1\"");
}

// A list fetched again shares every mod list it has in common with the list it replaces, which a
// reader still holds here; what each server reads is unchanged.
TEST(SnapshotRefresh, ANewListSharesTheModListsOfTheListItReplaces) {
    const std::string body = list_json(60, 5);
    auto server = FakeHttpServer::start(
        [&](const FakeHttpRequest&) { return FakeHttpResponse::with_status(200).with_body(body); });
    ASSERT_TRUE(server);
    TempDir data;
    TestApp app(init_for(SnapshotUrl{server->url("/v1/snapshot")}, data.path()));
    ASSERT_TRUE(testing::run_task(app.runtime(), refresh_snapshot(app.app(), app.host(), test_config(app))));
    const auto first = catalog_snapshot(app.state());
    ASSERT_TRUE(testing::run_task(app.runtime(), refresh_snapshot(app.app(), app.host(), test_config(app))));
    const auto second = catalog_snapshot(app.state());
    ASSERT_NE(second.servers, first.servers);
    ASSERT_EQ(*second.servers, *first.servers);
    std::size_t with_mods = 0;
    for (std::size_t i = 0; i < first.servers->size(); ++i) {
        if (!(*first.servers)[i].mods.empty()) {
            ++with_mods;
            EXPECT_TRUE((*second.servers)[i].mods.shares((*first.servers)[i].mods)) << i;
        }
    }
    EXPECT_GT(with_mods, 0U);
    EXPECT_EQ(parse_cache(testing::read_text(data / "snapshot-cache.json"))->snapshot.servers,
              *second.servers);
}

TEST(SnapshotRefresh, FailuresKeepListSourceAndValidatorAndAnswerSnapshotRefresh) {
    auto server = FakeHttpServer::start([](const FakeHttpRequest& request) {
        if (request.target == "/missing") {
            return FakeHttpResponse::with_status(404);
        }
        if (request.target == "/broken") {
            return FakeHttpResponse::with_status(200).with_body("{\"schema\":1");
        }
        return FakeHttpResponse::with_status(304);
    });
    ASSERT_TRUE(server);
    // A port that nothing listens on any more.
    std::uint16_t closed_port = 0;
    {
        auto gone = FakeHttpServer::start([](const FakeHttpRequest&) { return FakeHttpResponse{}; });
        ASSERT_TRUE(gone);
        closed_port = gone->port();
    }
    using enum SnapshotErrorKind;
    // The kind is what the page words the failure by: the message stays for its details.
    struct Case {
        const char* name;
        std::string url;
        std::string message; // exact, or its start for the client's own wording
        SnapshotErrorKind kind;
    } cases[] = {
        {"404", server->url("/missing"), "Server list returned HTTP 404", service_error},
        {"304 without a validator", server->url("/unchanged"),
         "Server returned 304 without a cached validator", service_error},
        {"unparsable body", server->url("/broken"),
         "Invalid snapshot: EOF while parsing an object at line 1 column 11", unreadable},
        {"nothing listening", fmt::format("http://127.0.0.1:{}/list", closed_port),
         "Could not reach server list: ", unreachable},
        {"no URL at all", "not a url", "Invalid server list URL", bad_address},
        {"empty text", "", "Invalid server list URL", bad_address},
        {"ftp", "ftp://127.0.0.1/list", "Use an HTTP(S) server list URL without embedded credentials",
         bad_address},
        {"credentials", "http://user:secret@127.0.0.1/list",
         "Use an HTTP(S) server list URL without embedded credentials", bad_address},
        {"no host", "mailto:someone", "Use an HTTP(S) server list URL without embedded credentials",
         bad_address},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        // A list cached for this source is in place before the failing refresh.
        ASSERT_TRUE(save_snapshot_cache(
            data.path(), c.url, std::nullopt,
            core::generate_snapshot({.servers = 2, .seed = 5, .scope = core::Scope::all})));
        TestApp app(init_for(SnapshotUrl{c.url}, data.path()));
        const auto before = catalog_snapshot(app.state());
        ASSERT_EQ(before.status.source, StatusSource::cache);

        auto answer =
            testing::run_task(app.runtime(), refresh_snapshot(app.app(), app.host(), test_config(app)));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, "snapshot_refresh");
        EXPECT_TRUE(answer.error().retryable);
        EXPECT_TRUE(answer.error().message.starts_with(c.message)) << answer.error().message;
        const auto after = catalog_snapshot(app.state());
        EXPECT_EQ(after.status.error, answer.error().message);
        EXPECT_EQ(after.status.error_kind, c.kind);
        EXPECT_EQ(after.status.source, StatusSource::cache);
        EXPECT_EQ(after.status.total, 2U);
        EXPECT_EQ(after.status.last_checked_at, 1'765'000'000U);
        EXPECT_EQ(after.servers, before.servers);
        EXPECT_EQ(after.list_revision, before.list_revision);
        EXPECT_EQ(event_names(app.events()), std::vector<std::string>{"snapshot-status"});
    }
}

TEST(SnapshotRefresh, FileSourceReplacesTheUrlValidatorAndAClockBefore1970CountsAsZero) {
    TempDir data;
    testing::write_text(data / "list.json", list_json(4, 2));
    TestApp app(init_for(SnapshotUrl{"https://a.example/"}, data.path()));
    app.state().catalog.write()->validator = "\"old\"";
    apply_snapshot_source(app.state(), SnapshotFile{data / "list.json"});
    app.state().catalog.write()->validator = "\"old\"";

    auto answer =
        testing::run_task(app.runtime(), refresh_snapshot(app.app(), app.host(), test_config(app, -5'000)));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->source, StatusSource::file);
    EXPECT_EQ(answer->total, 4U);
    EXPECT_EQ(answer->last_checked_at, 0U);
    EXPECT_EQ(answer->next_check_at, 120U);
    EXPECT_FALSE(catalog_snapshot(app.state()).validator);
    auto cache = parse_cache(testing::read_text(data / "snapshot-cache.json"));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->source_key, "file:" + (data / "list.json").string());
    EXPECT_FALSE(cache->etag);
}

TEST(SnapshotRefresh, CacheThatCannotBeSavedStillInstallsTheListButAnswersAnError) {
    TempDir data;
    testing::write_text(data / "list.json", list_json(2, 3));
    // A file where the data folder should be: every write under it fails.
    const auto blocked = data / "not-a-folder";
    testing::write_text(blocked, "x");
    TestApp app(init_for(SnapshotFile{data / "list.json"}, blocked));
    const auto before = catalog_snapshot(app.state());

    auto answer = testing::run_task(app.runtime(), refresh_snapshot(app.app(), app.host(), test_config(app)));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "snapshot_refresh");
    EXPECT_TRUE(
        answer.error().message.starts_with("Server list loaded, but offline cache could not be saved: "))
        << answer.error().message;
    const auto after = catalog_snapshot(app.state());
    EXPECT_EQ(after.list_revision, before.list_revision + 1);
    EXPECT_EQ(after.status.source, StatusSource::file);
    EXPECT_EQ(after.status.error, answer.error().message);
    EXPECT_EQ(after.status.error_kind, SnapshotErrorKind::cache_not_saved);
    EXPECT_EQ(event_names(app.events()), (std::vector<std::string>{"snapshot-updated", "snapshot-status"}));
}

TEST(SnapshotRefresh, TwoRefreshesAtOnceShareOneDownloadAndOneStatusEvent) {
    Gate gate;
    const std::string body = list_json(2, 4);
    auto server = FakeHttpServer::start([&](const FakeHttpRequest&) {
        gate.wait();
        return FakeHttpResponse::with_status(200).with_body(body);
    });
    ASSERT_TRUE(server);
    TempDir data;
    TestApp app(init_for(SnapshotUrl{server->url("/")}, data.path()));
    auto first = asio::co_spawn(app.runtime().task_executor(),
                                refresh_snapshot(app.app(), app.host(), test_config(app)), asio::use_future);
    ASSERT_TRUE(wait_for_requests(*server, 1));
    auto second = asio::co_spawn(app.runtime().task_executor(),
                                 refresh_snapshot(app.app(), app.host(), test_config(app)), asio::use_future);
    gate.open();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(server->requests().size(), 1U);
    EXPECT_EQ(event_names(app.events()), (std::vector<std::string>{"snapshot-updated", "snapshot-status"}));
}

TEST(SnapshotRefresh, SourceChangedMidDownloadNeverInstallsTheOldList) {
    Gate gate;
    auto old_server = FakeHttpServer::start([&](const FakeHttpRequest&) {
        gate.wait();
        return FakeHttpResponse::with_status(200).with_body(list_json(7, 6));
    });
    ASSERT_TRUE(old_server);
    TempDir data;
    testing::write_text(data / "new.json", list_json(3, 8));
    TestApp app(init_for(SnapshotUrl{old_server->url("/")}, data.path()));

    auto refresh =
        asio::co_spawn(app.runtime().task_executor(),
                       refresh_snapshot(app.app(), app.host(), test_config(app)), asio::use_future);
    ASSERT_TRUE(wait_for_requests(*old_server, 1));
    apply_snapshot_source(app.state(), SnapshotFile{data / "new.json"});
    gate.open();
    ASSERT_EQ(refresh.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    const auto answer = refresh.get();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->total, 3U);
    EXPECT_EQ(answer->source, StatusSource::file);
    const auto catalog = catalog_snapshot(app.state());
    EXPECT_EQ(catalog.servers->size(), 3U);
    EXPECT_EQ(catalog.source_revision, 1U);
    auto cache = parse_cache(testing::read_text(data / "snapshot-cache.json"));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->source_key, "file:" + (data / "new.json").string());
    EXPECT_EQ(event_names(app.events()), (std::vector<std::string>{"snapshot-updated", "snapshot-status"}));
}

TEST(SnapshotRefresh, ChangeOfSourceLoadsItsCacheAndTheNextRefreshSendsItsValidator) {
    auto server =
        FakeHttpServer::start([](const FakeHttpRequest&) { return FakeHttpResponse::with_status(304); });
    ASSERT_TRUE(server);
    TempDir data;
    const std::string url = server->url("/list");
    ASSERT_TRUE(
        save_snapshot_cache(data.path(), url, "\"cached\"",
                            core::generate_snapshot({.servers = 5, .seed = 9, .scope = core::Scope::all})));
    TestApp app(init_for(SnapshotUrl{"https://elsewhere.example/"}, data.path()));
    const auto start = catalog_snapshot(app.state());
    EXPECT_EQ(start.status.source, StatusSource::empty);

    apply_snapshot_source(app.state(), SnapshotUrl{"https://elsewhere.example/"});
    EXPECT_EQ(catalog_snapshot(app.state()).source_revision, start.source_revision)
        << "same text: nothing changes";

    apply_snapshot_source(app.state(), SnapshotUrl{url});
    const auto switched = catalog_snapshot(app.state());
    EXPECT_EQ(switched.status.source, StatusSource::cache);
    EXPECT_EQ(switched.status.total, 5U);
    EXPECT_FALSE(switched.status.last_checked_at);
    EXPECT_EQ(switched.list_revision, start.list_revision + 1);
    EXPECT_EQ(switched.source_revision, start.source_revision + 1);
    EXPECT_TRUE(app.events().events().empty());

    auto answer = testing::run_task(app.runtime(), refresh_snapshot(app.app(), app.host(), test_config(app)));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->source, StatusSource::network);
    EXPECT_EQ(answer->total, 5U);
    ASSERT_EQ(server->requests().size(), 1U);
    EXPECT_EQ(server->requests()[0].header("if-none-match"), "\"cached\"");
}

TEST(SnapshotRefresh, LoopRefreshesAtOnceAndAgainAfterEachDelay) {
    TempDir data;
    testing::write_text(data / "list.json", list_json(2, 10));
    TestApp app(init_for(SnapshotUrl{"ftp://127.0.0.1/"}, data.path()));
    const auto config = test_config(app);
    EXPECT_EQ(config.loop_delay, std::chrono::seconds(120));
    auto& clock = app.host().fake_clock();
    const auto start = clock.monotonic_now();
    app.runtime().spawn(snapshot_refresh_loop(app.app(), app.host(), config));
    for (std::size_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // The wait begins once the refresh has ended, so its status is out and no other is.
        EXPECT_EQ(clock.wait_for_waits(round).back(), start + round * config.loop_delay);
        EXPECT_EQ(app.events().events().size(), round);
        clock.advance(config.loop_delay);
    }
    ASSERT_TRUE(app.events().wait_for_count(4));
    for (const auto& event : app.events().events()) {
        EXPECT_EQ(event.name, "snapshot-status");
    }
}

} // namespace
} // namespace vextral::desktop
