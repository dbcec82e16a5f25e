// The window closed while the Steam helper runs: the program ends, and so does the helper with
// whatever it started. The program runs from a folder of its own beside a scripted stand-in
// helper (as varrow), on a HOME whose Steam library holds DayZ and one installed mod, so the
// start-up check of installed mods runs the helper; the stand-in starts a child and then stays
// silent. The test reads /proc for both afterwards.
#include "display.hpp"
#include "fakes/fake_steam_machine.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>

bool close_window_of(const std::string& display_name, pid_t pid, const std::string& title);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vextral::desktop::testing::copy_program;
using vextral::desktop::testing::FakeSteamMachine;
using vextral::desktop::testing::process_alive;
using vextral::desktop::testing::process_ends_within;
using vextral::desktop::testing::read_text;
using vextral::desktop::testing::spawn;
using vextral::desktop::testing::stop;
using vextral::desktop::testing::TempDir;
using vextral::desktop::testing::write_text;
using vextral::desktop::testing::Xvfb;

// The first pid written to `file`, waiting for it up to `limit`; 0 when none came.
int first_pid_in(const fs::path& file, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const auto text = read_text(file);
        if (text.find('\n') != std::string::npos) {
            return std::atoi(text.c_str());
        }
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

TEST(WindowHelper, ClosingTheWindowEndsTheRunningHelperAndWhatItStarted) {
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    TempDir root;
    const auto program = root.path() / "program";
    copy_program(VEXTRAL_DESKTOP_PROGRAM, program / "vextral_desktop");
    copy_program(VEXTRAL_SCRIPTED_HELPER, program / "varrow");
    // Installed as shipped, with Steam's library beside it: the program starts no helper without.
    write_text(program / "libsteam_api.so", "");
    write_text(program / "helper-script.txt",
               "child 120000\nline {\"type\":\"ready\",\"steamId\":\"1\",\"persona\":\"x\"}\nsleep 120000\n");

    FakeSteamMachine machine(root.path(), std::nullopt);
    machine.install(1559212036, 1, 1, "Mod");
    const auto home = machine.home();
    const auto runtime_dir = root.path() / "runtime";
    fs::create_directories(runtime_dir);
    fs::permissions(runtime_dir, fs::perms::owner_all, fs::perm_options::replace);

    auto process = spawn({(program / "vextral_desktop").string()},
                         {"DISPLAY=" + xvfb.display(),
                          "DBUS_SESSION_BUS_ADDRESS=disabled:", "GDK_BACKEND=x11", "HOME=" + home.string(),
                          "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=" + runtime_dir.string(),
                          "SKELVANE_SNAPSHOT_URL=http://127.0.0.1:9/none", "SKELVANE_LOG=info", "NO_COLOR=1"},
                         -1, false);
    ASSERT_TRUE(process.has_value());
    const int helper = first_pid_in(program / "helper-pids.txt", 60s);
    const int helper_child = first_pid_in(program / "helper-children.txt", 10s);
    if (helper == 0 || helper_child == 0) {
        stop(*process);
        FAIL() << "the start-up check of installed mods did not run the helper";
    }
    ASSERT_TRUE(process_alive(helper));
    EXPECT_EQ(read_text(program / "helper-calls.txt"), "status 1559212036\n");

    // The window takes a moment to be mapped after the program started the helper.
    bool closed = false;
    for (int attempt = 0; attempt < 200 && !closed; ++attempt) {
        closed = close_window_of(xvfb.display(), process->pid, "Skelvane Preview");
        if (!closed) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_TRUE(closed);
    int status = 0;
    pid_t ended = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while ((ended = ::waitpid(process->pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    if (ended == process->pid) {
        process->pid = -1;
    }
    stop(*process);
    EXPECT_EQ(ended > 0, true) << "still running 10 s after its window closed";
    EXPECT_TRUE(process_ends_within(helper, 5s)) << "the helper outlived the program";
    EXPECT_TRUE(process_ends_within(helper_child, 5s)) << "what the helper started outlived the program";
}

} // namespace
