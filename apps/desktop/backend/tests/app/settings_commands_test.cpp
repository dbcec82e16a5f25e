/*
 * Tests for the settings commands: decoding a patch from JSON, writing the settings view, cleaning
 * and checking each key when a patch is applied, deriving the game paths from a DayZ folder, and
 * the whole save task. The pure functions are checked with case tables. The SaveSettings fixture
 * runs save_settings to completion on a TestApp whose data folder sits in a scratch home. It then
 * inspects the operation registry, the settings held in memory, the settings file on disk and the
 * events recorded. A patch holds the four keys in the order dayzPath, profileName,
 * extraLaunchArgs, snapshotUrl, as the positional array cases show.
 */
#include "app/game_folders.hpp"
#include "app/settings_commands.hpp"
#include "base/operation_registry.hpp"
#include "bridge/events.hpp"
#include "support/answer_json.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vextral::desktop {
namespace {

// Expected message for every case that refuses a control character in the list address; each such
// case also expects retryable to be false.
constexpr std::string_view control_in_url =
    "The server list address holds an invisible control character, which a web address cannot contain. "
    "Type or paste the address again and save.";

using testing::read_text;
using testing::run_task;
using testing::TempDir;
using testing::TestApp;
using testing::write_text;

// The three helpers build the three states of a patch key: absent has no outer value (the key was
// not given), null_key holds an empty inner optional (the key was given as JSON null), and text
// holds the string given.
PatchKey absent() {
    return std::nullopt;
}
PatchKey null_key() {
    return std::optional<std::string>{};
}
PatchKey text(std::string value) {
    return std::optional<std::string>{std::move(value)};
}

// An object is read by key name, with unknown keys such as "other" ignored; an array is read by
// position. Fewer than four elements leave the rest absent, so ["d", null] gives dayzPath "d",
// profileName null and the last two absent. Five or more elements are refused, as is a wrong type
// at any place.
TEST(PatchDecoding, ObjectArrayAndRefusals) {
    struct Case {
        const char* json;
        std::optional<Patch> patch;
        // Matched as a substring of the decode error, not as the whole message; only read when
        // patch is empty.
        const char* error_part = "";
    } cases[] = {
        {"{}", Patch{}},
        {R"({"dayzPath":null,"profileName":"p","other":5})",
         Patch{null_key(), text("p"), absent(), absent()}},
        {R"({"snapshotUrl":"u","extraLaunchArgs":null})", Patch{absent(), absent(), null_key(), text("u")}},
        {"[]", Patch{}},
        {R"(["d", null])", Patch{text("d"), null_key(), absent(), absent()}},
        {R"(["d", "p", "e", "u"])", Patch{text("d"), text("p"), text("e"), text("u")}},
        {R"(["d", "p", "e", "u", null])", std::nullopt,
         "invalid length 5, expected struct Patch with 4 elements"},
        {R"([null, null, null, null, {"x": [1]}, 6])", std::nullopt,
         "invalid length 6, expected struct Patch with 4 elements"},
        {R"([1,2,3,4,5])", std::nullopt, "invalid type: integer `1`, expected a string"},
        {R"({"profileName":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
        {R"([true])", std::nullopt, "expected a string"},
        {R"("text")", std::nullopt, "invalid type: string \"text\", expected struct Patch"},
        {"7", std::nullopt, "expected struct Patch"},
        {"null", std::nullopt, "expected struct Patch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The JSON text must parse before decode_patch sees it, so each case tests decoding alone
        // and not parsing.
        auto value = core::parse_json_value(c.json);
        ASSERT_TRUE(value);
        auto patch = decode_patch(*value);
        if (c.patch) {
            ASSERT_TRUE(patch) << patch.error();
            EXPECT_EQ(*patch, *c.patch);
        } else {
            ASSERT_FALSE(patch);
            EXPECT_NE(patch.error().find(c.error_part), std::string::npos) << patch.error();
        }
    }
}

// The third argument of settings_view becomes gameRunning. With default findings, every detected
// value is null or false, the account list is empty and the helper state is "missing"; the quotes
// in the profile name come out escaped.
TEST(SettingsViewJson, WritesEveryKeyInOrderWithNullsAndAccounts) {
    Stored stored;
    stored.profile_name = "Survivor \"1\"";
    stored.snapshot_url = "https://list.example.invalid/s.json";
    SteamFindings findings;
    EXPECT_EQ(
        core::write_json(settings_view(stored, findings, false)),
        R"({"dayzPath":null,"detectedDayzPath":null,"effectiveDayzPath":null,"dayzPathValid":false,)"
        R"("profileName":"Survivor \"1\"","extraLaunchArgs":"","snapshotUrl":"https://list.example.invalid/s.json",)"
        R"("steamAccount":null,"steamAccounts":[],"helperAvailable":false,"steamFound":false,)"
        R"("helper":{"state":"missing","code":null,"detail":null},"gameRunning":false})");

    // The second pass sets every stored key and every finding. The reset snapshot_url must now
    // print as null. The chosen steam_account appears both on its own and as the first entry of
    // steamAccounts.
    stored.dayz_path = "/games/DayZ";
    stored.extra_launch_args = "-nosplash";
    stored.snapshot_url.reset();
    findings.detected_dayz_path = "/lib/DayZ";
    findings.effective_dayz_path = "/games/DayZ";
    findings.dayz_path_valid = true;
    const core::SteamAccount first{"76561198000000001", "One", "one", true};
    const core::SteamAccount second{"76561198000000002", "", "", false};
    findings.steam_account = first;
    findings.steam_accounts = {first, second};
    findings.helper_available = true;
    findings.steam_found = true;
    findings.helper = HelperView{HelperState::failed, "steam_not_running", "Start Steam"};
    EXPECT_EQ(
        core::write_json(settings_view(stored, findings, true)),
        R"({"dayzPath":"/games/DayZ","detectedDayzPath":"/lib/DayZ","effectiveDayzPath":"/games/DayZ",)"
        R"("dayzPathValid":true,"profileName":"Survivor \"1\"","extraLaunchArgs":"-nosplash","snapshotUrl":null,)"
        R"("steamAccount":{"steamId":"76561198000000001","persona":"One","accountName":"one","mostRecent":true},)"
        R"("steamAccounts":[{"steamId":"76561198000000001","persona":"One","accountName":"one","mostRecent":true},)"
        R"({"steamId":"76561198000000002","persona":"","accountName":"","mostRecent":false}],)"
        R"("helperAvailable":true,"steamFound":true,)"
        R"("helper":{"state":"failed","code":"steam_not_running","detail":"Start Steam"},"gameRunning":true})");
}

// A DayZ folder inside steamapps/common of a scratch Steam library.
std::filesystem::path make_dayz_folder(const TempDir& root, std::string_view library = "lib") {
    // Both executables are created because apply_patch refuses a folder that lacks either one; the
    // game folder sits three levels below the library folder.
    const auto dayz = root / std::string(library) / "steamapps/common/DayZ";
    write_text(dayz / "DayZ_x64.exe", "x");
    write_text(dayz / "DayZ_BE.exe", "x");
    return dayz;
}

TEST(PatchApply, CleansEachKeyByItsRule) {
    TempDir root;
    const auto dayz = make_dayz_folder(root);
    // A folder holding only DayZ_x64.exe, used by the cases that expect the refusal for a missing
    // executable.
    write_text(root / "bare/DayZ_x64.exe", "x");
    const std::string forty = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    // Every key starts set, so each case shows which keys its patch changes and which stay as they
    // were.
    Stored stored;
    stored.dayz_path = "/old";
    stored.profile_name = "Old";
    stored.extra_launch_args = "-old";
    stored.snapshot_url = "https://old.example/list";

    struct Case {
        const char* name;
        Patch patch;
        std::optional<Stored> expected; // none: the error below
        // Refusals are retryable unless a case says otherwise; only the list address refusals set
        // it to false.
        std::string error = "";
        // Typing a refused list address again cannot help: the player must change it.
        bool retryable = true;
    };
    // Returns a copy of stored with one change applied, giving the expected result for a case.
    auto with = [&](auto change) {
        Stored copy = stored;
        change(copy);
        return copy;
    };
    // The profile is trimmed, loses controls and is cut to 32 characters. "  ab\"c\td" plus forty
    // letters, trimmed and stripped of the quote and the tab, gives "abcd" plus forty; the cut
    // keeps "abcd" plus the first 28 letters. The cut counts characters and not bytes, and it may
    // end on a blank: 31 a's plus " b" is 33 characters, cut to 31 a's and a space. Extra
    // arguments are only trimmed. The list address is stored as typed, with only its ends trimmed.
    const Case cases[] = {
        {"empty patch keeps everything", Patch{}, stored},
        {"profile of forty letters with a quote and a tab",
         Patch{absent(), text("  ab\"c\td" + forty + "  "), absent(), absent()},
         with([&](Stored& s) { s.profile_name = "abcd" + forty.substr(0, 28); })},
        {"profile drops C1 controls and counts characters, not bytes",
         Patch{absent(), text("\xc3\xa9\xc2\x85x"), absent(), absent()},
         with([](Stored& s) { s.profile_name = "\xc3\xa9x"; })},
        {"profile cut may leave a trailing blank",
         Patch{absent(), text(std::string(31, 'a') + " b"), absent(), absent()},
         with([](Stored& s) { s.profile_name = std::string(31, 'a') + " "; })},
        {"profile null keeps", Patch{absent(), null_key(), absent(), absent()}, stored},
        {"empty profile clears", Patch{absent(), text(""), absent(), absent()},
         with([](Stored& s) { s.profile_name = ""; })},
        {"extra args trimmed only", Patch{absent(), absent(), text("\xe2\x80\x83 -a \"b\" \n"), absent()},
         with([](Stored& s) { s.extra_launch_args = "-a \"b\""; })},
        {"extra args null keeps", Patch{absent(), absent(), null_key(), absent()}, stored},
        {"dayz path blank clears", Patch{text(" \t "), absent(), absent(), absent()},
         with([](Stored& s) { s.dayz_path.reset(); })},
        {"dayz path null clears", Patch{null_key(), absent(), absent(), absent()},
         with([](Stored& s) { s.dayz_path.reset(); })},
        {"dayz path stored without trailing separators",
         Patch{text(" " + dayz.string() + "/\\/ "), absent(), absent(), absent()},
         with([&](Stored& s) { s.dayz_path = dayz.string(); })},
        {"dayz path without both executables",
         Patch{text((root / "bare").string()), absent(), absent(), absent()}, std::nullopt,
         "That folder must contain DayZ_x64.exe and DayZ_BE.exe. Pick the DayZ folder inside "
         "steamapps/common."},
        {"dayz path cut short by U+0000",
         Patch{text(dayz.string() + std::string("\0/elsewhere", 11)), absent(), absent(), absent()},
         std::nullopt,
         "That folder must contain DayZ_x64.exe and DayZ_BE.exe. Pick the DayZ folder inside "
         "steamapps/common."},
        {"url trimmed, stored as typed",
         Patch{absent(), absent(), absent(), text("  HTTPS://Example.com/list.json  ")},
         with([](Stored& s) { s.snapshot_url = "HTTPS://Example.com/list.json"; })},
        {"url blank clears", Patch{absent(), absent(), absent(), text("   ")},
         with([](Stored& s) { s.snapshot_url.reset(); })},
        {"url null clears", Patch{absent(), absent(), absent(), null_key()},
         with([](Stored& s) { s.snapshot_url.reset(); })},
        {"url ftp", Patch{absent(), absent(), absent(), text("ftp://example.com/x")}, std::nullopt,
         "The server list address must be HTTP(S) without embedded credentials", false},
        {"url with user", Patch{absent(), absent(), absent(), text("https://user@example.com/x")},
         std::nullopt, "The server list address must be HTTP(S) without embedded credentials", false},
        {"url with password", Patch{absent(), absent(), absent(), text("https://:secret@example.com/x")},
         std::nullopt, "The server list address must be HTTP(S) without embedded credentials", false},
        {"url not absolute", Patch{absent(), absent(), absent(), text("/list.json")}, std::nullopt,
         "The server list address must be HTTP(S) without embedded credentials", false},
        {"url other scheme without host", Patch{absent(), absent(), absent(), text("mailto:a@b.c")},
         std::nullopt, "The server list address must be HTTP(S) without embedded credentials", false},
        // A URL parser drops or escapes these, so the address fetched would not be the one shown.
        {"url with NUL", Patch{absent(), absent(), absent(), text(std::string("https://a.example/\0x", 20))},
         std::nullopt, std::string(control_in_url), false},
        {"url with a tab inside", Patch{absent(), absent(), absent(), text("https://a.exa\tmple/list")},
         std::nullopt, std::string(control_in_url), false},
        {"url with a line break inside",
         Patch{absent(), absent(), absent(), text("https://a.example/\nlist")}, std::nullopt,
         std::string(control_in_url), false},
        {"url with DEL", Patch{absent(), absent(), absent(), text("https://a.example/\x7flist")},
         std::nullopt, std::string(control_in_url), false},
        {"url with a C1 control", Patch{absent(), absent(), absent(), text("https://a.example/\xc2\x85list")},
         std::nullopt, std::string(control_in_url), false},
        // Invisible too, and a URL parser would escape them.
        {"url with a line separator inside",
         Patch{absent(), absent(), absent(), text("https://a.example/\xe2\x80\xa8list")}, std::nullopt,
         std::string(control_in_url), false},
        {"url with a paragraph separator inside",
         Patch{absent(), absent(), absent(), text("https://a.example/\xe2\x80\xa9list")}, std::nullopt,
         std::string(control_in_url), false},
        // Their UTF-8 neighbours are visible characters.
        {"url with U+2027, U+2030 and U+3028",
         Patch{absent(), absent(), absent(), text("https://a.example/\xe2\x80\xa7\xe2\x80\xb0\xe3\x80\xa8")},
         with([](Stored& s) { s.snapshot_url = "https://a.example/\xe2\x80\xa7\xe2\x80\xb0\xe3\x80\xa8"; })},
        {"url pasted with a line break after it",
         Patch{absent(), absent(), absent(), text("https://a.example/list\r\n")},
         with([](Stored& s) { s.snapshot_url = "https://a.example/list"; })},
        // White space at the ends is trimmed, as every key's is.
        {"url pasted with a line separator after it",
         Patch{absent(), absent(), absent(), text("https://a.example/list\xe2\x80\xa8")},
         with([](Stored& s) { s.snapshot_url = "https://a.example/list"; })},
        {"first failing key ends the save",
         Patch{text((root / "bare").string()), absent(), absent(), text("ftp://x")}, std::nullopt,
         "That folder must contain DayZ_x64.exe and DayZ_BE.exe. Pick the DayZ folder inside "
         "steamapps/common."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // apply_patch leaves stored as it is and returns the new value, so every case starts from
        // the same settings.
        auto result = apply_patch(stored, c.patch);
        if (c.expected) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result);
            // A refusal is compared whole: the code is always operation_failed, along with the
            // case's message and retryable flag.
            EXPECT_EQ(result.error(), (CommandError{"operation_failed", c.error, c.retryable}));
        }
    }
}

