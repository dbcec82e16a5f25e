/*
 * Resolves the user's configuration and data folders from environment variables, following the XDG
 * Base Directory rules. The environment is read once, when open_known_folders builds the object,
 * and each query is answered from the three stored paths. A missing XDG variable falls back to its
 * usual place under HOME. Only when that fallback is needed and HOME is unusable does a query
 * return home_unknown.
 */
#include "platform/known_folders.hpp"

#include <optional>
#include <string>

namespace vextral::desktop::platform {

// The switch has no default, so adding an enumerator makes the compiler warn here; the final
// return only covers values outside the enum.
const char* describe(KnownFolderError error) {
    switch (error) {
    case KnownFolderError::home_unknown:
        return "the home folder is not known (HOME is unset or not an absolute path)";
    }
    return "unknown known-folder error";
}

namespace {

// XDG Base Directory Specification 0.8: a variable that is unset, empty or holds a relative
// path is ignored and the default under $HOME applies.
std::optional<std::filesystem::path> absolute_from(const std::optional<std::string>& value) {
    // Unset and empty are treated alike, so an exported but empty XDG_CONFIG_HOME still falls back
    // to the default under HOME.
    if (!value || value->empty()) {
        return std::nullopt;
    }
    std::filesystem::path path(*value);
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    return path;
}

// All three variables are read in the constructor, so changes to the environment after
// open_known_folders are not seen.
class XdgKnownFolders final : public KnownFolders {
public:
    explicit XdgKnownFolders(const Environment& environment)
        : home_(absolute_from(environment.get("HOME"))),
          config_home_(absolute_from(environment.get("XDG_CONFIG_HOME"))),
          data_home_(absolute_from(environment.get("XDG_DATA_HOME"))) {}

    std::expected<std::filesystem::path, KnownFolderError> roaming_app_data() const override {
        return resolve(config_home_, ".config");
    }

    std::expected<std::filesystem::path, KnownFolderError> local_app_data() const override {
        return resolve(data_home_, ".local/share");
    }

private:
    // A set XDG folder wins even when HOME is unknown. For example, with XDG_CONFIG_HOME unset and
    // HOME=/home/u, roaming_app_data gives /home/u/.config.
    std::expected<std::filesystem::path, KnownFolderError>
    resolve(const std::optional<std::filesystem::path>& set, const char* under_home) const {
        if (set) {
            return *set;
        }
        if (!home_) {
            return std::unexpected(KnownFolderError::home_unknown);
        }
        return *home_ / under_home;
    }

    std::optional<std::filesystem::path> home_;
    std::optional<std::filesystem::path> config_home_;
    std::optional<std::filesystem::path> data_home_;
};

} // namespace

// The returned object keeps copies of the paths, not a reference to `environment`.
std::unique_ptr<KnownFolders> open_known_folders(const Environment& environment) {
    return std::make_unique<XdgKnownFolders>(environment);
}

} // namespace vextral::desktop::platform
