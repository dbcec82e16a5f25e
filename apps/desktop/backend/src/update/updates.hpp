#pragma once

// The self-update state as far as the application core needs it: the revisioned status, its
// channel and forwarder, the three commands that read or steer it, and the update-attempt
// records the setup hook reconciles. Checking, downloading and installing belong to the updater.

#include "base/app_handle.hpp"
#include "base/io_error.hpp"
#include "base/operation_registry.hpp"
#include "bridge/command_args.hpp"
#include "bridge/command_error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

struct Release {
    std::string release_id;
    std::string version;
    std::optional<std::string> published_at;
    std::string notes;
    std::optional<std::uint64_t> download_bytes;

    bool operator==(const Release&) const = default;
};

struct UpdateStatus {
    std::uint64_t revision = 0;
    std::string update_id = "0";
    std::string state = "idle";
    std::string current_version;
    std::string channel = "preview";
    bool enabled = false;
    std::optional<Release> release;
    std::uint64_t downloaded_bytes = 0;
    bool cancellable = false;
    std::optional<std::uint64_t> last_checked_at;
    std::string message;
    std::optional<CommandError> error;

    bool operator==(const UpdateStatus&) const = default;
};

inline constexpr std::string_view updates_enabled_message =
    "Updates are checked automatically. Installation is your choice.";
inline constexpr std::string_view updates_disabled_message =
    "Use an installed Windows release with a configured signing key to update.";

// The first status of a run: revision 0, update id "0", idle, nothing offered.
[[nodiscard]] UpdateStatus first_update_status(std::string current_version, bool enabled);

// Compact JSON, the twelve members in record order.
[[nodiscard]] std::string serialize_update_status(const UpdateStatus& status);

// What a successful check keeps of the release it found, for the install to use.
struct ReleaseHandle {
    std::string release_id;
};

class Updates;

// Starts the download and installation of `release` for the attempt apply_update just opened;
// it reports every outcome through the update status and finishes `guard`.
using UpdateInstaller = std::function<void(AppHandle& app, OperationGuard guard, ReleaseHandle release)>;

// The shared-state object of the self-update. One mutex guards the status, the held release and
// the attempt's cancel flag; every change is published on the channel while it is held.
class Updates {
public:
    explicit Updates(UpdateStatus first, UpdateInstaller installer = {});
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    [[nodiscard]] WatchReceiver<UpdateStatus> subscribe(asio::any_io_executor executor) const {
        return channel_.subscribe(std::move(executor));
    }

    // The parts below are read and changed only under `mutex`.
    std::mutex mutex;
    UpdateStatus status;
    std::optional<ReleaseHandle> held_release;
    std::shared_ptr<WatchSender<bool>> cancel = std::make_shared<WatchSender<bool>>(false);
    UpdateInstaller installer;

    // Called with `mutex` held: moves the revision on by one, publishes a copy and returns it.
    UpdateStatus publish_update_status();

private:
    WatchSender<UpdateStatus> channel_;
};

// A copy of the current status, taken under the mutex.
[[nodiscard]] UpdateStatus update_status_snapshot(Updates& updates);

// Sends `update-status` with the newest status for every change after the subscription; the
// value current at subscription is not sent.
[[nodiscard]] Task<void> forward_update_status(const AppHandle& app, WatchReceiver<UpdateStatus> receiver);

// The command bodies. apply_update opens an operation of kind applicationUpdate and hands it
// to the installer; it refuses while an update runs, for a release not (or no longer) offered,
// and with the registry's own refusal while another operation runs.
[[nodiscard]] std::expected<UpdateStatus, CommandError> apply_update(AppHandle& app, Updates& updates,
                                                                     std::string_view release_id);
[[nodiscard]] std::expected<void, CommandError> cancel_update(Updates& updates, std::string_view update_id);

// The record of update-attempt.json and update-completed.json.
struct Attempt {
    std::string from_version;
    std::string target_version;
    std::uint64_t started_at = 0;

    bool operator==(const Attempt&) const = default;
};

inline constexpr std::string_view update_attempt_file_name = "update-attempt.json";
inline constexpr std::string_view update_completed_file_name = "update-completed.json";

// Strict: all three keys required (object or array form), only white space after.
[[nodiscard]] core::JsonResult<Attempt> load_update_attempt(std::string_view bytes);
// Through the backup rule of the record files.
[[nodiscard]] std::expected<void, IoError> save_update_record(const std::filesystem::path& path,
                                                              const Attempt& attempt);

// The setup hook's reconciliation of the last attempt: the status message it yields, if any.
// `installed_release` says whether the program runs from an installed release without start-up
// warnings; only then is an attempt at the running version confirmed.
[[nodiscard]] std::optional<std::string> reconcile_update_attempt(const std::filesystem::path& data_dir,
                                                                  std::string_view running_version,
                                                                  bool installed_release);

} // namespace vextral::desktop

namespace vextral::core {
template <> struct JsonRecord<desktop::Attempt> {
    static constexpr std::string_view name = "Attempt";
    static constexpr auto fields =
        std::make_tuple(json_required<&desktop::Attempt::from_version>("fromVersion"),
                        json_required<&desktop::Attempt::target_version>("targetVersion"),
                        json_required<&desktop::Attempt::started_at>("startedAt"));
};
} // namespace vextral::core
