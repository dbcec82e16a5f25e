#include "vextral/core/json.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace vextral::core {
namespace {

namespace fs = std::filesystem;

// The implementation-defined files of the corpus that this reader accepts; it refuses the others.
// Accepted: numbers beyond 64-bit integers read as floating point, and underflow reads as zero.
// Refused: numbers that overflow a double ("number out of range"), every lone or broken surrogate
// escape, every invalid UTF-8 byte, UTF-16 documents, a byte-order mark, and nesting beyond 128.
const std::set<std::string> accepted_implementation_defined = {
    "i_number_double_huge_neg_exp.json",   "i_number_real_underflow.json",
    "i_number_too_big_neg_int.json",       "i_number_too_big_pos_int.json",
    "i_number_very_big_negative_int.json",
};

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(JsonConformance, FollowsTheJsonTestSuiteVerdicts) {
    const fs::path folder = VEXTRAL_JSON_TEST_SUITE;
    std::error_code ec;
    ASSERT_TRUE(fs::is_directory(folder, ec)) << "conformance corpus not present at " << folder;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 300u);
    for (const fs::path& path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        const std::string bytes = read_bytes(path);
        const auto value = parse_json_value(bytes);
        switch (name.front()) {
        case 'y':
            EXPECT_TRUE(value) << describe(value.error());
            break;
        case 'n':
            EXPECT_FALSE(value);
            break;
        default:
            EXPECT_EQ(value.has_value(), accepted_implementation_defined.contains(name))
                << (value ? std::string("accepted") : describe(value.error()));
            break;
        }
        if (value) {
            // What was accepted is written again as text that reads back to the same value. Compared
            // as text: a repeated key's mark does not survive the writing, which keeps one member.
            const auto again = parse_json_value(to_json(*value));
            ASSERT_TRUE(again) << describe(again.error());
            EXPECT_EQ(to_json(*again), to_json(*value));
        }
    }
}

} // namespace
} // namespace vextral::core
