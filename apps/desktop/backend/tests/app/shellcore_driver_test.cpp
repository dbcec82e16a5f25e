// The application core through vextral_headless: second launches and join links between two real
// processes, and the settings and update commands as the page calls them.

#include "support/child_process.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace vextral::desktop::testing {
namespace {

using nlohmann::json;

// Fixture for the single-instance tests: each test gets its own temporary root holding a "run"
// folder and a "home" folder, and every process it starts is pointed at them.
class ShellCoreDriver : public ::testing::Test {
protected:
    // The runtime folder is set to 0700 because the single-instance guard needs a folder closed to
    // other users. The second test shows that with an open folder the guard is left out, so this
    // mode matters to the first test.
    ShellCoreDriver() {
        std::filesystem::create_directories(root_ / "run");
        ::chmod((root_ / "run").c_str(), 0700);
        std::filesystem::create_directories(root_ / "home");
    }

    // HOME and XDG_RUNTIME_DIR are the same for the host and for every later launch. That is how a
    // second process finds the running instance's guard, and how all of them read the same data
    // folder.
    std::map<std::string, std::string> environment() const {
        return {{"HOME", (root_ / "home").string()}, {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
    }

    // Holds every path the child processes see, so tests do not share a guard or settings.
    TempDir root_;
};

TEST_F(ShellCoreDriver, SecondLaunchHandsItsJoinLinkToTheRunningInstance) {
    // The host takes the guard and starts without any link of its own.
    HeadlessClient host(environment(), std::nullopt, {"--single-instance"});
    // An answer means start-up, and with it the guard's claim, is done.
    ASSERT_EQ(host.call("take_pending_deep_link")["value"], nullptr);

    // The second launch carries a join link and must pass it to the host instead of running a
    // window of its own.
    ChildProcess second(VEXTRAL_HEADLESS_PATH, {"--single-instance", "skelvane-preview://join/1.2.3.4:2302"},
                        environment());
    ASSERT_TRUE(second.started());
    // Exit status 0 shows the second process handed its link over and quit, rather than failing to
    // find the host.
    EXPECT_EQ(second.wait(), 0);

    // A lone link of the configured scheme arrives twice: through the deep-link component and
    // through the second-launch callback.
    ASSERT_NE(host.wait_for_event("deep-link-join"), nullptr);
    ASSERT_NE(host.wait_for_event("deep-link-join"), nullptr);
    // The link arrived twice but is kept once: the first take returns the address and the second
    // finds nothing pending.
    EXPECT_EQ(host.call("take_pending_deep_link")["value"], "1.2.3.4:2302");
    EXPECT_EQ(host.call("take_pending_deep_link")["value"], nullptr);

    // Another launch without a link changes nothing.
    ChildProcess plain(VEXTRAL_HEADLESS_PATH, {"--single-instance", "--some-flag"}, environment());
    // A launch with no link still hands over to the host and exits cleanly.
    EXPECT_EQ(plain.wait(), 0);
    EXPECT_EQ(host.call("take_pending_deep_link")["value"], nullptr);
    // finish() must report 0 for every test, so a crash or hang in the host fails the test.
    EXPECT_EQ(host.finish(), 0);
}

// No folder closed to other users for the socket (the runtime folder is open, the fallback is a
// link someone planted): the program still starts, without the guard, instead of refusing to.
TEST_F(ShellCoreDriver, WithoutAPrivateFolderTheProgramRunsWithoutTheGuard) {
    // The runtime folder is made readable by others (0755), so it cannot serve as the private
    // socket folder.
    std::filesystem::create_directories(root_ / "open-run");
    ::chmod((root_ / "open-run").c_str(), 0755);
    std::filesystem::create_directories(root_ / "tmp");
    // The fallback folder under TMPDIR has a name that ends in the user id. Planting a directory
    // symlink under that name makes the fallback fail as well.
    std::filesystem::create_directory_symlink(
        root_ / "home", root_ / "tmp" / ("app.skelvane.launcher.preview-" + std::to_string(::getuid())));
    auto env = environment();
    env["XDG_RUNTIME_DIR"] = (root_ / "open-run").string();
    env["TMPDIR"] = (root_ / "tmp").string();
    // The start link is given directly, because without the guard there is no other instance to
    // receive it.
    HeadlessClient driver(env, std::nullopt, {"--single-instance", "skelvane-preview://join/1.2.3.4:2302"});
    // The link still becomes pending, which proves start-up went on after the guard could not be
    // set up.
    EXPECT_EQ(driver.call("take_pending_deep_link")["value"], "1.2.3.4:2302");
    EXPECT_EQ(driver.finish(), 0);
}

TEST_F(ShellCoreDriver, StartLinkBecomesThePendingLink) {
    HeadlessClient driver(environment(), std::nullopt,
                          {"--single-instance", "skelvane-preview://join/[0:0::1]:02302/"});
    // The address is normalised. "[0:0::1]" becomes "[::1]", port "02302" becomes 2302, and the
    // trailing slash is dropped.
    EXPECT_EQ(driver.call("take_pending_deep_link")["value"], "[::1]:2302");
    EXPECT_EQ(driver.call("take_pending_deep_link")["value"], nullptr);
    EXPECT_EQ(driver.finish(), 0);
}

// On a fresh home the update record starts at revision 0 with update id "0", idle, on the preview
// channel.
TEST_F(ShellCoreDriver, FirstUpdateStatusAndUpdateRefusals) {
    HeadlessClient driver(environment());
    const auto status = driver.call("get_update_status");
    ASSERT_EQ(status["ok"], true) << status;
    EXPECT_EQ(status["value"]["revision"], 0);
    EXPECT_EQ(status["value"]["updateId"], "0");
    EXPECT_EQ(status["value"]["state"], "idle");
    EXPECT_EQ(status["value"]["channel"], "preview");

    // Updates are off in a build without a key: a check answers the record unchanged.
    EXPECT_EQ(driver.call("check_for_updates")["value"], status["value"]);

    // Applying any release is refused, since the check above found none.
    const auto apply = driver.call("apply_update", {{"releaseId", "1:9.9.9"}});
    EXPECT_EQ(apply["error"]["code"], "update_not_available") << apply;
    // Cancelling is refused even with the current update id "0", and retryable is false because
    // nothing is in progress to cancel.
    const auto cancel = driver.call("cancel_update", {{"updateId", "0"}});
    EXPECT_EQ(cancel["error"], (json{{"code", "update_not_cancellable"},
                                     {"message", "This update can no longer be cancelled."},
                                     {"retryable", false}}));
    EXPECT_EQ(driver.finish(), 0);
}

TEST_F(ShellCoreDriver, ModAndPlayViewsOnAnEmptyList) {
    HeadlessClient driver(environment());
    // An empty search text with limit 0 gives an empty array, not an error.
    EXPECT_EQ(driver.call("search_mods", {{"text", ""}, {"limit", 0}})["value"], json::array());
    EXPECT_EQ(driver.call("list_installed_mods")["value"], json::array());
    EXPECT_EQ(driver.call("play_stats")["value"], json::array());
    // A server that is not in the catalog gives an error object rather than an empty diff, and
    // that error is marked retryable.
    EXPECT_EQ(driver.call("mod_diff", {{"serverId", "1.2.3.4:2302"}})["error"],
              (json{{"code", "operation_failed"},
                    {"message", "unknown server 1.2.3.4:2302"},
                    {"retryable", true}}));
    EXPECT_EQ(driver.finish(), 0);
}

TEST_F(ShellCoreDriver, SettingsAnswersByPatch) {
    // A DayZ folder that holds both executables, next to a "bare" folder that holds only one,
    // which must be refused.
    const auto dayz = root_ / "lib/steamapps/common/DayZ";
    write_text(dayz / "DayZ_x64.exe", "x");
    write_text(dayz / "DayZ_BE.exe", "x");
    write_text(root_ / "bare/DayZ_x64.exe", "x");
    const std::string folder_message = "That folder must contain DayZ_x64.exe and DayZ_BE.exe. Pick the DayZ "
                                       "folder inside steamapps/common.";
    const std::string url_message = "The server list address must be HTTP(S) without embedded credentials";

    HeadlessClient driver(environment());
    // The cases run in order on one driver, so each starts from the settings the one before left.
    // "profile null keeps" expects "Survivor" only because "profile cleaned" ran first.
    struct Case {
        const char* name;
        json args;
        json expect; // members the answer must hold, or the whole error object
        bool ok;
    } cases[] = {
        {"empty patch",
         {{"patch", json::object()}},
         {{"dayzPath", nullptr}, {"profileName", ""}, {"snapshotUrl", nullptr}},
         true},
        {"profile cleaned",
         {{"patch", {{"profileName", "  Sur\"vi\tvor  "}}}},
         {{"profileName", "Survivor"}},
         true},
        {"profile null keeps", {{"patch", {{"profileName", nullptr}}}}, {{"profileName", "Survivor"}}, true},
        {"array form", {{"patch", json::array({nullptr, "Array"})}}, {{"profileName", "Array"}}, true},
        {"folder with trailing separators",
         {{"patch", {{"dayzPath", dayz.string() + "\\/"}}}},
         {{"dayzPath", dayz.string()}, {"effectiveDayzPath", dayz.string()}, {"dayzPathValid", true}},
         true},
        {"folder without the executables",
         {{"patch", {{"dayzPath", (root_ / "bare").string()}}}},
         {{"code", "operation_failed"}, {"message", folder_message}, {"retryable", true}},
         false},
        {"blank folder detects",
         {{"patch", {{"dayzPath", "   "}}}},
         {{"dayzPath", nullptr}, {"effectiveDayzPath", nullptr}, {"dayzPathValid", false}},
         true},
        // Saving the same address again cannot help.
        {"url with credentials",
         {{"patch", {{"snapshotUrl", "https://u:p@example.com/"}}}},
         {{"code", "operation_failed"}, {"message", url_message}, {"retryable", false}},
         false},
        {"url ftp",
         {{"patch", {{"snapshotUrl", "ftp://example.com/"}}}},
         {{"code", "operation_failed"}, {"message", url_message}, {"retryable", false}},
         false},
    };
    // A successful save is checked against its value and a refused one against its error object.
    // Only the keys listed in expect are compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = driver.call("save_settings", c.args);
        ASSERT_EQ(answer["ok"], c.ok) << answer;
        const auto& body = c.ok ? answer["value"] : answer["error"];
        for (const auto& [key, value] : c.expect.items()) {
            EXPECT_EQ(body[key], value) << key;
        }
    }
    // After all cases, the file holds only the effect of successful saves. The blank-folder case
    // cleared dayzPath, "Array" was the last profile name, both URL saves were refused, and
    // extraLaunchArgs kept its default.
    const auto stored =
        json::parse(read_text(root_ / "home/.config/skelvane/SkelvanePreview/data/settings.json"));
    EXPECT_EQ(stored, (json{{"dayzPath", nullptr},
                            {"profileName", "Array"},
                            {"extraLaunchArgs", ""},
                            {"snapshotUrl", nullptr}}));

    // Argument errors come from the dispatcher, before any operation.
    const auto refusals = {json{{"patch", 5}}, json{{"patch", json::array({1, 2, 3, 4, 5})}},
                           json{{"patch", {{"profileName", 3}}}}, json::object()};
    // Here the error is a bare string rather than a code object, because the arguments are refused
    // before any settings code runs.
    for (const auto& args : refusals) {
        SCOPED_TRACE(args.dump());
        const auto answer = driver.call("save_settings", args);
        ASSERT_EQ(answer["ok"], false);
        ASSERT_TRUE(answer["error"].is_string()) << answer;
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
            "invalid args `patch` for command `save_settings`"))
            << answer;
    }

    const auto settings = driver.call("get_settings");
    ASSERT_EQ(settings["ok"], true);
    EXPECT_EQ(settings["value"]["profileName"], "Array");
    // The settings answer also carries the Steam account list, even when the patch never touched
    // it.
    EXPECT_TRUE(settings["value"]["steamAccounts"].is_array());
    // The saves ran as operations of kind settings, which the page saw go by.
    const auto event = driver.wait_for_event("operation-status");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event["payload"]["kind"], "settings");
    EXPECT_EQ(driver.finish(), 0);
}

} // namespace
} // namespace vextral::desktop::testing
