#include "mods/helper_path.hpp"

#include "platform/program_location.hpp"

namespace vextral::desktop {

std::optional<std::filesystem::path>
helper_path(const std::expected<std::filesystem::path, std::error_code>& program,
            std::string_view helper_name) {
    if (!program || !program->has_parent_path()) {
        return std::nullopt;
    }
    // The helper is only ever taken from the program's own folder, never from PATH or the
    // working folder, so nothing else can be started in its place.
    auto helper = program->parent_path() / helper_name;
    std::error_code error;
    const auto status = std::filesystem::status(helper, error);
    if (error || status.type() != std::filesystem::file_type::regular) {
        return std::nullopt;
    }
    return helper;
}

std::optional<std::filesystem::path> helper_path() {
    return helper_path(platform::running_executable_path(), platform::helper_executable_name());
}

} // namespace vextral::desktop
