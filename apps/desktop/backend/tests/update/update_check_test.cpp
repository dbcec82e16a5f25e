/*
 * Runs the update check end to end against a loopback TLS server that poses as the built-in update
 * host, then reads the published UpdateStatus once the check leaves its busy states.
 * register_updates installs an Updates object into a TestApp with the shipped settings, the test's
 * trust and short limits. start_update_check returns a checking status at once and the check
 * finishes in the background, so each test polls with wait_until_settled. The cases cover response
 * outcomes, time limits, cancellation, refusal when off or busy, certificate trust, superseded
 * attempts, the timing of the periodic check loop and the shipped limit values.
 */
#include "config/build_settings.hpp"
#include "fakes/http_test_server.hpp"
#include "support/test_app.hpp"
#include "update/update_check.hpp"
#include "update/updates.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <semaphore>
#include <thread>

namespace vextral::desktop {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpRequest;
using testing::FakeHttpResponse;
using testing::FakeHttpServer;
using testing::TestApp;
using Framing = FakeHttpResponse::Framing;

// Both the manifests and the test certificate name this host, so requests carry the same address
// and Host header as in production.
const std::string update_host = build_settings::update_host;

// A manifest with a single linux-x86_64 entry pointing at the download path for the given version.
// With 0.1.4, the running version of every test, it gives upToDate; with 0.2.0 it offers an
// update.
std::string manifest(std::string_view version) {
    return fmt::format(
        R"({{"version":"{0}","notes":"n","platforms":{{"linux-x86_64":{{"url":"https://{1}/downloads/preview/{0}/skelvane-{0}.tar.gz","signature":"c2ln","size":1000}}}}}})",
        version, update_host);
}

// The update host on loopback: a TLS server whose certificate names the built-in update host, and
// the trust that maps that host to it. The manifest address keeps its production form.
class UpdateHost {
public:
    // Makes a certificate for the update host and starts a TLS server with it. On either failure
    // it records a test failure and leaves server_ empty. started() reports that, so callers stop
    // before server() dereferences a null pointer.
    explicit UpdateHost(FakeHttpServer::Handler handler) {
        auto certificate = testing::make_test_certificate({update_host});
        if (!certificate) {
            ADD_FAILURE() << certificate.error();
            return;
        }
        root_pem_ = certificate->certificate_pem;
        server_ = FakeHttpServer::start_tls(std::move(handler), *certificate);
        if (!server_) {
            ADD_FAILURE() << "the update host did not start";
        }
    }
    [[nodiscard]] bool started() const { return server_ != nullptr; }
    [[nodiscard]] FakeHttpServer& server() { return *server_; }
    // Maps the update host on port 443 to the server's loopback port, so the manifest address
    // keeps its production form while the connection stays local.
    [[nodiscard]] std::string mapping() const {
        return fmt::format("{}:443:127.0.0.1:{}", update_host, server_->port());
    }
    // Trusts the test certificate as a root and applies the mapping; the test hands both to the
    // updater settings.
    [[nodiscard]] HttpTestTrust trust() const { return HttpTestTrust{root_pem_, {mapping()}}; }

private:
    std::string root_pem_;
    std::unique_ptr<FakeHttpServer> server_;
};

// Short limits keep failing cases fast. The 300 ms idle limit is what ends the stalled-body case,
// whose second piece would come only after 5 s, the whole check's limit.
UpdateLimits quick_limits() {
    UpdateLimits limits;
    limits.check_timeout = 5s;
    limits.connect_timeout = 5s;
    limits.head_timeout = 3s;
    limits.idle_timeout = 300ms;
    return limits;
}

// The shipped settings of an enabled build, with the test's trust and limits.
std::shared_ptr<Updates> register_updates(TestApp& test, std::optional<HttpTestTrust> trust,
                                          UpdateLimits limits = quick_limits(), bool enabled = true) {
    AppConfig config;
    // enabled sets both the configured key (empty when off) and the first status, so a disabled
    // build is consistent in both places.
    config.updater.pubkey = enabled ? "a2V5" : "";
    auto settings = updater_settings(config);
    settings.test_trust = std::move(trust);
    settings.limits = limits;
    auto updates = std::make_shared<Updates>(first_update_status("0.1.4", enabled), std::move(settings));
    // Registers the shared Updates with the app's store. The caller keeps its own pointer to read
    // the status and the locked fields.
    test.app().store().manage(updates);
    return updates;
}

// Polls every 2 ms until the state is no longer busy or 20 s of real steady time have passed. On
// giving up it returns the still-busy status, which the caller's state checks then fail on.
UpdateStatus wait_until_settled(Updates& updates) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        auto status = update_status_snapshot(updates);
        if (!is_update_busy(status.state) || std::chrono::steady_clock::now() > give_up) {
            return status;
        }
        std::this_thread::sleep_for(2ms);
    }
}

