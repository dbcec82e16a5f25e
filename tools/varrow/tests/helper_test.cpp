/*
 * Runs helper_main end to end over the fakes. Each HelperRun supplies a recording emitter, a fake
 * clock and a loader that counts its uses and lends the same fake client. After each run a test
 * checks the exit status, the exact JSON lines emitted and the sequence of Steam calls. The cases
 * cover a bad argument rejected before loading, a loader failure, start-up failures, an account
 * without DayZ, whoami and a command that fails after ready.
 */
#include "fakes/fake_steam_client.hpp"
#include "helper.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace varrow {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using testing::FakeSteamClient;
using ::testing::IsEmpty;
using testing::RecordingEmitter;

// One helper_main run over a fake client that outlives the run.
struct HelperRun {
    FakeSteamClient steam;
    RecordingEmitter out;
    FakeClock clock;
    int loads = 0;

    // The loader increments `loads` each time helper_main asks for a client, so a test can show
    // that Steam was never loaded, and it lends the fake instead of handing it over.
    int run(std::vector<std::string_view> args) {
        return helper_main(args, out, clock,
                           [this]() -> std::expected<std::unique_ptr<SteamClient>, std::string> {
                               ++loads;
                               return testing::borrow(steam);
                           });
    }
};

// The expected steam_not_running message ends with this text after the detail in parentheses, as
// the start-up test builds it.
const std::string steam_advice = ". Start Steam and log in with an account that owns DayZ, then try again.";

TEST(HelperMain, UsageErrorTouchesNothingOfSteam) {
    HelperRun h;
    // Workshop id 0 fails validation before the loader runs: `loads` stays 0, the fake sees no
    // calls, and the error line echoes the id as given.
    EXPECT_EQ(h.run({"status", "0"}), 1);
    EXPECT_EQ(h.loads, 0);
    EXPECT_THAT(h.steam.calls, IsEmpty());
    EXPECT_THAT(h.out.lines,
                ElementsAre(R"({"type":"error","code":"item_invalid","message":"invalid workshop id 0: )"
                            R"(expected a positive integer","workshopId":"0"})"));
}

// A library that cannot be loaded is a broken installation, not a stopped Steam: `unknown`, so
// the caller does not tell a user whose Steam runs to start it.
TEST(HelperMain, LibraryThatCannotBeLoadedIsAnUnknownFailure) {
    RecordingEmitter out;
    FakeClock clock;
    const std::vector<std::string_view> args{"whoami"};
    // This loader fails with text instead of a client; the expected line carries that text
    // verbatim under code unknown, with a null id.
    const int status =
        helper_main(args, out, clock, []() -> std::expected<std::unique_ptr<SteamClient>, std::string> {
            return std::unexpected(std::string("Could not load the Steamworks API: gone."));
        });
    EXPECT_EQ(status, 1);
    EXPECT_THAT(out.lines, ElementsAre(R"({"type":"error","code":"unknown","message":"Could not load the )"
                                       R"(Steamworks API: gone.","workshopId":null})"));
}

TEST(HelperMain, StartUpFailureNamesSteamsKindAndTextAndDoesNotShutDown) {
    struct Case {
        const char* name;
        InitFailure failure;
        std::string detail;
    } cases[] = {
        {"not running, no text", {2, ""}, "We cannot connect to Steam, steam probably isn't running"},
        {"other failure with text", {1, "No user logged on"}, "Some other failure: No user logged on"},
        {"out of date", {3, "old"}, "Steam client appears to be out of date: old"},
        {"result outside the API's list", {9, ""}, "Unrecognised start-up result"},
        {"text that is not UTF-8", {1, "x\xff"}, "Some other failure: x\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperRun h;
        // Each case scripts the kind and text that start returns, and c.detail is the text
        // expected inside the parentheses. The last case shows an invalid byte in Steam's text
        // replaced by U+FFFD before the line is written.
        h.steam.init_failure = c.failure;
        EXPECT_EQ(h.run({"whoami"}), 1);
        EXPECT_THAT(h.out.lines,
                    ElementsAre(serialize_line(ErrorLine{
                        HelperErrorCode::steam_not_running,
                        "Could not connect to Steam (" + c.detail + ")" + steam_advice, std::nullopt})));
        // Only start is recorded: after a failed start no shutdown follows.
        EXPECT_THAT(h.steam.calls, ElementsAre("start"));
    }
}

TEST(HelperMain, AccountWithoutDayzGetsNotOwnedAndTheApiIsShutDown) {
    HelperRun h;
    h.steam.owns_dayz = false;
    EXPECT_EQ(h.run({"status", "5"}), 1);
    EXPECT_THAT(h.out.lines,
                ElementsAre(R"({"type":"error","code":"not_owned","message":"The logged-in Steam account )"
                            R"(does not own DayZ.","workshopId":null})"));
    // Ownership is checked right after start, and shutdown is still called even though the run
    // fails.
    EXPECT_THAT(h.steam.calls, ElementsAre("start", "is_subscribed_app", "shutdown"));
}

TEST(HelperMain, WhoamiAnnouncesTheAccountThenDoneThenShutsDown) {
    HelperRun h;
    h.steam.steam_id_value = 76561198012345678ULL;
    // The persona holds a valid two-byte character, double quotes and a lone 0xff byte. The
    // expected line keeps the character raw, escapes the quotes and turns 0xff into EF BF BD.
    h.steam.persona = "Zo\xC3\xAB \"Q\" \xff";
    EXPECT_EQ(h.run({"whoami"}), 0);
    // The 64-bit Steam id is written as a JSON string, not a number.
    EXPECT_THAT(h.out.lines, ElementsAre(R"({"type":"ready","steamId":"76561198012345678","persona":"Zo)"
                                         "\xC3\xAB"
                                         R"( \"Q\" )"
                                         "\xEF\xBF\xBD"
                                         R"("})",
                                         R"({"type":"done"})"));
    EXPECT_THAT(h.steam.calls,
                ElementsAre("start", "is_subscribed_app", "steam_id", "persona_name", "shutdown"));
}

TEST(HelperMain, FailedCommandExitsWithOneAfterReady) {
    HelperRun h;
    // With id 5 refused, unsubscribe gets invalid_api_call. The helper has already emitted ready,
    // then reports item_invalid, exits with 1 and still shuts down last.
    h.steam.refuse_requests.insert(5);
    EXPECT_EQ(h.run({"unsubscribe", "5"}), 1);
    ASSERT_EQ(h.out.lines.size(), 2U);
    EXPECT_TRUE(h.out.lines[0].starts_with(R"({"type":"ready",)"));
    EXPECT_TRUE(h.out.lines[1].starts_with(R"({"type":"error","code":"item_invalid",)"));
    EXPECT_EQ(h.steam.calls.back(), "shutdown");
}

} // namespace
} // namespace varrow
