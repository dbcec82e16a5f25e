// run_helper against a scripted stand-in helper (a real child process replaying lines, delays and
// an exit status) and against the real varrow on the stand-in Steam library.
#include "base/app_state.hpp"
#include "bridge/events.hpp"
#include "mods/helper_runner.hpp"
#include "platform/program_location.hpp"
#include "support/run_task.hpp"
#include "support/scripted_helper.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace vextral::desktop {
namespace {

using testing::process_exists;
using testing::run_task;
using testing::ScriptedHelper;
using testing::short_helper_limits;
using testing::TempDir;
using testing::TestApp;
using testing::use_helper;

using HelperResult = std::expected<HelperOutput, CommandError>;

// Script commands for ScriptedHelper: 'line' has the child print the JSON followed by a line feed,
// as the case names about 'out' bear out. Successful runs here open with this ready line and end
// with done.
const std::string ready = R"(line {"type":"ready","steamId":"1","persona":"x"})";
const std::string done = R"(line {"type":"done"})";

// Builds a state line for one id. The id is spliced in as text so a row can send a zero-padded
// "05", which the run then refuses as a status it did not ask for.
std::string state_of(std::string_view id) {
    return R"(line {"type":"state","workshopId":")" + std::string(id) +
           R"(","subscribed":true,"installed":true,"needsUpdate":false,"downloading":false,"folder":null,"sizeOnDisk":0,"timestamp":0})";
}

// Opens an operation in the app's shared slot because run_helper needs its guard. The kind
// defaults to verify; the download tests pass update.
OperationGuard begin(TestApp& test, std::string_view kind = operation_kind::verify) {
    auto guard = begin_operation(test.state().operations, kind, std::nullopt, {});
    EXPECT_TRUE(guard);
    return std::move(*guard);
}

// Blocks on the test runtime through run_task until run_helper yields its HelperOutput or
// CommandError.
HelperResult run(TestApp& test, const OperationGuard& guard, std::string command,
                 std::vector<std::uint64_t> ids) {
    return run_task(test.runtime(), run_helper(test.state(), test.app().events(), test.host(),
                                               std::move(command), ids, guard));
}

