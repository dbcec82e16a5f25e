/*
 * Tests of the update bookkeeping that needs no real install. They cover how an update status is
 * written as JSON, how reconcile_update_attempt reads update-attempt.json and its .bak against the
 * running version and install state, and how rollback records are saved, chained and turned into
 * refusals. They also cover how installed_release judges an install tree, and how apply_update
 * starts an attempt or refuses one. Each case builds its files in its own TempDir, so no case sees
 * another's records. Tests that ask an Updates for refusals lock its mutex first.
 */
#include "app/setup_hook.hpp"
#include "base/record_file.hpp"
#include "bridge/events.hpp"
#include "platform/program_location.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "update/updates.hpp"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace vextral::desktop {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::TestApp;
using testing::write_text;

// The expected string fixes the order of the keys and shows each unset optional written as null,
// not left out.
TEST(UpdateStatusJson, FirstStatusInRecordOrder) {
    EXPECT_EQ(core::write_json(first_update_status("0.1.4", true)),
              R"({"revision":0,"updateId":"0","state":"idle","currentVersion":"0.1.4","channel":"preview",)"
              R"("enabled":true,"release":null,"downloadedBytes":0,"cancellable":false,"lastCheckedAt":null,)"
              R"("message":"Updates are checked automatically. Installation is your choice.","error":null,)"
              R"("errorDetail":null})");
    // Turning updates off changes the message; only the message is checked for it here.
    EXPECT_EQ(first_update_status("0.1.4", false).message,
              "Updates are off in this build: install a release package to get them.");
}

TEST(UpdateStatusJson, OfferedReleaseAndErrorAsNestedObjects) {
    UpdateStatus status = first_update_status("0.1.4", true);
    status.revision = 7;
    status.update_id = "3";
    status.state = "error";
    status.release = Release{"3:0.2.0", "0.2.0", std::nullopt, "Fixes \"join\".", std::nullopt};
    // The largest 64-bit unsigned value: the JSON must carry it in full as an integer, with no
    // rounding.
    status.downloaded_bytes = 18446744073709551615ULL;
    status.last_checked_at = 1700000000;
    status.message = "Failed.";
    // The expected JSON shows that command_error gives this code retryable true, unlike the
    // rollback errors further down.
    status.error = command_error("update_download_failed", "Failed.");
    status.error_detail = "HTTP 503 from https://u.invalid/p";
    // The release becomes a nested object in place of null, and the quotes in the notes come out
    // escaped.
    EXPECT_EQ(core::write_json(status),
              R"({"revision":7,"updateId":"3","state":"error","currentVersion":"0.1.4","channel":"preview",)"
              R"("enabled":true,"release":{"releaseId":"3:0.2.0","version":"0.2.0","publishedAt":null,)"
              R"("notes":"Fixes \"join\".","downloadBytes":null},"downloadedBytes":18446744073709551615,)"
              R"("cancellable":false,"lastCheckedAt":1700000000,"message":"Failed.",)"
              R"("error":{"code":"update_download_failed","message":"Failed.","retryable":true},)"
              R"("errorDetail":"HTTP 503 from https://u.invalid/p"})");
    // Once set, publishedAt and downloadBytes are written as a string and a number, in the same
    // places where null stood before.
    status.release->published_at = "2026-01-02T03:04:05Z";
    status.release->download_bytes = 1024;
    EXPECT_NE(core::write_json(status).find(
                  R"("publishedAt":"2026-01-02T03:04:05Z","notes":"Fixes \"join\".","downloadBytes":1024})"),
              std::string::npos);
}

// This is the written form of an attempt: a confirmed reconcile writes exactly these bytes to
// update-completed.json, whatever form it read.
constexpr const char* attempt_json = R"({"fromVersion":"0.1.3","targetVersion":"0.1.4","startedAt":5})";
constexpr auto in_use = InstalledRelease::in_use;
constexpr auto on_trial = InstalledRelease::on_trial;

