/*
 * Tests start-up of the application core. They check how state.json and settings.json fall back to
 * their .bak copies, and when a damaged record turns into a warning. They also check that
 * start_core and start_core_in_background build an AppState under HOME (or XDG_CONFIG_HOME)
 * without writing anything on a first start. Files planted in place of records are only read when
 * they are bounded regular files. Argument parsing into a ProgramMode is tested, as is the exit
 * path of fatal start-up errors with status 101.
 */
#include "app/startup.hpp"
#include "catalog/server_index.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "update/updates.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <snapshot_gen/snapshot_gen.hpp>
#include <sys/stat.h>

namespace vextral::desktop {
namespace {

using testing::TempDir;
using testing::write_text;

// The two files hold different favourites, so each case can tell whether the main file or the
// backup was read.
constexpr std::string_view main_state = R"({"favorites":["1.1.1.1:1"],"sessions":[]})";
constexpr std::string_view backup_state = R"({"favorites":["2.2.2.2:2"],"sessions":[]})";

enum class FileIs { good, missing, damaged };

// One row of the state table. warnings is the exact list expected, so an extra or missing warning
// fails the row.
struct LoadCase {
    const char* name;
    FileIs main;
    FileIs backup;
    std::optional<std::string> favorite; // the one favourite read, none for the defaults
    std::vector<std::string> warnings;
};

// The reading rule of state.json: the file, else its backup, else nothing; a warning only when
// both failed and the main file exists but does not read.
TEST(StartupRecords, StateLoadTable) {
    // The damaged record is valid JSON that lacks "sessions". The reader's own error, "missing
    // field `sessions` ... column 16", therefore becomes the end of the warning.
    const std::string damaged = "{\"favorites\":[]}";
    const std::string warning =
        "Could not recover saved favorites and sessions: missing field `sessions` at line 1 column 16";
    const LoadCase cases[] = {
        {"good main, good backup", FileIs::good, FileIs::good, "1.1.1.1:1", {}},
        {"good main, no backup", FileIs::good, FileIs::missing, "1.1.1.1:1", {}},
        {"good main, damaged backup", FileIs::good, FileIs::damaged, "1.1.1.1:1", {}},
        {"no main, good backup", FileIs::missing, FileIs::good, "2.2.2.2:2", {}},
        {"no main, no backup (first start)", FileIs::missing, FileIs::missing, std::nullopt, {}},
        {"no main, damaged backup", FileIs::missing, FileIs::damaged, std::nullopt, {}},
        {"damaged main, good backup", FileIs::damaged, FileIs::good, "2.2.2.2:2", {}},
        {"damaged main, no backup", FileIs::damaged, FileIs::missing, std::nullopt, {warning}},
        {"damaged main, damaged backup", FileIs::damaged, FileIs::damaged, std::nullopt, {warning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A missing file is simply not written, which is what separates "missing" from "damaged".
        auto place = [&](FileIs is, std::string_view name, std::string_view good) {
            if (is == FileIs::good) {
                write_text(dir / name, good);
            } else if (is == FileIs::damaged) {
                write_text(dir / name, damaged);
            }
        };
        place(c.main, "state.json", main_state);
        place(c.backup, "state.json.bak", backup_state);
        const auto records = load_user_records(dir.path());
        if (c.favorite) {
            EXPECT_EQ(records.persisted.favorites, Favorites{*c.favorite});
        } else {
            EXPECT_TRUE(records.persisted.favorites.empty());
        }
        EXPECT_EQ(records.warnings, c.warnings);
    }
}

// settings.json follows the same rule. A null profileName is a type error that counts as damage,
// which is why the expected warning ends at column 19.
TEST(StartupRecords, SettingsFallBackLikeState) {
    struct Case {
        const char* name;
        std::optional<std::string> main;
        std::optional<std::string> backup;
        std::string profile;
        std::vector<std::string> warnings;
    } cases[] = {
        {"good main", R"({"profileName":"Main"})", R"({"profileName":"Backup"})", "Main", {}},
        {"damaged main, good backup", R"({"profileName":null})", R"({"profileName":"Backup"})", "Backup", {}},
        {"damaged main, no backup",
         R"({"profileName":null})",
         std::nullopt,
         "",
         {"Could not recover settings: invalid type: null, expected a string at line 1 column 19"}},
        {"missing main, damaged backup", std::nullopt, "[1]", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.main) {
            write_text(dir / "settings.json", *c.main);
        }
        if (c.backup) {
            write_text(dir / "settings.json.bak", *c.backup);
        }
        const auto records = load_user_records(dir.path());
        EXPECT_EQ(records.settings.profile_name, c.profile);
        EXPECT_EQ(records.warnings, c.warnings);
    }
}

// Both warnings are present, and the one for favourites and sessions comes before the one for
// settings.
TEST(StartupRecords, BothRecordsDamagedGiveTwoWarningsFavoritesFirst) {
    TempDir dir;
    write_text(dir / "state.json", "not json");
    write_text(dir / "settings.json", "not json");
    const auto records = load_user_records(dir.path());
    ASSERT_EQ(records.warnings.size(), 2U);
    EXPECT_TRUE(records.warnings[0].starts_with(state_warning_prefix)) << records.warnings[0];
    EXPECT_TRUE(records.warnings[1].starts_with(settings_warning_prefix)) << records.warnings[1];
}

// An open session (endedAt null) is closed at its own start time, so 100 becomes its end. The
// session that was already closed keeps 50.
TEST(StartupRecords, OpenSessionIsClosedAtItsStart) {
    TempDir dir;
    write_text(
        dir / "state.json",
        R"({"favorites":[],"sessions":[{"serverId":"1.2.3.4:2302","serverName":"A","startedAt":100,"endedAt":null,"gameSeen":true},)"
        R"({"serverId":"1.2.3.4:2302","serverName":"A","startedAt":10,"endedAt":50,"gameSeen":true}]})");
    const auto records = load_user_records(dir.path());
    ASSERT_EQ(records.persisted.sessions.size(), 2U);
    EXPECT_EQ(records.persisted.sessions[0].ended_at, std::optional<std::uint64_t>(100));
    EXPECT_EQ(records.persisted.sessions[1].ended_at, std::optional<std::uint64_t>(50));
    EXPECT_TRUE(records.warnings.empty());
}

// One worker and one blocking thread are enough for start-up.
struct CoreStart : ::testing::Test {
    TempDir home;
    Runtime runtime{{.workers = 1, .blocking_threads = 1}};

    // emplace does not replace a HOME that the caller already gave. On failure the method returns
    // nullptr, so callers must check it with ASSERT_NE.
    std::shared_ptr<AppState> start(std::map<std::string, std::string> extra = {}) {
        extra.emplace("HOME", home.path().string());
        auto state = start_core(CoreStartOptions{Environment::from_map(extra), LogStream::standard_error},
                                runtime.executor());
        EXPECT_TRUE(state.has_value());
        return state.value_or(nullptr);
    }
    // The default data folder lies under HOME/.config. XdgConfigHomeMovesTheDataFolder shows where
    // it moves otherwise.
    std::filesystem::path data_dir() const { return home / ".config/skelvane/SkelvanePreview/data"; }
};

// The first start reads only: no folder and no file appear in the data folder's place.
TEST_F(CoreStart, FirstStartWritesNothing) {
    auto state = start();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->data_dir, data_dir());
    EXPECT_EQ(state->state_path, data_dir() / "state.json");
    EXPECT_TRUE(state->warnings.empty());
    // The home folder is still empty afterwards, so start-up did not even create the data folder.
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
    EXPECT_FALSE(state->game_paths.read()->has_value());
    const auto catalog = catalog_snapshot(*state);
    // A fresh catalog starts at list revision 1 and source revision 0. ServerListReadMeanwhile
    // expects these same numbers after install.
    EXPECT_EQ(catalog.list_revision, 1U);
    EXPECT_EQ(catalog.source_revision, 0U);
    EXPECT_FALSE(state->operations->current().has_value());
}

TEST_F(CoreStart, DamagedStateWithoutBackupGivesOneWarningAndTheRestLoads) {
    // The main state file is cut short and there is no backup. Settings alone must still load.
    write_text(data_dir() / "state.json", "{\"favorites\":[1]");
    write_text(data_dir() / "settings.json", R"({"profileName":"Survivor"})");
    auto state = start();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->warnings.size(), 1U);
    EXPECT_TRUE(state->warnings[0].starts_with(state_warning_prefix)) << state->warnings[0];
    // The reader's error follows the prefix.
    EXPECT_GT(state->warnings[0].size(), state_warning_prefix.size());
    EXPECT_EQ(state->settings.read()->profile_name, "Survivor");
    EXPECT_TRUE(catalog_snapshot(*state).local_index->favorites.empty());
}

// A hand-edited settings.json reaches the game's command line only as a save would have cleaned
// it: no quote, no control character (a NUL included), at most 32 characters.
TEST_F(CoreStart, TheProfileNameIsCleanedWhenTheSettingsAreRead) {
    // The name goes through trimming and loses the quote, the NUL, the newline and U+0085, then is
    // cut to 32 characters. "Survivor with a name far too lon" is exactly those 32.
    write_text(data_dir() / "settings.json",
               R"({"profileName":"  Sur\"vi\u0000vor\n\u0085 with a name far too long to keep whole  "})");
    auto state = start();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->settings.read()->profile_name, "Survivor with a name far too lon");
    EXPECT_TRUE(state->warnings.empty());
}

