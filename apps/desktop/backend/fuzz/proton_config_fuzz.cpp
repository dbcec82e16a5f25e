// Steam's config.vdf, a custom tool's compatibilitytool.vdf, a tool's toolmanifest.vdf, a
// library's appmanifest_<app>.acf and the Steam Flatpak's metadata and override files are files of
// the user's machine: whatever they hold, reading them must neither crash nor hang, a mapped name
// is never empty, a declared tool always has a name and an install path, a tool's program never
// leads out of its folder, a required tool is never app 0, an install folder is always one plain
// name that cannot lead out of steamapps/common, a folder the Flatpak's sandbox is granted is
// always one below the home, the folder its compatibility tool or utility extensions are mounted in
// is always one below /app with a branch to mount, a folder the utilities' entries are merged into
// is always one below that, and a name Steam's own Protons go by is always proton_....
#include "platform/linux/proton_tools.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace platform = vextral::desktop::platform;
    namespace fs = std::filesystem;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mapped = platform::compat_tool_mapping(text, "221100");
    if (mapped && mapped->tool.empty()) {
        std::abort();
    }
    for (const auto& tool : platform::read_compat_tool_manifest(text)) {
        if (tool.name.empty() || tool.display_name.empty() || tool.install_path.empty()) {
            std::abort();
        }
    }
    if (const auto manifest = platform::read_tool_manifest(text)) {
        const auto& program = manifest->command.at(0);
        const fs::path relative = fs::path(program).relative_path();
        if (!program.starts_with('/') || relative.empty() ||
            std::ranges::any_of(relative, [](const fs::path& part) { return part == ".."; }) ||
            manifest->required_tool == 0U) {
            std::abort();
        }
    }
    if (const auto app = platform::read_app_manifest(text)) {
        const auto& folder = app->install_dir;
        if (folder.empty() || folder == "." || folder == ".." ||
            folder.find_first_of("/\\") != std::string::npos) {
            std::abort();
        }
    }
    const auto below = [](const fs::path& path) {
        return !path.empty() && !path.is_absolute() &&
               std::ranges::none_of(path, [](const fs::path& part) { return part == ".."; });
    };
    for (const auto extension :
         {platform::flatpak_compat_tool_extension, platform::flatpak_utility_extension}) {
        if (const auto point = platform::read_flatpak_extension_point(text, extension)) {
            if (!below(point->directory) || point->branches.empty() ||
                std::ranges::any_of(point->branches,
                                    [](const std::string& branch) {
                                        return branch.empty() || branch.find('/') != std::string::npos ||
                                               branch == "..";
                                    }) ||
                !std::ranges::all_of(point->merge_dirs, below)) {
                std::abort();
            }
        }
    }
    (void)platform::flatpak_environment_value(text, "STEAM_EXTRA_COMPAT_TOOLS_PATHS");
    if (const auto name = platform::valve_proton_tool_name(text); name && !name->starts_with("proton_")) {
        std::abort();
    }
    platform::FlatpakHomeAccess access;
    platform::apply_flatpak_filesystems(text, "/home/u", access);
    for (const auto& folder : access.folders) {
        if (folder.empty() || folder.is_absolute() ||
            std::ranges::any_of(folder, [](const fs::path& part) { return part == ".."; })) {
            std::abort();
        }
    }
    return 0;
}
