#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>

namespace vextral::core::testing {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempTree {
public:
    TempTree() {
        std::random_device random;
        std::uniform_int_distribution<unsigned> digit(0, 35);
        std::string name = "vextral-core-test-";
        for (int i = 0; i < 12; ++i) {
            const auto d = digit(random);
            name += static_cast<char>(d < 10 ? '0' + d : 'a' + (d - 10));
        }
        root_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(root_);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // Writes `content` to `relative` under the tree, creating the folders on the way.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content = {}) const {
        const auto file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        EXPECT_TRUE(out.good()) << file;
        return file;
    }

    // Copies a fixture folder into the tree; "@SCENARIO@" inside .vdf files becomes the tree's
    // path, so the absolute library paths a Steam file holds point into the copy.
    void copy_fixture(const std::filesystem::path& fixture) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fixture)) {
            const auto target = root_ / std::filesystem::relative(entry.path(), fixture);
            if (entry.is_directory()) {
                std::filesystem::create_directories(target);
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (entry.path().extension() == ".vdf") {
                constexpr std::string_view placeholder = "@SCENARIO@";
                for (auto at = content.find(placeholder); at != std::string::npos;
                     at = content.find(placeholder, at)) {
                    content.replace(at, placeholder.size(), root_.string());
                    at += root_.string().size();
                }
            }
            write(std::filesystem::relative(entry.path(), fixture), content);
        }
    }

private:
    std::filesystem::path root_;
};

} // namespace vextral::core::testing
