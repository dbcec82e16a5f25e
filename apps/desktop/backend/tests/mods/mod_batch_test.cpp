/*
 * Unit tests for the mod batch code: validate_mod_ids, the message formatters, run_mod_batch and
 * repair_mods, all run on a TestApp with FakeSteps in place of the helper and the Steam status
 * calls. FakeSteps records every helper run. It answers with a scripted BatchRun or with a default
 * run that reports each id installed on "download". On refresh or scan it writes the test's chosen
 * rows into the shared catalog. The fixture seeds ids 1 to 3 and a game folder under a temp root,
 * and builds link-folder entries by mod_link_name. Each test checks the done and failed lists, the
 * message, catalog rows, links on disk and the operation status.
 */
#include "base/app_state.hpp"
#include "mods/mod_batch.hpp"
#include "mods/mod_links.hpp"
#include "support/run_task.hpp"
#include "support/server_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using testing::installed_mod;
using testing::TempDir;
using testing::TestApp;

// The helper and Steam scripted by the test; the game is the fake host's.
class FakeSteps final : public ModBatchSteps {
public:
    // Holds a reference so refresh and scan write the same catalog the batch code reads. The state
    // must outlive this object. The fixture guarantees this because its test_ member is declared,
    // and so built, before steps_.
    explicit FakeSteps(AppState& state) : state_(state) {}

    // Each call is recorded before it is answered, so tests can count runs and check chunk sizes
    // even when a scripted answer is set. The default run is completed. On "download" it lists
    // every id as installed in decimal text (42 gives "42"); other commands list none.
    Task<std::expected<BatchRun, CommandError>>
    run_helper(std::string_view command, std::span<const std::uint64_t> ids, const OperationGuard&) override {
        runs.push_back({std::string(command), {ids.begin(), ids.end()}});
        if (answer) {
            co_return answer(command, ids);
        }
        BatchRun run;
        run.completed = true;
        if (command == "download") {
            for (const auto id : ids) {
                run.installed.push_back(std::to_string(id));
            }
        }
        co_return run;
    }

    // Writes Steam's view of each id into the catalog. An id found in steam gets that row; any
    // other id gets a default row, which in the update test counts as confirmed when the helper
    // also reported the id installed. Bumping list_revision marks the table changed. The counter
    // lets tests expect one refresh per helper chunk.
    Task<std::expected<void, CommandError>> refresh_mod_status(std::span<const std::uint64_t> ids,
                                                               const OperationGuard&) override {
        ++refreshes;
        auto catalog = state_.catalog.write();
        auto& installed = make_local_index_mut(*catalog).installed;
        for (const auto id : ids) {
            if (const auto found = steam.find(id); found != steam.end()) {
                installed[id] = found->second;
            } else {
                installed[id] = installed_mod(true, false, false, 1);
            }
        }
        ++catalog->list_revision;
        co_return std::expected<void, CommandError>{};
    }

    // Replaces the whole installed table with scanned, so repair works on exactly the rows a test
    // lists. Ids absent from scanned disappear from the catalog.
    Task<std::expected<void, CommandError>> scan_installed_mods(const OperationGuard&) override {
        auto catalog = state_.catalog.write();
        make_local_index_mut(*catalog).installed = scanned;
        ++catalog->list_revision;
        co_return std::expected<void, CommandError>{};
    }

    struct Run {
        std::string command;
        std::vector<std::uint64_t> ids;
    };
    // Every helper call in order, with its command and a copy of its ids.
    std::vector<Run> runs;
    int refreshes = 0;
    // When set, answers every command in place of the default run.
    std::function<BatchRun(std::string_view, std::span<const std::uint64_t>)> answer;
    // Rows that refresh_mod_status writes by id; ids missing here get the default row.
    std::map<std::uint64_t, InstalledMod> steam;
    // Empty unless a test fills it, so a repair without setup scans an empty table.
    std::unordered_map<std::uint64_t, InstalledMod> scanned;

private:
    AppState& state_;
};

