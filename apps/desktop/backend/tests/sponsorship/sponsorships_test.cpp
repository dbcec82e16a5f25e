/*
 * Tests Sponsorships end to end against a loopback TLS server. Each test sets the server's answer,
 * builds a fresh Sponsorships on a shared runtime, and drives get_sponsorship and open_sponsorship
 * through run_task while moving the fake host's wall and monotonic clocks. The feed is fetched at
 * most once per reuse period on the monotonic clock. A campaign is shown only inside its window on
 * the wall clock. The view's validUntil is the earlier of the period's end and the campaign's end.
 * Opening is checked against the stored campaign, and RecordingOpener records it without starting
 * a browser.
 */
#include "fakes/fake_host.hpp"
#include "fakes/http_test_server.hpp"
#include "sponsorship/destination_policy.hpp"
#include "sponsorship/sponsorships.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace vextral::desktop {
namespace {

using nlohmann::json;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using Framing = FakeHttpResponse::Framing;

// The wall clock's starting reading in seconds since the epoch. The default feed opens ten seconds
// before it and closes a day after, so a fetch at this time finds a running campaign.
constexpr std::int64_t start_time = 1'800'000'000;

// The view shows the campaign from starts_at until just before ends_at, in wall seconds. The
// default destination has a mixed-case host and a space in its path, so tests can check that both
// the view and the opened address are normalised.
std::string feed_body(std::int64_t starts_at, std::int64_t ends_at,
                      const std::string& destination = "https://Hollow.Example.COM/join now") {
    return json{{"schemaVersion", 1},
                {"enabled", true},
                {"campaign",
                 {{"id", "spring-2"},
                  {"advertiser", "Hollow Pines"},
                  {"title", "Build your own base"},
                  {"body", "Weekly events."},
                  {"cta", "Visit"},
                  {"destination", destination},
                  {"startsAt", starts_at},
                  {"endsAt", ends_at}}}}
        .dump();
}

// A 200 with the plain application/json type; the client rejects text/json, application/json5 and
// a missing type.
FakeHttpResponse json_response(std::string body) {
    return FakeHttpResponse::with_status(200)
        .with_header("Content-Type", "application/json")
        .with_body(std::move(body));
}

// Records every address it is asked to open, even when set to fail, so a test can see that a
// failing browser was still tried once. The mutex lets a runtime thread call open while the test
// thread reads opened().
class RecordingOpener final : public platform::UrlOpener {
public:
    std::expected<void, platform::UrlOpenError> open(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        if (fail_) {
            return std::unexpected(platform::UrlOpenError{"no browser"});
        }
        return {};
    }
    void fail() {
        std::lock_guard lock(mutex_);
        fail_ = true;
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    bool fail_ = false;
};

// A loopback HTTPS feed whose answer the test sets, the fake host's clocks the test moves, and a
// recording opener.
class SponsorshipTest : public ::testing::Test {
protected:
    // The certificate is made once for the suite and kept through a static pointer, because every
    // test's server and trust setting use the same one.
    static void SetUpTestSuite() {
        auto made = testing::make_test_certificate();
        ASSERT_TRUE(made) << made.error();
        certificate_ = new testing::TestCertificate(std::move(*made));
    }
    static void TearDownTestSuite() {
        delete certificate_;
        certificate_ = nullptr;
    }