// In memory the open session ends at its start (500), while state.json stays byte for byte as it
// was saved.
TEST_F(CoreStart, OpenSessionIsClosedButNotWrittenAtStart) {
    const std::string saved =
        R"({"favorites":["9.9.9.9:1"],"sessions":[{"serverId":"9.9.9.9:1","serverName":"S","startedAt":500,"endedAt":null,"gameSeen":true}]})";
    write_text(data_dir() / "state.json", saved);
    auto state = start();
    ASSERT_NE(state, nullptr);
    const auto sessions = clone_sessions(*state);
    ASSERT_EQ(sessions.size(), 1U);
    EXPECT_EQ(sessions[0].ended_at, std::optional<std::uint64_t>(500));
    EXPECT_EQ(testing::read_text(data_dir() / "state.json"), saved);
    EXPECT_EQ(catalog_snapshot(*state).local_index->favorites, Favorites{"9.9.9.9:1"});
}

// Whatever sits under a record file's name, start-up neither hangs (a FIFO), nor reads without
// end (a link to /dev/zero), nor takes a huge file in: each is refused like a damaged record.
TEST_F(CoreStart, RecordFilesAreReadOnlyAsBoundedRegularFiles) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
        const char* reason;
    };
    // The three files that must be refused are a FIFO (reading would block), a symlink to
    // /dev/zero (reading would never end), and a file one byte over the limit.
    const Case cases[] = {
        {"fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
         "not a regular file"},
        {"sparse file one byte over the limit",
         [](const auto& path) {
             // The file is created empty, then extended past platform::max_record_file_bytes, so
             // only the size check can refuse it.
             write_text(path, "");
             std::filesystem::resize_file(path, platform::max_record_file_bytes + 1);
         },
         "file is larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh;
        const auto data = fresh / ".config/skelvane/SkelvanePreview/data";
        std::filesystem::create_directories(data);
        // All five names get the same planted file. list.json is the server list because
        // SKELVANE_SNAPSHOT_FILE points at it.
        for (const char* name :
             {"state.json", "settings.json", "snapshot-cache.json", "update-attempt.json", "list.json"}) {
            c.plant(data / name);
        }
        auto state = start_core(CoreStartOptions{Environment::from_map({{"HOME", fresh.path().string()},
                                                                        {"SKELVANE_SNAPSHOT_FILE",
                                                                         (data / "list.json").string()}}),
                                                 LogStream::standard_error},
                                runtime.executor());
        ASSERT_TRUE(state);
        // Only state and settings give start-up warnings. The refused list shows up as an empty
        // catalog, and the refused update record as the reconcile message.
        ASSERT_EQ((*state)->warnings.size(), 2U);
        for (const auto& warning : (*state)->warnings) {
            EXPECT_NE(warning.find(c.reason), std::string::npos) << warning;
        }
        EXPECT_TRUE(catalog_snapshot(**state).servers->empty());
        EXPECT_EQ(
            reconcile_update_attempt(data, "0.1.4", InstalledRelease::in_use),
            "The previous update record could not be read. Check your installed version before retrying.");
    }
}

