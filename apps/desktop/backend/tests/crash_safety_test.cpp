#include "app/record_file.hpp"
#include "app/records.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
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
// reported complete, or the one it was writing: never a mix, never nothing.
TEST(CrashSafety, StateSurvivesSigkillDuringSaves) {
  constexpr int kills = 250;
  TempDir dir;
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> delay_us(0, 25'000);
  std::uint64_t known = 0;
  int killed_after_saves = 0;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE(::testing::Message() << "kill " << i);
    ChildProcess helper(VEXTRAL_STATE_SAVE_LOOP_PATH, {dir.path().string()}, {});
    ASSERT_TRUE(helper.started());
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    helper.kill();
    ASSERT_EQ(helper.wait(), -9);

    std::uint64_t reported = known;
    const auto lines = helper.drain_lines();
    std::string seen;
    for (const auto& line : lines) {
      seen += line + "|";
    }
    SCOPED_TRACE(seen);
    for (const auto& line : lines) {
      reported = std::stoull(line.substr(line.find(' ') + 1));
    }
    if (reported > known) {
      ++killed_after_saves;
    }
    const auto loaded = load_record<Persisted>(dir / "state.json", read_persisted, Persisted{});
    ASSERT_FALSE(loaded.reported_error.has_value()) << *loaded.reported_error;
    const auto generation = generation_of(loaded.record);
    if (reported > 0) {
      ASSERT_GE(generation, reported);
      ASSERT_LE(generation, reported + 1);
      ASSERT_EQ(loaded.record.sessions.size(), 400U);
    }
    known = std::max(known, generation);
  }
  // The moments must actually fall inside saving, not only before the first one.
  EXPECT_GT(killed_after_saves, kills / 2);
  RecordProperty("kills", kills);
  RecordProperty("generations_saved", static_cast<int>(known));
  std::printf("crash safety: %d kills, %d after completed saves, %llu generations saved\n", kills, killed_after_saves,
              static_cast<unsigned long long>(known));
}

}  // namespace
}  // namespace vextral::desktop
