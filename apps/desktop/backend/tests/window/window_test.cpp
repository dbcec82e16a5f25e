/*
 * Drives the window shell end to end on an Xvfb display. Each test starts the test host, or the
 * shipped program, as a child process, reads its standard output until it ends or a 90-second
 * limit passes, and checks what it printed. run_host splits that output into CALL, DIALOG and
 * REPORT lines, with the reports keyed by their "check" name, so a test looks up the page's
 * findings with reports.at(name). WindowTest gives each test a fresh storage folder and removes it
 * afterwards, and run() fails the test unless the host exited with status 0. The last two tests
 * watch the program's own log for "page ready" instead, and one of them closes the window while a
 * fetch hangs on a silent loopback socket.
 */
#include "display.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// close_window.cpp: asks the top-level window of process `pid` titled `title` to close, as a
// window manager's close button does. False when no such window is found.
bool close_window_of(const std::string& display_name, pid_t pid, const std::string& title);

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vextral::desktop::testing::Process;
using vextral::desktop::testing::spawn;
using vextral::desktop::testing::stop;
using vextral::desktop::testing::Xvfb;

// This limit is shared by every host or program run. A run that outlasts it is stopped, so a hang
// becomes a failed test instead of a stuck suite.
constexpr auto host_time_limit = std::chrono::seconds(90);

// exit_status stays -1 when the host could not be spawned, did not end within the limit, or was
// ended by a signal. calls and dialogs keep the text after their prefix. reports keeps each
// check's "value", and a later report of the same check replaces an earlier one. lines keeps every
// complete line in order.
struct HostRun {
    int exit_status = -1;
    std::vector<std::string> calls;
    std::vector<std::string> dialogs;
    std::map<std::string, json> reports;
    std::vector<std::string> lines;
};

