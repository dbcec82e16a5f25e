/*
 * Tests the installed-mod side. parse_meta_cpp reads a name and timestamp from a meta.cpp text;
 * scan_workshop_folder turns a Workshop folder into a table of InstalledMod keyed by numeric
 * folder name, sizing each without following links; scan_installed_mods replaces the catalog's
 * installed table and moves its list revision only when the scan completes. The verify entry
 * points (verify_mods_task, verify_mods_on_request, startup_mod_check) list the mods and then
 * consult the helper. Tests build trees with Layout and get state, host and events from TestApp.
 * The last test steps the host's clock by hand to drive a deferred start-up check.
 */
#include "bridge/events.hpp"
#include "mods/installed_mods_scan.hpp"
#include "support/permission_override.hpp"
#include "support/run_task.hpp"
#include "support/scripted_helper.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace vextral::desktop {
namespace {

namespace fs = std::filesystem;
using testing::run_task;
using testing::TempDir;
using testing::TestApp;
using testing::write_text;

TEST(ParseMetaCpp, ReadsNameAndTimestampLines) {
    struct Case {
        const char* name;
        const char* text;
        // Expected optional name and timestamp; {} means neither was found. Rows show that keys
        // match in any case, the last valid line wins, a bad timestamp line clears an earlier good
        // one, a value past the uint64_t range counts as bad, and a byte-order mark hides the
        // first key.
        ModMeta meta;
    } cases[] = {
        {"a Workshop meta.cpp",
         "protocol = 1;\npublishedid = 99;\nname = \"Community Framework\";\ntimestamp = 5247002213;\n",
         {"Community Framework", 5247002213u}},
        {"CRLF and spaces", "  name   =  \"CF\" ;;  \r\n\ttimestamp=+12\r\n", {"CF", 12u}},
        {"empty quotes give an empty name", "name = \"\";\n", {"", std::nullopt}},
        {"no name line", "timestamp = 3;\n", {std::nullopt, 3u}},
        {"keys in any case", "NAME = \"Loud\";\nTimeStamp = 4;\n", {"Loud", 4u}},
        {"a name line without =", "name \"x\";\n", {}},
        {"a comment line", "// name = \"commented\"\nname = \"real\";\n", {"real", std::nullopt}},
        {"quotes inside stay, nothing unescaped",
         "name = \"a \\\"b\\\" c\";\n",
         {"a \\\"b\\\" c", std::nullopt}},
        {"several quotes at both ends", "name = \"\"x\"\";", {"x", std::nullopt}},
        {"the last line wins", "name = \"first\";\nname = \"second\";\n", {"second", std::nullopt}},
        {"a bad timestamp after a good one clears it", "timestamp = 5;\ntimestamp = soon;\n", {}},
        {"an overflowing timestamp", "timestamp = 18446744073709551616;\n", {}},
        {"a byte-order mark hides the first key", "\xEF\xBB\xBFname = \"x\";\n", {}},
        {"an empty key", " = \"x\";\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_meta_cpp(c.text), c.meta);
    }
}

// A Workshop tree under a temporary root. file writes exactly size bytes, so each expected size
// can be summed by hand.
struct Layout {
    TempDir root;
    fs::path workshop() const { return root / "workshop"; }
    void file(const std::string& relative, std::size_t size) const {
        write_text(workshop() / relative, std::string(size, 'b'));
    }
};

TEST(ScanWorkshopFolder, FindsModFoldersByIdAndSizesThemWithoutFollowingLinks) {
    Layout layout;
    const fs::path w = layout.workshop();
    // Not taken as ids: zero, letters, a minus sign, a trailing letter. None of these appears in
    // the rows below.
    for (const char* name : {"0", "abc", "-5", "12a"}) {
        fs::create_directories(w / name);
    }
    // A plain file whose name is an id is not a mod folder.
    layout.file("12", 4);                // a file named like an id
    // 34 sums to 100 + 20 = 120 bytes from its nested files; the links added under it later count
    // for nothing.
    layout.file("34/addons/a.pbo", 100); // no meta.cpp: named by its id
    layout.file("34/addons/deep/b.pbo", 20);
    const std::string plus_meta = "name = \"Plus\";\ntimestamp = 9;\n";
    const std::string not_utf8_meta = std::string("name = \"") + "\xff" + "\";";
    // max_meta_cpp_bytes of x plus ten more bytes is over the cap. The mod keeps its id as its
    // name, yet the file's bytes still count in its size.
    const std::string oversize_meta = "name = \"" + std::string(max_meta_cpp_bytes, 'x') + "\";";
    // +56 is read as id 56, unlike -5. Its size is meta.cpp's bytes plus the one byte of x, and
    // its meta gives the name Plus and timestamp 9.
    write_text(w / "+56/meta.cpp", plus_meta);
    layout.file("+56/x", 1);
    // A name that is not UTF-8 is not used; 78 is named by its id.
    write_text(w / "78/meta.cpp", not_utf8_meta);
    write_text(w / "79/meta.cpp", oversize_meta);
    // A folder named meta.cpp gives no name and, being empty, adds 0 bytes.
    fs::create_directories(w / "80/meta.cpp"); // a folder named meta.cpp
    fs::create_directories(w / "81");
    // A named pipe: opening it to read would wait for a writer, so the scan has to pass it by. It
    // adds 0 bytes.
    ASSERT_EQ(::mkfifo((w / "81/meta.cpp").c_str(), 0600), 0); // must not block the scan
    fs::create_directories(layout.root / "elsewhere/big");
    write_text(layout.root / "elsewhere/big/huge.bin", std::string(5000, 'h'));
    // A linked folder at the top level is not listed, even though 90 is a valid id.
    fs::create_directory_symlink(layout.root / "elsewhere", w / "90"); // a link is no mod
    fs::create_directory_symlink(layout.root / "elsewhere/big",
                                 w / "34/linked"); // neither followed nor counted
    // A link to the 5000-byte file adds nothing either, as 34's total of 120 shows.
    fs::create_symlink(layout.root / "elsewhere/big/huge.bin", w / "34/linked-file");

    const auto scanned = scan_workshop_folder(w);

    ASSERT_TRUE(scanned);
    struct Row {
        std::uint64_t id;
        const char* name;
        std::uint64_t size;
        // 0 where meta.cpp gives no timestamp or is not read.
        std::uint64_t timestamp;
    } rows[] = {
        {34, "34", 120, 0},
        {56, "Plus", 1 + plus_meta.size(), 9},
        {78, "78", not_utf8_meta.size(), 0},
        {79, "79", oversize_meta.size(), 0},
        {80, "80", 0, 0},
        {81, "81", 0, 0},
    };
    EXPECT_EQ(scanned->size(), std::size(rows));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_TRUE(scanned->contains(row.id));
        const InstalledMod& mod = scanned->at(row.id);
        EXPECT_EQ(mod.workshop_id, row.id);
        EXPECT_EQ(mod.name, row.name);
        EXPECT_EQ(mod.size_bytes, row.size);
        EXPECT_EQ(mod.timestamp, row.timestamp);
        // A folder scan alone marks no mod as installed, outdated or downloading.
        EXPECT_FALSE(mod.installed || mod.needs_update || mod.downloading);
    }
    EXPECT_EQ(scanned->at(34).folder, w / "34");
}

TEST(ScanWorkshopFolder, OneIdFromTwoFoldersKeepsTheLaterListed) {
    Layout layout;
    write_text(layout.workshop() / "7/meta.cpp", "name = \"seven\";");
    write_text(layout.workshop() / "07/meta.cpp", "name = \"oh-seven\";");
    // Directory order is unspecified, so the test reads it to learn which of 7 and 07 comes last;
    // both name id 7.
    std::string later;
    for (const auto& entry : fs::directory_iterator(layout.workshop())) {
        later = entry.path().filename().string();
    }

    const auto scanned = scan_workshop_folder(layout.workshop());

    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned->size(), 1u);
    EXPECT_EQ(scanned->at(7).folder, layout.workshop() / later);
}