// "." and ".." in the chosen folder are resolved before its ancestors are counted, so the library
// and the Workshop folder are those of the game folder it names.
TEST(ValidateDayzFolder, DerivesTheFoldersFromThePlainForm) {
    TempDir root;
    const auto dayz = make_dayz_folder(root);
    // The library is three levels above the game folder, and the Workshop folder lies under the
    // library's steamapps/workshop/content.
    const core::GamePaths expected{root / "lib", dayz, root / "lib/steamapps/workshop/content/221100"};
    // Each spelling adds "." or ".." steps or trailing separators to the same folder. If the
    // ancestors were counted on the raw text, "/." would shift the library by one level.
    for (const std::string& spelling :
         {dayz.string(), dayz.string() + "/.", dayz.string() + "/./", dayz.string() + "/.//./",
          (root / "lib/steamapps/common/../common/./DayZ").string(),
          (root / "lib/steamapps/common/DayZ/../DayZ/.").string()}) {
        SCOPED_TRACE(spelling);
        const auto paths = validate_dayz_folder(spelling);
        ASSERT_TRUE(paths) << paths.error();
        EXPECT_EQ(*paths, expected);
    }
}

// A TestApp whose fake host has a scratch HOME (with no Steam) and a game the test switches.
class SaveSettings : public ::testing::Test {
protected:
    // test_ is built from init(), which reads home_. This works only because home_ is declared
    // before test_ and so is constructed first.
    SaveSettings() : test_(init()) {}

