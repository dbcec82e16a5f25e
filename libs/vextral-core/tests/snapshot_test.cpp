#include "vextral/core/snapshot.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vextral::core {
namespace {

ModRef mod(std::uint64_t id, std::size_t name_bytes = 0) { return ModRef{id, std::string(name_bytes, 'm')}; }

Server server_with_mods(ModList mods = {}) {
  Server server;
  server.ip = "127.0.0.1";
  server.game_port = 2302;
  server.query_port = 27016;
  server.mods = std::move(mods);
  return server;
}

std::vector<Server> plain_servers(std::size_t count) { return std::vector<Server>(count, server_with_mods()); }

TEST(ModSetExpansion, RefusesInTheFixedOrderOfItsChecks) {
  const std::vector<ModList> two_lists{{mod(1)}, {mod(2), mod(3)}};
  // One list of about 1 MiB: 300 servers naming it pass the limit at the 255th server.
  const std::vector<ModList> big_list{{mod(1, 1U << 20)}};
  std::vector<std::uint64_t> all_big(300, 0);
  auto bad_index_last = all_big;
  bad_index_last.back() = 9;
  auto bad_index_first = all_big;
  bad_index_first.front() = 9;
  struct Case {
    const char* name;
    std::vector<Server> servers;
    std::vector<ModList> sets;
    std::vector<std::uint64_t> indexes;
    std::optional<ModSetError> expected;
  } cases[] = {
      {"no servers, no lists", {}, {}, {}, std::nullopt},
      {"no servers, a 1 MiB list", {}, big_list, {}, std::nullopt},
      {"two servers naming one list", plain_servers(2), two_lists, {1, 1}, std::nullopt},
      {"own mods present but empty", {server_with_mods({})}, two_lists, {0}, std::nullopt},
      {"one server, no lists", plain_servers(1), {}, {0}, ModSetError::invalid_reference},
      {"index equal to the list count", plain_servers(2), two_lists, {0, 2}, ModSetError::invalid_reference},
      {"one entry too many", plain_servers(1), two_lists, {0, 1}, ModSetError::mismatched},
      {"one entry too few", plain_servers(2), two_lists, {0}, ModSetError::mismatched},
      {"count checked before indexes", plain_servers(1), {}, {5, 6}, ModSetError::mismatched},
      {"server carries its own mods", {server_with_mods({mod(7)})}, two_lists, {0}, ModSetError::mismatched},
      {"servers over the limit", plain_servers(300), big_list, all_big, ModSetError::over_limit},
      // The limit is passed before the last server, so its bad index is never reached.
      {"limit before a later bad index", plain_servers(300), big_list, bad_index_last, ModSetError::over_limit},
      {"bad index before the limit", plain_servers(300), big_list, bad_index_first, ModSetError::invalid_reference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = expand_mod_sets(c.servers, c.sets, c.indexes);
    if (c.expected) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.expected);
    } else {
      EXPECT_TRUE(result.has_value()) << describe(result.error());
    }
  }
}

// The estimate counts every list once as a base plus each named list once per server; a total equal
// to the limit passes and one byte more anywhere fails, also in a list that no server names.
TEST(ModSetExpansion, AcceptsATotalExactlyAtTheLimitAndRefusesOneByteMore) {
  constexpr std::size_t server_count = 255;
  // base (named list + unused list) + 255 uses of the named list:
  // 256 * (32 + 1048543) + (32 + 224) = 268435456.
  const std::vector<ModList> at_limit{{mod(1, 1'048'543)}, {mod(2, 224)}};
  const std::vector<std::uint64_t> indexes(server_count, 0);
  const auto servers = plain_servers(server_count);
  ASSERT_EQ(mod_list_cost(at_limit[0]) * (server_count + 1) + mod_list_cost(at_limit[1]), max_mod_expansion_bytes);
  EXPECT_TRUE(expand_mod_sets(servers, at_limit, indexes).has_value());

  for (const std::size_t grown : {0U, 1U}) {
    SCOPED_TRACE(grown);
    auto over = at_limit;
    over[grown][0].name += 'x';
    const auto result = expand_mod_sets(servers, over, indexes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ModSetError::over_limit);
  }
}

TEST(ModSetExpansion, CostIsThirtyTwoBytesPlusTheNameOfEachReference) {
  EXPECT_EQ(mod_list_cost({}), 0U);
  EXPECT_EQ(mod_list_cost({mod(1), mod(2, 10), ModRef{3, "Ž"}}), 32U + 42U + 34U);
}

TEST(ModSetExpansion, DescribesEachRefusalWithItsFixedText) {
  EXPECT_EQ(describe(ModSetError::mismatched), "ambiguous or mismatched compact mod lists");
  EXPECT_EQ(describe(ModSetError::invalid_reference), "invalid mod list reference");
  EXPECT_EQ(describe(ModSetError::over_limit), "compact mod expansion exceeds memory limit");
}

}  // namespace
}  // namespace vextral::core