class ModBatchTest : public ::testing::Test {
protected:
    // Members are built in declaration order: root_ first, so init() can use it, then test_, whose
    // state steps_ then takes.
    ModBatchTest() : test_(init()), steps_(test_.state()) {}

    // Seeds installed rows for ids 1, 2 and 3, and creates the game folder on disk so that opening
    // the link folder beside it can succeed.
    AppStateInit init() {
        AppStateInit init;
        init.game_paths = GamePaths{root_.path(), root_ / "DayZ", root_ / "workshop"};
        make_local_index_mut(init.catalog).installed = {{1, installed_mod(true, false, false, 10)},
                                                        {2, installed_mod(true, false, false, 20)},
                                                        {3, installed_mod(true, false, false, 30)}};
        fs::create_directories(root_ / "DayZ");
        return init;
    }

    // Runs the batch to completion on the test runtime. With remove true it removes, otherwise it
    // updates. The raw texts go in unvalidated, so the batch's own validation is exercised.
    std::expected<OperationOutcome, CommandError> batch(std::vector<std::string> texts, bool remove) {
        return testing::run_task(test_.runtime(),
                                 run_mod_batch(test_.state(), test_.app().events(), test_.host(), steps_,
                                               std::move(texts), remove));
    }
    std::expected<OperationOutcome, CommandError> repair() {
        return testing::run_task(test_.runtime(),
                                 repair_mods(test_.state(), test_.app().events(), test_.host(), steps_));
    }
    // Takes a fresh catalog snapshot, so rows written during the batch are seen.
    bool has_row(std::uint64_t id) {
        return catalog_snapshot(test_.state()).local_index->installed.contains(id);
    }
    // Path of an id's entry in the link folder under the game folder, named by mod_link_name.
    fs::path link(std::uint64_t id) { return root_ / "DayZ" / "!skelvane" / mod_link_name(id); }
    // Creates the link folder if needed, then a directory symlink whose target need not exist,
    // which is how dangling links are made.
    void make_link(std::uint64_t id, const fs::path& target) {
        fs::create_directories(link(id).parent_path());
        fs::create_directory_symlink(target, link(id));
    }

    TempDir root_;
    TestApp test_;
    FakeSteps steps_;
};

// Flattens failures to "id: message" strings so a whole list compares in one assertion.
std::vector<std::string> failed_messages(const OperationOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& failure : outcome.failed) {
        out.push_back(failure.workshop_id + ": " + failure.message);
    }
    return out;
}