// The program reads the list while its window starts: until the list is installed the catalog
// holds none, and installing it keeps the favourites and the revisions start-up gave.
TEST_F(CoreStart, ServerListReadMeanwhileIsInstalledBesideTheFavourites) {
    write_text(data_dir() / "state.json", R"({"favorites":["127.0.0.9:2302"],"sessions":[]})");
    const auto list_file = home / "list.json";
    // Writes a generated list of 300 servers for the background read to load.
    write_text(list_file, core::generate_snapshot_json({.servers = 300, .seed = 4}, 2));
    auto started = start_core_in_background(
        CoreStartOptions{Environment::from_map({{"HOME", home.path().string()},
                                                {"SKELVANE_SNAPSHOT_FILE", list_file.string()}}),
                         LogStream::standard_error},
        runtime.executor());
    ASSERT_TRUE(started);
    auto& state = *started->state;
    // Before install_startup_server_list the catalog has no servers, even though the read may
    // already be done.
    EXPECT_TRUE(catalog_snapshot(state).servers->empty());

    // take() moves the read list out, which is why the later take finds an empty catalog.
    install_startup_server_list(state, started->server_list.take());
    const auto catalog = catalog_snapshot(state);
    ASSERT_EQ(catalog.servers->size(), 300U);
    ASSERT_NE(catalog.server_index, nullptr);
    EXPECT_EQ(catalog.server_index->servers(), catalog.servers);
    EXPECT_EQ(catalog.status.source, StatusSource::file);
    EXPECT_EQ(std::get<SnapshotFile>(catalog.source).path, list_file);
    EXPECT_EQ(catalog.local_index->favorites, Favorites{"127.0.0.9:2302"});
    // Installing the list does not bump either revision.
    EXPECT_EQ(catalog.list_revision, 1U);
    EXPECT_EQ(catalog.source_revision, 0U);
    // A second take finds nothing left to install.
    EXPECT_TRUE(started->server_list.take().catalog.servers->empty());
}

