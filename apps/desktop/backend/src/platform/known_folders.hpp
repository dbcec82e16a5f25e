#pragma once

#include "platform/environment.hpp"

#include <expected>
#include <filesystem>
#include <memory>

namespace vextral::desktop::platform {

enum class KnownFolderError {
    home_unknown,
};

[[nodiscard]] const char* describe(KnownFolderError error);

// The user's per-user application folders. "Roaming" holds data that follows the user (the
// record files live there); "local" holds machine-bound data. Neither call creates a folder.
class KnownFolders {
public:
    virtual ~KnownFolders() = default;
    // The roaming application-data folder, or an error when the system cannot name one.
    [[nodiscard]] virtual std::expected<std::filesystem::path, KnownFolderError> roaming_app_data() const = 0;
    // The local application-data folder, or an error when the system cannot name one.
    [[nodiscard]] virtual std::expected<std::filesystem::path, KnownFolderError> local_app_data() const = 0;
};

// The folders of the current user, resolved from `environment` when the platform keeps them
// there. Never fails: an unresolvable folder shows up as the error of its query.
[[nodiscard]] std::unique_ptr<KnownFolders> open_known_folders(const Environment& environment);

} // namespace vextral::desktop::platform
