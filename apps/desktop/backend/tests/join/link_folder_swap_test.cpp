// The link folder swapped for a link, again and again, while the program makes links: a thread
// keeps replacing !skelvane with a link to a folder outside the game folder (and putting the real
// folder back) during 100 repairs and 50 joins of a modded server, run in process against the
// scripted stand-in helper, a fake A2S server and the fake host's launcher. Whatever each operation
// answers, nothing outside the game folder may change.
#include "catalog/server_index.hpp"
#include "fake_a2s_server.hpp"
#include "join/join_flow.hpp"
#include "mods/mod_batch.hpp"
#include "mods/mod_links.hpp"
#include "support/live_server_replies.hpp"
#include "support/run_task.hpp"
#include "support/scripted_helper.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <atomic>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedHelper;
using testing::TempDir;
using testing::TestApp;

constexpr std::uint64_t first_mod = 1559212036;
constexpr std::size_t mod_count = 5;

std::vector<std::uint64_t> mod_ids() {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < mod_count; ++i) {
        ids.push_back(first_mod + i);
    }
    return ids;
}

// Every entry under `root`, links not followed: its kind and, for a file its content, for a link
// its target.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
         !error && it != end; it.increment(error)) {
        const auto relative = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            tree[relative] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[relative] = "folder";
        } else {
            tree[relative] = "file " + testing::read_text(it->path());
        }
    }
    return tree;
}

TEST(LinkFolderSwap, NothingOutsideTheGameFolderChangesWhileTheLinkFolderIsSwapped) {
    TempDir root;
    const auto library = root / "library";
    const auto paths = core::game_paths_in_library(library);
    root.write(fs::relative(paths.dayz / "DayZ_x64.exe", root.path()));
    root.write(fs::relative(paths.dayz / "DayZ_BE.exe", root.path()));
    for (const auto id : mod_ids()) {
        root.write(fs::relative(paths.workshop / std::to_string(id) / "meta.cpp", root.path()),
                   "name = \"M\";\n");
    }
    // Outside the game folder: a file, a plain folder under a link name and a dangling link, each
    // of which a link made or removed through the swapped folder would change.
    const auto outside = root / "outside";
    root.write("outside/keep.txt", "mine");
    root.write(fs::relative(outside / mod_link_name(first_mod) / "content.txt", root.path()), "mine too");
    fs::create_directory_symlink(root / "gone", outside / mod_link_name(first_mod + 1));
    const auto outside_before = tree_of(outside);

    std::vector<testing::a2st::ModPlan> mods;
    for (const auto id : mod_ids()) {
        mods.push_back(testing::mod(id, fmt::format("Mod {}", id)));
    }
    testing::a2st::ServedReplies replies;
    replies.info = testing::info_payload(testing::with_keywords("battleye,mod,lqs0", [](auto&) {}));
    replies.rules = testing::rules_with_mods(std::move(mods));
    auto a2s = testing::a2st::FakeA2sServer::start(boost::asio::ip::make_address("127.0.0.1"),
                                                   testing::a2st::serve(std::move(replies)));
    ASSERT_TRUE(a2s) << a2s.error();

    AppStateInit init;
    core::Server server;
    server.ip = "127.0.0.1";
    server.game_port = 2302;
    server.query_port = (*a2s)->endpoint().port();
    server.name = "Listed";
    server.mods_complete = true;
    set_server_list(
        init.catalog,
        make_server_index(std::make_shared<const ServerList>(std::vector<core::Server>{server}), 0));
    init.game_paths = paths;
    init.data_dir = root / "data";
    TestApp test(std::move(init));
    ScriptedHelper helper;
    helper.script(R"(line {"type":"ready","steamId":"1","persona":"x"})"
                  "\nstates " +
                  paths.workshop.string() + "\n" + R"(line {"type":"done"})");
    testing::use_helper(test, helper.program(), shipped_helper_limits);
    // The game "runs" once a join started it, until the test closes it.
    auto& host = test.host();
    host.use_game_launcher();
    auto steps = program_mod_batch_steps(test.state(), test.runtime(), test.app().events(), host);

    const auto links = paths.dayz / mod_link_folder_name;
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (int round = 0; !stop.load(); ++round) {
            std::error_code ignored;
            const auto aside = paths.dayz / fmt::format("swapped-{}", round);
            if (fs::is_directory(fs::symlink_status(links, ignored))) {
                fs::rename(links, aside, ignored);
            }
            fs::create_directory_symlink(outside, links, ignored);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            if (fs::is_symlink(fs::symlink_status(links, ignored))) {
                fs::remove(links, ignored);
            }
            fs::rename(aside, links, ignored);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    std::map<std::string, int> answers;
    for (int i = 0; i < 150; ++i) {
        if (i % 3 == 2) {
            host.set_game_running(false);
            const auto joined =
                testing::run_task(test.runtime(), join_flow(test.state(), test.runtime(), test.app().events(),
                                                            host, "127.0.0.1:2302", {}));
            ++answers[joined ? "join done" : "join " + joined.error().code];
        } else {
            const auto repaired = testing::run_task(
                test.runtime(), repair_mods(test.state(), test.app().events(), host, *steps));
            ++answers[repaired ? "repair done" : "repair " + repaired.error().code];
        }
    }
    stop.store(true);
    swapper.join();

    std::string counts;
    for (const auto& [answer, count] : answers) {
        counts += fmt::format("{}: {}\n", answer, count);
    }
    EXPECT_EQ(tree_of(outside), outside_before) << counts;

    // Unswapped again, both still work: the race was the only obstacle.
    std::error_code ignored;
    if (fs::is_symlink(fs::symlink_status(links, ignored))) {
        fs::remove(links);
    }
    host.set_game_running(false);
    const auto joined =
        testing::run_task(test.runtime(), join_flow(test.state(), test.runtime(), test.app().events(), host,
                                                    "127.0.0.1:2302", {}));
    ASSERT_TRUE(joined) << joined.error().message;
    for (const auto id : mod_ids()) {
        EXPECT_TRUE(fs::is_symlink(links / mod_link_name(id)));
    }
    EXPECT_EQ(tree_of(outside), outside_before);
}

} // namespace
} // namespace vextral::desktop
