#pragma once

// The self-update's shared state: the revisioned status, its channel and forwarder, the settings
// of this build's updater, the commands that read or steer an attempt, and the update-attempt
// records the setup hook reconciles.

#include "base/app_handle.hpp"
#include "base/host.hpp"
#include "base/io_error.hpp"
#include "base/operation_registry.hpp"
#include "bridge/command_args.hpp"
#include "bridge/command_error.hpp"
#include "config/app_config.hpp"
#include "config/update_times.hpp"
#include "net/http_client.hpp"
#include "platform/update_installer.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"
#include "update/release_manifest.hpp"
#include "update/update_status.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vextral/core/json.hpp>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop {

class UpdateTrial;

// The updater's own record of an offered release, built from the same manifest the program
// validated: what the download, the signature check and the installer use.
struct ReleaseHandle {
    std::string release_id;
    std::string from_version;
    std::string target_version;
    std::string url;
    std::string signature; // base64 of a minisign signature file
};

// A release this run will not offer again: the package refused (its version and signature, so a
// package published anew for the same version is offered), and how it was refused.
struct RefusedRelease {
    std::string version;
    std::string signature;
    CommandError error;
    std::string detail;
};

// Every time limit and bound of the self-update; the defaults are the shipped values.
struct UpdateLimits {
    std::chrono::milliseconds first_check_delay{20'000};
    std::chrono::milliseconds check_interval{21'600'000};
    std::chrono::milliseconds check_timeout{15'000};
    std::chrono::milliseconds download_timeout{1'800'000};
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::milliseconds head_timeout{60'000};
    std::chrono::milliseconds idle_timeout{60'000};
    std::chrono::milliseconds progress_interval{150};
    // The self-checks, the wait for this program's end, the new version's trial and its settling
    // time (config/update_times.hpp).
    UpdateTimes times = shipped_update_times;
    std::uint64_t max_manifest_bytes = max_manifest_bytes_default;
    std::uint64_t max_package_bytes = max_package_bytes_default;
};

// The steps of a check (the first two) and of an apply, in order.
enum class UpdateStep {
    fetch_manifest,
    read_manifest,
    game_check,
    download,
    signature_check,
    unpack,
    last_step
};

// How this build updates itself. `updater_settings` builds the shipped form from the built-in
// configuration; `test_trust` comes only from a test program's identity or a test's own settings.
struct UpdaterSettings {
    ReleaseLocation location;
    std::string public_key; // base64 of a minisign public key file; empty: updates off
    // The trusted comment must name the release version (the configuration always asks for it).
    bool require_signed_version = true;
    UpdateLimits limits;
    std::optional<HttpTestTrust> test_trust;
    // None when this program does not run from an install tree (a development build).
    std::shared_ptr<platform::UpdateInstaller> installer;
    // The program that finishes an update once it is in place (this one, with finish_update_option),
    // and the process it waits for before it starts the new version (this one).
    std::filesystem::path finishing_program;
    std::uint32_t updating_process = 0;
    // Ends this program once the installer has started the new one.
    std::function<void()> end_program;
    // Told as each step of an attempt begins, on the thread that runs it; tests make a step throw
    // or cancel here. Nothing in the program sets it.
    std::function<void(UpdateStep)> step_started;
};

// The shipped settings: the built-in update host and key, this platform's manifest key and
// package name, the shipped limits, the installer of the install tree the program in
// `program_dir` runs from, and the end of the process. The clock and the game probe are the
// host's.
[[nodiscard]] UpdaterSettings
updater_settings(const AppConfig& config,
                 const std::optional<std::filesystem::path>& program_dir = std::nullopt);

// The shared-state object of the self-update. One mutex guards the status, the held release and
// the attempt's cancel flag; every change is published on the channel while it is held.
class Updates {
public:
    explicit Updates(UpdateStatus first, UpdaterSettings settings = {});
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    [[nodiscard]] WatchReceiver<UpdateStatus> subscribe(const asio::any_io_executor& executor) const {
        return channel_.subscribe(executor);
    }

    // Fixed for the life of the object.
    const UpdaterSettings settings;

    // The parts below are read and changed only under `mutex`.
    std::mutex mutex;
    UpdateStatus status;
    std::optional<ReleaseHandle> held_release;
    // Every release refused in this run, and every release an update went back from since the
    // last confirmed update (read from its record at start, and again when a later start hands
    // over to this one). A refusal is kept for the run only: a restart gives the package one more
    // try, except one that could not start here, which stays refused until an update is
    // confirmed.
    std::vector<RefusedRelease> refused;
    std::shared_ptr<WatchSender<bool>> cancel = std::make_shared<WatchSender<bool>>(false);

    // Called with `mutex` held: moves the revision on by one, publishes a copy and returns it.
    UpdateStatus publish_update_status();
    // Called with `mutex` held: the refusal of this version and signature, if any.
    [[nodiscard]] const RefusedRelease* refusal_of(std::string_view version,
                                                   std::string_view signature) const;
    // Called with `mutex` held: remembers a refusal, replacing an earlier one of the same package.
    void remember_refusal(RefusedRelease refusal);

    // This version's side of the update it runs on trial, when it does: set once by the start-up
    // reconciliation before any task starts, never changed afterwards.
    std::shared_ptr<UpdateTrial> trial;

private:
    WatchSender<UpdateStatus> channel_;
};

// A copy of the current status, taken under the mutex.
[[nodiscard]] UpdateStatus update_status_snapshot(Updates& updates);

// Sends `update-status` with the newest status for every change after the subscription; the
// value current at subscription is not sent.
[[nodiscard]] Task<void> forward_update_status(const AppHandle& app, WatchReceiver<UpdateStatus> receiver);

// The command bodies. apply_update opens an operation of kind applicationUpdate and starts the
// download, signature check and installation of the offered release as a task, which refuses while
// the host's game runs; it refuses while an update runs, for a release not (or no longer) offered,
// and with the registry's own refusal while another operation runs. cancel_update reaches the
// attempt until installing begins.
[[nodiscard]] std::expected<UpdateStatus, CommandError>
apply_update(AppHandle& app, const Host& host, Updates& updates, std::string_view release_id);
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
inline constexpr std::string_view update_rollback_file_name = "update-rollback.json";

// A way back before the last one, as update-rollback.json keeps it: its package stays refused.
struct EarlierRollback {
    std::string from_version;
    std::string target_version;
    std::string signature;
    platform::RestartProblem problem = platform::RestartProblem::ended;
    std::string detail;

    bool operator==(const EarlierRollback&) const = default;
};

// The record of update-rollback.json: an update whose new program did not start (or did not run
// through its settling time), so `current` went back. Written by the program that finishes the
// update; read at every start of the version it went back to, which keeps the package refused and
// says what happened. It carries the earlier ways back since the last confirmed update, so every
// one of those packages stays refused too.
struct Rollback {
    std::string from_version;   // the version it went back to
    std::string target_version; // the version that did not start
    std::uint64_t started_at = 0;
    std::string signature; // the package's, so the same package is not offered again
    platform::RestartProblem problem = platform::RestartProblem::ended;
    std::string detail;
    std::vector<EarlierRollback> earlier; // oldest first, at most max_earlier_rollbacks

    bool operator==(const Rollback&) const = default;
};

// Each way back is one failed update the player asked for: far fewer than this many stand between
// two confirmed updates; the oldest go first.
inline constexpr std::size_t max_earlier_rollbacks = 32;

[[nodiscard]] core::JsonResult<Rollback> load_update_rollback(std::string_view bytes);
[[nodiscard]] std::expected<void, IoError> save_update_rollback(const std::filesystem::path& path,
                                                                const Rollback& rollback);
// `rollback` with every way back the record at `path` (or its backup) holds: that record and its
// own earlier ones, the same package kept once.
[[nodiscard]] Rollback with_earlier_rollbacks(Rollback rollback, const std::filesystem::path& path);
// What the player reads about a rollback, and the refusal it stands for.
[[nodiscard]] RefusedRelease rollback_refusal(const Rollback& rollback);

// Strict: all three keys required (object or array form), only white space after.
[[nodiscard]] core::JsonResult<Attempt> load_update_attempt(std::string_view bytes);
// Through the backup rule of the record files.
[[nodiscard]] std::expected<void, IoError> save_update_record(const std::filesystem::path& path,
                                                              const Attempt& attempt);

// How the running program belongs to an install tree, for the reconciliation: only an installed
// release (without start-up warnings) confirms an update; the version on trial confirms only once
// it truly runs (UpdateTrial).
enum class InstalledRelease { no, in_use, on_trial };

// The reconciliation of the last attempt at start: the status message it yields, if any. An
// attempt at the running version is confirmed when the program is the version in use (and a
// rollback record, now stale, removed); on trial it is left for UpdateTrial. A rollback to the
// running version ends its attempt: the attempt records go.
[[nodiscard]] std::optional<std::string> reconcile_update_attempt(const std::filesystem::path& data_dir,
                                                                  std::string_view running_version,
                                                                  InstalledRelease installed);

// The setup hook's: the reconciliation above for the version `updates` runs, applied once, before
// any attempt began: its message published, and a rollback to this version as the status's error
// (its details behind it) and as a refusal of every package an update went back from. On trial
// (with an installer), `updates.trial` is set to the attempt this version confirms once it runs.
void reconcile_update_attempt(Updates& updates, const std::filesystem::path& data_dir,
                              InstalledRelease installed);

// A later start handed over to this program (the way back starts the version in use again, and
// that start hands over when it already runs): reads update-rollback.json again, so every package
// an update went back from is refused in this run too, and an offer of one is withdrawn in the
// record's words.
void notice_update_rollback(Updates& updates, const std::filesystem::path& data_dir);

} // namespace vextral::desktop

namespace vextral::core {
template <> struct JsonRecord<desktop::Attempt> {
    static constexpr std::string_view name = "Attempt";
    static constexpr auto fields =
        std::make_tuple(json_required<&desktop::Attempt::from_version>("fromVersion"),
                        json_required<&desktop::Attempt::target_version>("targetVersion"),
                        json_required<&desktop::Attempt::started_at>("startedAt"));
};

template <> struct JsonEnum<desktop::platform::RestartProblem> {
    using E = desktop::platform::RestartProblem;
    static constexpr std::array<std::pair<E, std::string_view>, 4> values{
        {{E::ended, "ended"},
         {E::not_confirmed, "notConfirmed"},
         {E::not_started, "notStarted"},
         {E::ended_after_confirming, "endedAfterConfirming"}}};
};

template <> struct JsonRecord<desktop::EarlierRollback> {
    using T = desktop::EarlierRollback;
    static constexpr std::string_view name = "EarlierRollback";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::from_version>("fromVersion"), json_required<&T::target_version>("targetVersion"),
        json_required<&T::signature>("signature"), json_required<&T::problem>("problem"),
        json_required<&T::detail>("detail"));
};

// A record written before `earlier` existed reads as having none.
template <> struct JsonRecord<desktop::Rollback> {
    using T = desktop::Rollback;
    static constexpr std::string_view name = "Rollback";
    static constexpr auto fields = std::make_tuple(
        json_required<&T::from_version>("fromVersion"), json_required<&T::target_version>("targetVersion"),
        json_required<&T::started_at>("startedAt"), json_required<&T::signature>("signature"),
        json_required<&T::problem>("problem"), json_required<&T::detail>("detail"),
        json_optional<&T::earlier>("earlier"));
};
} // namespace vextral::core