// The scan runs on this thread, kept to file modes as a player is even when the tests run as root.
TEST(ScanWorkshopFolder, AFolderThatCannotBeReadIsSkipped) {
    Layout layout;
    layout.file("5/data.bin", 10);
    layout.file("6/locked/inner.bin", 10);
    layout.file("6/open.bin", 3);
    // Strips every mode bit so that listing locked fails for a reader bound by modes.
    fs::permissions(layout.workshop() / "6/locked", fs::perms::none);

    std::optional<std::expected<InstalledTable, CommandError>> scanned;
    std::string not_checked;
    {
        const testing::WithoutPermissionOverride as_a_player;
        // Empty when modes now bind. Otherwise it holds the reason, and the scan is not run.
        not_checked = as_a_player.why_modes_do_not_bind();
        if (not_checked.empty()) {
            scanned = scan_workshop_folder(layout.workshop());
        }
    }
    // Restored before any skip or assertion so the temporary folder can still be removed.
    fs::permissions(layout.workshop() / "6/locked", fs::perms::owner_all);
    if (!scanned) {
        GTEST_SKIP() << "NOT CHECKED: root's override of file modes could not be taken away here: "
                     << not_checked;
    }

    ASSERT_TRUE(*scanned);
    EXPECT_EQ((*scanned)->at(5).size_bytes, 10u);
    // Mod 6 stays listed, but only open.bin's 3 bytes count; the unreadable folder's contents are
    // skipped.
    EXPECT_EQ((*scanned)->at(6).size_bytes, 3u);
}

