#pragma once

#include "base/app_handle.hpp"
#include "base/app_state.hpp"
#include "base/logging.hpp"
#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "sponsorship/sponsorships.hpp"

#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vextral::desktop {

// A warning is one of these prefixes and the reader's error: the page knows the prefixes and puts
// its own words in front of the whole text.
inline constexpr std::string_view state_warning_prefix = "Could not recover saved favorites and sessions: ";
inline constexpr std::string_view settings_warning_prefix = "Could not recover settings: ";

// The two user records as start-up reads them, with the warnings they caused (favourites first).
// Sessions left open by an earlier run are already closed.
struct UserRecords {
    Persisted persisted;
    Stored settings;
    std::vector<std::string> warnings;
};

// The favourites and sessions (state.json), then the settings (settings.json), each from the file,
// else its backup, else the defaults. A warning is added only when both failed and the main file was not
// merely missing. Reads only; nothing is written or created.
[[nodiscard]] UserRecords load_user_records(const std::filesystem::path& data_dir);

// The server list at start: the catalog with the resolved source, its list, status and validator,
// both revisions at their start values and an empty local index.
struct StartupServerList {
    Catalog catalog;
};

// The list for the resolved snapshot source, from its file or the offline cache, without any
// network access. Never fails.
[[nodiscard]] StartupServerList load_startup_server_list(const std::filesystem::path& data_dir,
                                                         SnapshotSource source);

// The start's server list, read and indexed on a thread of its own so that the window and its
// page start meanwhile. take() waits for it; destruction waits as well, so no reader outlives it.
class PendingServerList {
public:
    PendingServerList() = default;
    // Falls back to reading on the calling thread when no thread can be started.
    [[nodiscard]] static PendingServerList begin(const std::filesystem::path& data_dir,
                                                 SnapshotSource source);
    // Once only; an empty list when nothing was begun.
    [[nodiscard]] StartupServerList take();

private:
    std::optional<StartupServerList> ready_;
    std::future<StartupServerList> loading_;
};

// Puts the start's list, its status and source into the catalog; the favourites and both
// revisions stay as they are.
void install_startup_server_list(AppState& state, StartupServerList list);

struct CoreStartOptions {
    // The host's environment: HOME and the XDG folders, the log filter, the snapshot variables.
    Environment environment;
    // Where log lines go: standard output for the program, standard error for the headless driver,
    // whose standard output carries the protocol.
    LogStream log_stream = LogStream::standard_output;
};

// Everything start-up does before the window: logging, the data folder, the records and their
// warnings, the game folders, the server list, and AppState assembled from them. `executor` is
// the runtime's, for AppState's task locks. Fails only when the logger cannot be installed.
[[nodiscard]] std::expected<std::shared_ptr<AppState>, std::string>
start_core(const CoreStartOptions& options, const asio::any_io_executor& executor);

// start_core with the server list only begun: AppState's catalog holds no servers until
// install_startup_server_list gets the pending list. Nothing may read the catalog meanwhile.
struct CoreStart {
    std::shared_ptr<AppState> state;
    PendingServerList server_list;
};
[[nodiscard]] std::expected<CoreStart, std::string>
start_core_in_background(const CoreStartOptions& options, const asio::any_io_executor& executor);

// Registers AppState and then an empty Sponsorships (fetching as `sponsorship` says) in the store;
// each type is registered once.
void register_shared_state(AppHandle& app, std::shared_ptr<AppState> state,
                           SponsorshipConfig sponsorship = {});

// What the command line asks of vextral_desktop: its window (the arguments being links and whatever
// a desktop passes), the self-check alone, or the mode that finishes an update (with its own
// arguments after it). The names of the two modes used any other way (with more arguments, joined
// to a value by "=", or not first) ask for nothing it does: refused.
enum class ProgramMode { window, self_check, finish_update, refused };
[[nodiscard]] ProgramMode program_mode(std::span<const std::string> args);

// The lines a refused command line is answered with.
[[nodiscard]] std::string program_usage();

// Writes the message on standard error and ends the process with status 101.
[[noreturn]] void fatal_startup_error(std::string_view message);

} // namespace vextral::desktop
