/*
 * Drives run_status, run_download and run_unsubscribe through a SteamSession over FakeSteamClient
 * and compares every JSON line that the RecordingEmitter captured. FakeClock never really sleeps.
 * Each sleep advances elapsed and calls on_sleep with the total so far, which lets a test answer a
 * request or change an item at a chosen moment. The expected lines show the protocol: a done line
 * only when every item succeeded, a progress line before each installed line, and one error line
 * per failed item with its id. time_limit_reached is tested on its own at the end.
 */
#include "commands/commands.hpp"
#include "fakes/fake_steam_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace varrow {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeItem;
using testing::FakeSteamClient;
using testing::RecordingEmitter;

// This is the state of an item that is present and current: subscribed and installed, with no
// update or download bit.
constexpr std::uint32_t subscribed_installed = item_state_subscribed | item_state_installed;

std::string progress(std::uint64_t id, std::uint64_t done, std::uint64_t total) {
    return serialize_line(ProgressLine{id, done, total});
}
std::string installed(std::uint64_t id, const std::string& folder) {
    return serialize_line(InstalledLine{id, folder});
}
// The id goes into workshop_id as decimal text, the form in which the commands echo it.
std::string item_error(HelperErrorCode code, const std::string& message, std::uint64_t id) {
    return serialize_line(ErrorLine{code, message, std::to_string(id)});
}
const std::string done_line = R"({"type":"done"})";

// Builds an item that needs no download, so run_download reports it at once with progress equal to
// its size on disk.
FakeItem installed_item(std::uint64_t size, std::string folder) {
    FakeItem item;
    item.state = subscribed_installed;
    item.install = InstallInfo{size, std::move(folder), 1700000000};
    return item;
}

// Each test drives the commands through a SteamSession over the scripted client.
class Commands : public ::testing::Test {
protected:
    FakeSteamClient steam_;
    FakeClock clock_;
    RecordingEmitter out_;
    // session_ is declared after steam_, so it is built after the client and destroyed before it.
    // Its destructor clears the handlers and shuts the client down, which needs steam_ still
    // alive.
    SteamSession session_{steam_};

    // Registers the download-result handler before every run. Registering again does no harm,
    // because it only sets a flag.
    bool download(std::vector<std::uint64_t> ids, std::uint64_t timeout_secs = 1800) {
        session_.register_download_result_handler();
        return run_download(session_, out_, clock_, ids, timeout_secs);
    }
    bool unsubscribe(std::vector<std::uint64_t> ids) { return run_unsubscribe(session_, out_, clock_, ids); }
};

// Status answers each id in the order given, duplicates included, with no waiting. Item 2's extra
// bits are ignored, and download_pending alone sets the fourth flag. Item 4 has no entry and reads
// all false. Only installed items carry install information.
TEST_F(Commands, StatusReportsFlagsAndInstallInformationOfEachId) {
    steam_.items[1] = installed_item(42, "C:\\w\\1");
    steam_.items[2].state =
        item_state_subscribed | item_state_download_pending | 2 | 64; // other bits ignored
    steam_.items[3].state = subscribed_installed | item_state_needs_update | item_state_downloading;
    steam_.items[3].install = InstallInfo{7, "/w/3", 9};

    ASSERT_TRUE(run_status(session_, out_, std::vector<std::uint64_t>{1, 2, 3, 4, 1}));

    EXPECT_THAT(
        out_.lines,
        ElementsAre(
            serialize_line(StateLine{1, true, true, false, false, InstallInfo{42, "C:\\w\\1", 1700000000}}),
            serialize_line(StateLine{2, true, false, false, true, std::nullopt}),
            serialize_line(StateLine{3, true, true, true, true, InstallInfo{7, "/w/3", 9}}),
            serialize_line(StateLine{4, false, false, false, false, std::nullopt}),
            serialize_line(StateLine{1, true, true, false, false, InstallInfo{42, "C:\\w\\1", 1700000000}}),
            done_line));
    EXPECT_EQ(clock_.elapsed, 0ms);
}

