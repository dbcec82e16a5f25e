#include "vextral/core/snapshot.hpp"

#include <limits>

namespace vextral::core {

namespace {

// The estimate must stay meaningful for any input, so it sticks at the top instead of wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

std::string_view describe(ModSetError error) {
  switch (error) {
    case ModSetError::mismatched:
      return "ambiguous or mismatched compact mod lists";
    case ModSetError::invalid_reference:
      return "invalid mod list reference";
    case ModSetError::over_limit:
      return "compact mod expansion exceeds memory limit";
  }
  return "unknown compact mod list error";
}

std::uint64_t mod_list_cost(const ModList& mods) {
  std::uint64_t cost = 0;
  for (const ModRef& mod : mods) {
    cost = saturating_add(cost, saturating_add(mod_ref_cost_bytes, mod.name.size()));
  }
  return cost;
}

std::expected<void, ModSetError> expand_mod_sets(std::span<const Server> servers,
                                                 std::span<const ModList> mod_sets,
                                                 std::span<const std::uint64_t> server_mod_sets) {
  if (server_mod_sets.size() != servers.size()) {
    return std::unexpected(ModSetError::mismatched);
  }
  for (const Server& server : servers) {
    if (!server.mods.empty()) {
      return std::unexpected(ModSetError::mismatched);
    }
  }
  // Every list counts once even when no server names it: a document may not hide a huge unused
  // list. The base alone is not compared with the limit.
  std::vector<std::uint64_t> costs;
  costs.reserve(mod_sets.size());
  std::uint64_t total = 0;
  for (const ModList& mods : mod_sets) {
    costs.push_back(mod_list_cost(mods));
    total = saturating_add(total, costs.back());
  }
  for (const std::uint64_t index : server_mod_sets) {
    if (index >= costs.size()) {
      return std::unexpected(ModSetError::invalid_reference);
    }
    total = saturating_add(total, costs[static_cast<std::size_t>(index)]);
    if (total > max_mod_expansion_bytes) {
      return std::unexpected(ModSetError::over_limit);
    }
  }
  return {};
}

}  // namespace vextral::core
