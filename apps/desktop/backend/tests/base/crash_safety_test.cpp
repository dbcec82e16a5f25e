#include "app/setup_hook.hpp"
#include "base/record_file.hpp"
#include "base/records.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace vextral::desktop {
namespace {

using testing::ChildProcess;
using testing::TempDir;

std::expected<Persisted, std::string> read_persisted(std::string_view bytes) {
    auto parsed = parse_persisted(bytes);
    if (!parsed) {
        return std::unexpected(parsed.error().message);
    }
    return std::move(*parsed);
}

std::uint64_t generation_of(const Persisted& persisted) {
    for (const auto& favorite : persisted.favorites) {
        if (favorite.starts_with("gen-")) {
            return std::stoull(favorite.substr(4));
        }
    }
    return 0;
}

// A process saving state.json in a loop is killed with SIGKILL at random moments. After every
// kill the record must still read (from the file or its backup) as the last save the process
// reported complete, or the one it was writing: never a mix, never nothing. Each kill waits for
// the helper's first completed save, so it lands inside the save loop whatever the machine's load.
// The temporary files of writes cut off are left for the next start, which removes them.
TEST(CrashSafety, StateSurvivesSigkillDuringSaves) {
    constexpr int kills = 250;
    TempDir dir;
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay_us(0, 4'000);
    std::uint64_t known = 0;
    for (int i = 0; i < kills; ++i) {
        SCOPED_TRACE(::testing::Message() << "kill " << i);
        ChildProcess helper(VEXTRAL_STATE_SAVE_LOOP_PATH, {dir.path().string()}, {});
        ASSERT_TRUE(helper.started());
        const auto first = helper.read_line(std::chrono::seconds(20));
        ASSERT_TRUE(first.has_value());
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        helper.kill();
        ASSERT_EQ(helper.wait(), -9);

        std::vector<std::string> lines{*first};
        for (auto& line : helper.drain_lines()) {
            lines.push_back(std::move(line));
        }
        const auto reported = std::stoull(lines.back().substr(lines.back().find(' ') + 1));
        SCOPED_TRACE(::testing::Message() << "last reported save " << reported);
        const auto loaded = load_record<Persisted>(dir / "state.json", read_persisted, Persisted{});
        ASSERT_FALSE(loaded.reported_error.has_value()) << *loaded.reported_error;
        const auto generation = generation_of(loaded.record);
        ASSERT_GE(generation, reported);
        ASSERT_LE(generation, reported + 1);
        ASSERT_EQ(loaded.record.sessions.size(), 400U);
        ASSERT_GT(generation, known);
        known = generation;
    }
    // Temporary files left behind mark kills that landed between creating and renaming one.
    const int interrupted_writes = testing::count_temporary_files(dir.path());
    RecordProperty("kills", kills);
    RecordProperty("generations_saved", static_cast<int>(known));
    RecordProperty("interrupted_writes", interrupted_writes);
    std::printf("crash safety: %d kills, %llu generations saved, %d writes cut off mid-file\n", kills,
                static_cast<unsigned long long>(known), interrupted_writes);

    // The next start removes them, and only them: the record and its backup stay as they were.
    const auto before = load_record<Persisted>(dir / "state.json", read_persisted, Persisted{});
    clear_startup_leftovers(nullptr, dir.path(), std::chrono::system_clock::now());
    EXPECT_EQ(testing::count_temporary_files(dir.path()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "state.json"));
    EXPECT_EQ(load_record<Persisted>(dir / "state.json", read_persisted, Persisted{}).record, before.record);
}

} // namespace
} // namespace vextral::desktop
