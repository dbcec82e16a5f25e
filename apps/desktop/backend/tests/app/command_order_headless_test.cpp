// The page's commands answered in the order sent, through vextral_headless beside varrow on the
// stand-in Steam library: a write and the read that follows it are sent back to back, without
// waiting for the first answer, and the read must see the write. Each pair runs `rounds` times per
// test run; --gtest_repeat runs it more (the figure for 1,000 pairs each comes from there).

#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessClient;
using testing::TempDir;
using testing::write_text;

constexpr int rounds = 25;
constexpr auto operation_wait = std::chrono::seconds(60);

// The three servers of the fixture list, with the text that imports each.
struct Listed {
    const char* id;
    const char* address;
};
constexpr Listed listed[] = {
    {"192.0.2.10:2302", "192.0.2.10:2302"},
    {"198.51.100.30:2302", "steam://connect/198.51.100.30:2303"},
    {"[2001:db8::20]:2402", "2001:db8::20:2402"},
};
constexpr const char* mods[] = {"100", "200"};
// Steam answers the unsubscription of this one after seconds.
constexpr const char* slow_mod = "300";

// A HOME with DayZ and three installed mods in a Steam library, and Steam's view of them for the
// stand-in (installed and current), and the driver on the fixture list.
class World {
public:
    World() {
        const fs::path steam = home_ / ".local/share/Steam";
        write_text(steam / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { }");
        write_text(steam / "steamapps/appmanifest_221100.acf", "\"AppState\" { }");
        const fs::path workshop = steam / "steamapps/workshop/content/221100";
        json items = json::object();
        for (const char* id : {mods[0], mods[1], slow_mod}) {
            write_text(workshop / id / "meta.cpp", fmt::format("name = \"Mod {}\";\n", id));
            items[id] = {
                {"state", 5},
                {"install", {{"sizeOnDisk", 1000}, {"folder", (workshop / id).string()}, {"timestamp", 1}}}};
        }
        items[slow_mod]["unsubscribe"] = {{"afterMs", 5000}};
        write_text(home_ / "steam-state.json", json{{"items", items}}.dump());
    }

    [[nodiscard]] std::map<std::string, std::string> environment() const {
        return {{"HOME", home_.path().string()},
                {"STAND_IN_STEAM_STATE", (home_ / "steam-state.json").string()},
                {"SKELVANE_SNAPSHOT_FILE", VEXTRAL_SERVER_LIST_FIXTURES "/three-servers.json"}};
    }

private:
    TempDir home_;
};

// Sends every request of `requests` before reading any answer, then answers them in that order.
std::vector<json> pipelined(HeadlessClient& driver, const std::vector<std::pair<std::string, json>>& requests,
                            std::chrono::seconds wait = std::chrono::seconds(10)) {
    std::vector<int> ids;
    for (const auto& [command, args] : requests) {
        ids.push_back(driver.send(command, args));
    }
    std::vector<json> answers;
    for (const int id : ids) {
        answers.push_back(driver.answer(id, wait));
    }
    return answers;
}

bool lists_server(const json& page, const std::string& id) {
    const auto& rows = page["value"]["rows"];
    return std::ranges::any_of(rows, [&](const json& row) { return row["id"] == id; });
}

bool lists_mod(const json& installed, const std::string& id) {
    return std::ranges::any_of(installed["value"], [&](const json& row) { return row["workshopId"] == id; });
}

const json favorites_only = {{"query", {{"favoritesOnly", true}}}};

// One round of a pair: sends it, and answers whether every read saw the writes sent before it.
using Round = std::function<bool(HeadlessClient&, int round)>;

TEST(CommandOrderThroughDriver, AReadSentRightAfterAWriteSeesIt) {
    struct Case {
        const char* name;
        Round round;
    };
    std::map<std::string, bool> favorite;
    std::string last_operation;
    const Case cases[] = {
        {"toggle_favorite then query_servers of the favourites",
         [&](HeadlessClient& driver, int round) {
             const std::string id = listed[round % 3].id;
             const bool now = !favorite[id];
             const auto answers = pipelined(
                 driver, {{"toggle_favorite", {{"serverId", id}}}, {"query_servers", favorites_only}});
             favorite[id] = now;
             EXPECT_EQ(answers[0]["value"], now) << answers[0].dump();
             return lists_server(answers[1], id) == now;
         }},
        {"two toggles of one server",
         [&](HeadlessClient& driver, int round) {
             const std::string id = listed[round % 3].id;
             const bool before = favorite[id];
             const auto answers = pipelined(
                 driver, {{"toggle_favorite", {{"serverId", id}}}, {"toggle_favorite", {{"serverId", id}}}});
             return answers[0]["value"] == !before && answers[1]["value"] == before;
         }},
        {"import_servers then query_servers, then a toggle that takes it out again",
         [&](HeadlessClient& driver, int round) {
             const Listed& server = listed[round % 3];
             const auto answers = pipelined(driver, {{"import_servers", {{"text", server.address}}},
                                                     {"query_servers", favorites_only},
                                                     {"toggle_favorite", {{"serverId", server.id}}}});
             EXPECT_EQ(answers[0]["value"]["added"], 1) << answers[0].dump();
             return lists_server(answers[1], server.id) && answers[2]["value"] == false;
         }},
        {"save_settings then get_settings",
         [&](HeadlessClient& driver, int round) {
             const std::string name = fmt::format("Survivor {}", round);
             const auto answers = pipelined(driver, {{"save_settings", {{"patch", {{"profileName", name}}}}},
                                                     {"get_settings", json::object()}});
             EXPECT_EQ(answers[0]["ok"], true) << answers[0].dump();
             return answers[1]["value"]["profileName"] == name;
         }},
        {"remove_mods then list_installed_mods, update_mods then list_installed_mods",
         [&](HeadlessClient& driver, int round) {
             const std::string id = mods[round % 2];
             const auto removed = pipelined(driver,
                                            {{"remove_mods", {{"workshopIds", json::array({id})}}},
                                             {"list_installed_mods", json::object()}},
                                            operation_wait);
             EXPECT_EQ(removed[0]["value"]["done"], json::array({id})) << removed[0].dump();
             const auto updated = pipelined(driver,
                                            {{"update_mods", {{"workshopIds", json::array({id})}}},
                                             {"list_installed_mods", json::object()}},
                                            operation_wait);
             EXPECT_EQ(updated[0]["value"]["done"], json::array({id})) << updated[0].dump();
             return !lists_mod(removed[1], id) && lists_mod(updated[1], id);
         }},
        // The status is a synchronous read: it must still come after the operation sent before it.
        {"update_mods then get_operation_status",
         [&](HeadlessClient& driver, int round) {
             const std::string id = mods[round % 2];
             const auto answers = pipelined(driver,
                                            {{"update_mods", {{"workshopIds", json::array({id})}}},
                                             {"get_operation_status", json::object()}},
                                            operation_wait);
             const json& status = answers[1]["value"];
             const bool seen =
                 status.is_object() && status["kind"] == "update" && status["operationId"] != last_operation;
             last_operation = status.is_object() ? status["operationId"].get<std::string>() : "";
             return seen;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        HeadlessClient driver(world.environment(), std::nullopt, {},
                              fs::path(VEXTRAL_HEADLESS_WITH_STEAM_PATH));
        ASSERT_TRUE(driver.started());
        favorite.clear();
        last_operation.clear();
        int stale = 0;
        for (int round = 0; round < rounds; ++round) {
            if (!c.round(driver, round)) {
                ++stale;
            }
        }
        EXPECT_EQ(stale, 0) << "of " << rounds;
        EXPECT_EQ(driver.finish(), 0);
    }
}

// A removal that Steam answers only after seconds holds up what reads or writes the installed
// mods (their list, a repair, which then runs), not the server list, its mod filter's search, a mod
// diff or the operation status, which the page reads meanwhile; a join is refused at once.
TEST(CommandOrderThroughDriver, AnOperationHoldsOnlyWhatItChanges) {
    World world;
    HeadlessClient driver(world.environment(), std::nullopt, {}, fs::path(VEXTRAL_HEADLESS_WITH_STEAM_PATH));
    ASSERT_TRUE(driver.started());
    const int removal = driver.send("remove_mods", {{"workshopIds", json::array({slow_mod})}});
    const int installed = driver.send("list_installed_mods");
    const std::vector<int> meanwhile = {
        driver.send("query_servers", json{{"query", json::object()}}),
        driver.send("search_mods", {{"text", ""}, {"limit", 10}}),
        driver.send("mod_diff", {{"serverId", listed[0].id}}),
        driver.send("get_operation_status"),
        driver.send("join_server", {{"serverId", listed[0].id}}),
    };
    const int repair = driver.send("repair_mods");
    std::vector<int> order;
    std::map<int, json> answers;
    for (std::size_t i = 0; i < meanwhile.size() + 3; ++i) {
        const auto answer = driver.next_answer(operation_wait);
        ASSERT_TRUE(answer.is_object()) << "answer " << i << " missing";
        order.push_back(answer["id"].get<int>());
        answers[order.back()] = answer;
    }
    const auto at = [&](int id) { return std::ranges::find(order, id) - order.begin(); };
    EXPECT_EQ(answers[removal]["value"]["done"], json::array({slow_mod})) << answers[removal].dump();
    EXPECT_GT(at(installed), at(removal)) << "the installed mods wait for the removal that changes them";
    EXPECT_FALSE(lists_mod(answers[installed], slow_mod)) << answers[installed].dump();
    EXPECT_GT(at(repair), at(installed));
    EXPECT_EQ(answers[repair]["ok"], true) << answers[repair].dump();
    for (const int id : meanwhile) {
        EXPECT_LT(at(id), at(removal)) << "request " << id << " waited for the removal";
    }
    EXPECT_EQ(answers[meanwhile[3]]["value"]["kind"], "remove") << answers[meanwhile[3]].dump();
    EXPECT_EQ(answers[meanwhile[4]]["error"]["code"], "operation_busy") << answers[meanwhile[4]].dump();
    EXPECT_EQ(driver.finish(), 0);
}

} // namespace
} // namespace vextral::desktop