FakeHttpResponse answer(std::string body) {
    return FakeHttpResponse::with_status(200).with_body(std::move(body));
}

// A check's failure is told as the check's own (it knows of no release yet), and what lies behind
// it (the HTTP status, the size, the bytes received) is kept for the details and the log.
TEST(UpdateCheck, OutcomesOnTheLoopbackUpdateHost) {
    // Pads the up-to-date manifest with spaces to exactly 262'144 bytes, max_manifest_bytes.
    // Trailing spaces keep it valid JSON, so it passes, while one byte more sent chunked must be
    // caught by counting, since no length is announced.
    const std::string exact = manifest("0.1.4") + std::string(262'144 - manifest("0.1.4").size(), ' ');
    const std::string address = fmt::format("https://{}/updates/preview/linux-x86_64.json", update_host);
    const std::string answered_error =
        "The update check failed: the update server answered with an error. Try again later.";
    const std::string too_large =
        "The update check failed: the update server sent more than an update description may hold. Try "
        "again later.";
    const std::string incomplete =
        "The update check failed: the update description arrived incomplete. Try again later.";
    struct Case {
        const char* name;
        FakeHttpResponse response;
        std::string state;
        std::string code; // empty: no error
        std::string message;
        std::string detail; // the start of the published detail; empty: none
    } cases[] = {
        {"up to date", answer(manifest("0.1.4")), "upToDate", "", "You are running the latest version.", ""},
        {"available, chunked", answer(manifest("0.2.0")).with_framing(Framing::chunked), "available", "",
         "A new version is available. Update and restart when you are ready.", ""},
        {"exactly the size limit", answer(exact), "upToDate", "", "You are running the latest version.", ""},
        {"one byte over, not announced", answer(exact + " ").with_framing(Framing::chunked), "error",
         "update_too_large", too_large, "more than 262144 bytes from " + address},
        {"announced over the limit",
         FakeHttpResponse::with_status(200).with_announced_length(262'145).with_framing(
             Framing::headers_only),
         "error", "update_too_large", too_large, "more than 262144 bytes from " + address},
        {"no content", FakeHttpResponse::with_status(204), "error", "update_network", answered_error,
         "HTTP 204 from " + address},
        {"redirect not followed",
         FakeHttpResponse::with_status(301).with_header("Location", "https://" + update_host + "/elsewhere"),
         "error", "update_network", answered_error, "HTTP 301 from " + address},
        {"not found", FakeHttpResponse::with_status(404).with_body("no"), "error", "update_network",
         answered_error, "HTTP 404 from " + address},
        {"server error", FakeHttpResponse::with_status(500).with_body("oops"), "error", "update_network",
         answered_error, "HTTP 500 from " + address},
        {"empty body", answer(""), "error", "update_incomplete", incomplete, "0 of "},
        {"lying length, closed early", answer(manifest("0.1.4")).with_announced_length(5'000), "error",
         "update_incomplete", incomplete, ""},
        {"not JSON", answer("<html>"), "error", "update_manifest_invalid",
         "The update server returned invalid metadata.", ""},
        {"manifest breaks a rule", answer(R"({"version":"0.2.0-rc.1"})"), "error", "update_manifest_invalid",
         "The update metadata is invalid. No update was installed.", ""},
        {"stalls in the body", FakeHttpResponse::with_status(200).with_piece(0ms, "{").with_piece(5s, "}"),
         "error", "update_timeout",
         "The update check failed: the update server stopped answering. Try again later.", ""},
    };
    // Each case gets a fresh server and app, so the request count and the attempt id "1" start
    // over every time.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateHost host([&](const FakeHttpRequest&) { return c.response; });
        ASSERT_TRUE(host.started());
        TestApp test;
        auto updates = register_updates(test, host.trust());
        {
            std::lock_guard lock(updates->mutex);
            // A prior check time of 5 shows the difference: a failed check leaves last_checked_at
            // alone, while a successful one stamps it with the host's wall clock in seconds.
            updates->status.last_checked_at = 5;
        }
        // The call returns before any request, with state checking and the new attempt id; the
        // outcome arrives later from the background work.
        const auto started = start_update_check(test.app(), test.host(), *updates);
        EXPECT_EQ(started.state, "checking");
        EXPECT_EQ(started.update_id, "1");
        EXPECT_EQ(started.message, "Checking for updates\u2026");
        const auto status = wait_until_settled(*updates);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.update_id, "1");
        // Once settled, no state is cancellable.
        EXPECT_FALSE(status.cancellable);
        if (c.code.empty()) {
            EXPECT_FALSE(status.error);
            EXPECT_FALSE(status.error_detail);
            EXPECT_EQ(status.last_checked_at, unix_seconds(test.host().clock().wall_now()))
                << "stamped with the host's wall clock";
        } else {
            ASSERT_TRUE(status.error);
            EXPECT_EQ(*status.error, command_error(c.code, c.message));
            EXPECT_EQ(status.last_checked_at, 5U);
            if (!c.detail.empty()) {
                ASSERT_TRUE(status.error_detail);
                EXPECT_TRUE(status.error_detail->starts_with(c.detail)) << *status.error_detail;
            }
        }
        // The player's words never carry the status or the address.
        EXPECT_EQ(status.message.find("HTTP"), std::string::npos);
        const auto requests = host.server().requests();
        // Exactly one request per case, with the production path and Host header, whatever the
        // outcome: a redirect is not followed and a failure is not retried.
        ASSERT_EQ(requests.size(), 1U);
        EXPECT_EQ(requests[0].target, "/updates/preview/linux-x86_64.json");
        EXPECT_EQ(requests[0].header("host"), update_host);
    }
}

