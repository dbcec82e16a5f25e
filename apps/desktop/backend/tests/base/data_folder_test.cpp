/*
 * Checks how the data folder is derived from environment variables through the platform's known
 * folders. Each case builds a fake environment with Environment::from_map, opens the known folders
 * from it, and compares resolve_data_folder with the expected path. The app's subfolder is
 * appended only when both the roaming and the local folder resolve; otherwise the result is ".".
 */
#include "base/data_folder.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace vextral::desktop {
namespace {

// Roaming application data maps onto XDG_CONFIG_HOME (else ~/.config), local onto XDG_DATA_HOME
// (else ~/.local/share); a relative XDG value is ignored as the XDG spec requires. Either folder
// unresolvable: the working folder.
TEST(DataFolder, FollowsTheXdgMapping) {
    // Each case gives a name for the trace, the environment to use, and the folder expected.
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::filesystem::path expected;
    } cases[] = {
        {"home only", {{"HOME", "/home/u"}}, "/home/u/.config/skelvane/SkelvanePreview/data"},
        {"config home set",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}},
         "/cfg/skelvane/SkelvanePreview/data"},
        {"relative config home ignored",
         {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "cfg"}},
         "/home/u/.config/skelvane/SkelvanePreview/data"},
        {"both XDG set, no home",
         {{"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}},
         "/cfg/skelvane/SkelvanePreview/data"},
        {"config set but local unresolvable", {{"XDG_CONFIG_HOME", "/cfg"}}, "."},
        {"nothing set", {}, "."},
        {"empty home", {{"HOME", ""}}, "."},
        {"relative home", {{"HOME", "home/u"}}, "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment comes from the map instead of the process, so results do not depend on
        // the machine running the test.
        const auto folders = platform::open_known_folders(Environment::from_map(c.environment));
        // With no HOME, the XDG values alone are enough; XDG_CONFIG_HOME without XDG_DATA_HOME
        // leaves the local folder unresolved, which gives ".".
        EXPECT_EQ(resolve_data_folder(*folders), c.expected);
    }
}

TEST(KnownFolders, LocalFolderFollowsXdgDataHome) {
    const auto folders = platform::open_known_folders(Environment::from_map({{"HOME", "/home/u"}}));
    // With only HOME set, the local folder falls back to HOME plus .local/share.
    EXPECT_EQ(folders->local_app_data().value(), std::filesystem::path("/home/u/.local/share"));
    const auto set =
        platform::open_known_folders(Environment::from_map({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}));
    // An absolute XDG_DATA_HOME replaces that fallback entirely, so /d is returned as it stands.
    EXPECT_EQ(set->local_app_data().value(), std::filesystem::path("/d"));
}

} // namespace
} // namespace vextral::desktop
