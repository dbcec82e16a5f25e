#include "platform/linux/gtk_window_shell.hpp"
#include "support/permission_override.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vextral::desktop::platform {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("render-node-test-" + std::to_string(::getpid()));
    TempDir() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, ignored);
        fs::remove_all(path, ignored);
    }
};

TEST(WindowRenderNode, OnlyAnOpenableRenderNodeCountsAsAGpu) {
    struct Case {
        const char* name;
        std::vector<std::string> devices;
        bool gpu;
    };
    const Case cases[] = {
        {"no devices", {}, false},
        {"a display card without a render node", {"card0"}, false},
        {"a render node", {"card0", "renderD128"}, true},
        {"a name that only contains the prefix", {"by-path-renderD128"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& device : c.devices) {
            std::ofstream(dir.path / device) << "";
        }
        EXPECT_EQ(has_gpu_render_node(dir.path), c.gpu);
    }

    TempDir dir;
    EXPECT_FALSE(has_gpu_render_node(dir.path / "missing"));
}

// A node this user may not open cannot give the web process a GPU either. The check asks
// access(2), which lets root open anything, so it runs in a child kept to the modes as a player is.
TEST(WindowRenderNode, ANodeThisUserMayNotOpenIsNoGpu) {
    TempDir dir;
    std::ofstream(dir.path / "renderD128") << "";
    fs::permissions(dir.path / "renderD128", fs::perms::none);
    const auto gpu =
        testing::in_child_without_permission_override([&] { return has_gpu_render_node(dir.path); });
    if (!gpu) {
        GTEST_SKIP() << "NOT CHECKED: root's override of file modes could not be taken away here: "
                     << gpu.error();
    }
    EXPECT_FALSE(*gpu);
}

} // namespace
} // namespace vextral::desktop::platform
