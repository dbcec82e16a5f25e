// refresh_mod_status against the scripted stand-in helper: batches, the table's rows, the folder
// check, revisions and events.
#include "base/app_state.hpp"
#include "bridge/events.hpp"
#include "mods/mod_status.hpp"
#include "support/run_task.hpp"
#include "support/scripted_helper.hpp"

#include <gtest/gtest.h>
#include <numeric>
#include <sstream>

namespace vextral::desktop {
namespace {

using testing::run_task;
using testing::ScriptedHelper;
using testing::TempDir;
using testing::TestApp;
using testing::use_helper;

// Helper script commands used by the scripted runs here: the word line followed by one JSON
// message, with ready opening a run and done closing it.
const std::string ready_line = R"(line {"type":"ready"})";
const std::string done_line = R"(line {"type":"done"})";

// Builds one state message for a subscribed item. The id goes out as a JSON string, a missing
// folder becomes null, and size and timestamp are fixed at 77 and 1700000000, which the table test
// reads back as size_bytes and timestamp. For example, state_line(3, true, "/w/3") reports
// installed true, needsUpdate false and folder "/w/3".
std::string state_line(std::uint64_t id, bool installed, const std::optional<std::string>& folder,
                       bool needs_update = false) {
    return R"(line {"type":"state","workshopId":")" + std::to_string(id) +
           R"(","subscribed":true,"installed":)" + (installed ? "true" : "false") + R"(,"needsUpdate":)" +
           (needs_update ? "true" : "false") + R"(,"downloading":false,"folder":)" +
           (folder ? "\"" + *folder + "\"" : "null") + R"(,"sizeOnDisk":77,"timestamp":1700000000})";
}

// Only the workshop folder is created, because the folder check compares each reported folder
// against it. Without any game_paths, the refresh fails, as the last test shows.
AppStateInit with_workshop(const std::filesystem::path& root) {
    AppStateInit init;
    init.game_paths = core::GamePaths{root, root / "dayz", root / "workshop"};
    std::filesystem::create_directories(root / "workshop");
    return init;
}

// A row as a folder scan would leave it: installed and named, with every other field at its
// default.
InstalledMod scanned(std::uint64_t id, std::string name) {
    InstalledMod mod;
    mod.workshop_id = id;
    mod.name = std::move(name);
    mod.installed = true;
    return mod;
}

// root_ and helper_ are declared before test_ so they are built first; the constructor reads
// root_.path() and helper_.program() while building and configuring test_.
class ModStatusRefresh : public ::testing::Test {
protected:
    ModStatusRefresh() : test_(with_workshop(root_.path())) {
        // From here on, each refresh in the fixture launches the scripted helper's program under
        // the shipped limits.
        use_helper(test_, helper_.program(), shipped_helper_limits);
    }

    std::filesystem::path workshop() const { return root_ / "workshop"; }

    // Replaces the whole installed table; the write handle lives only until the function returns.
    void set_table(std::initializer_list<std::pair<const std::uint64_t, InstalledMod>> rows) {
        auto catalog = test_.state().catalog.write();
        make_local_index_mut(*catalog).installed = rows;
    }

    // Returns a copy taken from a snapshot, so a later refresh cannot change rows a test is still
    // checking.
    std::unordered_map<std::uint64_t, InstalledMod> table() {
        return catalog_snapshot(test_.state()).local_index->installed;
    }

    std::uint64_t revision() { return catalog_snapshot(test_.state()).list_revision; }

    // Counts over the app's whole life, so a test that has already refreshed compares against a
    // count taken before its call.
    std::size_t mods_updated_events() {
        std::size_t count = 0;
        for (const auto& event : test_.events().events()) {
            count += event.name == events::mods_updated ? 1 : 0;
        }
        return count;
    }

    // refresh_mod_status needs a live verify operation guard, so one is opened first. EXPECT_TRUE
    // is used because ASSERT macros only work in functions returning void. The task runs to
    // completion on the test runtime before its result is returned.
    std::expected<void, CommandError> refresh(std::vector<std::uint64_t> ids) {
        auto guard = begin_operation(test_.state().operations, operation_kind::verify, std::nullopt, {});
        EXPECT_TRUE(guard);
        return run_task(test_.runtime(),
                        refresh_mod_status(test_.state(), test_.app().events(), test_.host(), ids, *guard));
    }