TEST(RunHelper, ScriptedHelperOutcomes) {
    // The 25 bytes taken off are the JSON around the padding ({"type":"ready","pad":" plus the
    // closing "}), so the object is max_helper_line_bytes - 1 bytes long. Per the case names that
    // is 65535; the row that adds one space before the line feed reaches 65536 and is refused.
    const std::string long_ready =
        R"({"type":"ready","pad":")" + std::string(max_helper_line_bytes - 1 - 25, 'p') + "\"}";
    // Pins the arithmetic so the two boundary rows sit exactly one byte under and at the limit.
    ASSERT_EQ(long_ready.size(), max_helper_line_bytes - 1);
    struct Case {
        const char* name;
        std::string script;
        std::string error_code; // empty: the run succeeds
        std::string error_message;
        // Expected count of state entries; a good status run for ids 5 and 1000 yields two.
        std::size_t states = 0;
        // Expected count of item error lines. "an item error and exit status 1" expects one such
        // error and a success, whereas "done and exit status 1" fails.
        std::size_t errors = 0;
        // What the settings answer learns: a run that got its ready line reached Steam, whatever
        // came after it.
        bool reaches_steam = true;
    } cases[] = {
        {"a status run", ready + "\n" + state_of("5") + "\n" + state_of("1000") + "\n" + done, "", "", 2},
        {"the last line without line feed",
         ready + "\n" + state_of("5") + "\n" + state_of("1000") +
             R"(
out {"type":"done"})",
         "", "", 2},
        {"a line without line feed after done", ready + "\n" + done + R"(
out {"type":"done"})",
         "helper_protocol", "Helper sent data after completion"},
        {"lines after done", ready + "\n" + done + "\n" + done, "helper_protocol",
         "Helper sent data after completion"},
        {"a first line of 65535 bytes",
         "line " + long_ready + "\n" + state_of("5") + "\n" + state_of("1000") + "\n" + done, "", "", 2},
        {"a first line of 65536 bytes", "line " + long_ready + " \n" + done, "helper_protocol",
         "Helper output exceeded the line limit", 0, 0, false},
        {"a runaway line from a helper that then stalls", ready + "\nfill 200000 x\nsleep 60000",
         "helper_protocol", "Helper output exceeded the line limit"},
        {"invalid UTF-8", ready + R"(
out {"type":"done","x":"\xff"}\n)",
         "helper_protocol", "Helper sent invalid UTF-8"},
        {"a numeric id", ready + R"(
line {"type":"installed","workshopId":5})",
         "helper_protocol", "Helper sent invalid protocol data"},
        {"a zero-padded id", ready + "\n" + state_of("05"), "helper_protocol",
         "Unexpected or duplicate Workshop status"},
        {"done and exit status 1", ready + "\n" + done + "\nexit 1", "helper_protocol",
         "Steam helper failed (exit code: 1)"},
        {"an item error and exit status 1", ready + R"(
line {"type":"error","code":"item_invalid","message":"m","workshopId":"5"}
exit 1)",
         "", "", 0, 1},
        {"ready and exit status 0", ready, "helper_protocol", "Helper exited without confirming completion"},
        {"an exit at once", "exit 0", "helper_protocol", "The Steam helper stopped before it reached Steam.",
         0, 0, false},
        {"an exit at once with status 1", "exit 1", "helper_protocol",
         "The Steam helper stopped before it reached Steam.", 0, 0, false},
        {"a start-up error line", R"(line {"type":"error","code":"not_owned","message":"m","workshopId":null}
exit 1)",
         "not_owned", "This Steam account does not own DayZ.", 0, 0, false},
        {"silence from the start", "sleep 60000", "helper_timeout", "Steam helper did not start in time.", 0,
         0, false},
        {"a helper that keeps its output open", ready + "\nsleep 60000", "helper_timeout",
         "Steam helper exceeded its operation timeout."},
        {"a helper that closes its output and keeps running", ready + "\n" + done + "\nclose\nsleep 60000",
         "helper_timeout", "Steam helper did not exit."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh app and script for each row, so one row's helper check or leftover child cannot
        // reach the next.
        TestApp test;
        ScriptedHelper helper;
        helper.script(c.script);
        // Only the rows that wait a limit out get short ones; on a loaded machine a short limit could
        // cut a good run.
        use_helper(test, helper.program(),
                   c.error_code == "helper_timeout" ? short_helper_limits() : shipped_helper_limits);
        auto guard = begin(test);

        // Every row asks for the status of 5 and 1000, so every row expects the single call
        // "status 5 1000", including those that fail.
        const auto result = run(test, guard, "status", {5, 1000});

        if (c.error_code.empty()) {
            // Streams the error into the failure message so an unexpected failure shows its code.
            ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
            EXPECT_EQ(result->states.size(), c.states);
            EXPECT_EQ(result->errors.size(), c.errors);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), command_error(c.error_code, c.error_message));
        }
        // Read after the run. Rows that got their ready line expect ready even when the run then
        // failed, as in the timeout rows that follow a ready line.
        const HelperCheck check = *test.state().helper_check.read();
        if (c.reaches_steam) {
            EXPECT_EQ(check.reach, HelperReach::ready);
        } else {
            // Rows that stopped before ready expect the stored check to carry the same code and
            // message as the returned error.
            EXPECT_EQ(check, (HelperCheck{HelperReach::failed, c.error_code, c.error_message}));
        }
        EXPECT_EQ(helper.calls(), std::vector<std::string>{"status 5 1000"});
        // Each child the script started must be gone once run_helper returns, including the
        // timeout rows whose child was still sleeping.
        for (const int pid : helper.pids()) {
            EXPECT_FALSE(process_exists(pid)) << "helper " << pid << " left behind";
        }
    }
}

