// Runs the real varrow binary against the stand-in Steamworks library (see
// stand_in_steam_api/) and checks its lines, their order and its exit status.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string usage =
    "usage: varrow status <workshopId>... | download <workshopId>... [--timeout-secs N] | unsubscribe "
    "<workshopId>... | whoami";
const std::string steam_advice = ". Start Steam and log in with an account that owns DayZ, then try again.";
const std::string done_line = R"({"type":"done"})";
const std::string default_ready = R"({"type":"ready","steamId":"76561197960287930","persona":"Survivor"})";

struct VarrowRun {
    int exit_status = -1;
    std::vector<std::string> lines;
    std::string error_output;       // what reached standard error
    std::vector<std::string> calls; // what the stand-in saw, in order
};

enum class Reader { reads, gone };

fs::path fresh_folder() {
    static std::atomic<int> counter{0};
    const fs::path folder = fs::path(::testing::TempDir()) /
                            ("varrow-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Starts <layout>/varrow with `args`, pointing the stand-in at `fixture`, and collects its output.
VarrowRun run_varrow(const std::string& layout, const std::vector<std::string>& args,
                     const std::string& fixture = "", Reader reader = Reader::reads) {
    const fs::path work = fresh_folder();
    const fs::path call_log = work / "calls.log";
    const std::string program = std::string(VARROW_E2E_DIR) + "/" + layout + "/varrow";

    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("STAND_IN_STEAM_") && !text.starts_with("SteamAppId=") &&
            !text.starts_with("SteamGameId=")) {
            env.emplace_back(text);
        }
    }
    env.push_back("STAND_IN_STEAM_STATE=" + (fixture.empty()
                                                 ? std::string("/nonexistent")
                                                 : std::string(VARROW_FIXTURES_DIR) + "/" + fixture));
    env.push_back("STAND_IN_STEAM_CALL_LOG=" + call_log.string());

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    if (reader == Reader::gone) {
        ::close(pipe_fds[0]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (reader == Reader::reads) {
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    }
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    const fs::path error_file = work / "stderr.txt";
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    VarrowRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
        if (reader == Reader::reads) {
            ::close(pipe_fds[0]);
        }
        return run;
    }

    std::string output;
    if (reader == Reader::reads) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(pipe_fds[0], buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            output.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe_fds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status)) << "varrow did not exit normally";
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    EXPECT_TRUE(output.empty() || output.back() == '\n') << "output does not end with a line feed";
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        run.lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(output.find('\r'), std::string::npos);
    if (fs::exists(call_log)) {
        run.calls = read_lines(call_log);
    }
    {
        std::ifstream errors(error_file, std::ios::binary);
        run.error_output.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
    }
    fs::remove_all(work);
    return run;
}

std::string item_error(const std::string& code, const std::string& message, const std::string& id) {
    return nlohmann::ordered_json::object(
               {{"type", "error"}, {"code", code}, {"message", message}, {"workshopId", id}})
        .dump();
}

std::string run_error(const std::string& code, const std::string& message) {
    return nlohmann::ordered_json::object(
               {{"type", "error"}, {"code", code}, {"message", message}, {"workshopId", nullptr}})
        .dump();
}

// The stand-in notes any misuse of manual dispatch (a callback not freed, a call result fetched
// with the wrong size or callback id).
void expect_no_dispatch_misuse(const VarrowRun& run) {
    for (const auto& call : run.calls) {
        EXPECT_THAT(call, Not(StartsWith("VIOLATION"))) << call;
    }
}

TEST(VarrowCommandLine, UsageErrorsWriteOneLineExitOneAndMakeNoSteamCall) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"no command", {}, run_error("unknown", "missing command; " + usage)},
        {"unknown command", {"Status", "5"}, run_error("unknown", "unknown command Status; " + usage)},
        {"ids for whoami", {"whoami", "5"}, run_error("unknown", "whoami takes no arguments; " + usage)},
        {"no id",
         {"unsubscribe"},
         run_error("unknown", "unsubscribe needs at least one workshopId; " + usage)},
        {"bad time limit",
         {"download", "5", "--timeout-secs=0"},
         run_error("unknown", "--timeout-secs needs a positive integer; " + usage)},
        {"option on status",
         {"status", "--timeout-secs", "5"},
         run_error("unknown", "unknown option --timeout-secs; " + usage)},
        {"signed id",
         {"status", "1", "+5"},
         item_error("item_invalid", "invalid workshop id +5: expected a positive integer", "+5")},
        {"id above 64 bits",
         {"download", "18446744073709551616"},
         item_error("item_invalid", "invalid workshop id 18446744073709551616: expected a positive integer",
                    "18446744073709551616")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VarrowRun run = run_varrow("with-steam", c.args, "persona-with-quote-and-accent.json");
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_THAT(run.lines, ElementsAre(c.line));
        EXPECT_THAT(run.calls, IsEmpty());
    }
}

