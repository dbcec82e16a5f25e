#pragma once

#include "steam_client.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace varrow {

enum class FlatApiError {
    library_not_loaded,
    symbol_missing,
};

[[nodiscard]] std::string_view describe(FlatApiError error);

struct FlatApiLoadError {
    FlatApiError code = FlatApiError::library_not_loaded;
    std::string detail; // the loader's message, or the missing function's name
};

// Loads the Steamworks flat API from `library` and resolves every function this program calls
// before any is called, so a wrong or old library fails here with nothing started.
[[nodiscard]] std::expected<std::unique_ptr<SteamClient>, FlatApiLoadError>
load_steam_flat_api(const std::filesystem::path& library);

} // namespace varrow
