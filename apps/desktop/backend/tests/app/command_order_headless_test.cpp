// The page's commands answered in the order sent, through vextral_headless beside varrow on the
// stand-in Steam library: a write and the read that follows it are sent back to back, without
// waiting for the first answer, and the read must see the write. Each pair runs `rounds` times per
// test run; --gtest_repeat runs it more (the figure for 1,000 pairs each comes from there). A long
// operation's write, for this, is what it changes before it first waits (a mod batch's marks on its
// mods, a save's settings and list address): the rest reaches the page by events.

#include "fakes/http_test_server.hpp"
#include "snapshot_gen/snapshot_gen.hpp"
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
// Steam downloads this one until the download is cancelled.
constexpr const char* endless_download = "400";

// Mods installed only beside the second game folder.
constexpr const char* other_library_mods[] = {"700", "800"};

// A HOME with DayZ and four installed mods in a Steam library, and Steam's view of them for the
// stand-in (installed and current), a second DayZ folder in another library with mods of its own,
// and the driver on the fixture list.
class World {
public:
    World() {
        const fs::path steam = home_ / ".local/share/Steam";
        write_text(steam / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { }");
        write_text(steam / "steamapps/appmanifest_221100.acf", "\"AppState\" { }");
        for (const fs::path& library : {steam, other_library()}) {
            for (const char* program : {"DayZ_x64.exe", "DayZ_BE.exe"}) {
                write_text(library / "steamapps/common/DayZ" / program, "");
            }
        }
        for (const char* id : other_library_mods) {
            write_text(other_library() / "steamapps/workshop/content/221100" / id / "meta.cpp",
                       fmt::format("name = \"Mod {}\";\n", id));
        }
        const fs::path workshop = steam / "steamapps/workshop/content/221100";
        json items = json::object();
        for (const char* id : {mods[0], mods[1], slow_mod, endless_download}) {
            write_text(workshop / id / "meta.cpp", fmt::format("name = \"Mod {}\";\n", id));
            items[id] = {
                {"state", 5},
                {"install", {{"sizeOnDisk", 1000}, {"folder", (workshop / id).string()}, {"timestamp", 1}}}};
        }
        items[slow_mod]["unsubscribe"] = {{"afterMs", 5000}};
        items[endless_download]["download"] = {{"total", 1000},
                                               {"steps", json::array({json::array({0, 100})})}};
        write_text(home_ / "steam-state.json", json{{"items", items}}.dump());
    }

    // The DayZ folder of the Steam library (0) or of the other one (1).
    [[nodiscard]] std::string dayz_folder(int which) const {
        return ((which == 0 ? home_ / ".local/share/Steam" : other_library()) / "steamapps/common/DayZ")
            .string();
    }

    [[nodiscard]] std::map<std::string, std::string> environment() const {
        return {{"HOME", home_.path().string()},
                {"STAND_IN_STEAM_STATE", (home_ / "steam-state.json").string()},
                {"SKELVANE_SNAPSHOT_FILE", VEXTRAL_SERVER_LIST_FIXTURES "/three-servers.json"}};
    }

private:
    [[nodiscard]] fs::path other_library() const { return home_ / "Games"; }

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

// Whether the installed-mod list shows the mod as verified by Steam (ready to be linked).
bool lists_verified(const json& installed, const std::string& id) {
    return std::ranges::any_of(installed["value"], [&](const json& row) {
        return row["workshopId"] == id && row["verified"] == true;
    });
}

// Two list services on loopback, one address each, with lists of different lengths, so a refresh
// answers which address it fetched.
class ListService {
public:
    ListService()
        : lists_{core::generate_snapshot_json({.servers = 2, .seed = 11}, 2),
                 core::generate_snapshot_json({.servers = 5, .seed = 12}, 2)},
          server_(testing::FakeHttpServer::start([this](const testing::FakeHttpRequest& request) {
              for (std::size_t i = 0; i < 2; ++i) {
                  if (request.target == path(i)) {
                      return testing::FakeHttpResponse::with_status(200).with_body(lists_[i]);
                  }
              }
              return testing::FakeHttpResponse::with_status(404);
          })) {}

    [[nodiscard]] bool started() const { return server_ != nullptr; }
    [[nodiscard]] std::string address(std::size_t i) const { return server_->url(path(i)); }
    static std::uint64_t servers_in(std::size_t i) { return i == 0 ? 2 : 5; }

private:
    static std::string path(std::size_t i) { return fmt::format("/list-{}/v1/snapshot", i); }

    const std::string lists_[2];
    std::unique_ptr<testing::FakeHttpServer> server_;
};

const json favorites_only = {{"query", {{"favoritesOnly", true}}}};

// Checks the installed mods with Steam: each in the table, verified.
bool verify_mods(HeadlessClient& driver) {
    const json answer = driver.call("verify_installed_mods", json::object(), operation_wait);
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer["ok"] == true;
}

// One round of a pair: sends it, and answers whether every read saw the writes sent before it.
using Round = std::function<bool(HeadlessClient&, int round)>;

TEST(CommandOrderThroughDriver, AReadSentRightAfterAWriteSeesIt) {
    struct Case {
        const char* name;
        Round round;
    };
    std::map<std::string, bool> favorite;
    std::string last_operation;
    const World* world_of_round = nullptr;
    const ListService list_service;
    ASSERT_TRUE(list_service.started());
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
        // The removal marks the mod as not ready before it first waits, and takes it out of the table
        // later: the list never shows it ready again.
        {"remove_mods then list_installed_mods",
         [&](HeadlessClient& driver, int round) {
             const std::string id = mods[round % 2];
             const auto removed = pipelined(driver,
                                            {{"remove_mods", {{"workshopIds", json::array({id})}}},
                                             {"list_installed_mods", json::object()}},
                                            operation_wait);
             EXPECT_EQ(removed[0]["value"]["done"], json::array({id})) << removed[0].dump();
             // Steam reports it installed again, and the check puts it back for the next round.
             verify_mods(driver);
             return !lists_verified(removed[1], id);
         }},
        // The update marks the mod as not ready before it first waits; the download runs until the
        // round cancels it, so nothing but the marks can be seen meanwhile.
        {"update_mods then list_installed_mods",
         [&](HeadlessClient& driver, int) {
             const int update =
                 driver.send("update_mods", {{"workshopIds", json::array({endless_download})}});
             const int installed = driver.send("list_installed_mods");
             const int status = driver.send("get_operation_status");
             const json listing = driver.answer(installed);
             const json running = driver.answer(status);
             if (!listing.is_object() || !running.is_object()) {
                 ADD_FAILURE() << "the list or the status waited for the download";
                 return false;
             }
             EXPECT_EQ(running["value"]["state"], "running") << running.dump();
             const json cancelled = driver.call(
                 "cancel_operation", {{"operationId", running["value"]["operationId"]}}, operation_wait);
             EXPECT_EQ(cancelled["ok"], true) << cancelled.dump();
             const json ended = driver.answer(update, operation_wait);
             EXPECT_EQ(ended["error"]["code"], "cancelled") << ended.dump();
             verify_mods(driver);
             return lists_mod(listing, endless_download) && !lists_verified(listing, endless_download);
         }},
        // The save holds the installed mods until its scan of the new folder has replaced their table.
        {"save_settings of a game folder then list_installed_mods",
         [&](HeadlessClient& driver, int round) {
             const int which = round % 2;
             const auto answers = pipelined(
                 driver,
                 {{"save_settings", {{"patch", {{"dayzPath", world_of_round->dayz_folder(which)}}}}},
                  {"list_installed_mods", json::object()}},
                 operation_wait);
             EXPECT_EQ(answers[0]["ok"], true) << answers[0].dump();
             return lists_mod(answers[1], other_library_mods[0]) == (which == 1) &&
                    lists_mod(answers[1], mods[0]) == (which == 0);
         }},
        // The save puts the new list address in place before it answers anything else.
        {"save_settings of a list address then refresh_servers",
         [&](HeadlessClient& driver, int round) {
             const std::size_t service = static_cast<std::size_t>(round % 2);
             const auto answers = pipelined(
                 driver, {{"save_settings", {{"patch", {{"snapshotUrl", list_service.address(service)}}}}},
                          {"refresh_servers", json::object()}});
             EXPECT_EQ(answers[0]["ok"], true) << answers[0].dump();
             EXPECT_EQ(answers[1]["ok"], true) << answers[1].dump();
             return answers[1]["value"]["total"] == ListService::servers_in(service);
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
        world_of_round = &world;
        HeadlessClient driver(world.environment(), std::nullopt, {},
                              fs::path(VEXTRAL_HEADLESS_WITH_STEAM_PATH));
        ASSERT_TRUE(driver.started());
        ASSERT_TRUE(verify_mods(driver));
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

// A removal that Steam answers only after seconds holds up nothing the page sends meanwhile: the
// installed mods (the mod marked as not ready), the server list, its mod filter's search, a mod
// diff and the operation status answer before it, and a join, a repair and another removal are
// refused at once, changing nothing.
TEST(CommandOrderThroughDriver, ARunningOperationHoldsUpNothing) {
    World world;
    HeadlessClient driver(world.environment(), std::nullopt, {}, fs::path(VEXTRAL_HEADLESS_WITH_STEAM_PATH));
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(verify_mods(driver));
    const int removal = driver.send("remove_mods", {{"workshopIds", json::array({slow_mod})}});
    const int installed = driver.send("list_installed_mods");
    const std::vector<int> meanwhile = {
        driver.send("query_servers", json{{"query", json::object()}}),
        driver.send("search_mods", {{"text", ""}, {"limit", 10}}),
        driver.send("mod_diff", {{"serverId", listed[0].id}}),
        driver.send("get_operation_status"),
    };
    const std::vector<int> refused = {
        driver.send("join_server", {{"serverId", listed[0].id}}),
        driver.send("repair_mods"),
        driver.send("remove_mods", {{"workshopIds", json::array({mods[0]})}}),
    };
    std::vector<int> order;
    std::map<int, json> answers;
    for (std::size_t i = 0; i < meanwhile.size() + refused.size() + 2; ++i) {
        const auto answer = driver.next_answer(operation_wait);
        ASSERT_TRUE(answer.is_object()) << "answer " << i << " missing";
        order.push_back(answer["id"].get<int>());
        answers[order.back()] = answer;
    }
    EXPECT_EQ(order.back(), removal) << "the removal ends last";
    EXPECT_EQ(answers[removal]["value"]["done"], json::array({slow_mod})) << answers[removal].dump();
    EXPECT_TRUE(lists_mod(answers[installed], slow_mod)) << answers[installed].dump();
    EXPECT_FALSE(lists_verified(answers[installed], slow_mod)) << answers[installed].dump();
    for (const int id : meanwhile) {
        EXPECT_EQ(answers[id]["ok"], true) << answers[id].dump();
    }
    EXPECT_EQ(answers[meanwhile[3]]["value"]["kind"], "remove") << answers[meanwhile[3]].dump();
    for (const int id : refused) {
        EXPECT_EQ(answers[id]["error"]["code"], "operation_busy") << answers[id].dump();
    }
    const json after = driver.call("list_installed_mods");
    EXPECT_FALSE(lists_mod(after, slow_mod)) << after.dump();
    EXPECT_TRUE(lists_verified(after, mods[0])) << "the refused removal changed nothing: " << after.dump();
    EXPECT_EQ(driver.finish(), 0);
}

} // namespace
} // namespace vextral::desktop
