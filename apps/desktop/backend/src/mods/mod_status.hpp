#pragma once

// Steam's view of the installed mods: refresh_mod_status asks the helper for the state of a list
// of Workshop ids and writes the answer into the installed-mod table.

#include "base/host.hpp"
#include "base/operation_registry.hpp"
#include "bridge/command_error.hpp"
#include "bridge/events.hpp"
#include "runtime/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

class AppState;

// The payload of mods-updated: the catalog's list revision after a change of the installed mods.
struct ModsUpdated {
    std::uint64_t revision = 0;
};

// Ids per helper run: keeps the command line short and a batch within the status deadline.
inline constexpr std::size_t helper_batch_size = 128;

// Sends mods-updated {"revision": n} with the catalog's list revision; a lost event is ignored.
void emit_mods_updated(const AppState& state, const EventSender& sender);

// True when `reported` is a folder (links followed) and it and `expected` resolve to the same
// canonical path; false when either cannot be resolved.
[[nodiscard]] bool reported_folder_matches(const std::filesystem::path& reported,
                                           const std::filesystem::path& expected);

// Marks the rows of `ids` not installed, then asks the helper (command status, batches of
// helper_batch_size ids in the order given, repeats dropped) and stores each batch: a state not
// installed removes the row, an installed one replaces or adds it, installed only when its
// folder is the id's folder in the Workshop content folder. Every change moves the list revision
// on; mods-updated is sent after the marking and at the end. Fails with `operation_failed` "DayZ
// installation not found" (nothing changed), a run's error, `operation_failed` with the first item
// error, or `helper_protocol` when a batch's states do not match its ids; batches stored before a
// failure stay.
[[nodiscard]] Task<std::expected<void, CommandError>>
refresh_mod_status(AppState& state, const EventSender& sender, const Host& host,
                   std::span<const std::uint64_t> ids, const OperationGuard& guard);

} // namespace vextral::desktop

template <> struct vextral::core::JsonRecord<vextral::desktop::ModsUpdated> {
    static constexpr std::string_view name = "ModsUpdated";
    static constexpr auto fields =
        std::make_tuple(json_required<&vextral::desktop::ModsUpdated::revision>("revision"));
};