TEST(ScanWorkshopFolder, AMissingFolderHoldsNoMods) {
    TempDir root;
    // A missing folder is an empty success, not an error.
    const auto scanned = scan_workshop_folder(root / "missing");
    ASSERT_TRUE(scanned);
    EXPECT_TRUE(scanned->empty());
}

// Game paths whose Workshop folder is root/workshop, the folder that Layout fills.
AppStateInit with_workshop(const fs::path& root) {
    AppStateInit init;
    init.game_paths = core::GamePaths{root, root / "dayz", root / "workshop"};
    return init;
}

TEST(ScanInstalledMods, ACancelDuringTheSizeWalkKeepsTheOldTableAndRevision) {
    Layout layout;
    // Fifty files give the size walk more than enough entries to reach the cancel.
    for (int file = 0; file < 50; ++file) {
        layout.file("5/f" + std::to_string(file), 1);
    }
    TestApp test(with_workshop(layout.root.path()));
    {
        auto catalog = test.state().catalog.write();
        InstalledMod old;
        old.name = "old";
        // Seeds the table with one mod, 9, named old, so a cancelled scan can be shown to leave it
        // in place.
        make_local_index_mut(*catalog).installed = {{9, old}};
    }
    const auto before = catalog_snapshot(test.state());
    // The first checks pass (before the scan, the Workshop entry, the mod folder), the size walk's
    // tenth entry sees the cancel.
    int checks = 0;
    // Returns true from the 13th call on; the check below proves the scan asked at least that
    // often.
    const ScanCancel cancel = [&checks] { return ++checks > 12; };

    const auto scanned = scan_installed_mods(test.state(), cancel);

    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().code, "cancelled");
    EXPECT_GT(checks, 12);
    const auto after = catalog_snapshot(test.state());
    // Neither the revision nor the table moved.
    EXPECT_EQ(after.list_revision, before.list_revision);
    EXPECT_EQ(after.local_index->installed.size(), 1u);
    EXPECT_EQ(after.local_index->installed.at(9).name, "old");
}

TEST(ScanInstalledMods, ReplacesTheTableAndMovesTheRevision) {
    Layout layout;
    layout.file("5/a", 2);
    TestApp test(with_workshop(layout.root.path()));
    const auto before = catalog_snapshot(test.state()).list_revision;

    ASSERT_TRUE(scan_installed_mods(test.state()));

    const auto after = catalog_snapshot(test.state());
    // Exactly one step per completed scan.
    EXPECT_EQ(after.list_revision, before + 1);
    EXPECT_EQ(after.local_index->installed.size(), 1u);
    // The new table holds only the scanned mod 5.
    EXPECT_EQ(installed_mod_ids(after.local_index->installed), std::vector<std::uint64_t>{5});
}

// ---- the verify operation without Steam --------------------------------------------------

std::size_t count_events(const TestApp& test, std::string_view name) {
    std::size_t count = 0;
    // Counts the events with this name. events() is reached through a non-const reference, hence
    // the const_cast.
    for (const auto& event : const_cast<TestApp&>(test).events().events()) {
        count += event.name == name ? 1 : 0;
    }
    return count;
}