TEST_F(CoreStart, StoredDayzFolderThatFailsTheCheckLeavesNoGamePathsAndNoWarning) {
    // The stored path fails the folder check but is kept as it is. Only the derived game paths are
    // left empty.
    write_text(data_dir() / "settings.json", R"({"dayzPath":"/nonexistent/DayZ"})");
    auto state = start();
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->game_paths.read()->has_value());
    EXPECT_TRUE(state->warnings.empty());
    EXPECT_EQ(state->settings.read()->dayz_path, std::optional<std::string>("/nonexistent/DayZ"));
}

TEST_F(CoreStart, XdgConfigHomeMovesTheDataFolder) {
    // With XDG_CONFIG_HOME set, the data folder goes under it instead of HOME/.config.
    auto state = start({{"XDG_CONFIG_HOME", (home / "cfg").string()}});
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->data_dir, home / "cfg/skelvane/SkelvanePreview/data");
}

// A fatal error of start-up (or a lookup of AppState that finds none) writes its message on the
// standard error stream and ends the process with status 101, never 1 or a signal.
// The two modes take exactly their own arguments: anything else that names one is refused rather
// than taken for a window start (which would open the window with "--self-check extra").
TEST(ProgramMode, EachModeTakesExactlyItsOwnArguments) {
    using Args = std::vector<std::string>;
    // args[0] is the program path. A mode flag counts only as args[1], with exactly the arguments
    // its mode allows. Any other placement or "=value" form is refused, and a lone path that looks
    // like a flag is an ordinary window start.
    const struct {
        const char* name;
        Args args;
        ProgramMode mode;
    } cases[] = {
        {"no arguments", {"vextral_desktop"}, ProgramMode::window},
        {"a join link", {"vextral_desktop", "skelvane-preview://join/1.2.3.4:2302"}, ProgramMode::window},
        {"the self-check", {"vextral_desktop", "--self-check"}, ProgramMode::self_check},
        {"the self-check and more", {"vextral_desktop", "--self-check", "extra"}, ProgramMode::refused},
        {"the self-check with a value", {"vextral_desktop", "--self-check=1"}, ProgramMode::refused},
        {"the self-check after a link",
         {"vextral_desktop", "skelvane://join/1.2.3.4:2302", "--self-check"},
         ProgramMode::refused},
        // Its own arguments are checked by the mode itself (read_finish_update_arguments).
        {"the finishing mode",
         {"vextral_desktop", "--finish-update", "--root", "/x"},
         ProgramMode::finish_update},
        {"the finishing mode with a value", {"vextral_desktop", "--finish-update=/x"}, ProgramMode::refused},
        {"the finishing mode not first", {"vextral_desktop", "x", "--finish-update"}, ProgramMode::refused},
        {"the program path alone is no mode", {"--self-check"}, ProgramMode::window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(program_mode(c.args), c.mode);
    }
    // The usage text must list the self-check form.
    EXPECT_NE(program_usage().find("vextral_desktop --self-check\n"), std::string::npos);
}

TEST(FatalStartError, EndsWithStatus101AndItsMessage) {
    // The threadsafe style runs each death test in a fresh run of the test binary, which suits
    // code that has already started runtime threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A new AppHandle has no AppState registered, so looking one up must end the process.
    const auto look_up_missing_state = [] {
        Runtime runtime{{.workers = 1, .blocking_threads = 1}};
        testing::RecordingEventSink events;
        AppHandle app(runtime, events);
        (void)require_app_state(app);
    };
    // The expected "already managed" message shows that TestApp's app already holds an AppState,
    // so a second registration is fatal.
    const auto register_twice = [] {
        testing::TestApp test;
        register_shared_state(test.app(),
                              std::make_shared<AppState>(AppStateInit{}, test.runtime().executor()));
    };
    EXPECT_EXIT(fatal_startup_error("error while running Skelvane: no display"),
                ::testing::ExitedWithCode(101), "error while running Skelvane: no display");
    EXPECT_EXIT(look_up_missing_state(), ::testing::ExitedWithCode(101), "AppState");
    EXPECT_EXIT(register_twice(), ::testing::ExitedWithCode(101), "AppState is already managed");
}

} // namespace
} // namespace vextral::desktop