    AppStateInit init() {
        AppStateInit state;
        // Settings, and anything else kept under the data folder, go inside the scratch home, so
        // each test starts with no settings file.
        state.data_dir = home_ / "data";
        return state;
    }

    std::expected<SettingsView, CommandError> save(Patch patch) {
        // The second step starts a source refresh on the test app after the save; the first step
        // is left default-constructed.
        const SettingsSaveSteps steps{{}, [this] { spawn_source_refresh(test_.app(), test_.host()); }};
        // run_task drives the save_settings task on the test runtime until it finishes, so every
        // event and every write has happened by the time save returns.
        return run_task(test_.runtime(), save_settings(test_.state(), test_.runtime(), test_.app().events(),
                                                       test_.host(), std::move(patch), steps));
    }

    std::vector<nlohmann::json> operation_events() {
        // Collects the payloads of the operation_status events recorded so far, each parsed as
        // JSON.
        std::vector<nlohmann::json> found;
        for (const auto& event : test_.events().events()) {
            if (event.name == events::operation_status) {
                found.push_back(nlohmann::json::parse(event.payload));
            }
        }
        return found;
    }

    // Counts recorded events by name; the tests use it to check how many times mods_updated or
    // snapshot_status was announced.
    std::size_t count(std::string_view name) {
        std::size_t n = 0;
        for (const auto& event : test_.events().events()) {
            n += event.name == name ? 1 : 0;
        }
        return n;
    }