HostRun run_host(const std::string& display, const fs::path& storage,
                 const std::vector<std::string>& options) {
    std::vector<std::string> args{WINDOW_TEST_HOST, "--storage", storage.string()};
    args.insert(args.end(), options.begin(), options.end());
    // The host gets its own session bus address so it never talks to a desktop's; WebKit runs
    // without one. Hardware acceleration is pointless on Xvfb.
    HostRun run;
    auto process = spawn(
        args, {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=disabled:", "GDK_BACKEND=x11"}, -1, true);
    // A failed spawn gives an empty run with exit_status -1, which run() then reports as a failed
    // exit.
    if (!process) {
        return run;
    }
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + host_time_limit;
    // Reading ends when read returns 0, once the host has closed its output (normally by exiting),
    // or on an error. A one-second poll timeout only rechecks the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{process->output, POLLIN, 0};
        if (poll(&wait, 1, 1000) <= 0) {
            continue;
        }
        char buffer[65536];
        const auto got = read(process->output, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    // WNOHANG returns 0 only while the host still runs, which here means the deadline passed, and
    // exit_status stays -1. Otherwise this waitpid has already reaped the child, so its pid is
    // cleared before stop is called.
    if (waitpid(process->pid, &status, WNOHANG) == 0) {
        stop(*process);
    } else {
        process->pid = -1;
        stop(*process);
        run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Only text that ends in a newline becomes a line, and a trailing fragment is dropped. For
    // example, "CALL echo\nREPORT {" yields the single line "CALL echo".
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
        const std::string line = pending.substr(start, end - start);
        start = end + 1;
        run.lines.push_back(line);
        // The offsets 7 and 5 are the lengths of the prefixes "DIALOG ", "REPORT " and "CALL ".
        if (line.starts_with("DIALOG ")) {
            run.dialogs.push_back(line.substr(7));
        } else if (line.starts_with("CALL ")) {
            run.calls.push_back(line.substr(5));
        } else if (line.starts_with("REPORT ")) {
            // Parsing does not throw here. A REPORT with broken JSON, or one without "check",
            // stays in lines but not in reports. A missing "value" is stored as JSON null.
            const auto report = json::parse(line.substr(7), nullptr, false);
            if (!report.is_discarded() && report.contains("check")) {
                run.reports[report["check"].get<std::string>()] = report.value("value", json());
            }
        }
    }
    return run;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty display name means the X server did not start, and no window test could mean
        // anything without it.
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
        // The process id and the test's name keep concurrent runs and different tests apart.
        // Anything left over under the same name is removed first.
        storage_ =
            fs::temp_directory_path() / ("skelvane-window-test-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(storage_);
        fs::create_directories(storage_);
    }
    void TearDown() override {
        // The error_code overload keeps cleanup from throwing, so a failed removal cannot fail a
        // finished test.
        std::error_code ignored;
        fs::remove_all(storage_, ignored);
    }

    // The host exits 0 only when its page called finish, so every run() call also asserts that. On
    // failure it shows the first 300 characters of each output line.
    HostRun run(const std::vector<std::string>& options = {}) {
        // The host's web data lives under storage_/webview, so two runs in one test share the same
        // local storage.
        auto result = run_host(xvfb_.display(), storage_ / "webview", options);
        std::string transcript;
        for (const auto& line : result.lines) {
            transcript += line.substr(0, 300) + "\n";
        }
        EXPECT_EQ(result.exit_status, 0) << transcript;
        return result;
    }

    Xvfb xvfb_;
    fs::path storage_;
};

TEST_F(WindowTest, CommandRoundTripCarriesJsonUnchanged) {
    const auto result = run();
    // The page reports the keys of its bridge object. Comparing JSON arrays makes both the set of
    // keys and their order matter.
    EXPECT_EQ(result.reports.at("bridge")["keys"], json({"invoke", "listen", "pickFolder"}));
    // The text holds characters that are easy to break on the way into a page script: a non-ASCII
    // letter, quotes, a backslash, a closing script tag, U+2028 and a newline. The host's echo
    // hands the arguments back, so the page must receive exactly what it sent.
    const json sample = {{"text", "h\u00e9llo \"quoted\" \\ </script> \u2028 \n"},
                         {"number", 42},
                         {"list", {1, nullptr, true}},
                         {"nested", {{"a", json::object()}}}};
    EXPECT_EQ(result.reports.at("round-trip"), json({{"resolved", sample}}));
    // The page counts 20000 rows in one large answer, so a big reply arrived whole.
    EXPECT_EQ(result.reports.at("large-answer")["rows"], 20000);
}

TEST_F(WindowTest, FailuresRejectWithCommandErrorOrShellText) {
    const auto result = run();
    // A handler's rejection reaches the page as the parsed error object. A command the handler
    // does not take is rejected with the shell's plain text instead.
    EXPECT_EQ(
        result.reports.at("command-error"),
        json::parse(
            R"({"rejected":{"code":"test_failure","message":"The test command failed.","retryable":false}})"));
    EXPECT_EQ(result.reports.at("not-found"), json({{"rejected", "Command no_such_command not found"}}));
    // A handler that takes a call and loses its reply must not leave the page waiting for ever.
    EXPECT_EQ(result.reports.at("dropped"),
              json({{"rejected", "Command drop_reply ended without an answer"}}));
    EXPECT_EQ(result.reports.at("refused"),
              json({{"rejected", "Command plugin:updater|check not allowed on window main"}}));
    // The refusal comes from the shell: the command handler never sees the call.
    for (const auto& call : result.calls) {
        EXPECT_NE(call, "plugin:updater|check");
    }
}

TEST_F(WindowTest, EventFromWorkerThreadReachesListenersWithPayloadOnly) {
    const auto result = run();
    // emit_from_worker resolves only after its thread has called emit, so a resolved "emitted"
    // also shows that the emit call returned.
    const auto& event = result.reports.at("event");
    EXPECT_EQ(event["emitted"], json({{"resolved", nullptr}}));
    // There is exactly one delivery, and it carries only the payload object, without the event's
    // name.
    EXPECT_EQ(event["received"], json::array({{{"answer", 42}, {"from", "worker"}}}));
    EXPECT_EQ(event["removedCalls"], 0) << "a removed listener was called";
}

// The host sends an event before its page is loaded: it is dropped without a script error.
TEST_F(WindowTest, EventsBeforeThePageHasItsBridgeAreDroppedQuietly) {
    const auto result = run();
    // The page must have reported something, or the loop below would pass for a page that never
    // loaded.
    EXPECT_FALSE(result.reports.empty());
    for (const auto& line : result.lines) {
        // The host's early-event, sent from attach before any page exists, is the case this
        // guards.
        EXPECT_EQ(line.find("bridge script failed"), std::string::npos) << line;
    }
}

// The shell says once that the program truly runs, and only after the page, loaded in the shown
// window, has been handed the answer to a call (a new version confirms its update then).
TEST_F(WindowTest, SaysOnceThatItRunsOnceThePageHasAnAnswer) {
    const auto result = run();
    // Iterator order in lines is output order, so first_call coming before running means a call
    // was printed before RUNNING.
    const auto first_call = std::find_if(result.lines.begin(), result.lines.end(),
                                         [](const std::string& line) { return line.starts_with("CALL "); });
    const auto running = std::find(result.lines.begin(), result.lines.end(), "RUNNING");
    ASSERT_NE(first_call, result.lines.end());
    ASSERT_NE(running, result.lines.end());
    EXPECT_LT(first_call, running);
    EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), "RUNNING"), 1);
}