// The settled status carries the public Release. held_release, read under the mutex, keeps what
// the status does not show: the download address, the signature and the version updated from.
TEST(UpdateCheck, AvailableReleaseIsOfferedWithTheUpdatersRecord) {
    UpdateHost host([](const FakeHttpRequest&) { return answer(manifest("0.2.0")); });
    ASSERT_TRUE(host.started());
    TestApp test;
    auto updates = register_updates(test, host.trust());
    (void)start_update_check(test.app(), test.host(), *updates);
    const auto status = wait_until_settled(*updates);
    ASSERT_EQ(status.state, "available");
    EXPECT_EQ(status.release, (Release{"1:0.2.0", "0.2.0", std::nullopt, "n", 1000}));
    std::lock_guard lock(updates->mutex);
    ASSERT_TRUE(updates->held_release);
    EXPECT_EQ(updates->held_release->release_id, "1:0.2.0");
    EXPECT_EQ(updates->held_release->target_version, "0.2.0");
    EXPECT_EQ(updates->held_release->from_version, "0.1.4");
    EXPECT_EQ(updates->held_release->url,
              fmt::format("https://{}/downloads/preview/0.2.0/skelvane-0.2.0.tar.gz", update_host));
    EXPECT_EQ(updates->held_release->signature, "c2ln");
}

