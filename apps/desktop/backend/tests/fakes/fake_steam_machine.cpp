#include "fakes/fake_steam_machine.hpp"

#include <fmt/format.h>
#include <fstream>

namespace vextral::desktop::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void copy_program(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::add);
}

} // namespace

FakeSteamMachine::FakeSteamMachine(fs::path root, const std::optional<fs::path>& fake_game_tool)
    : root_(fs::absolute(std::move(root))) {
    fs::create_directories(record());
    fs::create_directories(workshop());
    write_file(steam() / "steamapps/libraryfolders.vdf",
               fmt::format("\"libraryfolders\" {{ \"0\" {{ \"path\" \"{}\" }} }}\n", steam().string()));
    write_file(steam() / "steamapps/appmanifest_221100.acf", "\"AppState\" { \"appid\" \"221100\" }\n");
    if (fake_game_tool) {
        copy_program(*fake_game_tool, dayz() / "DayZ_x64.exe");
        copy_program(*fake_game_tool, dayz() / "DayZ_BE.exe");
        copy_program(*fake_game_tool, bin() / "steam");
        copy_program(*fake_game_tool, steam() / "steamapps/common/Proton 9.0/proton");
    } else {
        write_file(dayz() / "DayZ_x64.exe", "");
        write_file(dayz() / "DayZ_BE.exe", "");
    }
}

void FakeSteamMachine::install(std::uint64_t workshop_id, std::uint64_t size_on_disk, std::uint64_t timestamp,
                               const std::optional<std::string>& name) {
    const auto folder = workshop() / std::to_string(workshop_id);
    fs::create_directories(folder);
    if (name) {
        write_file(folder / "meta.cpp", fmt::format("protocol = 1;\nname = \"{}\";\n", *name));
    }
    items_[std::to_string(workshop_id)] = {
        {"state", 5},
        {"install", {{"sizeOnDisk", size_on_disk}, {"folder", folder.string()}, {"timestamp", timestamp}}}};
}

void FakeSteamMachine::offer_download(std::uint64_t workshop_id, const Download& download) {
    json steps = json::array();
    for (const auto& [ms, bytes] : download.steps) {
        steps.push_back(json::array({ms, bytes}));
    }
    const auto folder = workshop() / std::to_string(workshop_id);
    items_[std::to_string(workshop_id)] = {{"download",
                                            {{"total", download.total},
                                             {"steps", steps},
                                             {"finishMs", download.finish_ms},
                                             {"result",
                                              {{"sizeOnDisk", download.size_on_disk},
                                               {"folder", folder.string()},
                                               {"timestamp", download.timestamp}}}}}};
}

void FakeSteamMachine::stop_steam(int result, std::string message) {
    init_failure_ = json{{"result", result}, {"message", std::move(message)}};
}

void FakeSteamMachine::write_state() const {
    json state{{"persistDownloads", true}, {"items", items_}};
    if (init_failure_) {
        state["init"] = *init_failure_;
    }
    write_file(state_file(), state.dump());
}

std::map<std::string, std::string> FakeSteamMachine::environment(std::string_view rest_of_path) const {
    return {
        {"HOME", home().string()},
        {"PATH", bin().string() + ":" + std::string(rest_of_path)},
        {"STAND_IN_STEAM_STATE", state_file().string()},
        {"FAKE_GAME_RECORD_DIR", record().string()},
        {"FAKE_GAME_EXE", (dayz() / "DayZ_x64.exe").string()},
    };
}

} // namespace vextral::desktop::testing
