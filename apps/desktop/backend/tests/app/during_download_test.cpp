// What the player can do while a mod download runs, through vextral_headless on the demo world
// (varrow and the stand-in Steam library beside it, the list over loopback HTTP): the Mods screen's
// update of one mod, whose download Steam carries on until it is cancelled, and meanwhile what the
// page sends. Every answer must come while the download still runs, which is "at once" whatever the
// machine's load: nothing but the cancel at the end can end the download. Each answer's time is
// printed for the record, never judged.

#include "support/child_process.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ChildProcess;
using testing::HeadlessClient;
using testing::TempDir;

constexpr auto download_wait = std::chrono::seconds(60);

// The demo world with vextral_headless as its program: it describes itself in one line and lives
// until its input closes.
class DemoWorld {
public:
    DemoWorld() {
        const fs::path program(VEXTRAL_HEADLESS_WITH_STEAM_PATH);
        const char* path = std::getenv("PATH");
        world_ = std::make_unique<ChildProcess>(
            fs::path(VEXTRAL_DEMO_WORLD_PATH),
            std::vector<std::string>{"--dir", dir_.path().string(), "--program", program.string(),
                                     "--helper-dir", program.parent_path().string(), "--servers", "60",
                                     "--live-servers", "no"},
            std::map<std::string, std::string>{{"PATH", path == nullptr ? "/usr/bin:/bin" : path}});
        if (const auto line = world_->read_line(std::chrono::seconds(60))) {
            description_ = json::parse(*line, nullptr, false);
        }
    }
    DemoWorld(const DemoWorld&) = delete;
    DemoWorld& operator=(const DemoWorld&) = delete;
    ~DemoWorld() {
        world_->close_input();
        world_->wait();
    }

    [[nodiscard]] bool described() const { return description_.is_object(); }
    [[nodiscard]] fs::path program() const { return description_["program"].get<std::string>(); }
    [[nodiscard]] std::map<std::string, std::string> environment() const {
        return description_["env"].get<std::map<std::string, std::string>>();
    }
    [[nodiscard]] std::vector<std::string> installed_mods() const {
        return description_["installedMods"].get<std::vector<std::string>>();
    }
    [[nodiscard]] fs::path data_dir() const { return description_["dataDir"].get<std::string>(); }

    // Steam downloads the mod, with progress, until the download is cancelled.
    void make_download_endless(const std::string& workshop_id) const {
        const fs::path file = environment().at("STAND_IN_STEAM_STATE");
        json state = json::parse(std::ifstream(file));
        state["items"][workshop_id]["download"] = {
            {"total", 40'000'000},
            {"steps", json::array({json::array({0, 1'000'000}), json::array({200, 4'000'000})})}};
        std::ofstream(file) << state.dump();
    }

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> world_;
    json description_;
};

std::string contents_or_nothing(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : "";
}

const json* installed_row(const json& answer, const std::string& id) {
    for (const json& row : answer["value"]) {
        if (row["workshopId"] == id) {
            return &row;
        }
    }
    return nullptr;
}

