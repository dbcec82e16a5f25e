// verify_installed_mods through vextral_headless, which starts the real varrow beside it on the
// stand-in Steam library: the events and the table the page then reads.
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessClient;
using testing::TempDir;
using testing::write_text;

TEST(VerifyInstalledModsDriver, ScansAsksSteamAndPublishesTheTable) {
    TempDir home;
    // Steam's root lies under HOME's .local/share/Steam, and the driver is given only this HOME,
    // so the backend must find the library from it.
    const fs::path steam = home / ".local/share/Steam";
    write_text(steam / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { }");
    write_text(steam / "steamapps/appmanifest_221100.acf", "\"AppState\" { }");
    const fs::path workshop = steam / "steamapps/workshop/content/221100";
    // Item 100 gets a meta.cpp with a name and a timestamp plus a 10-byte pbo, item 200 only a
    // pbo, and item 300 only a name.
    write_text(workshop / "100/meta.cpp", "name = \"Alpha\";\ntimestamp = 1;\n");
    write_text(workshop / "100/addons/a.pbo", std::string(10, 'a'));
    write_text(workshop / "200/addons/b.pbo", "b");
    write_text(workshop / "300/meta.cpp", "name = \"Gamma\";\n");
    // The Steam state named by STAND_IN_STEAM_STATE: items 100 and 300 carry install blocks with
    // folder, size and timestamp, while 200 has state 0 and no install block.
    const nlohmann::json state = {
        {"items",
         {{"100",
           {{"state", 5},
            {"install",
             {{"sizeOnDisk", 52428800},
              {"folder", (workshop / "100").string()},
              {"timestamp", 1700000000}}}}},
          {"200", {{"state", 0}}},
          {"300",
           {{"state", 13},
            {"install",
             {{"sizeOnDisk", 1024}, {"folder", (workshop / "300").string()}, {"timestamp", 1600000000}}}}}}},
    };
    write_text(home / "steam-state.json", state.dump());

    HeadlessClient driver(
        {{"HOME", home.path().string()}, {"STAND_IN_STEAM_STATE", (home / "steam-state.json").string()}});
    ASSERT_TRUE(driver.started());

    // The command answers ok with a null value; its progress arrives only as events, so the test
    // waits for those next.
    const auto answer =
        driver.call("verify_installed_mods", nlohmann::json::object(), std::chrono::seconds(30));
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_TRUE(answer["value"].is_null());

    // After the scan, after marking the ids unconfirmed, after the last batch, after finishing.
    std::vector<std::uint64_t> revisions;
    // Four mods-updated events are expected; the first three revisions rise strictly and the
    // fourth repeats the third, so finishing publishes no new revision.
    for (int i = 0; i < 4; ++i) {
        const auto event = driver.wait_for_event("mods-updated");
        ASSERT_FALSE(event.is_null());
        revisions.push_back(event["payload"]["revision"].get<std::uint64_t>());
    }
    EXPECT_LT(revisions[0], revisions[1]);
    EXPECT_LT(revisions[1], revisions[2]);
    EXPECT_EQ(revisions[2], revisions[3]);
    nlohmann::json last_status;
    // Drains operation-status events until none arrives for two seconds, keeping only the payload
    // of the last one.
    while (true) {
        const auto event = driver.wait_for_event("operation-status", std::chrono::seconds(2));
        if (event.is_null()) {
            break;
        }
        last_status = event["payload"];
    }
    EXPECT_EQ(last_status["kind"], "verify");
    EXPECT_EQ(last_status["state"], "done");
    EXPECT_EQ(last_status["message"], "Installed mods checked");

    const auto listed = driver.call("list_installed_mods");
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    std::map<std::string, nlohmann::json> rows;
    for (const auto& row : listed["value"]) {
        rows[row["workshopId"].get<std::string>()] = row;
    }
    // Only 100 and 300 come back; 200 gets no row although its folder holds a pbo.
    ASSERT_EQ(rows.size(), 2u) << listed.dump();
    EXPECT_EQ(rows["100"]["name"], "Alpha");
    // The size is Steam's sizeOnDisk, 52428800, not the 10 bytes of a.pbo on disk.
    EXPECT_EQ(rows["100"]["sizeBytes"], 52428800);
    EXPECT_EQ(rows["100"]["verified"], true);
    EXPECT_EQ(rows["100"]["outdated"], false);
    EXPECT_EQ(rows["300"]["name"], "Gamma");
    EXPECT_EQ(rows["300"]["verified"], true);
    // Both rows are verified, but only 300, whose Steam timestamp is the older one, is outdated.
    EXPECT_EQ(rows["300"]["outdated"], true);
}

} // namespace
} // namespace vextral::desktop
