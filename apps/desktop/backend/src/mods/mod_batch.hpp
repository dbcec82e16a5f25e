#pragma once

// Updating, removing and repairing installed mods: each one long operation that hands Workshop
// ids to the Steam helper in batches, checks the outcome id by id, and keeps the links of the
// DayZ folder and the installed-mod table in step.

#include "base/host.hpp"
#include "base/operation_registry.hpp"
#include "bridge/command_error.hpp"
#include "bridge/events.hpp"
#include "runtime/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop {

class AppState;

inline constexpr std::size_t mod_batch_size = 128;
inline constexpr std::size_t max_mod_batch_ids = 10'000;
inline constexpr std::string_view invalid_mod_ids_code = "invalid_mod_ids";

// {operation_failed, "DayZ folder not found. Set it in Settings.", retryable}.
[[nodiscard]] CommandError dayz_folder_missing_error();

// A Workshop id written as decimal digits with at most one leading "+", not 0. Fails with
// {invalid_mod_ids, "Invalid Workshop ID", not retryable}.
[[nodiscard]] std::expected<std::uint64_t, CommandError> parse_workshop_id(std::string_view text);

// 1 to 10,000 texts, each a Workshop id: the distinct ids in ascending order. Fails with
// invalid_mod_ids ("Select between 1 and 10,000 mods." or "Invalid Workshop ID").
[[nodiscard]] std::expected<std::vector<std::uint64_t>, CommandError>
validate_mod_ids(std::span<const std::string> texts);

// What one helper run of a batch reported, as the batch reads it.
struct BatchItemError {
    std::optional<std::string> workshop_id;
    std::string message;
};
struct BatchRun {
    std::vector<std::string> installed;
    std::vector<BatchItemError> errors;
    // True when the run ended with its done line: every id it did not report an error for went
    // through.
    bool completed = false;
};

// The world the batch commands act on besides the host: the helper and Steam's state. The
// program's implementation reaches the real helper; tests fake it. The links are always the file
// system's own (LinkFolder), on a scratch game folder in tests.
class ModBatchSteps {
public:
    virtual ~ModBatchSteps() = default;
    // One helper run ("download" or "unsubscribe") under the operation.
    [[nodiscard]] virtual Task<std::expected<BatchRun, CommandError>>
    run_helper(std::string_view command, std::span<const std::uint64_t> ids, const OperationGuard& guard) = 0;
    // Asks Steam for the state of `ids` and stores it in the installed-mod table.
    [[nodiscard]] virtual Task<std::expected<void, CommandError>>
    refresh_mod_status(std::span<const std::uint64_t> ids, const OperationGuard& guard) = 0;
    // Replaces the installed-mod table with a scan of the Workshop folder.
    [[nodiscard]] virtual Task<std::expected<void, CommandError>>
    scan_installed_mods(const OperationGuard& guard) = 0;
};

// The program's steps: the Steam helper through run_helper and refresh_mod_status with `host`'s
// game probe and helper location, the scan on the blocking pool and the mod links.
[[nodiscard]] std::unique_ptr<ModBatchSteps>
program_mod_batch_steps(AppState& state, Runtime& runtime, const EventSender& sender, const Host& host);

// "Updated 3 mod(s); 0 failed" / "Removed 1 mod(s); 1 failed".
[[nodiscard]] std::string mod_batch_message(bool remove, std::size_t done, std::size_t failed);
// "Repaired {} links, removed {} broken links; {} mods need attention".
[[nodiscard]] std::string repair_message(std::size_t repaired, std::uint64_t broken, std::size_t attention);

// update_mods (remove false) and remove_mods (remove true): validates `texts`, runs one operation
// of kind update or remove over the distinct ids in batches of mod_batch_size, and answers which
// ids were done and which failed. An update is done when Steam reports the mod installed and
// current; a removal when the helper confirmed the unsubscription and the mod's link is gone (the
// row then leaves the table). Fails before the operation with invalid_mod_ids or operation_busy,
// and inside it with game_running, operation_failed, cancelled, storage_error or a helper error.
[[nodiscard]] Task<std::expected<OperationOutcome, CommandError>>
run_mod_batch(AppState& state, const EventSender& sender, const Host& host, ModBatchSteps& steps,
              std::vector<std::string> texts, bool remove);

// repair_mods: removes dangling links, rescans, asks Steam about every installed mod and links
// every ready one; the others are listed as needing attention.
[[nodiscard]] Task<std::expected<OperationOutcome, CommandError>>
repair_mods(AppState& state, const EventSender& sender, const Host& host, ModBatchSteps& steps);

} // namespace vextral::desktop