// The item is already installed and current, so no subscribe call is made, and the only progress
// line uses the size on disk for both figures.
TEST_F(Commands, DownloadOfAnInstalledCurrentItemMakesNoRequestAndReportsItsSizeOnDisk) {
    steam_.items[5] = installed_item(1234, "/w/5");

    ASSERT_TRUE(download({5}));

    EXPECT_THAT(out_.lines, ElementsAre(progress(5, 1234, 1234), installed(5, "/w/5"), done_line));
    EXPECT_THAT(steam_.calls, Not(Contains("subscribe_item")));
}

// The subscribe answer and the install both land at 100 ms. The call log must show subscribe_item
// before "download_item high".
TEST_F(Commands, DownloadSubscribesFirstWhenTheItemIsNotSubscribed) {
    clock_.on_sleep = [&](std::chrono::milliseconds elapsed) {
        if (elapsed == 100ms) {
            steam_.answer(steam_.handle_for(5), steam_result_ok);
            steam_.items[5] = installed_item(10, "/w/5");
        }
    };

    ASSERT_TRUE(download({5}));

    EXPECT_THAT(out_.lines, ElementsAre(progress(5, 10, 10), installed(5, "/w/5"), done_line));
    const auto subscribe_at = std::ranges::find(steam_.calls, "subscribe_item");
    const auto download_at = std::ranges::find(steam_.calls, "download_item high");
    EXPECT_LT(subscribe_at, download_at);
}

TEST_F(Commands, DownloadProgressIsThrottledTo250MillisecondsPerItem) {
    steam_.items[5].state = item_state_subscribed | item_state_downloading;
    steam_.items[5].download_info = DownloadInfo{0, 1000};
    // Steam's figures move every poll: one byte per millisecond.
    clock_.on_sleep = [&](std::chrono::milliseconds elapsed) {
        // Trace: the figure is 0 at the start, and a line goes out only once 250 ms have passed
        // since the last one, giving 250, 500 and 750. At 1000 the item completes, and the last
        // figures, 1000 of 1000, are written before installed.
        const auto done = static_cast<std::uint64_t>(elapsed.count());
        steam_.items[5].download_info = DownloadInfo{std::min<std::uint64_t>(done, 1000), 1000};
        if (done >= 1000) {
            steam_.items[5] = installed_item(999, "/w/5");
        }
    };

    ASSERT_TRUE(download({5}));

    // The closing line carries the total of the last progress, not the size on disk.
    EXPECT_THAT(out_.lines, ElementsAre(progress(5, 0, 1000), progress(5, 250, 1000), progress(5, 500, 1000),
                                        progress(5, 750, 1000), progress(5, 1000, 1000), installed(5, "/w/5"),
                                        done_line));
}

// The figure jumps to 300 at 50 ms but is held back until the throttle opens at 250 ms, then
// written once. It never changes again, so no further line appears until the 1 s limit fails the
// item with timeout and no done line.
TEST_F(Commands, DownloadReportsAThrottledChangeOnALaterPassAndNeverRepeatsAPair) {
    steam_.items[5].state = item_state_subscribed | item_state_downloading;
    steam_.items[5].download_info = DownloadInfo{0, 1000};
    clock_.on_sleep = [&](std::chrono::milliseconds elapsed) {
        if (elapsed == 50ms) {
            steam_.items[5].download_info = DownloadInfo{300, 1000};
        }
    };

    EXPECT_FALSE(download({5}, 1));

    EXPECT_THAT(out_.lines,
                ElementsAre(progress(5, 0, 1000), progress(5, 300, 1000),
                            item_error(HelperErrorCode::timeout,
                                       "workshop item 5 did not finish downloading within 1s", 5)));
    EXPECT_EQ(clock_.elapsed, 1000ms);
}