TEST(VarrowStartUp, WhoamiAnnouncesTheAccountAfterTheOwnershipCheck) {
    const VarrowRun run = run_varrow("with-steam", {"whoami"}, "persona-with-quote-and-accent.json");

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_THAT(run.lines,
                ElementsAre(R"({"type":"ready","steamId":"76561198012345678","persona":"Zoë \"Q\" \\ 日"})",
                            done_line));
    EXPECT_THAT(run.calls,
                ElementsAre("SteamAPI_InitFlat SteamAppId=221100 SteamGameId=221100",
                            "SteamAPI_ManualDispatch_Init", "SteamAPI_ISteamApps_BIsSubscribedApp 221100",
                            "SteamAPI_ISteamUser_GetSteamID", "SteamAPI_ISteamFriends_GetPersonaName",
                            "SteamAPI_Shutdown"));
}

TEST(VarrowStartUp, SteamNotRunningIsTheOnlyLineAndNothingIsShutDown) {
    const VarrowRun run = run_varrow("with-steam", {"status", "5"}, "steam-not-running.json");

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.lines, ElementsAre(run_error(
                               "steam_not_running",
                               "Could not connect to Steam (We cannot connect to Steam, steam probably isn't "
                               "running: Steam is not running)" +
                                   steam_advice)));
    EXPECT_THAT(run.calls, ElementsAre(StartsWith("SteamAPI_InitFlat")));
}

TEST(VarrowStartUp, AccountWithoutDayzIsRefusedBeforeReady) {
    const VarrowRun run = run_varrow("with-steam", {"download", "5"}, "dayz-not-owned.json");

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.lines,
                ElementsAre(run_error("not_owned", "The logged-in Steam account does not own DayZ.")));
    EXPECT_THAT(run.calls, Not(Contains(StartsWith("SteamAPI_ISteamUGC_"))));
    ASSERT_FALSE(run.calls.empty());
    EXPECT_EQ(run.calls.back(), "SteamAPI_Shutdown");
}

TEST(VarrowStartUp, MissingLibraryIsReportedAsUnknownWithTheHelpersMessage) {
    const VarrowRun run = run_varrow("no-library", {"whoami"});

    EXPECT_EQ(run.exit_status, 1);
    ASSERT_EQ(run.lines.size(), 1U);
    const auto line = nlohmann::json::parse(run.lines[0]);
    EXPECT_EQ(line["code"], "unknown");
    EXPECT_THAT(line["message"].get<std::string>(),
                AllOf(StartsWith("Could not load the Steamworks API: "), HasSubstr("libsteam_api.so")));
    EXPECT_TRUE(line["workshopId"].is_null());
}

TEST(VarrowStartUp, LibraryLackingAFunctionIsRefusedBeforeAnySteamCall) {
    const VarrowRun run = run_varrow("missing-symbol", {"status", "5"}, "persona-with-quote-and-accent.json");

    EXPECT_EQ(run.exit_status, 1);
    const std::string library = (fs::path(VARROW_E2E_DIR) / "missing-symbol" / "libsteam_api.so").string();
    EXPECT_THAT(run.lines, ElementsAre(run_error("unknown", "The Steamworks API in " + library +
                                                                " lacks the function "
                                                                "SteamAPI_ISteamUGC_GetItemDownloadInfo.")));
    EXPECT_THAT(run.calls, IsEmpty());
}