    TempDir root_;
    ScriptedHelper helper_;
    TestApp test_;
};

// The 300 ids split as 128 + 128 + 44. The revision rises by 4: one for marking rows unconfirmed
// (the failure test shows a mark costs one revision and one event), plus one per batch. Two events
// is the same count the empty-list refresh sends, so batches add revisions but no events.
TEST_F(ModStatusRefresh, AsksInBatchesOf128InOrder) {
    helper_.script(ready_line + "\nstates " + workshop().string() + "\n" + done_line);
    std::vector<std::uint64_t> ids(300);
    std::iota(ids.begin(), ids.end(), 1);
    const auto before = revision();

    ASSERT_TRUE(refresh(ids));

    const auto calls = helper_.calls();
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::size_t> sizes;
    std::uint64_t next = 1;
    for (const auto& call : calls) {
        std::istringstream words(call);
        std::string command;
        words >> command;
        EXPECT_EQ(command, "status");
        std::size_t count = 0;
        // Reads every id after the command word. next runs on across calls, so ids must continue
        // from one batch to the next in the order given.
        for (std::uint64_t id = 0; words >> id; ++count) {
            EXPECT_EQ(id, next++);
        }
        sizes.push_back(count);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 44}));
    EXPECT_EQ(revision(), before + 4);
    EXPECT_EQ(mods_updated_events(), 2u);
    // None of the 300 ids had a row before, so each reported id gets a new one.
    EXPECT_EQ(table().size(), 300u);
}