// The reader is promised at most one progress line per id every 250 ms, so a repeated id must not
// get a throttle of its own; the second entry never wrote progress and closes with the size on disk.
TEST_F(Commands, DownloadProgressThrottleIsSharedByEntriesWithTheSameId) {
    steam_.items[5].state = item_state_subscribed | item_state_downloading;
    steam_.items[5].download_info = DownloadInfo{0, 1000};
    clock_.on_sleep = [&](std::chrono::milliseconds elapsed) {
        const auto done = static_cast<std::uint64_t>(elapsed.count());
        steam_.items[5].download_info = DownloadInfo{std::min<std::uint64_t>(done, 1000), 1000};
        if (done >= 500) {
            steam_.items[5] = installed_item(999, "/w/5");
        }
    };

    ASSERT_TRUE(download({5, 5}));

    EXPECT_THAT(out_.lines,
                ElementsAre(progress(5, 0, 1000), progress(5, 250, 1000), progress(5, 1000, 1000),
                            installed(5, "/w/5"), progress(5, 999, 999), installed(5, "/w/5"), done_line));
}

// A total of zero is not a usable figure, so nothing is written until the item installs at 200 ms
// and closes with its size on disk, 77 of 77.
TEST_F(Commands, DownloadInformationWithTotalZeroWritesNoProgress) {
    steam_.items[5].state = item_state_subscribed | item_state_download_pending;
    steam_.items[5].download_info = DownloadInfo{0, 0};
    clock_.on_sleep = [&](std::chrono::milliseconds elapsed) {
        if (elapsed == 200ms) {
            steam_.items[5] = installed_item(77, "/w/5");
        }
    };

    ASSERT_TRUE(download({5}));

    EXPECT_THAT(out_.lines, ElementsAre(progress(5, 77, 77), installed(5, "/w/5"), done_line));
}

// Both items are already installed, yet the queued failure for 5 (code 15, access denied) is
// matched to the first entry of 5 only. Item 7 and the second 5 still complete. With one failure
// there is no done line, and the run returns false.
TEST_F(Commands, FailureCallbackFailsOnlyTheFirstUnfinishedItemWithThatId) {
    steam_.items[5] = installed_item(1, "/w/5");
    steam_.items[7] = installed_item(2, "/w/7");
    steam_.queue(DownloadItemResult{dayz_app_id, 5, 15});

    EXPECT_FALSE(download({5, 7, 5}));

    EXPECT_THAT(out_.lines, ElementsAre(item_error(HelperErrorCode::not_owned,
                                                   "download of 5 failed: Steam returned: access denied", 5),
                                        progress(7, 2, 2), installed(7, "/w/7"), progress(5, 1, 1),
                                        installed(5, "/w/5")));
}

// Failures from another app id, successes, ids that were not requested and callbacks of other
// kinds must not fail the run.
TEST_F(Commands, FailureCallbacksOfOtherAppsSuccessesAndUnknownIdsAreIgnored) {
    steam_.items[5] = installed_item(1, "/w/5");
    steam_.queue(DownloadItemResult{440, 5, 15});
    steam_.queue(DownloadItemResult{dayz_app_id, 5, steam_result_ok});
    steam_.queue(DownloadItemResult{dayz_app_id, 99, 15});
    steam_.queue(OtherCallback{304});

    ASSERT_TRUE(download({5}));

    EXPECT_THAT(out_.lines, ElementsAre(progress(5, 1, 1), installed(5, "/w/5"), done_line));
}

// A download request that the client refuses fails that item at once with item_invalid, and item 6
// is still processed.
TEST_F(Commands, DownloadRefusedBySteamFailsThatItemAndTheOthersContinue) {
    steam_.items[5].state = item_state_subscribed;
    steam_.items[5].accept_download = false;
    steam_.items[6] = installed_item(3, "/w/6");

    EXPECT_FALSE(download({5, 6}));

    EXPECT_THAT(
        out_.lines,
        ElementsAre(item_error(HelperErrorCode::item_invalid,
                               "Steam rejected the download of 5: the workshop id is invalid or you are not "
                               "logged on",
                               5),
                    progress(6, 3, 3), installed(6, "/w/6")));
}