// A valid case yields sorted, distinct ids; an invalid one yields a single error. The limit counts
// texts, not distinct ids: 10,001 copies of a valid "7" are refused, while 10,000 copies collapse
// to {7}. One plus sign and leading zeros are accepted. 18446744073709551615, the largest uint64,
// passes; one more overflows and is refused.
TEST(ModBatchIds, ValidatesCountsAndTexts) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::optional<std::vector<std::uint64_t>> ids;
        // Left null for cases that succeed.
        const char* message = nullptr;
    } cases[] = {
        {"empty", {}, std::nullopt, "Select between 1 and 10,000 mods."},
        {"10,001", std::vector<std::string>(10'001, "7"), std::nullopt, "Select between 1 and 10,000 mods."},
        {"10,000 of one id", std::vector<std::string>(10'000, "7"), std::vector<std::uint64_t>{7}},
        {"one id three ways", {"7", "+7", "007"}, std::vector<std::uint64_t>{7}},
        {"sorted and distinct",
         {"30", "4", "30", "18446744073709551615"},
         std::vector<std::uint64_t>{4, 30, 18446744073709551615U}},
        {"zero", {"5", "0"}, std::nullopt, "Invalid Workshop ID"},
        {"minus", {"-7"}, std::nullopt, "Invalid Workshop ID"},
        {"trailing space", {"7 "}, std::nullopt, "Invalid Workshop ID"},
        {"empty text", {""}, std::nullopt, "Invalid Workshop ID"},
        {"lone plus", {"+"}, std::nullopt, "Invalid Workshop ID"},
        {"two plus signs", {"++7"}, std::nullopt, "Invalid Workshop ID"},
        {"overflow", {"18446744073709551616"}, std::nullopt, "Invalid Workshop ID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ids = validate_mod_ids(c.texts);
        if (c.ids) {
            ASSERT_TRUE(ids) << ids.error().message;
            EXPECT_EQ(*ids, *c.ids);
        } else {
            ASSERT_FALSE(ids);
            // Every refusal carries code invalid_mod_ids and is not retryable; only the message
            // tells a count problem from a text problem.
            EXPECT_EQ(ids.error(), (CommandError{"invalid_mod_ids", c.message, false}));
        }
    }
}

// Counts are written even when zero. The batch size is pinned at 128, which the 300-id test relies
// on for chunks of 128, 128 and 44.
TEST(ModBatchMessages, CountsAreAlwaysWritten) {
    EXPECT_EQ(mod_batch_message(false, 3, 0), "Updated 3 mod(s); 0 failed");
    EXPECT_EQ(mod_batch_message(true, 1, 1), "Removed 1 mod(s); 1 failed");
    EXPECT_EQ(repair_message(0, 0, 0), "Repaired 0 links, removed 0 broken links; 0 mods need attention");
    EXPECT_EQ(mod_batch_size, 128U);
}

// Both refusals come before any operation starts. An unparsable id leaves no current operation,
// and an operation already held makes the batch fail with operation_busy. In neither case does the
// helper run.
TEST_F(ModBatchTest, RefusalsBeforeTheOperationLeaveNoOperation) {
    auto invalid = batch({"1", "x"}, false);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().code, "invalid_mod_ids");
    EXPECT_FALSE(test_.state().operations->current());
    EXPECT_TRUE(steps_.runs.empty());

    // The begun "join" operation is kept in held while the batch is attempted.
    auto held = begin_operation(test_.state().operations, "join", std::nullopt, {});
    ASSERT_TRUE(held);
    auto busy = batch({"1"}, true);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().code, "operation_busy");
    EXPECT_TRUE(steps_.runs.empty());
}

// Ids given from 300 down to 1 are sorted first, then cut into 128 + 128 + 44 = 300. So the first
// chunk starts at 1 and the last ends at 300. Each chunk gets its own refresh, and the operation
// ends as kind "update", state "done", with the same message as the outcome.
TEST_F(ModBatchTest, ThreeHundredIdsRunTheHelperThreeTimesInAscendingOrder) {
    std::vector<std::string> texts;
    for (std::uint64_t id = 300; id >= 1; --id) {
        texts.push_back(std::to_string(id));
    }
    auto outcome = batch(texts, false);
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_EQ(steps_.runs.size(), 3U);
    EXPECT_EQ(steps_.runs[0].ids.size(), 128U);
    EXPECT_EQ(steps_.runs[1].ids.size(), 128U);
    EXPECT_EQ(steps_.runs[2].ids.size(), 44U);
    EXPECT_EQ(steps_.runs[0].ids.front(), 1U);
    EXPECT_EQ(steps_.runs[2].ids.back(), 300U);
    EXPECT_EQ(steps_.runs[1].command, "download");
    EXPECT_EQ(steps_.refreshes, 3);
    EXPECT_EQ(outcome->done.size(), 300U);
    EXPECT_EQ(outcome->message, "Updated 300 mod(s); 0 failed");
    const auto status = test_.state().operations->current();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, "update");
    EXPECT_EQ(status->state, "done");
    EXPECT_EQ(status->message, "Updated 300 mod(s); 0 failed");
}

// The helper reports 1 and 2 installed and a named error for 4. The refresh then shows 2 still
// needing an update, so only 1 counts. Id 3 was never reported installed, so it fails with the
// same text as 2. Id 4 keeps the helper's own message. That gives 1 done and 3 failed.
TEST_F(ModBatchTest, UpdateCountsOnlyWhatSteamConfirms) {
    steps_.steam[2] = installed_mod(true, true, false, 20); // still needs an update
    steps_.answer = [](std::string_view, std::span<const std::uint64_t>) {
        BatchRun run;
        run.installed = {"1", "2"};
        run.errors = {{std::string("4"), "Steam refused 4"}};
        return run;
    };
    auto outcome = batch({"1", "2", "3", "4"}, false);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->done, std::vector<std::string>{"1"});
    EXPECT_EQ(failed_messages(*outcome),
              (std::vector<std::string>{"2: Steam has not confirmed a complete installation",
                                        "3: Steam has not confirmed a complete installation",
                                        "4: Steam refused 4"}));
    EXPECT_EQ(outcome->message, "Updated 1 mod(s); 3 failed");

    // An error line that names no id fails every id of its batch with that line's message.
    steps_.answer = [](std::string_view, std::span<const std::uint64_t>) {
        BatchRun run;
        run.installed = {"1"};
        run.errors = {{std::nullopt, "Steam is not running"}};
        return run;
    };
    // Id 1 was reported installed yet fails here: the error that names no id overrides the
    // installed line for each id of the batch.
    outcome = batch({"1", "3"}, false);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(failed_messages(*outcome),
              (std::vector<std::string>{"1: Steam is not running", "3: Steam is not running"}));
}

