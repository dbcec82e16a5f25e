// The window closed while the Steam helper runs: the program ends, and so does the helper with
// whatever it started. The program runs from a folder of its own beside a scripted stand-in
// helper (as varrow), on a HOME whose Steam library holds DayZ and one installed mod, so the
// start-up check of installed mods runs the helper; the stand-in starts a child and then stays
// silent. The test reads /proc for both afterwards.
#include "display.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

bool close_window_of(const std::string& display_name, pid_t pid, const std::string& title);

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vextral::desktop::testing::spawn;
using vextral::desktop::testing::stop;
using vextral::desktop::testing::Xvfb;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void copy_program(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

// True while `pid` is a process that has not ended (a zombie has ended).
bool alive(int pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The first pid written to `file`, waiting for it up to `limit`; 0 when none came.
int first_pid_in(const fs::path& file, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const auto text = read_file(file);
        if (text.find('\n') != std::string::npos) {
            return std::atoi(text.c_str());
        }
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

// Waits for a process to end, killing it at the deadline so nothing outlives the test; true when
// it ended by itself.
bool ends_within(int pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (!alive(pid)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    return false;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "skelvane-window-helper-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(WindowHelper, ClosingTheWindowEndsTheRunningHelperAndWhatItStarted) {
    Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
    TempFolder root;
    const auto program = root.path() / "program";
    copy_program(VEXTRAL_DESKTOP_PROGRAM, program / "vextral_desktop");
    copy_program(VEXTRAL_SCRIPTED_HELPER, program / "varrow");
    write_file(program / "helper-script.txt",
               "child 120000\nline {\"type\":\"ready\",\"steamId\":\"1\",\"persona\":\"x\"}\nsleep 120000\n");

    const auto home = root.path() / "home";
    const auto steam = home / ".local/share/Steam";
    write_file(steam / "steamapps/libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\"0\"\n{\n\t\"path\"\t\t\"" + steam.string() + "\"\n}\n}\n");
    write_file(steam / "steamapps/appmanifest_221100.acf", R"("AppState" { "appid" "221100" })");
    write_file(steam / "steamapps/common/DayZ/DayZ_x64.exe", "");
    write_file(steam / "steamapps/common/DayZ/DayZ_BE.exe", "");
    write_file(steam / "steamapps/workshop/content/221100/1559212036/meta.cpp", "name = \"Mod\";\n");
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
    ASSERT_TRUE(alive(helper));
    EXPECT_EQ(read_file(program / "helper-calls.txt"), "status 1559212036\n");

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
    EXPECT_TRUE(ends_within(helper, 5s)) << "the helper outlived the program";
    EXPECT_TRUE(ends_within(helper_child, 5s)) << "what the helper started outlived the program";
}

} // namespace
