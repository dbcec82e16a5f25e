#pragma once

#include "base/records.hpp"
#include "bridge/command_error.hpp"
#include "catalog/import_text.hpp"
#include "catalog/server_index.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/address.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

class AppState;

struct ImportResult {
    std::uint64_t added = 0;
    std::uint64_t already_favorite = 0;
    std::vector<std::string> not_found; // socket-address texts, in text order, repeats kept

    bool operator==(const ImportResult&) const = default;
};

// Texts longer than this are refused before parsing.
inline constexpr std::size_t max_import_bytes = 1'048'576;

// Matches each address, in order, against the first server of the list at that address whose
// game or query port it names, and adds that server's id to `favorites`.
[[nodiscard]] ImportResult match_import_addresses(const std::vector<ImportAddress>& addresses,
                                                  const ServerIndex& index, Favorites& favorites);

// The command body: size check, parse, match against one catalog copy, then save state.json and
// install the new favourites under the persist lock, also when nothing was added.
[[nodiscard]] std::expected<ImportResult, CommandError> import_servers(AppState& state,
                                                                       std::string_view text);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::ImportResult> {
    using R = vextral::desktop::ImportResult;
    static constexpr std::string_view name = "ImportResult";
    static constexpr auto fields = std::make_tuple(json_required<&R::added>("added"),
                                                   json_required<&R::already_favorite>("alreadyFavorite"),
                                                   json_required<&R::not_found>("notFound"));
};