TEST(VerifyMods, EndsWithoutTheHelperWhenThereIsNothingToAsk) {
    struct Case {
        const char* name;
        bool with_game_paths;
        bool game_running;
        bool busy;
        std::optional<CommandError> error;
        // mods_updated events expected: 2 where the check completes, 1 where the game runs, 0
        // where another operation holds the slot.
        std::size_t mods_updated;
    } cases[] = {
        {"no DayZ folder", false, false, false, std::nullopt, 2},
        {"an empty Workshop folder", true, false, false, std::nullopt, 2},
        {"DayZ running", true, true, false, game_running_error(), 1},
        {"another operation running", true, false, true,
         command_error("operation_busy", "Another operation is running. Wait for it to finish or cancel it."),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        fs::create_directories(root / "workshop");
        TestApp test(c.with_game_paths ? with_workshop(root.path()) : AppStateInit{});
        testing::ScriptedHelper helper;
        testing::use_helper(test, helper.program(), shipped_helper_limits);
        test.host().set_game_running(c.game_running);
        std::optional<OperationGuard> other;
        if (c.busy) {
            // A join holds the slot, so the verify cannot begin.
            other.emplace(*begin_operation(test.state().operations, operation_kind::join, std::nullopt, {}));
        }

        const auto verified = run_task(
            test.runtime(), verify_mods_task(test.state(), test.runtime(), test.app().events(), test.host()));

        if (c.error) {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error(), *c.error);
        } else {
            EXPECT_TRUE(verified);
        }
        // No row reaches the helper. With no folder or no mods there is nothing to ask, and the
        // other rows are refused first.
        EXPECT_TRUE(helper.calls().empty());
        EXPECT_EQ(count_events(test, events::mods_updated), c.mods_updated);
        const auto status = test.state().operations->current();
        ASSERT_TRUE(status);
        if (c.busy) {
            EXPECT_EQ(status->kind, "join");
            // The slot still shows the join; the refused verify left no operation of its own.
            continue;
        }
        EXPECT_EQ(status->kind, "verify");
        // The verify operation ends as error or done, and its message is the error's or the
        // checked text.
        EXPECT_EQ(status->state, c.error ? "error" : "done");
        EXPECT_EQ(status->message, c.error ? c.error->message : "Installed mods checked");
    }
}

// The player's check says so when there is no DayZ folder to look in, rather than "checked"; with
// one it is the verify operation.
TEST(VerifyMods, OnRequestRefusesWithoutADayzFolder) {
    struct Case {
        const char* name;
        bool with_game_paths;
        std::optional<std::string> error_code;
        std::size_t mods_updated;
    } cases[] = {
        {"no DayZ folder", false, "no_dayz_folder", 0},
        {"an empty Workshop folder", true, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        fs::create_directories(root / "workshop");
        TestApp test(c.with_game_paths ? with_workshop(root.path()) : AppStateInit{});
        testing::ScriptedHelper helper;
        testing::use_helper(test, helper.program(), shipped_helper_limits);

        const auto verified =
            run_task(test.runtime(),
                     verify_mods_on_request(test.state(), test.runtime(), test.app().events(), test.host()));

        EXPECT_TRUE(helper.calls().empty());
        EXPECT_EQ(count_events(test, events::mods_updated), c.mods_updated);
        const auto status = test.state().operations->current();
        if (c.error_code) {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error().code, *c.error_code);
            // Not retryable: with no game folder, asking again would give the same answer.
            EXPECT_FALSE(verified.error().retryable);
            EXPECT_NE(verified.error().message.find("DayZ was not found"), std::string::npos);
            // Unlike verify_mods_task, the request refuses before any operation begins.
            EXPECT_FALSE(status) << "no operation begins";
            continue;
        }
        ASSERT_TRUE(verified);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->state, "done");
        EXPECT_EQ(status->message, "Installed mods checked");
    }
}