TEST_F(WindowTest, PolicyBlocksInlineAndForeignScriptsButAllowsInlineStyleAndDataImages) {
    const auto result = run();
    const auto& policy = result.reports.at("policy");
    // The inline script must not have run, and both it (as "inline") and the script from the
    // foreign host must show up among the reported violations.
    EXPECT_EQ(policy["inlineScriptRan"], false);
    bool inline_blocked = false;
    bool foreign_blocked = false;
    for (const auto& violation : policy["violations"]) {
        const auto uri = violation.value("blockedURI", std::string());
        inline_blocked = inline_blocked || uri == "inline";
        foreign_blocked = foreign_blocked || uri.find("scripts.foreign.invalid") != std::string::npos;
    }
    EXPECT_TRUE(inline_blocked) << policy.dump();
    EXPECT_TRUE(foreign_blocked) << policy.dump();
    // The inline style's colour is applied and the data: image is loaded at width 1.
    EXPECT_EQ(policy["inlineStyleColor"], "rgb(180, 190, 200)");
    EXPECT_EQ(policy["dataImageWidth"], 1);
}

TEST_F(WindowTest, OpensTheMainWindowAtItsSizeAndSavesAScreenshot) {
    const auto screenshot = storage_ / "window.png";
    // --screenshot makes the host save the window as a PNG once the page finishes.
    const auto result = run({"--screenshot", screenshot.string()});
    EXPECT_EQ(result.reports.at("window"),
              json({{"width", 1280}, {"height", 800}, {"origin", "skelvane://localhost"}}));
    // A PNG starts with its 8-byte signature, then the IHDR chunk's length and type (8 more
    // bytes). So the width is the big-endian 32-bit value at byte 16 and the height the one at
    // byte 20.
    std::ifstream png(screenshot, std::ios::binary);
    ASSERT_TRUE(png.good()) << "no screenshot at " << screenshot;
    std::string header(24, '\0');
    png.read(header.data(), static_cast<std::streamsize>(header.size()));
    EXPECT_EQ(header.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // For example, the bytes 00 00 05 00 give 0x500 = 1280.
    const auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(header[at]) << 24) |
               (static_cast<unsigned char>(header[at + 1]) << 16) |
               (static_cast<unsigned char>(header[at + 2]) << 8) | static_cast<unsigned char>(header[at + 3]);
    };
    EXPECT_EQ(be32(16), 1280);
    EXPECT_EQ(be32(20), 800);
}