    // The handler reads the current answer and delay under mutex_, so answer() can change them
    // between calls. The delay sleeps inside the handler to keep a fetch in flight. trust_ adds
    // the suite's certificate as an extra root so the HTTPS fetch accepts the loopback server.
    void SetUp() override {
        server_ = FakeHttpServer::start_tls(
            [this](const FakeHttpRequest&) {
                std::lock_guard lock(mutex_);
                if (delay_.count() > 0) {
                    std::this_thread::sleep_for(delay_);
                }
                return response_;
            },
            *certificate_);
        ASSERT_TRUE(server_);
        trust_.extra_root_pem = certificate_->certificate_pem;
        host_.fake_clock().set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(start_time)));
        answer(json_response(feed_body(start_time - 10, start_time + 86'400)));
    }

    void answer(FakeHttpResponse response) {
        std::lock_guard lock(mutex_);
        response_ = std::move(response);
    }

    // Tests copy this and change single fields before handing it to fresh.
    SponsorshipConfig config() {
        SponsorshipConfig config;
        config.feed_url = server_->url(std::string(sponsorship_feed_path));
        config.fetch.test_trust = &trust_;
        config.opener = opener_;
        return config;
    }

    // Replaces the Sponsorships object, which drops its stored campaign and last-fetch time. get
    // and open always use the latest one.
    Sponsorships& fresh(SponsorshipConfig settings) {
        sponsorships_ = std::make_unique<Sponsorships>(runtime_.executor(), std::move(settings));
        return *sponsorships_;
    }
    Sponsorships& fresh() { return fresh(config()); }

    std::optional<CampaignView> get() {
        return testing::run_task(runtime_, get_sponsorship(runtime_, host_, *sponsorships_));
    }
    std::expected<void, CommandError> open(std::string id, std::uint64_t valid_until) {
        return testing::run_task(
            runtime_, open_sponsorship(runtime_, host_, *sponsorships_, std::move(id), valid_until));
    }
    // Counts every request this server received in the test, including those made by earlier
    // Sponsorships objects.
    std::size_t requests() const { return server_->requests().size(); }
    // Moves both clocks forward.
    void pass(std::int64_t seconds) { host_.fake_clock().advance(std::chrono::seconds(seconds)); }
    // Moves one clock alone, either way.
    void move_wall(std::int64_t seconds) {
        auto& clock = host_.fake_clock();
        clock.set_wall(clock.wall_now() + std::chrono::seconds(seconds));
    }
    void move_monotonic(std::int64_t seconds) {
        auto& clock = host_.fake_clock();
        clock.set_monotonic(clock.monotonic_now() + std::chrono::seconds(seconds));
    }

    static testing::TestCertificate* certificate_;
    testing::TempDir folder_;
    HttpTestTrust trust_;
    std::mutex mutex_;
    FakeHttpResponse response_;
    std::chrono::milliseconds delay_{0};
    std::unique_ptr<FakeHttpServer> server_;
    testing::FakeHost host_;
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
    std::unique_ptr<Sponsorships> sponsorships_;
};

testing::TestCertificate* SponsorshipTest::certificate_ = nullptr;

TEST_F(SponsorshipTest, ShippedReusePeriod) {
    // The expected validUntil values below, such as start_time + 300, rest on this period.
    EXPECT_EQ(SponsorshipConfig{}.reuse_period, std::chrono::seconds(300));
}

// The campaign runs for a day, so validUntil is the fetch time plus the 300-second period:
// 1'800'000'000 + 300 = 1800000300.
TEST_F(SponsorshipTest, FirstCallFetchesAndTheViewCarriesTheNormalisedHost) {
    fresh();
    auto view = get();
    ASSERT_TRUE(view);
    EXPECT_EQ(*view,
              (CampaignView{"spring-2", "Hollow Pines", "Build your own base", "Weekly events.", "Visit",
                            "hollow.example.com", static_cast<std::uint64_t>(start_time + 300), false}));
    EXPECT_EQ(
        core::write_json(view),
        R"({"id":"spring-2","advertiser":"Hollow Pines","title":"Build your own base","body":"Weekly events.",)"
        R"("cta":"Visit","destinationHost":"hollow.example.com","validUntil":1800000300,"preview":false})");
    EXPECT_EQ(core::write_json(std::optional<CampaignView>{}), "null");
    const auto sent = server_->requests();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].target, "/sponsorships/current.json");
    EXPECT_EQ(sent[0].header("accept"), "application/json");
    EXPECT_EQ(sent[0].header("cache-control"), "no-cache");
    EXPECT_FALSE(sent[0].header("accept-encoding"));
}

// Trace: the 500 at start_time stores nothing but starts the period. At +299 no request is made.
// At +300 a second fetch succeeds, giving validUntil start_time + 300 + 300 = start_time + 600. At
// +599 the stored view is reused without a request.
TEST_F(SponsorshipTest, FetchesAtMostOncePerReusePeriodEvenAfterAFailure) {
    answer(FakeHttpResponse::with_status(500));
    fresh();
    EXPECT_FALSE(get());
    EXPECT_EQ(requests(), 1U);
    answer(json_response(feed_body(start_time - 10, start_time + 86'400)));
    pass(299);
    EXPECT_FALSE(get()) << "a failed fetch counts as a fetch";
    EXPECT_EQ(requests(), 1U);
    pass(1);
    auto view = get();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->valid_until, static_cast<std::uint64_t>(start_time + 600));
    EXPECT_EQ(requests(), 2U);
    pass(299);
    EXPECT_TRUE(get());
    EXPECT_EQ(requests(), 2U);
}

// The campaign ends at start_time + 100, before the period would end at +300, so validUntil is the
// campaign's end. It vanishes at +100 without a refetch, because the period still holds.
TEST_F(SponsorshipTest, CampaignEndingSoonIsShownUntilItsEnd) {
    answer(json_response(feed_body(start_time - 10, start_time + 100)));
    fresh();
    auto view = get();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->valid_until, static_cast<std::uint64_t>(start_time + 100));
    pass(99);
    EXPECT_TRUE(get());
    pass(1);
    EXPECT_FALSE(get());
    EXPECT_EQ(requests(), 1U);
}

// A campaign starting at +60 is not stored at the fetch. At +120 the period still holds that empty
// result. At +300 the period ends, and the refetch sees the campaign running.
TEST_F(SponsorshipTest, CampaignNotStartedAtFetchTimeWaitsForTheNextFetch) {
    answer(json_response(feed_body(start_time + 60, start_time + 86'400)));
    fresh();
    EXPECT_FALSE(get());
    pass(120);
    EXPECT_FALSE(get()) << "stored as no campaign, though it has started by now";
    pass(180);
    EXPECT_TRUE(get());
    EXPECT_EQ(requests(), 2U);
}

// The reuse period runs on the monotonic clock and the campaign window on the wall clock, so
// setting the wall clock back or forward neither fetches sooner nor keeps an old view alive.
TEST_F(SponsorshipTest, WallClockJumpsNeverChangeWhenTheFeedIsFetched) {
    fresh();
    ASSERT_TRUE(get());
    // Net wall moves here are −1 day and then +1 day, so the wall clock ends a day past
    // start_time, beyond validUntil.
    move_wall(-86'400);
    EXPECT_FALSE(get()) << "before the campaign's start by the wall clock";
    move_wall(2 * 86'400);
    EXPECT_FALSE(get()) << "past validUntil by the wall clock";
    EXPECT_EQ(requests(), 1U);
    // Monotonic now reads 10,000 s before the fetch.
    move_monotonic(-10'000);
    EXPECT_FALSE(get()) << "a monotonic reading before the fetch counts as within the period";
    EXPECT_EQ(requests(), 1U);
    // Monotonic becomes fetch + 300, the first second outside the period, and the wall clock
    // returns to start_time so the new view is in its window.
    move_monotonic(10'300);
    move_wall(-86'400);
    EXPECT_TRUE(get());
    EXPECT_EQ(requests(), 2U);
}

TEST_F(SponsorshipTest, CallsArrivingDuringAFetchWaitAndShareItsResult) {
    {
        std::lock_guard lock(mutex_);
        // The 300 ms answer keeps the first fetch running while the second call arrives. One
        // request and two views show that the second call waited for it.
        delay_ = std::chrono::milliseconds(300);
    }
    auto& sponsorships = fresh();
    using namespace boost::asio::experimental::awaitable_operators;
    // Boost.Asio's && awaitable operator starts both calls concurrently and waits for both.
    auto both =
        testing::run_task(runtime_, [](Runtime& runtime, const Host& host, Sponsorships& s) -> Task<bool> {
            auto [first, second] =
                co_await (get_sponsorship(runtime, host, s) && get_sponsorship(runtime, host, s));
            co_return first.has_value() && second.has_value();
        }(runtime_, host_, sponsorships));
    EXPECT_TRUE(both);
    EXPECT_EQ(requests(), 1U);
}

// Each case makes a fresh Sponsorships and expects exactly one request, so no redirect is
// followed, not even one to the feed path itself. The padded body must pass both with
// Content-Length and chunked. One more byte, or a Content-Length over the limit with no body,
// gives no campaign.
TEST_F(SponsorshipTest, AnswersOfTheFeedHostThatGiveNoCampaign) {
    const std::string good = feed_body(start_time - 10, start_time + 86'400);
    std::string exact = good;
    // Trailing spaces are JSON whitespace, so the padded body parses to the same campaign.
    exact.resize(max_sponsorship_feed_bytes, ' ');
    const std::string over = exact + " ";
    struct Case {
        const char* name;
        FakeHttpResponse response;
        bool campaign;
    } cases[] = {
        {"json", json_response(good), true},
        {"json with charset",
         FakeHttpResponse::with_status(200)
             .with_header("Content-Type", "application/json; charset=utf-8")
             .with_body(good),
         true},
        {"json in capitals",
         FakeHttpResponse::with_status(200).with_header("Content-Type", "Application/JSON").with_body(good),
         true},
        {"text/json",
         FakeHttpResponse::with_status(200).with_header("Content-Type", "text/json").with_body(good), false},
        {"application/json5",
         FakeHttpResponse::with_status(200).with_header("Content-Type", "application/json5").with_body(good),
         false},
        {"no content type", FakeHttpResponse::with_status(200).with_body(good), false},
        {"204", FakeHttpResponse::with_status(204).with_header("Content-Type", "application/json"), false},
        {"404",
         FakeHttpResponse::with_status(404).with_header("Content-Type", "application/json").with_body(good),
         false},
        {"301 to the feed itself",
         FakeHttpResponse::with_status(301)
             .with_header("Location", std::string(sponsorship_feed_path))
             .with_header("Content-Type", "application/json")
             .with_body(good),
         false},
        {"302", FakeHttpResponse::with_status(302).with_header("Location", "/elsewhere.json"), false},
        {"not JSON",
         FakeHttpResponse::with_status(200).with_header("Content-Type", "application/json").with_body("<"),
         false},
        {"exactly 65,536 bytes with length", json_response(exact), true},
        {"exactly 65,536 bytes chunked", json_response(exact).with_framing(Framing::chunked), true},
        {"65,537 bytes with length", json_response(over), false},
        {"65,537 bytes chunked", json_response(over).with_framing(Framing::chunked), false},
        {"length announced over the limit, never sent",
         FakeHttpResponse::with_status(200)
             .with_header("Content-Type", "application/json")
             .with_header("Content-Length", "65537")
             .with_framing(Framing::headers_only),
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = requests();
        answer(c.response);
        fresh();
        EXPECT_EQ(get().has_value(), c.campaign);
        EXPECT_EQ(requests(), before + 1) << "redirects are not followed";
    }
}

TEST_F(SponsorshipTest, SlowOrPlainHostsGiveNoCampaign) {
    // Headers that promise a body that never comes: the time limit ends the fetch.
    answer(FakeHttpResponse::with_status(200)
               .with_header("Content-Type", "application/json")
               .with_header("Content-Length", "100")
               .with_framing(Framing::headers_only));
    // The short timeout ends the stalled fetch quickly instead of waiting for the shipped limit.
    auto quick = config();
    quick.fetch.timeout = std::chrono::milliseconds(300);
    fresh(std::move(quick));
    EXPECT_FALSE(get());

    // A plain-HTTP server with a good feed: the URL's scheme alone must stop the fetch before any
    // request reaches it.
    auto plain_server = FakeHttpServer::start([&](const FakeHttpRequest&) {
        return json_response(feed_body(start_time - 10, start_time + 86'400));
    });
    ASSERT_TRUE(plain_server);
    auto plain = config();
    plain.feed_url = plain_server->url(std::string(sponsorship_feed_path));
    fresh(std::move(plain));
    EXPECT_FALSE(get());
    EXPECT_TRUE(plain_server->requests().empty()) << "the feed is fetched over https only";
}

TEST_F(SponsorshipTest, OpensTheNormalisedAddressOfTheCampaignShown) {
    fresh();
    auto view = get();
    ASSERT_TRUE(view);
    // The id and validUntil passed back are the ones the view carried. The opener gets the host
    // lowercased and the space as %20.
    auto opened = open("spring-2", view->valid_until);
    ASSERT_TRUE(opened) << opened.error().code;
    EXPECT_EQ(opener_->opened(), std::vector<std::string>{"https://hollow.example.com/join%20now"});
}

// Open succeeds only when the id matches exactly, case included, validUntil equals the view's
// value, and the wall clock is still before validUntil. Moving 300 s lands on validUntil
// (start_time + 300) and is refused; 299 s opens.
TEST_F(SponsorshipTest, OpeningRefusesAnythingButTheCurrentCampaign) {
    fresh();
    auto view = get();
    ASSERT_TRUE(view);
    const std::uint64_t until = view->valid_until;
    struct Case {
        const char* name;
        std::string id;
        std::uint64_t valid_until;
        std::int64_t later = 0;
    } cases[] = {
        {"validUntil one second early", "spring-2", until - 1},
        {"validUntil one second late", "spring-2", until + 1},
        {"id in another case", "Spring-2", until},
        {"other id", "spring-3", until},
        {"at validUntil", "spring-2", until, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wall clock is moved only for this call and moved back, so every case starts at
        // start_time.
        move_wall(c.later);
        auto opened = open(c.id, c.valid_until);
        move_wall(-(c.later));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), sponsor_unavailable_error());
    }
    EXPECT_TRUE(opener_->opened().empty());
    // Only the checks differ: the same request one second before validUntil opens.
    move_wall(299);
    EXPECT_TRUE(open("spring-2", until));
}

TEST_F(SponsorshipTest, OpeningWithoutAStoredCampaignOrWhenTheBrowserFails) {
    // enabled false stores no campaign, so opening is refused with the unavailable error. With a
    // stored campaign and a failing opener, the error is the open-failed one.
    answer(json_response(R"({"schemaVersion":1,"enabled":false})"));
    fresh();
    EXPECT_FALSE(get());
    auto refused = open("spring-2", static_cast<std::uint64_t>(start_time));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), sponsor_unavailable_error());

    answer(json_response(feed_body(start_time - 10, start_time + 86'400)));
    opener_->fail();
    fresh();
    auto view = get();
    ASSERT_TRUE(view);
    auto failed = open("spring-2", view->valid_until);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), sponsor_open_failed_error());
    EXPECT_EQ(opener_->opened().size(), 1U);
}

} // namespace
} // namespace vextral::desktop
