#include "platform/linux/gtk_window_shell.hpp"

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
    if (::geteuid() != 0) {
        // A node this user may not open cannot give the web process a GPU either.
        std::ofstream(dir.path / "renderD128") << "";
        fs::permissions(dir.path / "renderD128", fs::perms::none);
        EXPECT_FALSE(has_gpu_render_node(dir.path));
    }
}

} // namespace
} // namespace vextral::desktop::platform
