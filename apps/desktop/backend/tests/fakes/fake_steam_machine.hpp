#pragma once

// A player's Steam installation made of the test fakes, under one folder, for tests and tools that
// run the built programs against it (the join's end-to-end test, the demo world):
//
//   home/.local/share/Steam/steamapps/   libraryfolders.vdf naming the Steam root as library 0,
//                                        appmanifest_221100.acf, common/DayZ/ with DayZ_x64.exe
//                                        and DayZ_BE.exe, common/Proton 9.0/proton, and
//                                        workshop/content/221100/
//   bin/steam                            the Steam client, first on PATH
//   steam-state.json                     what the stand-in Steam library (the helper's) knows
//   record/                              where the fake programs record how they ran
//
// The Steam client, Proton and both executables are copies of support/fake_game_tool.cpp, which
// records its start and, as DayZ_x64.exe, runs until record/stop-game appears.

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vextral::desktop::testing {

class FakeSteamMachine {
public:
    // Builds the machine under `root` (created if missing). Without `fake_game_tool` the DayZ
    // executables are empty files and there is no Steam client or Proton: a machine that has the
    // game but cannot start it.
    FakeSteamMachine(std::filesystem::path root, const std::optional<std::filesystem::path>& fake_game_tool);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }
    [[nodiscard]] std::filesystem::path steam() const { return home() / ".local/share/Steam"; }
    [[nodiscard]] std::filesystem::path dayz() const { return steam() / "steamapps/common/DayZ"; }
    [[nodiscard]] std::filesystem::path workshop() const {
        return steam() / "steamapps/workshop/content/221100";
    }
    [[nodiscard]] std::filesystem::path bin() const { return root_ / "bin"; }
    [[nodiscard]] std::filesystem::path record() const { return root_ / "record"; }
    [[nodiscard]] std::filesystem::path state_file() const { return root_ / "steam-state.json"; }

    // A Workshop item Steam has installed: its folder exists (with a meta.cpp naming it, when a
    // name is given) and Steam reports it ready.
    void install(std::uint64_t workshop_id, std::uint64_t size_on_disk, std::uint64_t timestamp,
                 const std::optional<std::string>& name = std::nullopt);

    // A Workshop item Steam downloads when asked: `steps` are (milliseconds since the request, bytes
    // done) progress points, the item is installed `finish_ms` after the request with this size and
    // time stamp, and it stays installed for later runs.
    struct Download {
        std::uint64_t total = 0;
        std::vector<std::pair<std::int64_t, std::uint64_t>> steps;
        std::int64_t finish_ms = 0;
        std::uint64_t size_on_disk = 0;
        std::uint64_t timestamp = 0;
    };
    void offer_download(std::uint64_t workshop_id, const Download& download);

    // The Steam client is not running: the helper's start of the Steam API fails this way.
    void stop_steam(int result, std::string message);

    // Writes steam-state.json from the items given so far.
    void write_state() const;

    // The variables a program started on this machine needs: HOME, PATH (the fake Steam client's
    // folder first, then `rest_of_path`), STAND_IN_STEAM_STATE, FAKE_GAME_RECORD_DIR and
    // FAKE_GAME_EXE.
    [[nodiscard]] std::map<std::string, std::string>
    environment(std::string_view rest_of_path = "/usr/bin:/bin") const;

private:
    std::filesystem::path root_;
    nlohmann::json items_ = nlohmann::json::object();
    std::optional<nlohmann::json> init_failure_;
};

} // namespace vextral::desktop::testing