TEST_F(WindowTest, TheWindowHasTheProgramsOwnIcon) {
    const auto result = run();
    // The host reads the icon in attach, before the page loads, so this checks the icon the window
    // was created with.
    EXPECT_EQ(result.reports.at("window-icon"), json({{"width", 64}, {"height", 64}}));
}

TEST_F(WindowTest, KeepsItsMinimumSizeAndGrowsFreely) {
    const auto result = run();
    // A request below the minimum ends at 1000 by 640, one above the opening size is granted in
    // full, and the window then returns to 1280 by 800.
    EXPECT_EQ(result.reports.at("resize"), json::parse(R"({"smaller":{"width":1000,"height":640},
                                                           "larger":{"width":1400,"height":900},
                                                           "restored":{"width":1280,"height":800}})"));
}

TEST_F(WindowTest, FolderPickerAnswersTheChosenFolderOrNull) {
    // Blanks, quotes and non-ASCII letters must reach the page intact through the JSON answer.
    const auto folder = storage_ / "Steam \"library\" \u00e9";
    fs::create_directories(folder);
    const auto result = run({"--folder", folder.string()});
    EXPECT_EQ(result.reports.at("folder-picker"),
              json({{"picked", {{"resolved", folder.string()}}}, {"cancelled", {{"resolved", nullptr}}}}));
    // The first dialog had the page's title; the second, without one, the default.
    EXPECT_EQ(result.dialogs, (std::vector<std::string>{"Choose the DayZ folder", "Select a folder"}));
}

TEST_F(WindowTest, LocalStorageSurvivesASecondStart) {
    const auto first = run();
    // The page reads its stored value and then writes one. The first start finds null, and the
    // second start on the same storage finds the string.
    EXPECT_EQ(first.reports.at("local-storage"), json({{"previous", nullptr}}));
    const auto second = run();
    EXPECT_EQ(second.reports.at("local-storage"), json({{"previous", "kept-from-an-earlier-start"}}));
}

// The shipped program itself, not the test host: it starts on its embedded page with a fresh HOME
// and the page's scripts reach the back end (the shell logs "page ready" on the first call).
TEST_F(WindowTest, TheProgramStartsOnItsEmbeddedPageAndThePageCallsIt) {
    // A fresh HOME inside the test's storage keeps the program's per-user files out of the real
    // home and removes them with the folder.
    const auto home = storage_ / "home";
    fs::create_directories(home);
    // A short private runtime folder: the guard's socket path must fit a Unix socket address.
    std::string runtime_template = "/tmp/skv-XXXXXX";
    // mkdtemp replaces the six X's in place, so the string becomes the new folder's path. The
    // folder is removed after the run.
    ASSERT_NE(mkdtemp(runtime_template.data()), nullptr);
    const fs::path runtime_dir = runtime_template;
    auto process = spawn({VEXTRAL_DESKTOP_PROGRAM},
                         {"DISPLAY=" + xvfb_.display(),
                          "DBUS_SESSION_BUS_ADDRESS=disabled:", "GDK_BACKEND=x11", "HOME=" + home.string(),
                          "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=" + runtime_dir.string(),
                          "SKELVANE_LOG=info", "NO_COLOR=1"},
                         -1, true);
    ASSERT_TRUE(process.has_value());
    std::string output;
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + host_time_limit;
    // Reading stops as soon as "page ready" appears, so still_running then checks that the program
    // did not quit right after loading.
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        pollfd wait{process->output, POLLIN, 0};
        if (poll(&wait, 1, 1000) <= 0) {
            continue;
        }
        char buffer[4096];
        const auto got = read(process->output, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
        ready = output.find("page ready") != std::string::npos;
    }
    // This is checked before stop, which ends the program either way.
    const bool still_running = waitpid(process->pid, nullptr, WNOHANG) == 0;
    stop(*process);
    std::error_code ignored;
    fs::remove_all(runtime_dir, ignored);
    EXPECT_TRUE(ready) << output;
    EXPECT_TRUE(still_running) << output;
    // The link scheme is registered for this user only, inside the given HOME.
    EXPECT_TRUE(fs::exists(home / ".local/share/applications/skelvane-preview-handler.desktop")) << output;
}