// Folders for 1 to 5 sit under the workshop folder. 6 sits elsewhere, 7 is reached through a
// symlink, 8 is a plain file, 9 has no folder and 10 reports none.
TEST_F(ModStatusRefresh, WritesSteamsReportIntoTheTable) {
    for (const char* id : {"1", "2", "3", "4", "5"}) {
        std::filesystem::create_directories(workshop() / id);
    }
    std::filesystem::create_directories(root_ / "elsewhere" / "6");
    // A directory symlink can be made before its target exists; workshop/7 is created on the next
    // line.
    std::filesystem::create_directory_symlink(workshop() / "7", root_ / "link-to-7");
    std::filesystem::create_directories(workshop() / "7");
    testing::write_text(root_ / "file-8", "");
    // Only 1 and 2 have rows beforehand, so every other reported id must be added.
    set_table({{1, scanned(1, "Kept Name")}, {2, scanned(2, "Gone")}});
    const std::string w = workshop().string();
    helper_.script(ready_line + "\n" + state_line(1, true, w + "/1", true) + "\n" +
                   state_line(2, false, w + "/2") + "\n" + state_line(3, true, w + "/3") + "\n" +
                   state_line(6, true, (root_ / "elsewhere/6").string()) + "\n" +
                   state_line(7, true, (root_ / "link-to-7").string()) + "\n" +
                   state_line(8, true, (root_ / "file-8").string()) + "\n" + state_line(9, true, w + "/9") +
                   "\n" + state_line(10, true, std::nullopt) + "\n" + done_line);

    ASSERT_TRUE(refresh({1, 2, 3, 6, 7, 8, 9, 10}));

    const auto rows = table();
    struct Case {
        std::uint64_t id;
        const char* name;
        bool installed;
    } cases[] = {
        {1, "Kept Name", true}, // the scan's name survives Steam's report
        {3, "3", true},         // a new row is named by its id
        {6, "6", false},        // a folder outside the Workshop folder
        {7, "7", true},         // a link that resolves to the id's folder
        {8, "8", false},        // a file
        {9, "9", false},        // a missing folder
        {10, "10", false},      // no folder at all
    };
    // A row Steam reports as not installed leaves the table. Rows that only fail the folder check
    // stay, with installed false.
    EXPECT_FALSE(rows.contains(2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(rows.contains(c.id));
        const InstalledMod& row = rows.at(c.id);
        EXPECT_EQ(row.name, c.name);
        EXPECT_EQ(row.installed, c.installed);
        EXPECT_EQ(row.size_bytes, 77u);
        EXPECT_EQ(row.timestamp, 1700000000u);
    }
    // Only row 1 was reported with needsUpdate, and its folder is stored as the workshop path.
    EXPECT_TRUE(rows.at(1).needs_update);
    EXPECT_EQ(rows.at(1).folder, workshop() / "1");
}

// Each case leaves the same trace: rows marked not installed, names untouched, one revision and
// one event. The missing-state case answers only id 1 of the two asked, which already counts as a
// protocol error.
TEST_F(ModStatusRefresh, FailuresStopAndKeepEarlierBatches) {
    struct Case {
        const char* name;
        std::string script;
        CommandError error;
    } cases[] = {
        {"an item error", ready_line + R"(
line {"type":"error","code":"item_invalid","message":"m","workshopId":"1"}
exit 1)",
         command_error("operation_failed", "A required mod is unavailable on the Workshop.")},
        {"a missing state", ready_line + "\n" + state_line(1, true, std::nullopt) + "\n" + done_line,
         command_error("helper_protocol", "Steam did not return every requested mod status")},
        {"a failing run", "exit 1",
         command_error("helper_protocol", "The Steam helper stopped before it reached Steam.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is reset each round because the previous case left both rows marked not
        // installed.
        set_table({{1, scanned(1, "one")}, {2, scanned(2, "two")}});
        helper_.script(c.script);
        const auto events_before = mods_updated_events();
        const auto before = revision();

        const auto result = refresh({1, 2});

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        // Marked unconfirmed (one revision, one event), nothing stored.
        EXPECT_EQ(revision(), before + 1);
        EXPECT_EQ(mods_updated_events(), events_before + 1);
        const auto rows = table();
        // Even where id 1 was reported installed, nothing from the failed batch is stored.
        EXPECT_FALSE(rows.at(1).installed);
        EXPECT_FALSE(rows.at(2).installed);
        EXPECT_EQ(rows.at(1).name, "one");
    }
}

// Duplicates are asked once, in order of first appearance: {4, 4, 5, 4} becomes status 4 5.
TEST_F(ModStatusRefresh, RepeatedIdsAreAskedOnce) {
    std::filesystem::create_directories(workshop() / "4");
    helper_.script(ready_line + "\nstates " + workshop().string() + "\n" + done_line);

    ASSERT_TRUE(refresh({4, 4, 5, 4}));

    EXPECT_EQ(helper_.calls(), std::vector<std::string>{"status 4 5"});
    EXPECT_TRUE(table().at(4).installed);
}

// With no ids, no helper starts, yet the call still adds one revision and sends two events.
TEST_F(ModStatusRefresh, EmptyListSendsTwoEventsAndStartsNoHelper) {
    const auto before = revision();
    ASSERT_TRUE(refresh({}));
    EXPECT_TRUE(helper_.calls().empty());
    EXPECT_EQ(revision(), before + 1);
    EXPECT_EQ(mods_updated_events(), 2u);
}

// No game paths are set up here, so the refresh fails before marking anything: no events,
// list_revision stays at its starting 1 and row 1 stays installed.
TEST(ModStatusRefreshWithoutGame, FailsAndChangesNothing) {
    TestApp test;
    {
        auto catalog = test.state().catalog.write();
        make_local_index_mut(*catalog).installed = {{1, scanned(1, "one")}};
    }
    auto guard = begin_operation(test.state().operations, operation_kind::verify, std::nullopt, {});
    ASSERT_TRUE(guard);
    const std::vector<std::uint64_t> ids{1};

    const auto result = run_task(
        test.runtime(), refresh_mod_status(test.state(), test.app().events(), test.host(), ids, *guard));

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), command_error("operation_failed", "DayZ installation not found"));
    EXPECT_TRUE(test.events().events().empty());
    EXPECT_EQ(catalog_snapshot(test.state()).list_revision, 1u);
    EXPECT_TRUE(catalog_snapshot(test.state()).local_index->installed.at(1).installed);
}

} // namespace
} // namespace vextral::desktop