// Each case lays out the attempt file and its backup, then checks three things: the start message,
// whether update-completed.json was written, and whether the attempt file stays.
TEST(UpdateAttempt, ReconciliationByFilesVersionAndInstall) {
    struct Case {
        const char* name;
        const char* attempt; // update-attempt.json, null: absent
        const char* backup;  // its .json.bak, null: absent
        std::string_view running;
        InstalledRelease installed;
        std::optional<std::string> message;
        bool completed_written;
        bool attempt_kept;
    } cases[] = {
        {"first start", nullptr, nullptr, "0.1.4", in_use, std::nullopt, false, false},
        {"confirmed", attempt_json, nullptr, "0.1.4", in_use, "Updated to 0.1.4.", true, false},
        {"backup only", nullptr, attempt_json, "0.1.4", in_use, "Updated to 0.1.4.", true, false},
        {"damaged, valid backup", "{\"fromVersion\":", attempt_json, "0.1.4", in_use, "Updated to 0.1.4.",
         true, false},
        {"array form", R"(  ["0.1.3","0.1.4",5] )", nullptr, "0.1.4", in_use, "Updated to 0.1.4.", true,
         false},
        // On trial the version confirms only once it truly runs, and the update is over only once
        // `current` names it (UpdateTrial): nothing is written at start.
        {"on trial", attempt_json, nullptr, "0.1.4", on_trial, "Finishing the update to 0.1.4\u2026", false,
         true},
        {"on trial for another version", attempt_json, nullptr, "0.1.3", on_trial,
         "Update to 0.1.4 was not confirmed. You are running 0.1.3. Retry or reinstall the package.", false,
         true},
        {"key given twice",
         R"({"fromVersion":"0.1.3","targetVersion":"0.1.4","targetVersion":"0.1.4","startedAt":5})", nullptr,
         "0.1.4", in_use,
         "The previous update record could not be read. Check your installed version before retrying.", false,
         true},
        {"negative start", R"({"fromVersion":"0.1.3","targetVersion":"0.1.4","startedAt":-5})", nullptr,
         "0.1.4", in_use,
         "The previous update record could not be read. Check your installed version before retrying.", false,
         true},
        {"not installed", attempt_json, nullptr, "0.1.4", InstalledRelease::no,
         "Update to 0.1.4 was not confirmed. You are running 0.1.4. Retry or reinstall the package.", false,
         true},
        {"other version", attempt_json, nullptr, "0.1.3", in_use,
         "Update to 0.1.4 was not confirmed. You are running 0.1.3. Retry or reinstall the package.", false,
         true},
        {"letter case differs", R"({"fromVersion":"0.1.3","targetVersion":"0.1.4-RC","startedAt":5})",
         nullptr, "0.1.4-rc", in_use,
         "Update to 0.1.4-RC was not confirmed. You are running 0.1.4-rc. Retry or reinstall the package.",
         false, true},
        {"damaged, no backup", "{\"fromVersion\":", nullptr, "0.1.4", in_use,
         "The previous update record could not be read. Check your installed version before retrying.", false,
         true},
        {"missing key", R"({"fromVersion":"0.1.3","targetVersion":"0.1.4"})", nullptr, "0.1.4", in_use,
         "The previous update record could not be read. Check your installed version before retrying.", false,
         true},
    };
    // The table shows which records can be read. The array form is accepted, surrounding spaces
    // included, and a backup replaces a damaged or missing record. A duplicate key, a negative
    // start time or a missing key makes the record unreadable, and versions are compared with
    // their letter case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        if (c.attempt != nullptr) {
            write_text(data / "update-attempt.json", c.attempt);
        }
        if (c.backup != nullptr) {
            write_text(data / "update-attempt.json.bak", c.backup);
        }
        // The message is std::nullopt only when there is no record at all: a first start says
        // nothing.
        EXPECT_EQ(reconcile_update_attempt(data.path(), c.running, c.installed), c.message);
        EXPECT_EQ(std::filesystem::exists(data / "update-completed.json"), c.completed_written);
        if (c.completed_written) {
            // This holds for the array form and the backup-only case too, so the record is written
            // again in object form, not copied.
            EXPECT_EQ(read_text(data / "update-completed.json"), attempt_json);
            // Completing the update removes the backup along with the attempt.
            EXPECT_FALSE(std::filesystem::exists(data / "update-attempt.json.bak"));
        }
        // In the cases that fail, the attempt file stays so a later start can still tell its
        // story.
        EXPECT_EQ(std::filesystem::exists(data / "update-attempt.json"), c.attempt_kept);
    }
}