// A server-list address that takes the connection and never answers: the refresh's fetch blocks
// for its whole time limit. Closing the window must not wait for it.
TEST_F(WindowTest, ClosingTheWindowEndsTheProgramWhileAFetchHangs) {
    // The socket listens but never accepts. The kernel completes the client's connection into the
    // backlog, so the fetch connects and then waits for a reply that never comes.
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads
    // back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/v1/snapshot";

    const auto home = storage_ / "home";
    fs::create_directories(home);
    std::string runtime_template = "/tmp/skv-XXXXXX";
    ASSERT_NE(mkdtemp(runtime_template.data()), nullptr);
    const fs::path runtime_dir = runtime_template;
    auto process = spawn({VEXTRAL_DESKTOP_PROGRAM},
                         {"DISPLAY=" + xvfb_.display(),
                          "DBUS_SESSION_BUS_ADDRESS=disabled:", "GDK_BACKEND=x11", "HOME=" + home.string(),
                          "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=" + runtime_dir.string(),
                          "SKELVANE_SNAPSHOT_URL=" + url, "SKELVANE_LOG=info", "NO_COLOR=1"},
                         -1, true);
    ASSERT_TRUE(process.has_value());
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + host_time_limit;
    bool ready = false;
    bool fetching = false;
    // The loop waits for both the page's first call and a pending connection on the silent socket,
    // so the window is closed only while a fetch is in flight.
    while (!(ready && fetching) && std::chrono::steady_clock::now() < deadline) {
        pollfd wait[2] = {{process->output, POLLIN, 0}, {silent, POLLIN, 0}};
        if (poll(wait, 2, 500) <= 0) {
            continue;
        }
        fetching = fetching || (wait[1].revents & POLLIN) != 0;
        // With POLLHUP included, a closed output is read, and read returning 0 ends the loop
        // instead of polling until the deadline.
        if ((wait[0].revents & (POLLIN | POLLHUP)) != 0) {
            char buffer[4096];
            const auto got = read(process->output, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            output.append(buffer, static_cast<std::size_t>(got));
            ready = output.find("page ready") != std::string::npos;
        }
    }
    ASSERT_TRUE(ready && fetching) << output;

    ASSERT_TRUE(close_window_of(xvfb_.display(), process->pid, "Skelvane Preview")) << output;
    // The hanging fetch holds on for its whole limit (20 s); a program that waited for it would
    // still run at half of that, however loaded the machine. How soon it ends is not judged here.
    const auto closed = std::chrono::steady_clock::now();
    const auto fetch_limit = std::chrono::milliseconds(20'000);
    int status = 0;
    pid_t ended = 0;
    // This polls every 5 ms for up to half the fetch limit, 10 s.
    while ((ended = waitpid(process->pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - closed < fetch_limit / 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Once the program is reaped, its pid is cleared before stop, as in run_host.
    if (ended == process->pid) {
        process->pid = -1;
    }
    stop(*process);
    close(silent);
    std::error_code ignored;
    fs::remove_all(runtime_dir, ignored);
    // ended is 0 if the program still runs and -1 on a waitpid error, and both fail here.
    ASSERT_EQ(ended > 0, true) << "still running 10 s after its window closed\n" << output;
    // The program must end with status 0 by itself, not by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(output.find("bridge script failed"), std::string::npos) << output;
}

} // namespace
