/*
 * Runs the update, remove and repair operations over Workshop mods. run_mod_batch and repair_mods
 * check their input and begin an operation; a body then does the work under that guard, and
 * finish_with ends the operation with the body's outcome and sends mods-updated. The bodies reach
 * the helper, Steam's status and the folder scan only through ModBatchSteps; ProgramModBatchSteps
 * forwards those steps to run_helper, refresh_mod_status and scan_installed_mods. Catalog rows
 * change only under state.catalog.write(), and each change moves list_revision on.
 */
#include "mods/mod_batch.hpp"

#include "base/app_state.hpp"
#include "mods/helper_runner.hpp"
#include "mods/installed_mods_scan.hpp"
#include "mods/mod_links.hpp"
#include "mods/mod_status.hpp"
#include "runtime/gcc_bug_109224.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>
#include <vextral/core/json.hpp>

namespace vextral::desktop {
namespace {

constexpr std::string_view not_confirmed_update = "Steam has not confirmed a complete installation";
// A removal counts only what the helper confirmed: a run that reported another id's error and
// ended without its done line has not said whether this id was unsubscribed.
constexpr std::string_view not_confirmed_removal = "Steam has not confirmed the removal";
constexpr std::string_view not_ready_for_link = "Mod needs updating or verification before it can be linked";

// Every id error is marked not retryable.
CommandError invalid_ids(std::string_view message) {
    return CommandError{std::string(invalid_mod_ids_code), std::string(message), false};
}

// The test both the update outcome and the repair use: installed, not flagged for update, not
// downloading.
bool is_ready(const InstalledMod& mod) {
    return mod.installed && !mod.needs_update && !mod.downloading;
}

// Copies the row out of a snapshot, so the caller holds no lock while using it; nullopt when the
// id is not in the table.
std::optional<InstalledMod> installed_row(const AppState& state, std::uint64_t id) {
    const Catalog catalog = catalog_snapshot(state);
    const auto found = catalog.local_index->installed.find(id);
    if (found == catalog.local_index->installed.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The message of the first item error that names `id_text` or no id at all.
const std::string* item_error_for(const BatchRun& run, std::string_view id_text) {
    // An error with no workshop id matches every id, so one such error fails the whole batch.
    for (const auto& error : run.errors) {
        if (!error.workshop_id || *error.workshop_id == id_text) {
            return &error.message;
        }
    }
    return nullptr;
}

// Runs the body of an operation and ends it as the body ended, then tells the page the table
// may have changed, after an error as well.
Task<std::expected<OperationOutcome, CommandError>>
finish_with(const AppState& state, const EventSender& sender, OperationGuard& guard,
            std::expected<OperationOutcome, CommandError> outcome) {
    // The guard is finished before the event is sent; on success only the outcome's message goes
    // into the operation, while the done and failed lists travel in the returned value.
    if (outcome) {
        finish_operation_guard(guard, OperationResult(outcome->message));
    } else {
        finish_operation_guard(guard, std::unexpected(outcome.error()));
    }
    emit_mods_updated(state, sender);
    co_return outcome;
}

// Expects `ids` as validate_mod_ids leaves them: sorted and without repeats. The game and folder
// checks come before any row is touched.
Task<std::expected<OperationOutcome, CommandError>>
mod_batch_body(AppState& state, const EventSender& sender, const Host& host, ModBatchSteps& steps,
               const OperationGuard& guard, std::span<const std::uint64_t> ids, bool remove) {
    if (auto closed = ensure_game_closed(host); !closed) {
        co_return std::unexpected(closed.error());
    }
    const auto paths = clone_game_paths(state);
    if (!paths) {
        co_return std::unexpected(dayz_folder_missing_error());
    }
    {
        // Shown as not ready while the operation runs.
        auto catalog = state.catalog.write();
        // Ids without a row are skipped; no row is created.
        auto& installed = make_local_index_mut(*catalog).installed;
        for (const auto id : ids) {
            if (const auto row = installed.find(id); row != installed.end()) {
                row->second.installed = false;
            }
        }
        // The revision moves on even when no row matched.
        ++catalog->list_revision;
    }
    emit_mods_updated(state, sender);

    // Opened at the first removal and kept: every link removed goes through one handle.
    std::optional<LinkFolder> links;
    OperationOutcome outcome;
    // Works in slices of mod_batch_size. If that were 100, then 250 ids would run as 100, 100 and
    // 50, since the last slice takes min(100, 250 - 200).
    for (std::size_t start = 0; start < ids.size(); start += mod_batch_size) {
        const auto batch = ids.subspan(start, std::min(mod_batch_size, ids.size() - start));
        auto staged = remove ? set_operation_stage(guard, "checking", "Removing Workshop subscriptions")
                             : set_operation_stage(guard, "downloading", "Updating Workshop mods");
        if (!staged) {
            // A stage error ends the operation. Rows changed by earlier batches stay changed, but
            // their done and failed lists are lost with the outcome.
            co_return std::unexpected(staged.error());
        }
        // Any helper error (a cancel, a time-out, the game running) also ends the remaining
        // batches the same way.
        auto run = co_await steps.run_helper(remove ? "unsubscribe" : "download", batch, guard);
        if (!run) {
            co_return std::unexpected(run.error());
        }
        if (!remove) {
            // Update only: this reads Steam's state back into the rows before is_ready looks at
            // them. Without it, each row would still carry the installed = false set above.
            if (auto refreshed = co_await steps.refresh_mod_status(batch, guard); !refreshed) {
                co_return std::unexpected(refreshed.error());
            }
        }
        for (const auto id : batch) {
            std::string id_text = std::to_string(id);
            // An item error decides the id before any other check.
            if (const std::string* error = item_error_for(*run, id_text)) {
                outcome.failed.push_back({std::move(id_text), *error});
                continue;
            }
            if (!remove) {
                const auto row = installed_row(state, id);
                // An update counts as done only when the helper named the id as installed and the
                // refreshed row is ready.
                if (std::ranges::find(run->installed, id_text) != run->installed.end() && row &&
                    is_ready(*row)) {
                    outcome.done.push_back(std::move(id_text));
                } else {
                    outcome.failed.push_back({std::move(id_text), std::string(not_confirmed_update)});
                }
                continue;
            }
            // completed is false whenever the run reported any item error, so an id without an
            // error of its own still fails here.
            if (!run->completed) {
                outcome.failed.push_back({std::move(id_text), std::string(not_confirmed_removal)});
                continue;
            }
            // Cancel and game are checked again for each id, because each removal changes the DayZ
            // folder.
            if (auto cancelled = check_cancelled(guard); !cancelled) {
                co_return std::unexpected(cancelled.error());
            }
            if (auto closed = ensure_game_closed(host); !closed) {
                co_return std::unexpected(closed.error());
            }
            // The folder is opened only at the first confirmed removal; failing to open it ends
            // the operation.
            if (!links) {
                auto opened = LinkFolder::open(paths->dayz);
                if (!opened) {
                    co_return std::unexpected(std::move(opened.error()));
                }
                links.emplace(std::move(*opened));
            }
            const auto name = mod_link_name(id);
            // When no link exists, only the row is dropped. A failed link removal keeps the row
            // and fails the id.
            if (links->holds(name)) {
                if (auto removed = links->remove_link(name); !removed) {
                    outcome.failed.push_back(
                        {std::move(id_text), display_link_removal_error(removed.error())});
                    continue;
                }
            }
            {
                // Each erase takes its own write lock, so a later failure leaves the earlier
                // removals recorded.
                auto catalog = state.catalog.write();
                make_local_index_mut(*catalog).installed.erase(id);
                ++catalog->list_revision;
            }
            outcome.done.push_back(std::move(id_text));
        }
    }
    // This sends mods-updated for the finished batches; finish_with sends one more after the guard
    // ends.
    emit_mods_updated(state, sender);
    outcome.message = mod_batch_message(remove, outcome.done.size(), outcome.failed.size());
    co_return outcome;
}

// The repair runs in this order: remove broken links, rescan the folder, refresh every mod found,
// then relink each ready mod.
Task<std::expected<OperationOutcome, CommandError>>
repair_body(AppState& state, const Host& host, ModBatchSteps& steps, const OperationGuard& guard) {
    if (auto closed = ensure_game_closed(host); !closed) {
        co_return std::unexpected(closed.error());
    }
    const auto paths = clone_game_paths(state);
    if (!paths) {
        co_return std::unexpected(dayz_folder_missing_error());
    }
    // One handle of the link folder for the whole repair: a folder swapped for a link meanwhile
    // cannot send a link elsewhere.
    auto links = LinkFolder::open(paths->dayz);
    if (!links) {
        co_return std::unexpected(std::move(links.error()));
    }
    // Broken links go before the scan; their count appears in the final message.
    const std::uint64_t broken = links->remove_broken_links();
    if (auto scanned = co_await steps.scan_installed_mods(guard); !scanned) {
        co_return std::unexpected(scanned.error());
    }
    if (auto cancelled = check_cancelled(guard); !cancelled) {
        co_return std::unexpected(cancelled.error());
    }
    // The ids are taken after the scan, in the table's iteration order, so the relink loop follows
    // that order.
    std::vector<std::uint64_t> ids;
    {
        const Catalog catalog = catalog_snapshot(state);
        ids.reserve(catalog.local_index->installed.size());
        for (const auto& entry : catalog.local_index->installed) {
            ids.push_back(entry.first);
        }
    }
    if (auto refreshed = co_await steps.refresh_mod_status(ids, guard); !refreshed) {
        co_return std::unexpected(refreshed.error());
    }
    OperationOutcome outcome;
    for (const auto id : ids) {
        if (auto cancelled = check_cancelled(guard); !cancelled) {
            co_return std::unexpected(cancelled.error());
        }
        if (auto closed = ensure_game_closed(host); !closed) {
            co_return std::unexpected(closed.error());
        }
        std::string id_text = std::to_string(id);
        const auto row = installed_row(state, id);
        // A row that has vanished, or one still needing an update or a download, fails with
        // not_ready_for_link instead of being linked.
        if (!row || !is_ready(*row)) {
            outcome.failed.push_back({std::move(id_text), std::string(not_ready_for_link)});
            continue;
        }
        // The link goes to workshop/<id>; a failure is described with display_link_removal_error.
        auto linked = links->replace_mod_link(mod_link_name(id), paths->workshop / id_text);
        if (linked) {
            outcome.done.push_back(std::move(id_text));
        } else {
            outcome.failed.push_back({std::move(id_text), display_link_removal_error(linked.error())});
        }
    }
    outcome.message = repair_message(outcome.done.size(), broken, outcome.failed.size());
    co_return outcome;
}

class ProgramModBatchSteps final : public ModBatchSteps {
public:
    ProgramModBatchSteps(AppState& state, Runtime& runtime, const EventSender& sender, const Host& host)
        : state_(state), runtime_(runtime), sender_(sender), host_(host) {}

    // Converts the helper's output into a BatchRun, moving the strings across rather than copying
    // them.
    Task<std::expected<BatchRun, CommandError>> run_helper(std::string_view command,
                                                           std::span<const std::uint64_t> ids,
                                                           const OperationGuard& guard) override {
        auto output = co_await desktop::run_helper(state_, sender_, host_, std::string(command), ids, guard);
        if (!output) {
            co_return std::unexpected(std::move(output.error()));
        }
        BatchRun run;
        run.installed = std::move(output->installed);
        for (auto& error : output->errors) {
            run.errors.push_back({std::move(error.workshop_id), std::move(error.message)});
        }
        // The line checks let a run end without its done line only when it reported item errors,
        // and the helper writes done only when every item went through: a run with item errors
        // has confirmed nothing about the ids it did not name.
        run.completed = run.errors.empty();
        co_return run;
    }

    Task<std::expected<void, CommandError>> refresh_mod_status(std::span<const std::uint64_t> ids,
                                                               const OperationGuard& guard) override {
        co_return co_await desktop::refresh_mod_status(state_, sender_, host_, ids, guard);
    }

    Task<std::expected<void, CommandError>> scan_installed_mods(const OperationGuard& guard) override {
        AppState* state = &state_;
        const OperationGuard* operation = &guard;
        // check_cancelled answers an error once the operation is cancelled, so negating it gives
        // the true that stops the scan.
        const ScanCancel cancel = [operation] { return !check_cancelled(*operation); };
        // The blocking job captures pointers to this frame's locals rather than copies of them.
        const ScanCancel* stop = &cancel;
        co_return co_await run_blocking(
            runtime_, [state, stop] { return desktop::scan_installed_mods(*state, *stop); });
    }

private:
    AppState& state_;
    Runtime& runtime_;
    const EventSender& sender_;
    const Host& host_;
};

} // namespace

// The program's own steps, which bind the state, runtime, sender and host for both bodies.
std::unique_ptr<ModBatchSteps> program_mod_batch_steps(AppState& state, Runtime& runtime,
                                                       const EventSender& sender, const Host& host) {
    return std::make_unique<ProgramModBatchSteps>(state, runtime, sender, host);
}

CommandError dayz_folder_missing_error() {
    return command_error("operation_failed", "DayZ folder not found. Set it in Settings.");
}

// Rejects zero and any text parse_u64_text refuses, with the invalid-ids error.
std::expected<std::uint64_t, CommandError> parse_workshop_id(std::string_view text) {
    const auto value = core::parse_u64_text(text);
    if (!value || *value == 0) {
        return std::unexpected(invalid_ids("Invalid Workshop ID"));
    }
    return *value;
}

// For example, ["7","3","7"] gives [3,7]. An empty list or one over max_mod_batch_ids fails before
// parsing, and the first bad text fails the whole list.
std::expected<std::vector<std::uint64_t>, CommandError> validate_mod_ids(std::span<const std::string> texts) {
    if (texts.empty() || texts.size() > max_mod_batch_ids) {
        return std::unexpected(invalid_ids("Select between 1 and 10,000 mods."));
    }
    std::vector<std::uint64_t> ids;
    ids.reserve(texts.size());
    for (const auto& text : texts) {
        auto id = parse_workshop_id(text);
        if (!id) {
            return std::unexpected(id.error());
        }
        ids.push_back(*id);
    }
    // Sorting before unique is what removes repeats that are not adjacent. The ids then run in
    // ascending order, not in the caller's order.
    std::ranges::sort(ids);
    const auto [first, last] = std::ranges::unique(ids);
    ids.erase(first, last);
    return ids;
}

// For example, mod_batch_message(true, 3, 1) gives "Removed 3 mod(s); 1 failed".
std::string mod_batch_message(bool remove, std::size_t done, std::size_t failed) {
    return fmt::format("{} {} mod(s); {} failed", remove ? "Removed" : "Updated", done, failed);
}

// For example, repair_message(5, 2, 1) gives "Repaired 5 links, removed 2 broken links; 1 mods
// need attention".
std::string repair_message(std::size_t repaired, std::uint64_t broken, std::size_t attention) {
    return fmt::format("Repaired {} links, removed {} broken links; {} mods need attention", repaired, broken,
                       attention);
}

Task<std::expected<OperationOutcome, CommandError>> run_mod_batch(AppState& state, const EventSender& sender,
                                                                  const Host& host, ModBatchSteps& steps,
                                                                  std::vector<std::string> texts,
                                                                  bool remove) {
    // The ids are checked before begin_operation, so bad input starts no operation; the checked
    // ids are then recorded with it.
    auto ids = validate_mod_ids(texts);
    if (!ids) {
        co_return std::unexpected(ids.error());
    }
    auto guard = begin_operation(state.operations, remove ? operation_kind::remove : operation_kind::update,
                                 std::nullopt, *ids);
    // A refused begin answers its error with nothing changed and no event sent.
    if (!guard) {
        co_return std::unexpected(guard.error());
    }
    auto outcome = co_await mod_batch_body(state, sender, host, steps, *guard, *ids, remove);
    co_return co_await finish_with(state, sender, *guard, std::move(outcome));
}

Task<std::expected<OperationOutcome, CommandError>> repair_mods(AppState& state, const EventSender& sender,
                                                                const Host& host, ModBatchSteps& steps) {
    // A repair records no ids, because it covers the whole table.
    auto guard = begin_operation(state.operations, operation_kind::repair, std::nullopt, {});
    if (!guard) {
        co_return std::unexpected(guard.error());
    }
    // repair_body sends no event of its own; the only one comes from finish_with.
    auto outcome = co_await repair_body(state, host, steps, *guard);
    co_return co_await finish_with(state, sender, *guard, std::move(outcome));
}

} // namespace vextral::desktop