TEST(UpdateAttempt, SavingKeepsAValidPreviousRecordAsBackupOnly) {
    TempDir data;
    const auto path = data / "update-attempt.json";
    const Attempt first{"0.1.3", "0.1.4", 5};
    const Attempt second{"0.1.4", "0.2.0", 9};
    // A first save, with nothing at the path yet, leaves no backup.
    ASSERT_TRUE(save_update_record(path, first));
    EXPECT_FALSE(std::filesystem::exists(data / "update-attempt.json.bak"));
    ASSERT_TRUE(save_update_record(path, second));
    // The second save moves the first record, still valid, to .bak: its bytes are attempt_json,
    // the written form of `first`.
    EXPECT_EQ(read_text(data / "update-attempt.json.bak"), attempt_json);
    EXPECT_EQ(load_update_attempt(read_text(path)), second);

    // A damaged previous record is not kept as a backup, so a backup always holds a record that
    // can be read.
    write_text(path, "damaged");
    std::filesystem::remove(data / "update-attempt.json.bak");
    ASSERT_TRUE(save_update_record(path, first));
    EXPECT_FALSE(std::filesystem::exists(data / "update-attempt.json.bak"));
}

TEST(UpdateAttempt, UnwritableCompletionRecordKeepsTheAttempt) {
    TempDir data;
    write_text(data / "update-attempt.json", attempt_json);
    // A folder at the completion path makes writing the completion record fail.
    std::filesystem::create_directory(data / "update-completed.json"); // a folder in the way
    EXPECT_EQ(reconcile_update_attempt(data.path(), "0.1.4", in_use),
              "Update installed, but its local completion record could not be saved.");
    // Without a completion record the attempt is not dropped, so the update stays on file.
    EXPECT_TRUE(std::filesystem::exists(data / "update-attempt.json"));
}

// An update to 0.1.4 whose new program ended at once, so the program that finished it went back to
// 0.1.3 (update-rollback.json as it writes it).
constexpr const char* rollback_json =
    R"({"fromVersion":"0.1.3","targetVersion":"0.1.4","startedAt":5,"signature":"c2lnbmF0dXJl",)"
    R"("problem":"ended","detail":"it ended before it confirmed its start: exit status 1"})";
// These are the words for rollback_json's problem "ended": the target and from versions come from
// the record.
const std::string went_back_message =
    "Skelvane 0.1.4 closed while it was starting, so Skelvane went back to 0.1.3. "
    "The next release will be offered when it is published.";

