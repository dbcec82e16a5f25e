#include "base/data_folder.hpp"

namespace vextral::desktop {

std::filesystem::path resolve_data_folder(const platform::KnownFolders& folders) {
    // The local folder is only queried, never used: a user whose local folder cannot be named
    // gets the same fallback as one without a roaming folder, so the data never splits between
    // two places across runs.
    const auto local = folders.local_app_data();
    const auto roaming = folders.roaming_app_data();
    if (!local || !roaming) {
        return ".";
    }
    return *roaming / "skelvane" / "SkelvanePreview" / "data";
}

} // namespace vextral::desktop
