#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::core {

// Coverage of the list as the snapshot service states it.
enum class Scope { all, populated };

// The service's rating of one server.
enum class Trust { ok, suspect, unknown };

// One required Steam Workshop mod.
struct ModRef {
  std::uint64_t workshop_id = 0;
  std::string name;

  bool operator==(const ModRef&) const = default;
};

// One game server of the snapshot, exactly the nineteen fields of the wire record.
struct Server {
  std::string ip;
  std::uint16_t game_port = 0;
  std::uint16_t query_port = 0;
  std::string name;
  std::string map;
  std::uint16_t players = 0;
  std::uint16_t max_players = 0;
  std::uint16_t queue = 0;
  std::string version;
  bool first_person_only = false;
  bool battl_eye = false;
  bool password = false;
  std::string time_of_day;
  std::optional<std::string> country;
  std::vector<ModRef> mods;
  bool mods_complete = true;
  Trust trust = Trust::unknown;
  std::optional<std::uint32_t> ping_ms;
  bool ping_estimated = false;

  bool operator==(const Server&) const = default;
};

using ModList = std::vector<ModRef>;

// The snapshot document. parse_wire always returns the expanded form: schema 1, every server with
// its own full mod list, and neither compact list.
struct Wire {
  std::uint32_t schema = 1;
  Scope scope = Scope::all;
  std::uint64_t generated_at = 0;
  std::vector<Server> servers;
  std::optional<std::vector<ModList>> mod_sets;
  std::optional<std::vector<std::uint64_t>> server_mod_sets;

  bool operator==(const Wire&) const = default;
};

// Estimated bytes that expanding the compact mod lists of one document may take; a total equal to
// the limit is accepted.
inline constexpr std::uint64_t max_mod_expansion_bytes = 268'435'456;
// Estimated cost of one expanded mod reference, added to the byte length of its name.
inline constexpr std::uint64_t mod_ref_cost_bytes = 32;

enum class ModSetError {
  mismatched,         // entry count differs from the server count, or a server has its own mods
  invalid_reference,  // an entry is not an index into the mod lists
  over_limit,         // the expansion estimate exceeds max_mod_expansion_bytes
};

[[nodiscard]] std::string_view describe(ModSetError error);

// Decides whether the compact lists may be expanded, before anything is copied. Fails with the
// first fault in this order: counts and own mods, then per server the index and the running
// estimate. Changes nothing.
[[nodiscard]] std::expected<void, ModSetError> expand_mod_sets(std::span<const Server> servers,
                                                               std::span<const ModList> mod_sets,
                                                               std::span<const std::uint64_t> server_mod_sets);

// Estimated memory of one expanded mod list, saturating at the largest 64-bit value.
[[nodiscard]] std::uint64_t mod_list_cost(const ModList& mods);

}  // namespace vextral::core