TEST(VarrowStatus, ReportsInstalledMissingOutdatedAndPendingItemsInCommandLineOrder) {
    const VarrowRun run = run_varrow("with-steam", {"status", "100", "200", "200", "300", "0400"},
                                     "items-installed-missing-outdated.json");

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_THAT(
        run.lines,
        ElementsAre(
            default_ready,
            R"({"type":"state","workshopId":"100","subscribed":true,"installed":true,"needsUpdate":false,)"
            R"("downloading":false,"folder":"C:\\Steam\\steamapps\\workshop\\content\\221100\\100",)"
            R"("sizeOnDisk":52428800,"timestamp":1700000000})",
            R"({"type":"state","workshopId":"200","subscribed":false,"installed":false,"needsUpdate":false,)"
            R"("downloading":false,"folder":null,"sizeOnDisk":0,"timestamp":0})",
            R"({"type":"state","workshopId":"300","subscribed":true,"installed":true,"needsUpdate":true,)"
            R"("downloading":false,"folder":"/steam/workshop/content/221100/300","sizeOnDisk":1024,)"
            R"("timestamp":1600000000})",
            R"({"type":"state","workshopId":"400","subscribed":true,"installed":false,"needsUpdate":false,)"
            R"("downloading":true,"folder":null,"sizeOnDisk":0,"timestamp":0})",
            done_line));
    expect_no_dispatch_misuse(run);
}

TEST(VarrowDownload, SubscribesDownloadsWithThrottledProgressAndInstalls) {
    const VarrowRun run = run_varrow("with-steam", {"download", "500", "501"}, "download-with-progress.json");

    EXPECT_EQ(run.exit_status, 0);
    ASSERT_GE(run.lines.size(), 6U);
    EXPECT_EQ(run.lines.front(), default_ready);
    EXPECT_EQ(run.lines.back(), done_line);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_500;
    std::vector<std::string> final_lines;
    for (std::size_t i = 1; i + 1 < run.lines.size(); ++i) {
        const auto line = nlohmann::json::parse(run.lines[i]);
        if (line["type"] == "progress" && line["workshopId"] == "500") {
            progress_500.emplace_back(line["bytesDone"].get<std::uint64_t>(),
                                      line["bytesTotal"].get<std::uint64_t>());
        } else {
            final_lines.push_back(run.lines[i]);
        }
    }
    // The installed item finishes in the first pass with its size on disk, without a subscription.
    EXPECT_THAT(
        final_lines,
        ElementsAre(
            R"({"type":"progress","workshopId":"501","bytesDone":1234,"bytesTotal":1234})",
            R"({"type":"installed","workshopId":"501","folder":"/steam/workshop/content/221100/501"})",
            R"({"type":"installed","workshopId":"500","folder":"/steam/workshop/content/221100/500"})"));
    // Thirteen distinct figures over 600 ms reach at most one line per 250 ms, plus the closing line
    // that repeats the last total (4000), not the size on disk (3900).
    ASSERT_GE(progress_500.size(), 2U);
    EXPECT_LE(progress_500.size(), 5U);
    EXPECT_EQ(progress_500.back(), std::make_pair(std::uint64_t{4000}, std::uint64_t{4000}));
    for (std::size_t i = 1; i < progress_500.size(); ++i) {
        EXPECT_LT(progress_500[i - 1].first, progress_500[i].first) << "progress repeated or went back";
    }
    const auto installed_500 = std::ranges::find(run.lines, final_lines.back());
    ASSERT_NE(installed_500, run.lines.end());
    EXPECT_EQ(*(installed_500 - 1),
              R"({"type":"progress","workshopId":"500","bytesDone":4000,"bytesTotal":4000})");

    EXPECT_THAT(run.calls, Contains("SteamAPI_ISteamUGC_SubscribeItem 500"));
    EXPECT_THAT(run.calls, Not(Contains("SteamAPI_ISteamUGC_SubscribeItem 501")));
    EXPECT_THAT(run.calls, Contains("SteamAPI_ISteamUGC_DownloadItem 500 high"));
    expect_no_dispatch_misuse(run);
}

TEST(VarrowDownload, FailureReportedBySteamFailsTheItemWithoutDone) {
    const VarrowRun run = run_varrow("with-steam", {"download", "600"}, "download-access-denied.json");

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(
        run.lines,
        ElementsAre(default_ready,
                    R"({"type":"progress","workshopId":"600","bytesDone":100,"bytesTotal":1000})",
                    item_error("not_owned", "download of 600 failed: Steam returned: access denied", "600")));
    expect_no_dispatch_misuse(run);
}