    TempDir home_;
    TestApp test_;
};

// Even an empty patch writes settings.json with all four keys, and it records a "settings"
// operation that ends in "done". The answer equals what get_settings returns, and no mods_updated
// event is emitted.
TEST_F(SaveSettings, EmptyPatchRewritesFileAndAnswersLikeGetSettings) {
    auto answer = save({});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, get_settings(test_.state(), test_.host()));
    EXPECT_EQ(read_text(home_ / "data/settings.json"),
              R"({"dayzPath":null,"profileName":"","extraLaunchArgs":"","snapshotUrl":null})");
    const auto status = test_.state().operations->current();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, "settings");
    EXPECT_EQ(status->state, "done");
    EXPECT_EQ(status->message, "Game folder updated. Mods will be verified before joining.");
    EXPECT_EQ(count(events::mods_updated), 0u);
}

TEST_F(SaveSettings, GameRunningRefusesOnlyAFolderChange) {
    test_.host().set_game_running(true);
    // Setting dayzPath to null counts as a folder change, so a running game refuses it. No file is
    // written and the operation ends in "error".
    auto refused = save(Patch{null_key(), absent(), absent(), absent()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), game_running_error());
    EXPECT_FALSE(std::filesystem::exists(home_ / "data/settings.json"));
    EXPECT_EQ(test_.state().operations->current()->state, "error");

    // A patch that leaves the folder absent is still saved while the game runs.
    auto saved = save(Patch{absent(), text("Survivor"), absent(), absent()});
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(test_.state().settings.read()->profile_name, "Survivor");
}

