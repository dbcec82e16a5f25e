#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vextral::core {

inline constexpr std::uint32_t dayz_app_id = 221100;

// Where DayZ lives: the Steam library that holds it, the game folder and the library's Workshop
// content folder of DayZ.
struct GamePaths {
    std::filesystem::path library;
    std::filesystem::path dayz;
    std::filesystem::path workshop;

    friend bool operator==(const GamePaths&, const GamePaths&) = default;
};

// The game and Workshop folders of DayZ inside the Steam library `library`; nothing is checked on
// disk. The relative parts keep their forward slashes, and no second separator is added when
// `library` already ends with one.
[[nodiscard]] GamePaths game_paths_in_library(const std::filesystem::path& library);

// True when `folder` holds both DayZ_x64.exe and DayZ_BE.exe as regular files (links followed).
// Every file-system error, a missing folder included, answers false.
[[nodiscard]] bool is_dayz_folder(const std::filesystem::path& folder);

// The path as UTF-8 text for the page; byte sequences that are not valid UTF-8 become U+FFFD.
[[nodiscard]] std::string path_to_text(const std::filesystem::path& path);

} // namespace vextral::core