// A callback shorter than its structure is skipped, never read past its announced size: the item
// is not failed by it and runs into the time limit instead.
TEST(VarrowDownload, FailureCallbackShorterThanItsStructureIsIgnored) {
    const VarrowRun run = run_varrow("with-steam", {"download", "650", "--timeout-secs=1"},
                                     "download-failure-callback-truncated.json");

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(
        run.lines,
        ElementsAre(default_ready,
                    R"({"type":"progress","workshopId":"650","bytesDone":100,"bytesTotal":1000})",
                    item_error("timeout", "workshop item 650 did not finish downloading within 1s", "650")));
    expect_no_dispatch_misuse(run);
}

TEST(VarrowDownload, StalledItemsEndWithTheTimeLimitFromTheCommandLine) {
    const VarrowRun run =
        run_varrow("with-steam", {"download", "700", "701", "--timeout-secs", "1"}, "download-stalls.json");

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(
        run.lines,
        ElementsAre(default_ready,
                    R"({"type":"progress","workshopId":"700","bytesDone":100,"bytesTotal":1000})",
                    item_error("timeout", "workshop item 700 did not finish downloading within 1s", "700"),
                    item_error("timeout", "workshop item 701 did not finish downloading within 1s", "701")));
}

TEST(VarrowDownload, NotLoggedOnSubscriptionIsASteamNotRunningItemError) {
    const VarrowRun run = run_varrow("with-steam", {"download", "850"}, "user-not-logged-on.json");

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(
        run.lines,
        ElementsAre(default_ready,
                    item_error("steam_not_running",
                               "subscribing to 850 failed: Steam returned: user not logged on", "850")));
    expect_no_dispatch_misuse(run);
}

// A refused request has no result to wait for: with a ten-minute limit the run still ends at once
// (the CTest time-out of this test is far below the limit).
TEST(VarrowRefusedRequest, FailsTheItemAtOnceInsteadOfWaitingForTheTimeLimit) {
    const VarrowRun download =
        run_varrow("with-steam", {"download", "800", "--timeout-secs=600"}, "requests-refused.json");
    EXPECT_EQ(download.exit_status, 1);
    EXPECT_THAT(
        download.lines,
        ElementsAre(default_ready, item_error("item_invalid",
                                              "Steam rejected the subscription to 800: the workshop id is "
                                              "invalid or you are not logged on",
                                              "800")));

    const VarrowRun unsubscribe = run_varrow("with-steam", {"unsubscribe", "801"}, "requests-refused.json");
    EXPECT_EQ(unsubscribe.exit_status, 1);
    EXPECT_THAT(unsubscribe.lines,
                ElementsAre(default_ready,
                            item_error("item_invalid",
                                       "Steam rejected unsubscribing 801: the workshop id is invalid or "
                                       "you are not logged on",
                                       "801")));
}

TEST(VarrowUnsubscribe, ConfirmedItemsEndWithDone) {
    const VarrowRun run = run_varrow("with-steam", {"unsubscribe", "900"}, "unsubscribe-one-denied.json");

    EXPECT_EQ(run.exit_status, 0);
    EXPECT_THAT(run.lines, ElementsAre(default_ready, done_line));
    EXPECT_THAT(run.calls, Contains("SteamAPI_ISteamUGC_UnsubscribeItem 900"));
    expect_no_dispatch_misuse(run);
}

TEST(VarrowUnsubscribe, OneDeniedItemFailsTheRunAfterTheOtherIsConfirmed) {
    const VarrowRun run =
        run_varrow("with-steam", {"unsubscribe", "900", "901"}, "unsubscribe-one-denied.json");

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_THAT(run.lines,
                ElementsAre(default_ready,
                            item_error("not_owned", "unsubscribing 901 failed: Steam returned: access denied",
                                       "901")));
    EXPECT_THAT(run.calls, Contains("SteamAPI_ISteamUGC_UnsubscribeItem 900"));
    expect_no_dispatch_misuse(run);
}