TEST_F(SaveSettings, BusyRegistryRefusesAndSavesNothing) {
    // An open "join" operation holds the registry, so the save is refused as busy before anything
    // is stored or written.
    auto join = begin_operation(test_.state().operations, "join", std::string("1.2.3.4:2302"), {});
    ASSERT_TRUE(join);
    auto refused = save(Patch{absent(), text("Survivor"), absent(), absent()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "operation_busy");
    EXPECT_EQ(test_.state().settings.read()->profile_name, "");
    EXPECT_FALSE(std::filesystem::exists(home_ / "data/settings.json"));
    // Ends the join operation so the registry is not left busy when the fixture is torn down.
    finish_operation_guard(*join, std::string("done"));
}

TEST_F(SaveSettings, NewFolderSetsGamePathsScansAndAnnounces) {
    const auto dayz = make_dayz_folder(home_);
    // parent_path twice goes from the game folder to lib/steamapps, so this meta.cpp lies in the
    // Workshop folder that validate_dayz_folder derives. The save's scan must index it under its
    // numeric folder name.
    write_text(dayz.parent_path().parent_path() / "workshop/content/221100/1559212036/meta.cpp",
               "protocol = 1;\nname = \"CF\";\n");
    // The trailing "//" is stripped, so dayzPath in the answer equals the plain folder.
    auto answer = save(Patch{text(dayz.string() + "//"), absent(), absent(), absent()});
    ASSERT_TRUE(answer) << answer.error().message;
    const auto view = nlohmann::json::parse(testing::answer_json(*answer));
    EXPECT_EQ(view["dayzPath"], dayz.string());
    EXPECT_EQ(view["effectiveDayzPath"], dayz.string());
    EXPECT_EQ(view["dayzPathValid"], true);
    const auto catalog = catalog_snapshot(test_.state());
    ASSERT_EQ(catalog.local_index->installed.count(1559212036), 1u);
    EXPECT_EQ(catalog.local_index->installed.at(1559212036).name, "CF");
    EXPECT_EQ(count(events::mods_updated), 1u);
}

TEST_F(SaveSettings, BothKeysAnnounceModsTwice) {
    const auto dayz = make_dayz_folder(home_);
    // A closed loopback port: the refresh the save starts fails at once without leaving the host.
    auto answer = save(Patch{text(dayz.string()), absent(), absent(), text("http://127.0.0.1:9/list.json")});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(count(events::mods_updated), 2u);
    EXPECT_EQ(test_.state().settings.read()->snapshot_url, "http://127.0.0.1:9/list.json");
    // The refresh the save started ends with snapshot-status; let it end before the runtime stops.
    for (int i = 0; i < 200 && count(events::snapshot_status) == 0; ++i) {
        test_.events().wait_for_count(test_.events().events().size() + 1, std::chrono::milliseconds(50));
    }
    EXPECT_EQ(count(events::snapshot_status), 1u);
}

// A NUL ends a game argument early; saved, it would make every later join fail until the player
// found the field. A control character in the list address would be shown one way and fetched
// another. Each is refused with the field named, nothing of the patch saved.
TEST_F(SaveSettings, NulInALaunchFieldIsRefusedAndNothingIsSaved) {
    // Built with an explicit length, because a C string would end at the NUL; the address in the
    // third case is built the same way, with 46 bytes.
    const std::string with_nul("Sur\0vivor", 9);
    struct Case {
        const char* name;
        Patch patch;
        std::string message;
        bool retryable = true;
    } cases[] = {
        {"profile name", Patch{absent(), text(with_nul), text("-cpuCount=4"), absent()},
         "The profile name holds a NUL character, which cannot be passed to the game. Remove it and save "
         "again."},
        {"extra launch arguments",
         Patch{absent(), text("Survivor"), text("-cpuCount=4 " + with_nul), absent()},
         "The extra launch arguments hold a NUL character, which cannot be passed to the game. Remove it and "
         "save again."},
        {"server list address",
         Patch{absent(), text("Survivor"), text("-cpuCount=4"),
               text(std::string("https://list.example/v1/snapshot\0.evil.example", 46))},
         std::string(control_in_url), false},
    };
    // Each case is refused before anything is stored, so the settings stay the default Stored
    // across all cases. No file exists, and the operation ends in "error" each time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = save(c.patch);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), (CommandError{"operation_failed", c.message, c.retryable}));
        EXPECT_FALSE(std::filesystem::exists(home_ / "data/settings.json"));
        EXPECT_EQ(*test_.state().settings.read(), Stored{});
        EXPECT_EQ(test_.state().operations->current()->state, "error");
    }
}

TEST_F(SaveSettings, UnwritableSettingsFileIsAStorageErrorAndChangesNothing) {
    // A plain file at the data folder's place makes writing data/settings.json fail. This shows up
    // as storage_error, and the profile held in memory stays empty.
    write_text(home_ / "data", "a file where the data folder should be");
    auto refused = save(Patch{absent(), text("Survivor"), absent(), absent()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "storage_error");
    EXPECT_TRUE(refused.error().message.starts_with("Could not save or read local data: "))
        << refused.error().message;
    EXPECT_EQ(test_.state().settings.read()->profile_name, "");
}

} // namespace
} // namespace vextral::desktop
