#include "fakes/fake_steam_machine.hpp"

#include "support/temp_dir.hpp"

#include <fmt/format.h>

namespace vextral::desktop::testing {

namespace fs = std::filesystem;
using nlohmann::json;

FakeSteamMachine::FakeSteamMachine(fs::path root, const std::optional<fs::path>& fake_game_tool,
                                   FakeSteamLayout layout)
    : root_(fs::absolute(std::move(root))), layout_(layout) {
    const bool flatpak = layout_.kind == FakeSteamLayout::Kind::flatpak;
    fs::create_directories(record());
    fs::create_directories(workshop());
    // Steam names its own folder as it sees it: inside the sandbox for a Flatpak Steam.
    write_text(steam() / "steamapps/libraryfolders.vdf",
               fmt::format("\"libraryfolders\"\n{{\n\"0\"\n{{\n\t\"path\"\t\t\"{}\"\n}}\n}}\n",
                           in_sandbox(steam()).string()));
    write_text(steam() / "steamapps/appmanifest_221100.acf",
               "\"AppState\" { \"appid\" \"221100\" \"installdir\" \"DayZ\" }\n");
    if (!fake_game_tool) {
        write_text(dayz() / "DayZ_x64.exe", "");
        write_text(dayz() / "DayZ_BE.exe", "");
        return;
    }
    const auto& tool = *fake_game_tool;
    copy_program(tool, dayz() / "DayZ_x64.exe");
    copy_program(tool, dayz() / "DayZ_BE.exe");
    if (flatpak) {
        copy_program(
            tool, home() / ".local/share/flatpak/app/com.valvesoftware.Steam/current/active/files/bin/steam");
    }
    if (layout_.steam_command) {
        copy_program(tool, bin() / (flatpak ? "flatpak" : "steam"));
    }
    if (layout_.proton) {
        copy_program(tool, proton() / "proton");
        write_text(proton() / "toolmanifest.vdf",
                   "\"manifest\"\n{\n  \"version\" \"2\"\n  \"commandline\" \"/proton %verb%\"\n"
                   "  \"require_tool_appid\" \"1628350\"\n  \"use_sessions\" \"1\"\n}\n");
    }
    if (layout_.runtime) {
        write_text(steam() / "steamapps/appmanifest_1628350.acf",
                   "\"AppState\" { \"appid\" \"1628350\" \"installdir\" \"SteamLinuxRuntime_sniper\" }\n");
        copy_program(tool, runtime() / "_v2-entry-point");
    }
    if (layout_.battleye) {
        write_text(steam() / "steamapps/appmanifest_1161040.acf",
                   "\"AppState\" { \"appid\" \"1161040\" \"installdir\" \"Proton BattlEye Runtime\" }\n");
        write_text(battleye() / "version.txt", "1");
    }
}

fs::path FakeSteamMachine::in_sandbox(const fs::path& path) const {
    if (layout_.kind != FakeSteamLayout::Kind::flatpak) {
        return path;
    }
    return home() / path.lexically_relative(flatpak_app());
}

void FakeSteamMachine::install(std::uint64_t workshop_id, std::uint64_t size_on_disk, std::uint64_t timestamp,
                               const std::optional<std::string>& name) {
    const auto folder = workshop() / std::to_string(workshop_id);
    fs::create_directories(folder);
    if (name) {
        write_text(folder / "meta.cpp", fmt::format("protocol = 1;\nname = \"{}\";\n", *name));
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
    write_text(state_file(), state.dump());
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