// The check has an overall limit and the response head has its own. Whichever ends first chooses
// the message, though both give update_timeout. With a 300 ms check limit and a 3 s head limit the
// check's message wins; swapped, the head's does.
TEST(UpdateCheck, TimeLimitsGiveTheirOwnMessages) {
    struct Case {
        const char* name;
        std::chrono::milliseconds head_delay;
        std::chrono::milliseconds head_timeout;
        std::chrono::milliseconds check_timeout;
        std::string message;
    } cases[] = {
        // The check's own limit comes first: its message, not the response head's.
        {"never answers", 10s, 3s, 300ms, "The update check timed out. Try again."},
        {"head too late", 10s, 300ms, 5s,
         "The update check failed: the update server did not answer. Try again later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateHost host([&](const FakeHttpRequest&) { return answer("{}").with_head_delay(c.head_delay); });
        ASSERT_TRUE(host.started());
        TestApp test;
        auto limits = quick_limits();
        limits.head_timeout = c.head_timeout;
        limits.check_timeout = c.check_timeout;
        auto updates = register_updates(test, host.trust(), limits);
        (void)start_update_check(test.app(), test.host(), *updates);
        const auto status = wait_until_settled(*updates);
        EXPECT_EQ(status.state, "error");
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(status.error->code, "update_timeout");
    }
}

TEST(UpdateCheck, CancelledCheckEndsCancelled) {
    // no_answer keeps the request open, so the check is still running when cancel_update is called
    // with its attempt id.
    UpdateHost host([](const FakeHttpRequest&) { return answer("{}").with_framing(Framing::no_answer); });
    ASSERT_TRUE(host.started());
    TestApp test;
    auto updates = register_updates(test, host.trust());
    const auto started = start_update_check(test.app(), test.host(), *updates);
    EXPECT_TRUE(started.cancellable);
    ASSERT_TRUE(cancel_update(*updates, started.update_id));
    const auto status = wait_until_settled(*updates);
    EXPECT_EQ(status.state, "cancelled");
    EXPECT_EQ(status.message, "Update cancelled. The installed version has not changed.");
    EXPECT_EQ(status.error,
              command_error("update_cancelled", "Update cancelled. The installed version has not changed."));
    EXPECT_FALSE(status.cancellable);
}

TEST(UpdateCheck, RefusedWithoutARequestWhenOffOrBusy) {
    UpdateHost host([](const FakeHttpRequest&) { return answer(manifest("0.2.0")); });
    ASSERT_TRUE(host.started());
    // Each busy state, and later a disabled build, returns the current status unchanged and sends
    // nothing.
    for (const std::string_view busy : {"checking", "downloading", "verifying", "installing"}) {
        SCOPED_TRACE(busy);
        TestApp test;
        auto updates = register_updates(test, host.trust());
        {
            std::lock_guard lock(updates->mutex);
            updates->status.state = std::string(busy);
            // A set attempt id makes any newly started attempt visible as a changed snapshot.
            updates->status.update_id = "4";
        }
        const auto before = update_status_snapshot(*updates);
        EXPECT_EQ(start_update_check(test.app(), test.host(), *updates), before);
        EXPECT_EQ(update_status_snapshot(*updates), before);
    }
    TestApp test;
    auto off = register_updates(test, host.trust(), quick_limits(), false);
    const auto before = update_status_snapshot(*off);
    EXPECT_EQ(start_update_check(test.app(), test.host(), *off), before);
    // The pause gives a stray background request time to reach the server before the check that
    // none arrived.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(update_status_snapshot(*off), before);
    EXPECT_TRUE(host.server().requests().empty());
}

TEST(UpdateCheck, ShippedClientRefusesTheTestCertificate) {
    UpdateHost host([](const FakeHttpRequest&) { return answer(manifest("0.2.0")); });
    ASSERT_TRUE(host.started());
    TestApp test;
    // Only the host mapping: the trust store is the system's, as in the shipped program.
    auto updates = register_updates(test, HttpTestTrust{"", {host.mapping()}});
    (void)start_update_check(test.app(), test.host(), *updates);
    const auto status = wait_until_settled(*updates);
    EXPECT_EQ(status.state, "error");
    EXPECT_EQ(status.message, "The update check failed: the update server could not be reached. Check your "
                              "connection and try again.");
    // The connection library's reason is kept behind the words.
    ASSERT_TRUE(status.error_detail);
    EXPECT_FALSE(status.error_detail->empty());
    EXPECT_TRUE(host.server().requests().empty());
}

TEST(UpdateCheck, ErrorOfASupersededAttemptChangesNothing) {
    TestApp test;
    auto updates = register_updates(test, std::nullopt);
    {
        std::lock_guard lock(updates->mutex);
        updates->status.update_id = "3";
        updates->status.state = "checking";
    }
    const auto before = update_status_snapshot(*updates);
    // fail_update acts only on the current attempt id. The late error for attempt 2 is dropped
    // while 3 is current, and a cancelled code for 3 ends that attempt as cancelled.
    fail_update(*updates, "2", command_error("update_network", "late"));
    EXPECT_EQ(update_status_snapshot(*updates), before);
    fail_update(*updates, "3", command_error("cancelled", "stop"));
    EXPECT_EQ(update_status_snapshot(*updates).state, "cancelled");
}

// The loop waits on the host's clock: 20 s, then six hours from the start of each check. Each
// check here takes ten seconds of the fake clock (the host holds its answer meanwhile), so a wait
// counted from a check's end would come ten seconds late.
TEST(UpdateCheckLoop, FirstAfterTwentySecondsThenEverySixHoursFromEachStart) {
    // The handler signals its arrival and then blocks until the test releases an answer. This lets
    // the test move the fake clock 10 s forward while each check is in flight.
    struct Gate {
        std::counting_semaphore<8> arrived{0};
        std::counting_semaphore<8> answer{0};
    };
    auto gate = std::make_shared<Gate>();
    UpdateHost host([gate](const FakeHttpRequest&) {
        gate->arrived.release();
        gate->answer.acquire();
        return answer(manifest("0.1.4"));
    });
    ASSERT_TRUE(host.started());
    TestApp test;
    AppConfig config;
    config.updater.pubkey = "a2V5";
    auto settings = updater_settings(config);
    settings.test_trust = host.trust();
    auto updates = std::make_shared<Updates>(first_update_status("0.1.4", true), std::move(settings));
    test.app().store().manage(updates);
    // The loop's waits go through this fake monotonic clock. wait_for_waits(n) blocks until n
    // waits are registered, and the last entry holds the newest deadline.
    auto& clock = test.host().fake_clock();
    const auto start = clock.monotonic_now();

    test.runtime().spawn(update_check_loop(test.app(), test.host(), *updates));
    auto waits = clock.wait_for_waits(1);
    EXPECT_EQ(waits.back(), start + 20s);
    for (std::size_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const auto check_start = waits.back();
        // Advancing exactly to the registered deadline is what lets the next check begin.
        clock.advance(check_start - clock.monotonic_now());
        ASSERT_TRUE(gate->arrived.try_acquire_for(20s)) << "no check began when the wait ended";
        clock.advance(10s);
        gate->answer.release();
        EXPECT_EQ(wait_until_settled(*updates).state, "upToDate");
        waits = clock.wait_for_waits(round + 1);
        // The deadline is six hours after check_start, not after check_start + 10 s, when the
        // answer came.
        EXPECT_EQ(waits.back(), check_start + 6h);
    }
    EXPECT_EQ(host.server().requests().size(), 3U);
    EXPECT_EQ(update_status_snapshot(*updates).update_id, "5");
}

// Pins the shipped limits: the first check after 20 s, then every 21'600 s (6 h); manifests up to
// 262'144 bytes (256 KiB) and packages up to 536'870'912 bytes (512 MiB). The default config sets
// no test trust.
TEST(UpdateLimits, ShippedValues) {
    const UpdateLimits shipped;
    EXPECT_EQ(shipped.first_check_delay, 20s);
    EXPECT_EQ(shipped.check_interval, 21'600s);
    EXPECT_EQ(shipped.check_timeout, 15s);
    EXPECT_EQ(shipped.download_timeout, 1'800s);
    EXPECT_EQ(shipped.connect_timeout, 15s);
    EXPECT_EQ(shipped.head_timeout, 60s);
    EXPECT_EQ(shipped.idle_timeout, 60s);
    EXPECT_EQ(shipped.progress_interval, 150ms);
    EXPECT_EQ(shipped.max_manifest_bytes, 262'144U);
    EXPECT_EQ(shipped.max_package_bytes, 536'870'912U);
    AppConfig config;
    const auto settings = updater_settings(config);
    EXPECT_EQ(settings.location.origin, "https://" + update_host);
    // .invalid is a reserved top-level name that never resolves, so the built-in host cannot reach
    // a real server.
    EXPECT_TRUE(update_host.ends_with(".invalid"));
    EXPECT_EQ(settings.location.platform, "linux-x86_64");
    EXPECT_EQ(settings.location.package_suffix, ".tar.gz");
    EXPECT_FALSE(settings.test_trust);
}

} // namespace
} // namespace vextral::desktop
