/*
 * Tests how join links are parsed, logged and delivered into a test app. parse_join_link turns a
 * link into a normalized server id or none, and link_for_log makes a raw link fit for a log line.
 * handle_deep_link, on_deep_link_event, on_second_instance and deliver_second_launch each feed
 * links in, and the tests check the recorded join events, the pending deep link and how often the
 * main window was presented. A second launch also makes the running app read a recorded update
 * rollback, and start_links picks which launch arguments count as links.
 */
#include "app/deep_links.hpp"
#include "bridge/events.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "update/updates.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace vextral::desktop {
namespace {

using testing::RecordedEvent;
using testing::TempDir;
using testing::TestApp;

// Accepted links come back normalized: trailing slashes and leading port zeros or a single plus
// go, IPv6 is lower-cased, compressed and bracketed, and a bracketed IPv4 is unwrapped. For
// example, "[2001:DB8:0:0::1]:2302" gives "[2001:db8::1]:2302".
TEST(JoinLink, ParsesToServerId) {
    struct Case {
        const char* link;
        std::optional<std::string> server_id;
    } cases[] = {
        {"skelvane://join/1.2.3.4:2302", "1.2.3.4:2302"},
        {"skelvane-preview://join/1.2.3.4:2302", "1.2.3.4:2302"},
        {"skelvane://join/1.2.3.4:2302/", "1.2.3.4:2302"},
        {"skelvane://join/1.2.3.4:2302///", "1.2.3.4:2302"},
        {"skelvane://join/[2001:DB8:0:0::1]:2302", "[2001:db8::1]:2302"},
        {"skelvane://join/2001:db8::1:2302", "[2001:db8::1]:2302"},
        {"skelvane://join/[[1.2.3.4]]:2302", "1.2.3.4:2302"},
        {"skelvane://join/[1.2.3.4:2302", "1.2.3.4:2302"},
        {"skelvane://join/[::ffff:1.2.3.4]:2302", "[::ffff:1.2.3.4]:2302"},
        {"skelvane://join/1.2.3.4:+2302", "1.2.3.4:2302"},
        {"skelvane://join/1.2.3.4:0002302", "1.2.3.4:2302"},
        {"skelvane://join/1.2.3.4:65535", "1.2.3.4:65535"},
        {"skelvane://join/1.2.3.4:1", "1.2.3.4:1"},
        // Malformed: every one of these must give none.
        {"skelvane://join/1.2.3.4:0", std::nullopt},
        {"skelvane://join/1.2.3.4:000", std::nullopt},
        {"skelvane://join/1.2.3.4:65536", std::nullopt},
        {"skelvane://join/1.2.3.4:99999999999999999999", std::nullopt},
        {"skelvane://join/1.2.3.4:", std::nullopt},
        {"skelvane://join/1.2.3.4:+", std::nullopt},
        {"skelvane://join/1.2.3.4:++2302", std::nullopt},
        {"skelvane://join/1.2.3.4:-2302", std::nullopt},
        {"skelvane://join/1.2.3.4: 2302", std::nullopt},
        {"skelvane://join/1.2.3.4", std::nullopt},
        {"skelvane://join/", std::nullopt},
        {"skelvane://join/example.com:2302", std::nullopt},
        {"skelvane://join/localhost:2302", std::nullopt},
        {"skelvane://join/01.2.3.4:2302", std::nullopt},
        {"skelvane://join/1.2.3.256:2302", std::nullopt},
        {"skelvane://join/[fe80::1%eth0]:2302", std::nullopt},
        {"SKELVANE://join/1.2.3.4:2302", std::nullopt},
        {"skelvane://JOIN/1.2.3.4:2302", std::nullopt},
        {"skelvane://join/1.2.3.4:2302/extra", std::nullopt},
        {"skelvane://join/1.2.3.4:2302?password=x", std::nullopt},
        {"skelvane://join/1.2.3.4:2302#x", std::nullopt},
        {" skelvane://join/1.2.3.4:2302", std::nullopt},
        {"skelvane:join/1.2.3.4:2302", std::nullopt},
        {"skelvane-beta://join/1.2.3.4:2302", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // Comparing the optionals checks both the id given for an accepted link and the none for a
        // rejected one.
        EXPECT_EQ(parse_join_link(c.link), c.server_id);
    }
}

// Control bytes, quotes, backslashes and non-ASCII bytes become escapes, so a newline in a link
// cannot start a fake log line. A 130-byte link keeps its first 120 bytes followed by "... (130
// bytes)".
TEST(LinkForLog, EscapesAndShortens) {
    struct Case {
        std::string link;
        std::string logged;
    } cases[] = {
        {"skelvane://join/x", "skelvane://join/x"},
        {"a\nfake log line", "a\\x0afake log line"},
        {"q\"b\\", "q\\\"b\\\\"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {std::string(130, 'a'), std::string(120, 'a') + "... (130 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(link_for_log(c.link), c.logged);
    }
}

// Counts how often the window was brought forward.
std::shared_ptr<std::atomic<int>> install_main_window(TestApp& test) {
    // The counter is shared so that the callback held by the stored MainWindow and the test both
    // see each presentation.
    auto presented = std::make_shared<std::atomic<int>>(0);
    test.app().store().manage(std::make_shared<MainWindow>(MainWindow{[presented] { ++*presented; }}));
    return presented;
}

const RecordedEvent join_event(std::string_view server_id) {
    // The expected payload is built by joining strings, which holds only for ids without quotes or
    // backslashes, as in every id used here.
    return {std::string(events::deep_link_join), "{\"serverId\":\"" + std::string(server_id) + "\"}"};
}

TEST(DeepLink, ValidLinkStoresPendingIdAnnouncesAndPresents) {
    TestApp test;
    auto presented = install_main_window(test);
    handle_deep_link(test.app(), "skelvane-preview://join/1.2.3.4:2302");
    EXPECT_EQ(*presented, 1);
    EXPECT_EQ(test.events().events(), std::vector<RecordedEvent>{join_event("1.2.3.4:2302")});
    // Taking the pending id clears it, so a second take gives none.
    EXPECT_EQ(test.state().take_pending_deep_link(), "1.2.3.4:2302");
    EXPECT_EQ(test.state().take_pending_deep_link(), std::nullopt);
}

TEST(DeepLink, NewestLinkReplacesPendingAndMalformedKeepsIt) {
    TestApp test;
    auto presented = install_main_window(test);
    handle_deep_link(test.app(), "skelvane://join/1.2.3.4:2302");
    handle_deep_link(test.app(), "skelvane://join/[::1]:2303");
    handle_deep_link(test.app(), "skelvane://join/example.com:2302");
    // The malformed third link adds no event, does not present the window and leaves the second
    // link's id pending.
    EXPECT_EQ(*presented, 2) << "a malformed link leaves the window alone";
    EXPECT_EQ(test.events().events(),
              (std::vector<RecordedEvent>{join_event("1.2.3.4:2302"), join_event("[::1]:2303")}));
    EXPECT_EQ(test.state().take_pending_deep_link(), "[::1]:2303");
}

TEST(DeepLink, WorksWithoutMainWindow) {
    TestApp test;
    // No MainWindow is managed here; the link is still stored and announced.
    handle_deep_link(test.app(), "skelvane://join/1.2.3.4:2302");
    EXPECT_EQ(test.state().take_pending_deep_link(), "1.2.3.4:2302");
    EXPECT_EQ(test.events().events().size(), 1u);
}

// The payload is a JSON array of URLs, and trailing whitespace is accepted. Each URL is handled in
// order, so the last one is left pending.
TEST(DeepLinkEvent, HandlesEveryUrlOfAValidPayloadInOrder) {
    TestApp test;
    // The URL parser's normal form lower-cases the scheme, so an upper-case scheme still joins.
    on_deep_link_event(test.app(),
                       R"(["SKELVANE-PREVIEW://join/1.2.3.4:2302", "skelvane://join/5.6.7.8:1"] )");
    EXPECT_EQ(test.events().events(),
              (std::vector<RecordedEvent>{join_event("1.2.3.4:2302"), join_event("5.6.7.8:1")}));
    EXPECT_EQ(test.state().take_pending_deep_link(), "5.6.7.8:1");
}

TEST(DeepLinkEvent, UnreadablePayloadIsIgnoredWhole) {
    // A payload that is not an array of URL strings, or that has text after the array, is dropped
    // whole, even when its first element is a valid join link.
    const char* payloads[] = {
        R"("skelvane://join/1.2.3.4:2302")",
        R"(["skelvane://join/1.2.3.4:2302", 5])",
        R"(["skelvane://join/1.2.3.4:2302", "not a url"])",
        R"(["skelvane://join/1.2.3.4:2302"] x)",
        R"({"url":"skelvane://join/1.2.3.4:2302"})",
        "",
    };
    for (const char* payload : payloads) {
        SCOPED_TRACE(payload);
        // A fresh app for each payload keeps events and the pending id from one case out of the
        // next.
        TestApp test;
        on_deep_link_event(test.app(), payload);
        EXPECT_TRUE(test.events().events().empty());
        EXPECT_EQ(test.state().take_pending_deep_link(), std::nullopt);
    }
}

TEST(SecondInstance, FirstJoinLinkAmongArgumentsWins) {
    TestApp test;
    auto presented = install_main_window(test);
    // Only the first join link among the arguments is handled; the second is ignored and the
    // window is presented once.
    on_second_instance(test.app(), {{"/opt/skelvane/vextral_desktop", "--flag",
                                     "skelvane://join/1.2.3.4:2302", "skelvane://join/5.6.7.8:2302"},
                                    "/home/u"});
    EXPECT_EQ(*presented, 1);
    EXPECT_EQ(test.events().events(), std::vector<RecordedEvent>{join_event("1.2.3.4:2302")});
    EXPECT_EQ(test.state().take_pending_deep_link(), "1.2.3.4:2302");
}

TEST(SecondInstance, WithoutJoinLinkOnlyPresentsWindow) {
    TestApp test;
    auto presented = install_main_window(test);
    // An upper-case scheme among the arguments is not taken as a join link, unlike in an event
    // payload, so only the window is presented.
    on_second_instance(test.app(), {{"/opt/skelvane/vextral_desktop", "SKELVANE://join/1.2.3.4:2302"}, "/"});
    EXPECT_EQ(*presented, 1);
    EXPECT_TRUE(test.events().events().empty());
    EXPECT_EQ(test.state().take_pending_deep_link(), std::nullopt);
}

TEST(SecondInstance, LoneLinkOfConfiguredSchemeIsDeliveredTwice) {
    TestApp test;
    const std::vector<std::string> schemes{"skelvane-preview"};
    // A lone link of a configured scheme is handled twice, so two identical join events are
    // expected.
    deliver_second_launch(test.app(), {{"/p", "skelvane-preview://join/1.2.3.4:2302"}, "/"}, schemes);
    EXPECT_EQ(test.events().events(),
              (std::vector<RecordedEvent>{join_event("1.2.3.4:2302"), join_event("1.2.3.4:2302")}));
}

TEST(SecondInstance, LinkOfOtherPrefixArrivesOnlyThroughCallback) {
    TestApp test;
    const std::vector<std::string> schemes{"skelvane-preview"};
    // The plain scheme is not in the configured list, so the link is handled once.
    deliver_second_launch(test.app(), {{"/p", "skelvane://join/1.2.3.4:2302"}, "/"}, schemes);
    EXPECT_EQ(test.events().events(), std::vector<RecordedEvent>{join_event("1.2.3.4:2302")});
}

// The way back starts the version in use again; when it already runs, that start hands over, and
// the running version reads the record then: it no longer offers the package that did not start.
TEST(SecondInstance, AWayBackRecordedMeanwhileWithdrawsTheOffer) {
    TempDir data;
    AppStateInit init;
    init.data_dir = data.path();
    TestApp test(std::move(init));
    // The running version is 0.1.3 and an update to 0.1.4 is offered and held.
    auto status = first_update_status("0.1.3", true);
    status.state = "available";
    status.release = Release{"2:0.1.4", "0.1.4", std::nullopt, "", std::nullopt};
    auto updates = std::make_shared<Updates>(status);
    updates->held_release = ReleaseHandle{"2:0.1.4", "0.1.3", "0.1.4", "", "c2ln"};
    test.app().store().manage(updates);
    // The rollback record names 0.1.3 and 0.1.4 with an unconfirmed restart, as if the started
    // package had not confirmed and the way back had run.
    ASSERT_TRUE(save_update_rollback(
        data / "update-rollback.json",
        Rollback{
            "0.1.3", "0.1.4", 5, "c2ln", platform::RestartProblem::not_confirmed, "no confirmation", {}}));
    // A second launch with no link is enough for the running app to read the record and withdraw
    // the offer, so the status becomes an error with no release.
    deliver_second_launch(test.app(), {{"/p"}, "/"}, std::vector<std::string>{"skelvane-preview"});
    const auto after = update_status_snapshot(*updates);
    EXPECT_EQ(after.state, "error");
    EXPECT_FALSE(after.release);
    EXPECT_EQ(after.error->code, "update_rolled_back");
}

// Only a single URL argument after the program path whose scheme is configured counts, and its
// scheme is lower-cased. Any other scheme, a second argument or text that is not a URL gives no
// links.
TEST(StartLinks, OnlyALoneUrlOfAConfiguredScheme) {
    const std::vector<std::string> schemes{"skelvane-preview"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> links;
    } cases[] = {
        {{"/p", "skelvane-preview://join/1.2.3.4:2302"}, {"skelvane-preview://join/1.2.3.4:2302"}},
        {{"/p", "Skelvane-Preview://join/1.2.3.4:2302"}, {"skelvane-preview://join/1.2.3.4:2302"}},
        {{"/p", "skelvane://join/1.2.3.4:2302"}, {}},
        {{"/p", "skelvane-preview://join/1.2.3.4:2302", "x"}, {}},
        {{"/p"}, {}},
        {{"/p", "not a url"}, {}},
    };
    for (const auto& c : cases) {
        // The last argument names each case, which for a lone program path is that path.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(start_links(c.args, schemes), c.links);
    }
}

} // namespace
} // namespace vextral::desktop
