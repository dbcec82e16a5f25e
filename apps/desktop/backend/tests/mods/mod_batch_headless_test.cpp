// update_mods, repair_mods and remove_mods through vextral_headless, which starts the real varrow
// beside it on the stand-in Steam library: the outcomes, the links and the table the page reads.
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessClient;
using testing::TempDir;
using testing::write_text;

// Builds one entry for the state file the driver reads: the given state number plus an install
// block whose folder is the mod's workshop folder. Size and timestamp are fixed because no
// assertion reads them.
json installed_item(unsigned state, const fs::path& folder) {
    return json{{"state", state},
                {"install", {{"sizeOnDisk", 1000}, {"folder", folder.string()}, {"timestamp", 1}}}};
}

// Returns the stored targets of the symlinks directly inside folder, sorted so the comparison
// ignores directory order. With the error_code overload, a missing folder yields an empty list
// instead of throwing.
std::vector<fs::path> links_in(const fs::path& folder) {
    std::vector<fs::path> links;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_symlink()) {
            links.push_back(fs::read_symlink(entry.path()));
        }
    }
    std::ranges::sort(links);
    return links;
}

// One home folder goes through a refused update, a partial update, a repair, a removal and a
// listing, in that order. Each call sees the files and table state the previous one left behind.
TEST(ModBatchDriver, UpdatesRepairsAndRemovesThroughTheRealHelper) {
    TempDir home;
    const fs::path steam = home / ".local/share/Steam";
    write_text(steam / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { }");
    write_text(steam / "steamapps/appmanifest_221100.acf", "\"AppState\" { }");
    const fs::path workshop = steam / "steamapps/workshop/content/221100";
    // Each installed mod gets a folder with a meta.cpp naming it; id 100, for example, writes name
    // = "Mod 100";. Id 400 gets no folder.
    for (const char* id : {"100", "200", "300"}) {
        write_text(workshop / id / "meta.cpp", std::string("name = \"Mod ") + id + "\";\n");
    }
    // Ids 100 and 200 stay ready throughout. Id 300 has another state and a download entry. Id 400
    // has a state but no install block, yet its removal below still counts as done.
    json items = {{"100", installed_item(5, workshop / "100")},
                  {"200", installed_item(5, workshop / "200")},
                  // Outdated: its download finishes in the helper's run, but Steam still reports it
                  // outdated afterwards, so the update must not count it.
                  {"300", installed_item(13, workshop / "300")},
                  {"400", {{"state", 1}}}};
    // Added after construction, since installed_item builds only the state and install fields.
    items["300"]["download"] = {{"total", 10}, {"finishMs", 20}};
    write_text(home / "steam-state.json", json{{"items", items}}.dump());

    HeadlessClient driver(
        {{"HOME", home.path().string()}, {"STAND_IN_STEAM_STATE", (home / "steam-state.json").string()}});
    ASSERT_TRUE(driver.started());
    const auto settings = driver.call("get_settings");
    ASSERT_EQ(settings["ok"], true) << settings.dump();
    // The link folder path follows the game folder the driver itself reports, not a path the test
    // assumes.
    const fs::path dayz = settings["value"]["effectiveDayzPath"].get<std::string>();
    const fs::path link_folder = dayz / "!skelvane";

    // One bad text, "-7", refuses the whole call with a single error, even though "7" alone is
    // valid.
    const auto refused = driver.call("update_mods", {{"workshopIds", json::array({"7", "-7"})}});
    ASSERT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_EQ(refused["error"],
              (json{{"code", "invalid_mod_ids"}, {"message", "Invalid Workshop ID"}, {"retryable", false}}));

    // "300", "100" and "+100" reduce to ids 100 and 300, so done lists 100 once and the message
    // counts 1 done and 1 failed. The longer timeout leaves room for the helper's run.
    const auto updated = driver.call("update_mods", {{"workshopIds", json::array({"300", "100", "+100"})}},
                                     std::chrono::seconds(30));
    ASSERT_EQ(updated["ok"], true) << updated.dump();
    EXPECT_EQ(
        updated["value"],
        (json{{"done", json::array({"100"})},
              {"failed", json::array({{{"workshopId", "300"},
                                       {"message", "Steam has not confirmed a complete installation"}}})},
              {"message", "Updated 1 mod(s); 1 failed"}}));

    // The folder is created first because create_directory_symlink needs its parent. The dangling
    // link is the one broken link that repair reports removing.
    fs::create_directories(link_folder);
    fs::create_directory_symlink(home / "gone", link_folder / "@dangling");
    const auto repaired = driver.call("repair_mods", json::object(), std::chrono::seconds(30));
    ASSERT_EQ(repaired["ok"], true) << repaired.dump();
    EXPECT_EQ(repaired["value"]["message"],
              "Repaired 2 links, removed 1 broken links; 1 mods need attention");
    EXPECT_EQ(repaired["value"]["failed"],
              json::array({{{"workshopId", "300"},
                            {"message", "Mod needs updating or verification before it can be linked"}}}));
    // The two repaired links belong to 100 and 200. Id 300 needs attention, gets no link, and does
    // not appear here.
    EXPECT_EQ(links_in(link_folder), (std::vector<fs::path>{workshop / "100", workshop / "200"}));

    // Id 400 has no install folder and 200 has one; both count as done, listed in ascending order
    // though requested as 400, 200.
    const auto removed =
        driver.call("remove_mods", {{"workshopIds", json::array({"400", "200"})}}, std::chrono::seconds(30));
    ASSERT_EQ(removed["ok"], true) << removed.dump();
    EXPECT_EQ(removed["value"], (json{{"done", json::array({"200", "400"})},
                                      {"failed", json::array()},
                                      {"message", "Removed 2 mod(s); 0 failed"}}));
    // Only 200's link is gone; the link repair made for 100 stays.
    EXPECT_EQ(links_in(link_folder), std::vector<fs::path>{workshop / "100"});
    EXPECT_TRUE(fs::is_directory(workshop / "200")) << "a removal never touches the mod's own folder";

    // The listing no longer shows 200, and 400 never had a row. Row order is not fixed, so the ids
    // are sorted.
    const auto listed = driver.call("list_installed_mods");
    ASSERT_EQ(listed["ok"], true) << listed.dump();
    std::vector<std::string> ids;
    for (const auto& row : listed["value"]) {
        ids.push_back(row["workshopId"]);
    }
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"100", "300"}));
}

} // namespace
} // namespace vextral::desktop