// The Mods screen updates a mod whose download goes on until it is cancelled. Meanwhile: its reload
// of the installed mods, a star and the server list's query, and every other read answer at once;
// a settings save, a removal, a repair and a second update are refused at once as busy and change
// nothing; the status names the update; the cancel ends the download as cancelled.
TEST(DuringADownload, EverythingAnswersAtOnceAndASecondOperationIsRefused) {
    DemoWorld world;
    ASSERT_TRUE(world.described());
    const auto installed = world.installed_mods();
    ASSERT_GE(installed.size(), 2U);
    const std::string& downloading = installed[0];
    const std::string& other = installed[1];
    world.make_download_endless(downloading);

    HeadlessClient driver(world.environment(), std::nullopt, {}, world.program());
    ASSERT_TRUE(driver.started());
    ASSERT_EQ(driver.call("refresh_servers", json::object(), download_wait)["ok"], true);
    ASSERT_EQ(driver.call("verify_installed_mods", json::object(), download_wait)["ok"], true);
    const json page = driver.call("query_servers", {{"query", json::object()}});
    ASSERT_FALSE(page["value"]["rows"].empty()) << page.dump();
    const std::string server = page["value"]["rows"][0]["id"];
    const json settings_before = driver.call("get_settings");
    const std::string settings_file_before = contents_or_nothing(world.data_dir() / "settings.json");

    const int update = driver.send("update_mods", {{"workshopIds", json::array({downloading})}});
    ASSERT_TRUE(driver.wait_for_event("download-progress", download_wait).is_object())
        << "the download never started";

    struct Row {
        const char* command;
        json args;
        // The answer, judged; the table's figures come from its time.
        std::function<void(const json&)> check;
    };
    const auto busy = [](const json& answer) {
        EXPECT_EQ(answer["error"]["code"], "operation_busy") << answer.dump();
        EXPECT_EQ(answer["error"]["retryable"], true) << answer.dump();
    };
    const auto answered = [](const json& answer) { EXPECT_EQ(answer["ok"], true) << answer.dump(); };
    const std::vector<Row> rows = {
        {"list_installed_mods", json::object(),
         [&](const json& answer) {
             const json* row = installed_row(answer, downloading);
             ASSERT_NE(row, nullptr) << answer.dump();
             EXPECT_EQ((*row)["verified"], false) << "marked as not ready while it downloads";
         }},
        {"toggle_favorite",
         {{"serverId", server}},
         [](const json& answer) { EXPECT_EQ(answer["value"], true); }},
        {"query_servers",
         {{"query", {{"favoritesOnly", true}}}},
         [&](const json& answer) {
             ASSERT_EQ(answer["value"]["rows"].size(), 1U) << answer.dump();
             EXPECT_EQ(answer["value"]["rows"][0]["id"], server);
         }},
        {"get_settings", json::object(), answered},
        {"snapshot_info", json::object(), answered},
        {"search_mods", {{"text", ""}, {"limit", 12}}, answered},
        {"mod_diff", {{"serverId", server}}, answered},
        {"save_settings", {{"patch", {{"profileName", "Busy Survivor"}}}}, busy},
        {"remove_mods", {{"workshopIds", json::array({other})}}, busy},
        {"repair_mods", json::object(), busy},
        {"update_mods", {{"workshopIds", json::array({other})}}, busy},
        {"get_operation_status", json::object(),
         [](const json& answer) {
             EXPECT_EQ(answer["value"]["kind"], "update") << answer.dump();
             EXPECT_EQ(answer["value"]["state"], "running");
             EXPECT_EQ(answer["value"]["stage"], "downloading");
         }},
    };
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> sent;
    for (const auto& row : rows) {
        sent.emplace_back(driver.send(row.command, row.args), std::chrono::steady_clock::now());
    }
    std::vector<std::string> figures;
    std::string operation_id;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].command);
        const json answer = driver.answer(sent[i].first, download_wait);
        const auto took = std::chrono::steady_clock::now() - sent[i].second;
        ASSERT_TRUE(answer.is_object()) << "no answer while the download ran";
        rows[i].check(answer);
        if (std::string_view(rows[i].command) == "get_operation_status") {
            operation_id = answer["value"].value("operationId", "");
        }
        figures.push_back(fmt::format("{:<22} {:>8.1f} ms", rows[i].command,
                                      std::chrono::duration<double, std::milli>(took).count()));
    }

    // Nothing has ended the download; the cancel does.
    const auto cancel_sent = std::chrono::steady_clock::now();
    const json cancelled = driver.call("cancel_operation", {{"operationId", operation_id}});
    figures.push_back(fmt::format(
        "{:<22} {:>8.1f} ms", "cancel_operation",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cancel_sent).count()));
    EXPECT_EQ(cancelled["ok"], true) << cancelled.dump();
    const json ended = driver.answer(update, download_wait);
    EXPECT_EQ(ended["error"]["code"], "cancelled") << ended.dump();
    EXPECT_EQ(driver.call("get_operation_status")["value"]["state"], "cancelled");

    // What was refused changed nothing.
    EXPECT_EQ(driver.call("get_settings")["value"], settings_before["value"]);
    EXPECT_EQ(contents_or_nothing(world.data_dir() / "settings.json"), settings_file_before);
    const json after = driver.call("list_installed_mods");
    ASSERT_NE(installed_row(after, other), nullptr) << "the refused removal took the mod away";
    EXPECT_EQ((*installed_row(after, other))["verified"], true);
    EXPECT_EQ(driver.finish(), 0);

    for (const auto& figure : figures) {
        std::printf("during the download: %s\n", figure.c_str());
    }
}

} // namespace
} // namespace vextral::desktop