// Each case builds its own client, clock and session, so answers and handles from one case cannot
// leak into the next. The I/O-failure case sends an ok result with the flag set and still fails
// with unknown and the IO failure text.
TEST_F(Commands, SubscribeFailuresBecomeItemErrors) {
    struct Case {
        const char* name;
        std::int32_t result;
        bool io_failure;
        std::string expected;
    } cases[] = {
        {"not logged on", 21, false,
         item_error(HelperErrorCode::steam_not_running,
                    "subscribing to 5 failed: Steam returned: user not logged on", 5)},
        {"I/O failure flag", steam_result_ok, true,
         item_error(HelperErrorCode::unknown, "subscribing to 5 failed: Steam returned: IO failure", 5)},
        {"revoked", 26, false,
         item_error(HelperErrorCode::item_invalid, "subscribing to 5 failed: Steam returned: access revoked",
                    5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSteamClient steam;
        FakeClock clock;
        RecordingEmitter out;
        SteamSession session(steam);
        session.register_download_result_handler();
        clock.on_sleep = [&](std::chrono::milliseconds elapsed) {
            if (elapsed == 50ms) {
                steam.answer(steam.handle_for(5), c.result, c.io_failure);
            }
        };
        EXPECT_FALSE(run_download(session, out, clock, std::vector<std::uint64_t>{5}, 1800));
        EXPECT_THAT(out.lines, ElementsAre(c.expected));
    }
}

TEST_F(Commands, SubscribeHandlerReplacedUnderTheSameHandleIsReportedDropped) {
    // Every request gets handle 0x77, so registering 6's subscribe replaces 5's handler. 5's
    // receiver reads dropped, and the single answer at 50 ms goes to 6.
    steam_.fixed_handle = 0x77;
    clock_.on_sleep = [&](std::chrono::milliseconds elapsed) {
        if (elapsed == 50ms) {
            steam_.answer(0x77, steam_result_ok);
            steam_.items[6] = installed_item(4, "/w/6");
        }
    };

    EXPECT_FALSE(download({5, 6}));

    EXPECT_THAT(out_.lines, ElementsAre(item_error(HelperErrorCode::unknown,
                                                   "subscribe call for 5 was dropped by Steam", 5),
                                        progress(6, 4, 4), installed(6, "/w/6")));
}

// Steam refusing the request outright (invalid handle) must not wait out the time limit.
TEST_F(Commands, RefusedSubscribeFailsAtOnce) {
    // The client refuses the request for 5 outright, so the item fails before any sleep and
    // elapsed stays zero.
    steam_.refuse_requests.insert(5);

    EXPECT_FALSE(download({5}));

    EXPECT_THAT(out_.lines,
                ElementsAre(item_error(HelperErrorCode::item_invalid,
                                       "Steam rejected the subscription to 5: the workshop id is invalid or "
                                       "you are not logged on",
                                       5)));
    EXPECT_EQ(clock_.elapsed, 0ms);
}

// Item 5 is subscribed but never changes, and item 6 waits on an unanswered subscribe. Both fail
// together once 2 s of clock time have passed, in input order.
TEST_F(Commands, DownloadTimeLimitFailsEveryUnfinishedItem) {
    steam_.items[5].state = item_state_subscribed; // accepted, never progresses
    // 6 is not subscribed and its subscribe request is never answered.

    EXPECT_FALSE(download({5, 6}, 2));

    EXPECT_THAT(
        out_.lines,
        ElementsAre(
            item_error(HelperErrorCode::timeout, "workshop item 5 did not finish downloading within 2s", 5),
            item_error(HelperErrorCode::timeout, "workshop item 6 did not finish downloading within 2s", 6)));
    EXPECT_EQ(clock_.elapsed, 2000ms);
}

// Unsubscribe writes no per-item lines on success, only the done line once both handles are
// answered.
TEST_F(Commands, UnsubscribeWritesDoneWhenEveryItemIsConfirmed) {
    clock_.on_sleep = [&](std::chrono::milliseconds elapsed) {
        if (elapsed == 100ms) {
            steam_.answer(steam_.handle_for(5), steam_result_ok);
            steam_.answer(steam_.handle_for(6), steam_result_ok);
        }
    };

    ASSERT_TRUE(unsubscribe({5, 6}));

    EXPECT_THAT(out_.lines, ElementsAre(done_line));
}

// Item 6 fails at 50 ms, but the command keeps polling until 5 is confirmed at 500 ms, then ends
// without done. The elapsed time shows that the run did not stop at the first failure.
TEST_F(Commands, UnsubscribeWithOneFailureEndsAfterTheOtherIsConfirmedWithoutDone) {
    clock_.on_sleep = [&](std::chrono::milliseconds elapsed) {
        if (elapsed == 50ms) {
            steam_.answer(steam_.handle_for(6), 15);
        }
        if (elapsed == 500ms) {
            steam_.answer(steam_.handle_for(5), steam_result_ok);
        }
    };

    EXPECT_FALSE(unsubscribe({5, 6}));

    EXPECT_THAT(out_.lines,
                ElementsAre(item_error(HelperErrorCode::not_owned,
                                       "unsubscribing 6 failed: Steam returned: access denied", 6)));
    EXPECT_EQ(clock_.elapsed, 500ms);
}

// Unsubscribe has a fixed 30 s wait, not the download time limit. Each unanswered id gets a
// timeout line, in input order.
TEST_F(Commands, UnsubscribeNeverAnsweredTimesOutAfter30Seconds) {
    EXPECT_FALSE(unsubscribe({5, 6}));

    EXPECT_THAT(
        out_.lines,
        ElementsAre(item_error(HelperErrorCode::timeout, "Steam did not confirm unsubscribing 5", 5),
                    item_error(HelperErrorCode::timeout, "Steam did not confirm unsubscribing 6", 6)));
    EXPECT_EQ(clock_.elapsed, 30s);
}

TEST_F(Commands, UnsubscribeRefusedOrDroppedFailsThatItem) {
    steam_.refuse_requests.insert(5);
    steam_.fixed_handle = 0x42; // 6 and 7 share a handle: 6's handler is replaced
    clock_.on_sleep = [&](std::chrono::milliseconds elapsed) {
        if (elapsed == 50ms) {
            steam_.answer(0x42, steam_result_ok);
        }
    };

    // Item 5 fails at once. 6's handler is replaced by 7's and reads dropped, and the answer at 50
    // ms confirms 7. The run ends at 50 ms with two error lines and no done.
    EXPECT_FALSE(unsubscribe({5, 6, 7}));

    EXPECT_THAT(
        out_.lines,
        ElementsAre(item_error(HelperErrorCode::item_invalid,
                               "Steam rejected unsubscribing 5: the workshop id is invalid or you are not "
                               "logged on",
                               5),
                    item_error(HelperErrorCode::unknown, "unsubscribe call for 6 was dropped", 6)));
    EXPECT_EQ(clock_.elapsed, 50ms);
}

// The limit is reached only once whole seconds have fully elapsed: 1000 ms for a limit of 1 and
// 1800 s for 1800. A limit of 18446744073709551615 seconds must compare without overflowing and is
// still not reached after a century.
TEST(TimeLimit, IsReachedAfterWholeSecondsWithoutOverflow) {
    const Clock::TimePoint start{};
    struct Case {
        std::chrono::milliseconds elapsed;
        std::uint64_t limit;
        bool reached;
    } cases[] = {
        {0ms, 1, false},          {999ms, 1, false},
        {1000ms, 1, true},        {1800s, 1800, true},
        {1799999ms, 1800, false}, {std::chrono::hours(24 * 365 * 100), 18446744073709551615ULL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_EQ(time_limit_reached(start, start + c.elapsed, c.limit), c.reached);
    }
}

} // namespace
} // namespace varrow
