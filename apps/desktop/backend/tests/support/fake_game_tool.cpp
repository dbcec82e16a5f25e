// Stand-ins for what the join starts, one program copied under three names; what it does depends
// on the name it runs as. Each records how it was started (its arguments, working folder and the
// Steam variables of its environment) as one JSON line in $FAKE_GAME_RECORD_DIR/launches.jsonl.
//   steam          the Steam client: starts the game apart from itself and exits at once, as the
//                  real client hands the request to the running one
//   proton         Proton: starts the game and waits for it, as "waitforexitandrun" does
//   DayZ_x64.exe   the game: writes its pid to game.pid and runs until the file stop-game appears
//                  in the record folder (or 60 s pass, so a crashed test leaves nothing behind)
// A file no-game in the record folder makes steam and proton start nothing. Nothing is written
// on standard output, which the started processes share with the program that started them.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path record_dir() {
    const char* dir = std::getenv("FAKE_GAME_RECORD_DIR");
    return dir == nullptr ? fs::path() : fs::path(dir);
}

void record(const std::string& program, int argc, char** argv) {
    nlohmann::json line{{"program", program}, {"pid", ::getpid()}};
    line["args"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) {
        line["args"].push_back(argv[i]);
    }
    line["cwd"] = fs::current_path().string();
    line["env"] = nlohmann::json::object();
    for (const char* name : {"SteamAppId", "SteamGameId", "STEAM_COMPAT_APP_ID", "STEAM_COMPAT_DATA_PATH",
                             "STEAM_COMPAT_CLIENT_INSTALL_PATH"}) {
        if (const char* value = std::getenv(name)) {
            line["env"][name] = value;
        }
    }
    std::ofstream(record_dir() / "launches.jsonl", std::ios::app) << line.dump() << '\n';
}

pid_t start_game() {
    if (fs::exists(record_dir() / "no-game")) {
        return 0;
    }
    const char* game = std::getenv("FAKE_GAME_EXE");
    if (game == nullptr) {
        return 0;
    }
    char* argv[] = {const_cast<char*>(game), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, game, nullptr, nullptr, argv, environ) != 0) {
        return 0;
    }
    return pid;
}

int run_game() {
    std::ofstream(record_dir() / "game.pid") << ::getpid() << '\n';
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record_dir() / "stop-game") && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string name = fs::path(argv[0]).filename().string();
    if (name == "DayZ_x64.exe") {
        return run_game();
    }
    record(name, argc, argv);
    const pid_t game = start_game();
    if (name == "proton" && game > 0) {
        int status = 0;
        ::waitpid(game, &status, 0);
    }
    return 0;
}