// The version gone back to says so at every start (the words an error with its details, since the
// update failed), and keeps the package that did not start refused, until an update is confirmed;
// the attempt it ended is over.
TEST(UpdateRollback, TheVersionGoneBackToSaysWhatHappenedAndKeepsThePackageRefused) {
    // A later attempt, to 0.2.0, made after the way back from 0.1.4.
    constexpr const char* other_attempt = R"({"fromVersion":"0.1.3","targetVersion":"0.2.0","startedAt":9})";
    struct Case {
        const char* name;
        const char* attempt;  // update-attempt.json, null: absent
        const char* rollback; // update-rollback.json, null: absent
        const char* rollback_backup;
        std::string running;
        std::optional<std::string> message;
        bool error_state; // the message as the status's error, with the details
        bool refused;     // the package that did not start is refused
        bool attempt_kept;
        // A rollback record stays until an update is confirmed; only the "confirmed after all"
        // case removes it.
        bool rollback_kept;
    } cases[] = {
        {"the start after the way back", attempt_json, rollback_json, nullptr, "0.1.3", went_back_message,
         true, true, false, true},
        {"a later start", nullptr, rollback_json, nullptr, "0.1.3", went_back_message, true, true, false,
         true},
        {"damaged record, valid backup", nullptr, "{\"fromVersion\":", rollback_json, "0.1.3",
         went_back_message, true, true, false, true},
        // A rollback to another version says nothing of this one, but its package did not start on
        // this computer: it stays refused.
        {"a start of another version", nullptr, rollback_json, nullptr, "0.2.0", std::nullopt, false, true,
         false, true},
        // The user pointed `current` at the new version by hand, and it started.
        {"the new version confirmed after all", attempt_json, rollback_json, nullptr, "0.1.4",
         "Updated to 0.1.4.", false, false, false, false},
        {"a later attempt not confirmed", other_attempt, rollback_json, nullptr, "0.1.3",
         "Update to 0.2.0 was not confirmed. You are running 0.1.3. Retry or reinstall the package.", false,
         true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        if (c.attempt != nullptr) {
            write_text(data / "update-attempt.json", c.attempt);
        }
        if (c.rollback != nullptr) {
            write_text(data / "update-rollback.json", c.rollback);
        }
        if (c.rollback_backup != nullptr) {
            write_text(data / "update-rollback.json.bak", c.rollback_backup);
        }
        // This overload reads the running version from the Updates' status rather than from an
        // argument.
        Updates updates(first_update_status(c.running, true));
        reconcile_update_attempt(updates, data.path(), in_use);
        const auto status = update_status_snapshot(updates);
        if (c.message) {
            EXPECT_EQ(status.message, *c.message);
            // Any message the reconcile sets raises the revision once, from 0 to 1.
            EXPECT_EQ(status.revision, 1U);
        } else {
            // With no message, nothing in the status may change, not even the revision.
            EXPECT_EQ(status, first_update_status(c.running, true));
        }
        EXPECT_EQ(status.state, c.error_state ? "error" : "idle");
        if (c.error_state) {
            // The rollback error is not retryable: retrying the same package is refused.
            EXPECT_EQ(status.error, (CommandError{"update_rolled_back", *c.message, false}));
            EXPECT_EQ(status.error_detail, "it ended before it confirmed its start: exit status 1");
        }
        // refusal_of is read with the Updates' mutex held, as the other readers of its state do.
        std::lock_guard lock(updates.mutex);
        const auto* refusal = updates.refusal_of("0.1.4", "c2lnbmF0dXJl");
        EXPECT_EQ(refusal != nullptr, c.refused);
        // A refusal matches on version and signature together, so a package published again under
        // the same version is not refused.
        EXPECT_EQ(updates.refusal_of("0.1.4", "another signature"), nullptr)
            << "the same version published anew is offered";
        EXPECT_EQ(std::filesystem::exists(data / "update-attempt.json"), c.attempt_kept);
        EXPECT_EQ(std::filesystem::exists(data / "update-rollback.json"), c.rollback_kept);
    }
}

// Each RestartProblem has its own words; the refusal carries the version, the signature and the
// detail from the record.
TEST(UpdateRollback, WordsSayHowTheNewVersionFailed) {
    struct Case {
        platform::RestartProblem problem;
        std::string message;
    } cases[] = {
        {platform::RestartProblem::ended, went_back_message},
        {platform::RestartProblem::not_confirmed, "Skelvane 0.1.4 did not finish starting in time, so "
                                                  "Skelvane went back to 0.1.3. The next release will "
                                                  "be offered when it is published."},
        {platform::RestartProblem::not_started, "Skelvane 0.1.4 could not be started, so Skelvane went back "
                                                "to 0.1.3. The next release will be offered "
                                                "when it is published."},
        {platform::RestartProblem::ended_after_confirming,
         "Skelvane 0.1.4 closed soon after it started, so Skelvane went back to 0.1.3. The next release will "
         "be offered when it is published."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A way back from 0.1.3 to 0.1.4 with no earlier ways back; only the problem changes from
        // case to case.
        const Rollback rollback{"0.1.3", "0.1.4", 5, "c2ln", c.problem, "detail", {}};
        const auto refusal = rollback_refusal(rollback);
        EXPECT_EQ(refusal.error, (CommandError{"update_rolled_back", c.message, false}));
        EXPECT_EQ(refusal.version, "0.1.4");
        EXPECT_EQ(refusal.signature, "c2ln");
        EXPECT_EQ(refusal.detail, "detail");
        // The record reads back as written, the backup rule included.
        TempDir data;
        // The equality after loading covers every field, the problem and the empty list of earlier
        // ones included.
        ASSERT_TRUE(save_update_rollback(data / "update-rollback.json", rollback));
        EXPECT_EQ(load_update_rollback(read_text(data / "update-rollback.json")), rollback);
    }
}

// Every way back since the last confirmed update is kept: a new record carries the one it
// replaces and that one's earlier ones, oldest first, the same package once, and no more than the
// bound; every package in it stays refused at the next start, while the message is the last way
// back's. A record written before earlier ones were kept reads as having none.
TEST(UpdateRollback, EveryWayBackIsRememberedUntilAnUpdateIsConfirmed) {
    TempDir data;
    const auto path = data / "update-rollback.json";
    // A record with no list of earlier ways back loads with an empty list rather than failing.
    EXPECT_EQ(load_update_rollback(rollback_json)->earlier, std::vector<EarlierRollback>{});
    const auto way_back = [](std::string target, std::string signature, platform::RestartProblem problem) {
        return Rollback{"0.1.3", std::move(target), 5, std::move(signature), problem, "detail", {}};
    };
    // Nothing is at the path yet, so the first record carries no earlier ones.
    ASSERT_TRUE(save_update_rollback(
        path, with_earlier_rollbacks(way_back("0.1.4", "c2lnMQ==", platform::RestartProblem::ended), path)));
    // The second record carries the first, 0.1.4, as its only earlier one.
    ASSERT_TRUE(save_update_rollback(
        path, with_earlier_rollbacks(way_back("0.1.5", "c2lnMg==", platform::RestartProblem::not_confirmed),
                                     path)));
    // The first package published anew and gone back from again: kept once, as the newest.
    auto third = with_earlier_rollbacks(
        way_back("0.1.4", "c2lnMQ==", platform::RestartProblem::ended_after_confirming), path);
    // The third has the same version and signature as the first, so the first is dropped from the
    // list and the third stands as the newest: only 0.1.5 stays earlier.
    EXPECT_EQ(third.earlier,
              (std::vector<EarlierRollback>{
                  {"0.1.3", "0.1.5", "c2lnMg==", platform::RestartProblem::not_confirmed, "detail"}}));
    ASSERT_TRUE(save_update_rollback(path, third));
    auto fourth =
        with_earlier_rollbacks(way_back("0.1.6", "c2lnMw==", platform::RestartProblem::ended), path);
    // The fourth carries the third's earlier list and the third itself, oldest first: 0.1.5, then
    // 0.1.4.
    ASSERT_EQ(fourth.earlier.size(), 2U);
    EXPECT_EQ(fourth.earlier[0].target_version, "0.1.5");
    EXPECT_EQ(fourth.earlier[1].target_version, "0.1.4");
    ASSERT_TRUE(save_update_rollback(path, fourth));

    // The start of 0.1.3 reads the fourth record: all three packages are refused, and the message
    // follows the newest way back.
    Updates updates(first_update_status("0.1.3", true));
    reconcile_update_attempt(updates, data.path(), in_use);
    {
        std::lock_guard lock(updates.mutex);
        for (const auto& [version, signature] :
             {std::pair{"0.1.4", "c2lnMQ=="}, std::pair{"0.1.5", "c2lnMg=="},
              std::pair{"0.1.6", "c2lnMw=="}}) {
            EXPECT_NE(updates.refusal_of(version, signature), nullptr) << version;
        }
        // A version paired with another package's signature is not refused.
        EXPECT_EQ(updates.refusal_of("0.1.5", "c2lnMQ=="), nullptr);
        const auto* second = updates.refusal_of("0.1.5", "c2lnMg==");
        ASSERT_NE(second, nullptr);
        // An earlier way back keeps its own words: 0.1.5 failed by not confirming in time, not by
        // ending.
        EXPECT_EQ(second->error.message,
                  "Skelvane 0.1.5 did not finish starting in time, so Skelvane went back to "
                  "0.1.3. The next release will be offered when it is published.");
        EXPECT_EQ(updates.status.message,
                  "Skelvane 0.1.6 closed while it was starting, so Skelvane went back to "
                  "0.1.3. The next release will be offered when it is published.");
    }

    // Bounded: the oldest go first.
    for (int i = 0; i < static_cast<int>(max_earlier_rollbacks) + 5; ++i) {
        // Each save carries everything before it. Taking a bound of 4 as an example, i runs from 0
        // to 8, the last record is 0.2.8, and its list keeps 0.2.4 through 0.2.7.
        ASSERT_TRUE(save_update_rollback(
            path, with_earlier_rollbacks(
                      way_back("0.2." + std::to_string(i), "c2ln", platform::RestartProblem::ended), path)));
    }
    const auto bounded = load_update_rollback(read_text(path));
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->earlier.size(), max_earlier_rollbacks);
    // The newest earlier record is the one saved just before the last, whose number is the bound
    // plus 3; the oldest records were dropped.
    EXPECT_EQ(bounded->earlier.back().target_version, "0.2." + std::to_string(max_earlier_rollbacks + 3));
}

// The way back starts the version in use again; when that version already runs, the new start
// hands over to it, and the running version reads the record then: the offer of the package that
// did not start is withdrawn in the record's words, and a second hand-over changes nothing more.
TEST(UpdateRollback, TheRunningVersionLearnsOfAWayBackWhenAStartHandsOverToIt) {
    TempDir data;
    write_text(data / "update-rollback.json", rollback_json);
    auto status = first_update_status("0.1.3", true);
    status.revision = 4;
    status.update_id = "4";
    status.state = "available";
    // The release on offer is the package the rollback record refused; the held handle below
    // carries its signature.
    status.release = Release{"4:0.1.4", "0.1.4", std::nullopt, "", std::nullopt};
    Updates updates(status);
    updates.held_release = ReleaseHandle{"4:0.1.4", "0.1.3", "0.1.4", "", "c2lnbmF0dXJl"};
    // The record's package is the one on offer, so the offer is withdrawn. The state becomes error
    // in the record's words, and the revision rises from 4 to 5.
    notice_update_rollback(updates, data.path());
    const auto noticed = update_status_snapshot(updates);
    EXPECT_EQ(noticed.revision, 5U);
    EXPECT_EQ(noticed.state, "error");
    EXPECT_FALSE(noticed.release);
    EXPECT_EQ(noticed.message, went_back_message);
    EXPECT_EQ(noticed.error, (CommandError{"update_rolled_back", went_back_message, false}));
    EXPECT_EQ(noticed.error_detail, "it ended before it confirmed its start: exit status 1");
    // A second notice of the same record changes nothing, not even the revision.
    notice_update_rollback(updates, data.path());
    EXPECT_EQ(update_status_snapshot(updates), noticed);

    // While an attempt runs, the refusal is only remembered.
    Updates busy([] {
        auto checking = first_update_status("0.1.3", true);
        checking.state = "checking";
        return checking;
    }());
    // While a check runs, the status is left to the attempt; only the refusal is stored, for that
    // attempt's offer to consult.
    notice_update_rollback(busy, data.path());
    EXPECT_EQ(update_status_snapshot(busy).state, "checking");
    std::lock_guard lock(busy.mutex);
    EXPECT_NE(busy.refusal_of("0.1.4", "c2lnbmF0dXJl"), nullptr);
}

// An install tree running 1.0.0: versions/1.0.0 with both programs, `current` naming it.
void install_tree(const std::filesystem::path& root) {
    // Besides the version, a "build" folder holds both programs too: this is the development
    // layout that the case below must not count as installed.
    for (const auto& folder : {root / "versions/1.0.0", root / "build"}) {
        for (const char* program : {"vextral_desktop", "varrow"}) {
            write_text(folder / program, "#!/bin/sh\n");
            std::filesystem::permissions(folder / program, std::filesystem::perms::owner_all);
        }
    }
    std::filesystem::create_directory_symlink("versions/1.0.0", root / "current");
}

// Only what an installed release must have counts: without the Steamworks library (optional, the
// user adds it) an update must still be confirmed.
TEST(InstalledRelease, TheVersionCurrentNamesWithBothProgramsAndNoWarnings) {
    // With no program folder there is no install at all.
    EXPECT_EQ(installed_release(std::nullopt, {}), InstalledRelease::no);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& root)> change;
        std::string program_dir = "versions/1.0.0";
        std::vector<std::string> warnings = {};
        // Cases that give only a change expect no install.
        InstalledRelease installed = InstalledRelease::no;
    } cases[] = {
        {"installed, no Steamworks library", {}, "versions/1.0.0", {}, in_use},
        {"installed, with the Steamworks library",
         [](const auto& root) {
             // The optional library sitting beside the programs must not change the outcome.
             write_text(root / "versions/1.0.0" / std::string(platform::steam_api_library_name()), "");
         },
         "versions/1.0.0",
         {},
         in_use},
        {"a start-up warning", {}, "versions/1.0.0", {"Could not recover settings: x"}, InstalledRelease::no},
        {"a development folder with both programs", {}, "build", {}, InstalledRelease::no},
        {"current names another version",
         [](const auto& root) {
             std::filesystem::create_directories(root / "versions/0.9.0");
             std::filesystem::remove(root / "current");
             std::filesystem::create_directory_symlink("versions/0.9.0", root / "current");
         }},
        // An update tries the new version before `current` names it: it must confirm its start.
        {"the version on trial, current naming the one before",
         [](const auto& root) {
             std::filesystem::create_directories(root / "versions/0.9.0");
             std::filesystem::remove(root / "current");
             std::filesystem::create_directory_symlink("versions/0.9.0", root / "current");
             // A `next` link naming the running folder while `current` names another version marks
             // a version on trial.
             std::filesystem::create_directory_symlink("versions/1.0.0", root / "next");
         },
         "versions/1.0.0",
         {},
         on_trial},
        {"another version on trial",
         [](const auto& root) {
             std::filesystem::create_directories(root / "versions/0.9.0");
             std::filesystem::remove(root / "current");
             std::filesystem::create_directory_symlink("versions/0.9.0", root / "current");
             // A `next` link naming some other version does not make this one on trial.
             std::filesystem::create_directory_symlink("versions/1.1.0", root / "next");
         }},
        {"no current", [](const auto& root) { std::filesystem::remove(root / "current"); }},
        {"helper missing", [](const auto& root) { std::filesystem::remove(root / "versions/1.0.0/varrow"); }},
        {"helper is a folder",
         [](const auto& root) {
             std::filesystem::remove(root / "versions/1.0.0/varrow");
             // A folder where a program should be fails the test for a program file.
             std::filesystem::create_directory(root / "versions/1.0.0/varrow");
         }},
        {"desktop program missing",
         [](const auto& root) { std::filesystem::remove(root / "versions/1.0.0/vextral_desktop"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        install_tree(root.path());
        if (c.change) {
            c.change(root.path());
        }
        // installed_release judges the folder the program runs from, together with any start-up
        // warnings.
        EXPECT_EQ(installed_release(root / c.program_dir, c.warnings), c.installed);
    }
}

// An Updates that offers the release "3:0.2.0".
std::shared_ptr<Updates> offer(TestApp& test, std::string state = "available") {
    auto status = first_update_status("0.1.4", true);
    status.state = std::move(state);
    status.release = Release{"3:0.2.0", "0.2.0", std::nullopt, "", std::nullopt};
    // Updates starts at revision 0 with a release held under the same id it offers, as
    // apply_update requires.
    auto updates = std::make_shared<Updates>(status, UpdaterSettings{});
    updates->held_release = ReleaseHandle{"3:0.2.0", "0.1.4", "0.2.0", "", ""};
    // The test app's store holds this Updates, which apply_update works with alongside the one
    // passed in.
    test.app().store().manage(updates);
    return updates;
}

TEST(ApplyUpdate, StartsTheAttemptAsAnOperation) {
    TestApp test;
    // The attempt waits in its game probe, so the test sees it downloading.
    test.host().hold_probes();
    auto updates = offer(test);
    auto status = apply_update(test.app(), test.host(), *updates, "3:0.2.0");
    ASSERT_TRUE(status) << status.error().message;
    // Starting the attempt raises the revision from 0 to 1 and gives it update id "1".
    EXPECT_EQ(status->revision, 1u);
    EXPECT_EQ(status->update_id, "1");
    EXPECT_EQ(status->state, "downloading");
    EXPECT_TRUE(status->cancellable);
    EXPECT_EQ(status->message, "Downloading the update. Skelvane will restart after installation.");
    EXPECT_EQ(test.state().operations->current()->kind, "applicationUpdate");

    // Cancelling works only with the current attempt's id; the stale id "0" is refused as not
    // cancellable.
    EXPECT_TRUE(cancel_update(*updates, "1"));
    EXPECT_EQ(cancel_update(*updates, "0"),
              std::unexpected(
                  CommandError{"update_not_cancellable", "This update can no longer be cancelled.", false}));
    // Releases the probe so the attempt can run on and end before the test app goes.
    test.host().release_probes();
}

TEST(ApplyUpdate, RefusalsLeaveEverythingAsItWas) {
    struct Case {
        const char* name;
        std::string state;
        std::string release_id;
        bool held;
        bool join_running;
        CommandError error;
    } cases[] = {
        {"check running", "checking", "3:0.2.0", true, false,
         command_error("operation_busy", "An update operation is already running.")},
        {"stale release id", "available", "2:0.1.9", true, false,
         command_error("update_not_available",
                       "This release is no longer available. Check for updates again.")},
        {"no held release", "available", "3:0.2.0", false, false,
         command_error("update_not_available", "Check for updates again.")},
        {"join running", "available", "3:0.2.0", true, true,
         command_error("operation_busy",
                       "Another operation is running. Wait for it to finish or cancel it.")},
    };
    // Each refusal must happen before anything changes: the status stays as it was and no update
    // operation begins.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp test;
        auto updates = offer(test, c.state);
        if (!c.held) {
            // Without a held release the offer can't be applied, even though its id still matches.
            updates->held_release.reset();
        }
        std::optional<OperationGuard> join;
        if (c.join_running) {
            // A running join operation holds the operation slot, so the update is refused as busy.
            auto begun = begin_operation(test.state().operations, "join", std::string("1.2.3.4:2302"), {});
            ASSERT_TRUE(begun);
            join.emplace(std::move(*begun));
        }
        const auto before = update_status_snapshot(*updates);
        auto refused = apply_update(test.app(), test.host(), *updates, c.release_id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.error);
        // The snapshot equals the one taken before, revision included, so a refusal leaves no
        // trace.
        EXPECT_EQ(update_status_snapshot(*updates), before);
        EXPECT_FALSE(test.state().operations->current() &&
                     test.state().operations->current()->kind == "applicationUpdate");
        if (join) {
            // Ends the join operation so the test app closes with no operation running.
            finish_operation_guard(*join, std::string("done"));
        }
    }
}

} // namespace
} // namespace vextral::desktop