TEST(VarrowOutput, ReaderThatWentAwayDoesNotChangeTheExitStatus) {
    EXPECT_EQ(
        run_varrow("with-steam", {"whoami"}, "persona-with-quote-and-accent.json", Reader::gone).exit_status,
        0);
    EXPECT_EQ(run_varrow("with-steam", {"download", "600"}, "download-access-denied.json", Reader::gone)
                  .exit_status,
              1);
}

// The Steam library and the client it loads print to standard output, at start-up, on frames and
// from threads of their own that outlive the shutdown call. None of it may reach the reader, which
// sees the protocol's lines only, and the run must end normally.
TEST(VarrowOutput, WhatTheLibraryPrintsNeverReachesTheLineChannel) {
    const VarrowRun run = run_varrow("with-steam", {"download", "500", "501"}, "noisy-library.json");

    EXPECT_EQ(run.exit_status, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.front(), default_ready);
    EXPECT_EQ(run.lines.back(), done_line);
    for (const auto& text : run.lines) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << text;
        EXPECT_THAT(line.value("type", std::string()),
                    testing::AnyOf("ready", "progress", "installed", "done"))
            << text;
    }
    // The noise went to standard error instead, from every source.
    for (const char* source : {"init noise through stdio", "init noise", "frame noise", "thread noise"}) {
        EXPECT_THAT(run.error_output, HasSubstr(std::string("stand-in: ") + source)) << source;
    }
}

// How the test starts varrow: tied to the test as the desktop program ties it (a process group
// of its own and a parent-death signal), or as a shell's job in a group another process leads (the
// rest of a pipeline), without a death signal.
struct Start {
    bool tied = true;
    pid_t group = 0; // the group to join when not tied
};