TEST(RunHelper, ChecksBeforeStartingInOrder) {
    TempDir scratch;
    std::filesystem::create_directory(scratch / "varrow-folder");
    // The row using this file expects the start to fail with Permission denied.
    testing::write_text(scratch / "not-executable", "#!/bin/sh\n");
    // The library sits beside not-executable, so that row passes the library check and fails only
    // at start; varrow-folder gets no library.
    testing::write_text(scratch / std::string(platform::steam_api_library_name()), "");
    testing::write_text(scratch / "varrow-folder" / "varrow", "#!/bin/sh\n");
    struct Case {
        const char* name;
        bool cancelled;
        bool game_running;
        std::optional<std::filesystem::path> helper;
        // Rows are listed in the order the checks run, each row letting the checks before its own
        // pass.
        CommandError error;
    } cases[] = {
        {"a cancel comes before everything", true, true, std::nullopt, operation_cancelled_error()},
        {"a running game comes before a missing helper", false, true, std::nullopt, game_running_error()},
        {"a missing helper", false, false, std::nullopt,
         CommandError{"helper_missing", "Steam helper is missing. Reinstall Skelvane.", false}},
        // Without Steam's library the helper could only fail at its start: it is not started.
        {"no Steam library beside the helper", false, false, scratch / "varrow-folder" / "varrow",
         CommandError{
             "helper_no_library",
             "Steam's library is missing beside the Steam helper: " +
                 (scratch / "varrow-folder" / std::string(platform::steam_api_library_name())).string(),
             false}},
        {"a helper that cannot start", false, false, scratch / "not-executable",
         command_error("helper_start", "Could not start Steam helper: Permission denied")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp test;
        test.host().set_game_running(c.game_running);
        if (c.helper) {
            // Rows without a path leave the host with no helper, which gives helper_missing.
            test.host().use_helper(*c.helper, shipped_helper_limits);
        }
        auto guard = begin(test);
        if (c.cancelled) {
            // The cancel lands before run_helper starts, and the first row expects it to win over
            // a running game and a missing helper.
            ASSERT_TRUE(cancel_operation(*test.state().operations, guard.operation_id()));
        }
        const auto result = run(test, guard, "status", {5});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // A helper that is missing or cannot start failed to reach Steam; a refusal before that
        // tells nothing about the helper.
        const bool tried = c.error.code == "helper_missing" || c.error.code == "helper_no_library" ||
                           c.error.code == "helper_start";
        // unchecked means the run refused before it looked for the helper, so the stored check
        // stays as it was.
        EXPECT_EQ(test.state().helper_check.read()->reach,
                  tried ? HelperReach::failed : HelperReach::unchecked);
    }
}

TEST(RunHelper, SendsEachIdOnceInFirstSeenOrderAndNoOption) {
    struct Case {
        std::string command;
        std::vector<std::uint64_t> ids;
        // The line the helper received: the repeated 7 and 5 are dropped while first-seen order is
        // kept, and the largest uint64_t value is written out in full decimal.
        std::string call;
    } cases[] = {
        {"status", {5, 1000}, "status 5 1000"},
        {"download", {7, 5, 7, 5, 18446744073709551615u}, "download 7 5 18446744073709551615"},
        {"unsubscribe", {1}, "unsubscribe 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        TestApp test;
        ScriptedHelper helper;
        // The shortest script that succeeds, so only the call line varies between rows.
        helper.script(ready + "\n" + done);
        use_helper(test, helper.program(), shipped_helper_limits);
        auto guard = begin(test);
        ASSERT_TRUE(run(test, guard, c.command, c.ids));
        // Only the command word and the ids reach the helper, with no option between them.
        EXPECT_EQ(helper.calls(), std::vector<std::string>{c.call});
    }
}

TEST(RunHelper, ProgressLinesUpdateTheOperationAndSendEvents) {
    TestApp test;
    ScriptedHelper helper;
    helper.script(ready + R"(
line {"type":"progress","workshopId":"5","bytesDone":10,"bytesTotal":40}
line {"type":"progress","workshopId":"5","bytesDone":40,"bytesTotal":40}
line {"type":"installed","workshopId":"5","folder":"/w/5"}
)" + done);
    use_helper(test, helper.program(), shipped_helper_limits);
    // update kind, matching the download command below.
    auto guard = begin(test, operation_kind::update);

    const auto result = run(test, guard, "download", {5});

    ASSERT_TRUE(result);
    // The installed line is what fills result->installed.
    EXPECT_EQ(result->installed, std::vector<std::string>{"5"});
    const auto status = test.state().operations->current();
    ASSERT_TRUE(status);
    // The two progress lines for id 5 leave one entry at 40 of 40, so entries are replaced per id
    // rather than appended.
    EXPECT_EQ(status->progress, (std::vector<OperationProgress>{{"5", 40, 40}}));
    std::vector<std::string> payloads;
    for (const auto& event : test.events().events()) {
        if (event.name == events::download_progress) {
            payloads.push_back(event.payload);
        }
    }
    const std::string id = guard.operation_id();
    // One event per progress line, each carrying the operation's id. The keys appear in
    // alphabetical order, so this comparison also fixes the payload's exact text.
    EXPECT_EQ(payloads,
              (std::vector<std::string>{
                  R"({"bytesDone":10,"bytesTotal":40,"operationId":")" + id + R"(","workshopId":"5"})",
                  R"({"bytesDone":40,"bytesTotal":40,"operationId":")" + id + R"(","workshopId":"5"})",
              }));
}

// A cancel while the helper says nothing must not wait for any deadline, and must reap the child.
TEST(RunHelper, CancelWhileTheHelperIsSilentAnswersPromptlyAndLeavesNoChild) {
    TestApp test;
    ScriptedHelper helper;
    // Ready, then silent for 60 s, so only a cancel or a limit can end the run.
    helper.script(ready + "\nsleep 60000");
    const HelperLimits limits = shipped_helper_limits;
    use_helper(test, helper.program(), limits);
    auto guard = begin(test);
    const std::vector<std::uint64_t> ids{5};
    // Spawned rather than run through run_task, so the test thread stays free to cancel while the
    // coroutine waits.
    auto future = asio::co_spawn(
        test.runtime().task_executor(),
        run_helper(test.state(), test.app().events(), test.host(), "status", ids, guard), asio::use_future);

    // Polls for up to 2000 × 5 ms = 10 s until the script has started its child.
    for (int i = 0; i < 2000 && helper.pids().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(helper.pids().size(), 1u);
    const int pid = helper.pids().front();
    // After 100 ms the result must still be pending, which shows the run is really waiting on the
    // silent child when the cancel arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    // The run's shortest limit is the first line's (15 s); an answer within 10 s therefore came
    // from the cancel, not a deadline, however loaded the machine.
    ASSERT_LT(std::chrono::seconds(10), std::min({limits.startup, limits.other_run}));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(cancel_operation(*test.state().operations, guard.operation_id()));
    // The same 10 s bound that the assertion above proved shorter than every limit.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto took = std::chrono::steady_clock::now() - asked;

    const auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), operation_cancelled_error());
    // The child was reaped, not left running after the cancel.
    EXPECT_FALSE(process_exists(pid));
    // Typically a few milliseconds; shown, not judged.
    std::cout << "cancel answered after "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
}

TEST(HelperLimits, ShippedValues) {
    // The cancel test above depends on startup and other_run both being longer than 10 s.
    const HelperLimits limits = shipped_helper_limits;
    EXPECT_EQ(limits.startup, std::chrono::seconds(15));
    EXPECT_EQ(limits.download_run, std::chrono::seconds(1830));
    EXPECT_EQ(limits.other_run, std::chrono::seconds(45));
}

// ---- the real varrow on the stand-in Steam library ----------------------------------------

class RealVarrow : public ::testing::Test {
protected:
    // Points the host at the built varrow under with-steam and names the fixture it reads through
    // STAND_IN_STEAM_STATE. The last argument of setenv overwrites any value still set.
    void use_fixture(const std::string& name) {
        ::setenv("STAND_IN_STEAM_STATE", (std::string(VEXTRAL_VARROW_FIXTURES) + "/" + name).c_str(), 1);
        use_helper(test_, std::filesystem::path(VEXTRAL_VARROW_E2E_DIR) / "with-steam" / "varrow",
                   shipped_helper_limits);
    }
    // Removes the variable so the tests that run later do not inherit it.
    void TearDown() override { ::unsetenv("STAND_IN_STEAM_STATE"); }

    TestApp test_;
};

TEST_F(RealVarrow, StatusOfInstalledMissingAndOutdatedMods) {
    use_fixture("items-installed-missing-outdated.json");
    auto guard = begin(test_);

    const auto result = run(test_, guard, "status", {100, 200, 300, 400});

    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->states.size(), 4u);
    // States are keyed by the id as text, one per requested id.
    EXPECT_EQ(result->states.at("100"),
              (SteamState{"100", true, false, false, R"(C:\Steam\steamapps\workshop\content\221100\100)",
                          52428800, 1700000000}));
    // Id 200 has no folder, size or timestamp, so these come back as nullopt and zeros.
    EXPECT_EQ(result->states.at("200"), (SteamState{"200", false, false, false, std::nullopt, 0, 0}));
    EXPECT_EQ(result->states.at("300"),
              (SteamState{"300", true, true, false, "/steam/workshop/content/221100/300", 1024, 1600000000}));
    EXPECT_EQ(result->states.at("400"), (SteamState{"400", false, false, true, std::nullopt, 0, 0}));
    EXPECT_TRUE(result->errors.empty());
}

TEST_F(RealVarrow, DownloadSendsProgressAndReportsTheInstall) {
    use_fixture("download-with-progress.json");
    auto guard = begin(test_, operation_kind::update);

    const auto result = run(test_, guard, "download", {500});

    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->installed, std::vector<std::string>{"500"});
    std::vector<nlohmann::json> progress;
    for (const auto& event : test_.events().events()) {
        if (event.name == events::download_progress) {
            progress.push_back(nlohmann::json::parse(event.payload));
        }
    }
    // The fixture's download gives at least two progress events, the last one complete.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back()["bytesDone"], progress.back()["bytesTotal"]);
    for (const auto& event : progress) {
        EXPECT_EQ(event["workshopId"], "500");
        EXPECT_EQ(event["operationId"], guard.operation_id());
    }
    const auto status = test_.state().operations->current();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->progress.size(), 1u);
    // The operation's single progress entry ends at its total, as the last event did.
    EXPECT_EQ(status->progress.front().bytes_done, status->progress.front().bytes_total);
}

} // namespace
} // namespace vextral::desktop