// The start-up check nobody asked for: the verify operation on a machine with DayZ; nothing at
// all without a DayZ folder (a "checked" would be a success without work). While DayZ runs: the
// test below.
TEST(VerifyMods, StartUpCheck) {
    struct Case {
        const char* name;
        bool with_game_paths;
        std::optional<std::string> operation; // the state it ends in, or none begun
        std::size_t listed;
    } cases[] = {
        {"a machine with DayZ", true, "done", 2},
        {"no DayZ folder", false, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.file("5/a", 2);
        layout.file("6/b", 3);
        TestApp test(c.with_game_paths ? with_workshop(layout.root.path()) : AppStateInit{});
        testing::ScriptedHelper helper;
        // Two mods, 5 and 6. The script answers ready and done around a states line naming the
        // Workshop folder.
        helper.script(R"(line {"type":"ready","steamId":"1","persona":"p"})"
                      "\nstates " +
                      layout.workshop().string() + "\n" + R"(line {"type":"done"})");
        testing::use_helper(test, helper.program(), shipped_helper_limits);

        run_task(test.runtime(),
                 startup_mod_check(test.state(), test.runtime(), test.app().events(), test.host()));

        const auto status = test.state().operations->current();
        if (c.operation) {
            ASSERT_TRUE(status);
            EXPECT_EQ(status->kind, "verify");
            EXPECT_EQ(status->state, *c.operation);
            EXPECT_EQ(status->message, "Installed mods checked");
        } else {
            // Without a game folder nothing begins, and the helper is never called.
            EXPECT_FALSE(status);
            EXPECT_TRUE(helper.calls().empty());
        }
        // Mods 5 and 6 are listed only where a game folder exists.
        EXPECT_EQ(catalog_snapshot(test.state()).local_index->installed.size(), c.listed);
    }
}

// A start-up check put off because DayZ ran is run once the game has closed: it looks every
// closed_game_poll of the host's clock, waits while the game runs or while another operation holds
// the slot, and is needless once the player's own check has ended well since.
TEST(VerifyMods, StartUpCheckPutOffRunsOnceTheGameHasClosed) {
    enum class Meanwhile { nothing, other_operation, players_check };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        std::size_t helper_runs;
    } cases[] = {
        {"the game closes", Meanwhile::nothing, 1},
        {"a join runs when the game has closed", Meanwhile::other_operation, 1},
        {"the player checked the mods first", Meanwhile::players_check, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.file("5/a", 2);
        layout.file("6/b", 3);
        TestApp test(with_workshop(layout.root.path()));
        testing::ScriptedHelper helper;
        helper.script(R"(line {"type":"ready","steamId":"1","persona":"p"})"
                      "\nstates " +
                      layout.workshop().string() + "\n" + R"(line {"type":"done"})");
        testing::use_helper(test, helper.program(), shipped_helper_limits);
        // The host's clock, which only moves when the test advances it.
        auto& clock = test.host().fake_clock();
        test.host().set_game_running(true);
        auto check =
            asio::co_spawn(test.runtime().task_executor(),
                           startup_mod_check(test.state(), test.runtime(), test.app().events(), test.host()),
                           asio::use_future);

        // Listed, unconfirmed, and no operation (no "Close DayZ" banner) while the game runs, look
        // after look.
        clock.wait_for_waits(1);
        const auto listed = catalog_snapshot(test.state()).local_index->installed;
        EXPECT_EQ(listed.size(), 2u);
        for (const auto& [id, mod] : listed) {
            SCOPED_TRACE(id);
            EXPECT_FALSE(mod.installed || mod.needs_update || mod.downloading);
        }
        // One mods_updated event, from the listing; none yet from a check.
        EXPECT_EQ(count_events(test, events::mods_updated), 1u);
        // One poll later the check looks, finds the game still running and waits a second time.
        clock.advance(closed_game_poll);
        clock.wait_for_waits(2);
        EXPECT_FALSE(test.state().operations->current());
        EXPECT_TRUE(helper.calls().empty());

        test.host().set_game_running(false);
        std::optional<OperationGuard> other;
        if (c.meanwhile == Meanwhile::other_operation) {
            other.emplace(*begin_operation(test.state().operations, operation_kind::join, std::nullopt, {}));
            clock.advance(closed_game_poll);
            // With the join holding the slot, the check waits a third time instead of starting.
            clock.wait_for_waits(3);
            EXPECT_EQ(test.state().operations->current()->kind, "join") << "no check while the join runs";
            // Finishing the join frees the slot for the next look.
            finish_operation_guard(*other, OperationResult(std::string("joined")));
        } else if (c.meanwhile == Meanwhile::players_check) {
            // The player's check runs the helper once and ends well. The start-up check, looking
            // after that, does not run it again, so every row expects one helper run.
            ASSERT_TRUE(run_task(test.runtime(), verify_mods_task(test.state(), test.runtime(),
                                                                  test.app().events(), test.host())));
        }
        clock.advance(closed_game_poll);
        // Real time, generous, since the check still has to run the helper.
        ASSERT_EQ(check.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        check.get();

        EXPECT_EQ(helper.calls().size(), c.helper_runs);
        const auto status = test.state().operations->current();
        ASSERT_TRUE(status);
        // In every row the last operation is a verify that ended done, whether it was the start-up
        // check or the player's own.
        EXPECT_EQ(status->kind, "verify");
        EXPECT_EQ(status->state, "done");
        for (const auto& [id, mod] : catalog_snapshot(test.state()).local_index->installed) {
            SCOPED_TRACE(id);
            // The listing left every flag unset, so installed here can only come from the helper's
            // answer.
            EXPECT_TRUE(mod.installed) << "checked with Steam";
        }
    }
}

} // namespace
} // namespace vextral::desktop