// varrow of the with-steam layout running `args` on a stand-in that starts a process of its own,
// which leaves varrow's process group as `leaves` says ("" stays), and writes its pid to
// `helper_pid_file`; answers varrow's pid. Its output goes nowhere.
pid_t start_varrow(Start how, const std::vector<std::string>& args, const fs::path& state,
                   const fs::path& helper_pid_file, const std::string& leaves = "") {
    nlohmann::json document{{"startsHelper", helper_pid_file.string()},
                            {"helperLeaves", leaves},
                            {"items", {{"700", {{"state", 1}, {"download", {{"total", 1000}}}}}}}};
    std::ofstream(state) << document.dump();
    const std::string program = std::string(VARROW_E2E_DIR) + "/with-steam/varrow";
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    const std::string state_variable = "STAND_IN_STEAM_STATE=" + state.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, how.tied ? 0 : how.group);
        if (how.tied) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        }
        const int nothing = ::open("/dev/null", O_RDWR);
        ::dup2(nothing, STDOUT_FILENO);
        ::dup2(nothing, STDERR_FILENO);
        ::putenv(const_cast<char*>(state_variable.c_str()));
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// What /proc/<pid>/stat says after the process's name ("state ppid pgrp ..."), empty once the
// process is gone. A process may end between the open and the read, which then fails (ESRCH): the
// file is read with plain calls, where that is one more way of being gone.
std::string stat_after_name(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return {};
    }
    std::string text;
    char buffer[512];
    for (ssize_t got = 0; (got = ::read(file, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            text.clear();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(file);
    // The name may hold anything, so read after its last ')'.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2);
}

bool alive(pid_t pid) {
    // A zombie has ended; only a process that still runs counts.
    const std::string stat = stat_after_name(pid);
    return !stat.empty() && stat.front() != 'Z';
}

// Waits for the pid file the stand-in writes once it started its process.
pid_t helper_from(const fs::path& file) {
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        std::string text;
        if (std::getline(in, text) && !in.eof()) {
            return static_cast<pid_t>(std::stoi(text));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

bool ends_within_five_seconds(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (!alive(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The children of `pid`, from every thread's list in /proc.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code error;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", error), end;
         !error && it != end; it.increment(error)) {
        std::ifstream in(it->path() / "children");
        for (pid_t child = 0; in >> child;) {
            children.push_back(child);
        }
    }
    return children;
}

// `pid` and every process below it, as /proc shows them now.
std::vector<pid_t> tree_of(pid_t pid) {
    std::vector<pid_t> tree{pid};
    for (std::size_t at = 0; at < tree.size(); ++at) {
        for (const pid_t child : children_of(tree[at])) {
            tree.push_back(child);
        }
    }
    return tree;
}

pid_t group_of(pid_t pid) {
    std::istringstream fields(stat_after_name(pid));
    std::string state;
    pid_t parent = 0;
    pid_t group = 0;
    fields >> state >> parent >> group;
    return group;
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// What the Steam library starts ends with varrow: after a normal end, after a SIGKILL of varrow
// alone (which leaves it no moment to clean up, as when the desktop program dies) and after a
// SIGKILL of its process group (as the desktop program ends a run), also when the process left
// varrow's group on purpose. Every process varrow had (its guard and the process doing its work
// included) is gone from /proc afterwards.
TEST(VarrowStartedProcesses, EndWithVarrowHoweverItEndsAndWhereverTheyWent) {
    enum class End { normal, killed, group_killed };
    const struct {
        const char* name;
        End end;
    } ends[] = {
        {"a normal end", End::normal},
        {"varrow killed outright", End::killed},
        {"varrow's process group killed", End::group_killed},
    };
    const struct {
        const char* name;
        const char* leaves;
    } helpers[] = {
        {"a process that stays in varrow's group", ""},
        {"a process that calls setsid", "session"},
        {"a process that moves to a group of its own", "group"},
        {"a process orphaned by a double fork that calls setsid", "by-double-fork"},
    };
    for (const auto& helper_kind : helpers) {
        for (const auto& e : ends) {
            SCOPED_TRACE(std::string(helper_kind.name) + ", " + e.name);
            const fs::path work = fresh_folder();
            // The normal end runs a status, which ends at once; the others a download that never does.
            const std::vector<std::string> args = e.end == End::normal
                                                      ? std::vector<std::string>{"status", "700"}
                                                      : std::vector<std::string>{"download", "700"};
            const pid_t varrow =
                start_varrow(Start{}, args, work / "state.json", work / "helper.pid", helper_kind.leaves);
            ASSERT_GT(varrow, 0);
            const pid_t helper = helper_from(work / "helper.pid");
            ASSERT_GT(helper, 0) << "the stand-in started no process";
            if (*helper_kind.leaves != '\0') {
                EXPECT_NE(group_of(helper), varrow) << "the process left varrow's group";
            }
            const auto tree = tree_of(varrow);
            if (e.end == End::killed) {
                ASSERT_TRUE(alive(varrow));
                ::kill(varrow, SIGKILL);
            } else if (e.end == End::group_killed) {
                ::kill(-varrow, SIGKILL);
            }
            int status = 0;
            while (::waitpid(varrow, &status, 0) < 0 && errno == EINTR) {
            }
            if (e.end == End::normal) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            EXPECT_TRUE(ends_within_five_seconds(helper)) << "the library's process outlived varrow";
            for (const pid_t pid : tree) {
                EXPECT_TRUE(ends_within_five_seconds(pid)) << "pid " << pid << " of varrow's outlived it";
            }
            ::kill(helper, SIGKILL);
            fs::remove_all(work);
        }
    }
}

// Started by hand, varrow may share its process group with the rest of a shell pipeline: the
// library's process still ends with varrow, and the other members of the group are left alone.
TEST(VarrowStartedProcesses, LeaveTheRestOfAShellPipelineAlone) {
    const fs::path work = fresh_folder();
    const pid_t pipeline = ::fork();
    if (pipeline == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(pipeline, 0);
    ::setpgid(pipeline, pipeline); // as the shell does on both sides, so neither waits for the other
    const pid_t varrow = start_varrow(Start{.tied = false, .group = pipeline}, {"status", "700"},
                                      work / "state.json", work / "helper.pid");
    ASSERT_GT(varrow, 0);
    const pid_t helper = helper_from(work / "helper.pid");
    ASSERT_GT(helper, 0);
    EXPECT_EQ(group_of(varrow), pipeline);
    int status = 0;
    while (::waitpid(varrow, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(ends_within_five_seconds(helper)) << "the library's process outlived varrow";
    EXPECT_TRUE(alive(pipeline)) << "the rest of the pipeline was ended";
    ::kill(pipeline, SIGKILL);
    ::kill(helper, SIGKILL);
    reap(pipeline);
    fs::remove_all(work);
}

} // namespace