// Removal runs the helper with "unsubscribe". Id 1 has a link, and the link is deleted. Id 2 has a
// plain folder under its link name, so it fails as not a link and keeps both the folder and its
// row. Id 3 has no link and 99 was never installed, yet both count as done: 3 removed, 1 failed.
TEST_F(ModBatchTest, RemovalDeletesLinksAndRowsButNeverAPlainFolder) {
    make_link(1, root_ / "workshop" / "1");
    fs::create_directories(link(2) / "content");
    auto outcome = batch({"1", "2", "3", "99"}, true);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(steps_.runs.at(0).command, "unsubscribe");
    EXPECT_EQ(outcome->done, (std::vector<std::string>{"1", "3", "99"}));
    EXPECT_EQ(failed_messages(*outcome), std::vector<std::string>{fmt::format(
                                             "2: refusing to remove {}: not a link", link(2).string())});
    EXPECT_EQ(outcome->message, "Removed 3 mod(s); 1 failed");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link(1))));
    EXPECT_TRUE(fs::exists(link(2) / "content"));
    EXPECT_FALSE(has_row(1));
    EXPECT_TRUE(has_row(2)) << "a failed id keeps its row";
    EXPECT_FALSE(has_row(3));
}

// A helper that reports one id's error and ends without its done line has confirmed nothing
// about the other ids: they must not count as removed.
TEST_F(ModBatchTest, RemovalCountsOnlyIdsTheHelperConfirmed) {
    // The scripted run names an error only for 1 and is not completed. Id 2 therefore fails with
    // its own "not confirmed" message, and neither row is deleted.
    steps_.answer = [](std::string_view, std::span<const std::uint64_t>) {
        BatchRun run;
        run.errors = {{std::string("1"), "unsubscribing 1 failed"}};
        run.completed = false;
        return run;
    };
    auto outcome = batch({"1", "2"}, true);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->done.empty());
    EXPECT_EQ(
        failed_messages(*outcome),
        (std::vector<std::string>{"1: unsubscribing 1 failed", "2: Steam has not confirmed the removal"}));
    EXPECT_TRUE(has_row(1));
    EXPECT_TRUE(has_row(2));
    EXPECT_EQ(outcome->message, "Removed 0 mod(s); 2 failed");
}

TEST_F(ModBatchTest, GameStartedDuringARemovalStopsItBeforeTheNextId) {
    // Not running at the start and before the first id; running from the second id on.
    test_.host().start_game_at_probe(3);
    // The error is returned in place of an outcome. Work already done for 1 is not undone, and the
    // operation is left in state "error".
    auto outcome = batch({"1", "2", "3"}, true);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), game_running_error());
    EXPECT_FALSE(has_row(1)) << "what was removed stays removed";
    EXPECT_TRUE(has_row(2));
    EXPECT_TRUE(has_row(3));
    const auto status = test_.state().operations->current();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, "error");
}

// Three refusals that come from inside the operation. A running game stops the batch before any
// helper run. A file where the link folder should be gives link_folder_unusable, and repair fails
// with the very same error. Cleared game paths give the missing-folder error.
TEST_F(ModBatchTest, FailuresInsideTheOperation) {
    test_.host().set_game_running(true);
    auto running = batch({"1"}, false);
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error(), game_running_error());
    EXPECT_TRUE(steps_.runs.empty());

    test_.host().set_game_running(false);
    fs::remove_all(root_ / "DayZ");
    testing::write_text(root_ / "DayZ" / "!skelvane", "not a folder");
    auto broken = batch({"1"}, true);
    ASSERT_FALSE(broken);
    EXPECT_EQ(
        broken.error(),
        command_error("link_folder_unusable",
                      "Mods could not be linked into DayZ: !skelvane in the DayZ folder is a file, not a "
                      "folder. Move or delete that file, then try again; Skelvane makes the folder itself."));
    auto repaired = repair();
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error(), broken.error());

    *test_.state().game_paths.write() = std::nullopt;
    // With game paths set to nullopt just above, the batch has no game folder to open.
    auto no_folder = batch({"1"}, true);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), dayz_folder_missing_error());
}

// Repair replaces the table with scanned ids 1 to 4 and refreshes them. Ids 1 and 3 get links to
// their workshop folders and count as done. Id 2 needs an update, so it fails and keeps its old
// link. Id 4 has a plain folder under its link name and fails as not a link. Id 7's dangling link
// is the one broken link removed, so the message counts 2 repaired, 1 removed and 2 needing
// attention.
TEST_F(ModBatchTest, RepairLinksReadyModsAndCountsTheRest) {
    steps_.scanned = {{1, installed_mod(false, false, false, 10)},
                      {2, installed_mod(false, false, false, 20)},
                      {3, installed_mod(false, false, false, 30)},
                      {4, installed_mod(false, false, false, 40)}};
    steps_.steam[2] = installed_mod(true, true, false, 20); // needs an update
    fs::create_directories(root_ / "workshop" / "old-2");
    make_link(2, root_ / "workshop" / "old-2");
    make_link(7, root_ / "gone");    // dangling, and no longer installed
    fs::create_directories(link(4)); // a plain folder under a link name
    auto outcome = repair();
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The order of done and failed is not fixed, so both are sorted before comparing.
    std::vector<std::string> finished = outcome->done;
    std::ranges::sort(finished);
    EXPECT_EQ(finished, (std::vector<std::string>{"1", "3"}));
    auto failed = failed_messages(*outcome);
    std::ranges::sort(failed);
    EXPECT_EQ(failed, (std::vector<std::string>{
                          "2: Mod needs updating or verification before it can be linked",
                          fmt::format("4: refusing to remove {}: not a link", link(4).string())}));
    EXPECT_EQ(outcome->message, "Repaired 2 links, removed 1 broken links; 2 mods need attention");
    EXPECT_EQ(fs::read_symlink(link(1)), root_ / "workshop" / "1");
    EXPECT_EQ(fs::read_symlink(link(2)), root_ / "workshop" / "old-2")
        << "a mod that is not ready keeps its link";
    EXPECT_FALSE(fs::exists(fs::symlink_status(link(7))));
    EXPECT_TRUE(fs::is_directory(link(4)));
}

// With scanned empty, the scan empties the table, so nothing is linked, removed or failed.
TEST_F(ModBatchTest, RepairOfNothing) {
    auto outcome = repair();
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_TRUE(outcome->done.empty());
    EXPECT_TRUE(outcome->failed.empty());
    EXPECT_EQ(outcome->message, "Repaired 0 links, removed 0 broken links; 0 mods need attention");
    EXPECT_EQ(steps_.refreshes, 1) << "the status refresh runs even for no mods";
}

} // namespace
} // namespace vextral::desktop
