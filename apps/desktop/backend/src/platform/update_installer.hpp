#pragma once

// What self-update needs of the operating system: the manifest's key for this platform, the
// name its release packages end in, the installer that puts a verified package in place once its
// programs have shown they start here, and what finishes an update: the new program started, its
// start awaited, and the way back when it does not come. On Windows the installer starts the
// downloaded release installer in passive mode; on Linux it unpacks the package beside the running
// version and switches a link.

#include "config/update_times.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vextral::desktop::platform {

// The manifest's platform key of this build, e.g. "linux-x86_64".
[[nodiscard]] std::string_view update_target();

// The lower-case file-name ending of this platform's release package, e.g. ".tar.gz".
[[nodiscard]] std::string_view update_package_suffix();

// The shipped programs' self-check: run with only this argument, a program loads every library it
// links, writes its answer as one line and exits with status 0, before it touches anything else.
inline constexpr std::string_view self_check_option = "--self-check";
// vextral_desktop's answer; varrow answers "varrow can start".
[[nodiscard]] std::string desktop_self_check_answer(std::string_view version);

struct PackageInstall {
    std::span<const unsigned char> package; // verified
    std::string version;                    // the release version, canonical text
    // How long each program's self-check may take.
    std::chrono::milliseconds self_check_limit = shipped_update_times.self_check;
};

// Why a package was not installed: the first seven are the package's own fault (the last three
// on this computer), so the same package always fails the same way here; the others are the
// install tree's or the system's.
enum class InstallProblem {
    damaged,           // not a whole release package (Linux: not a gzip tar archive, or cut short)
    unsafe,            // an entry (or the version's folder name) that could reach outside its folder
    too_large,         // unpacks past the allowed size or number of entries
    incomplete,        // lacks one of the two programs
    other_processor,   // a program is built for another processor than this computer's
    missing_libraries, // a program needs libraries (or versions of them) this system lacks
    fails_self_check,  // a program did not pass its self-check: another answer or status, or too slow
    in_use,            // the release is the version the install tree already uses
    finishing,         // another update is being finished in the install tree
    cannot_write,      // the install tree could not be written
    not_started,       // the system would not start a program (no memory or processes left)
    stopped,           // the caller asked to stop
};

struct InstallError {
    InstallProblem problem;
    std::string reason; // short English text for the log and the details (the loader's own words)
};

// The program that finishes an update once the new version is in place: started in a session of
// its own, with this program's standard streams and environment, so it outlives this program. It
// gets the trial's lock as its descriptor 3 and every other descriptor closed.
struct FinishCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// A new version made ready beside the running one and not yet in use; its programs have passed
// their self-check. Dropping it without placing it removes it again.
class PreparedVersion {
public:
    virtual ~PreparedVersion() = default;
    // The version `current` named when the package was prepared: the way back.
    [[nodiscard]] virtual const std::string& replaced_version() const = 0;
    // Takes the trial's lock, puts the new version in place beside the one in use, names it as the
    // version on trial (Linux: the link `next`), and starts `finish` holding that lock; the caller
    // then ends this program. The lock stays held, first by both and then by `finish` alone, until
    // the trial ends, so any start meanwhile knows an update is being finished. `current` still
    // names the version in use: it is switched only once the new one has confirmed it truly runs
    // and has run on through its settling time, so a kill at any moment leaves `current` naming a
    // version that started here. When `finish` cannot be started the new version is taken out
    // again (`not_started`); another update being finished is `finishing`.
    [[nodiscard]] virtual std::expected<void, InstallError> place_and_start(const FinishCommand& finish) = 0;
};

// One update past its placing, as the program that finishes it sees it.
struct Restart {
    std::string previous_version; // the version in use, which `current` names until the switch
    std::string new_version;      // the version on trial
    // The updating program: the new one starts only once it has ended, so the two never meet
    // (the single-instance guard would hand the new one's start to the old one).
    std::uint32_t updating_process = 0;
    // The bounds of the wait for the updating program, of the trial and of the settling time.
    UpdateTimes times = shipped_update_times;
};

enum class RestartProblem {
    ended,                  // the new program ended before it confirmed that it runs
    not_confirmed,          // it did not confirm within the trial's time (and was ended)
    not_started,            // it could not be started, or it is no longer the version on trial
    ended_after_confirming, // it ended within its settling time, after it had confirmed
};

struct RestartFailure {
    RestartProblem problem;
    std::string detail; // for the log and the details: the exit status, the system's error
};

// An update's trial as the program that finishes it holds it: the install tree checked to be the
// one its arguments describe, and the trial's lock held until this is dropped.
class Trial {
public:
    virtual ~Trial() = default;

    // Waits, at most `times.updating_end`, for the updating program to end; false when it still
    // runs (nothing has been changed then).
    [[nodiscard]] virtual bool await_updating_end() = 0;

    // Starts the version on trial's program in a session of its own and waits until `confirmed`
    // answers true (asked every 100 ms), the program ends, or the trial's time passes; a program
    // still running then is killed with everything in its group. Confirmed, the program is watched
    // through the settling time; still running after it, `current` is switched to the new version
    // in one step and `next` goes. Answers how the start failed; `current` then still names the
    // version before, and a program of the new version still running has been ended.
    [[nodiscard]] virtual std::expected<void, RestartFailure>
    start_new_version(const std::function<bool()>& confirmed) = 0;

    // The way back after a failed start: the trial ends (`next` and the new version's folder go,
    // never the version `current` names), the lock is let go, and the program `current` names (the
    // version before, which it never stopped naming) starts again.
    [[nodiscard]] virtual std::expected<void, InstallError> return_to_previous() = 0;

    // After a confirmed start: removes every version folder but the new and the previous one (the
    // way back, should the new one fail later). One that cannot be removed stays for the next time.
    virtual void remove_replaced_versions() = 0;
};

// How the install tree stands for a version that runs on trial, as that version sees it.
enum class TrialState {
    in_use,    // `current` names it: the update is done
    on_trial,  // the program finishing the update still runs
    abandoned, // that program is gone, and `current` still names the version before
    elsewhere, // `current` names neither: someone changed the install meanwhile
};

class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;

    [[nodiscard]] virtual const std::filesystem::path& root() const = 0;

    // Makes the verified package ready beside the running version (Linux: unpacks and checks it,
    // then runs each program's self-check from there, with every symbol bound at load), asking
    // `stop_requested` between pieces and while a self-check runs; once that answers true it ends
    // with `stopped`. Nothing outside the install tree is touched, and a failure leaves nothing
    // behind, a self-check's process included. Refused with `finishing` while another update is
    // being finished.
    [[nodiscard]] virtual std::expected<std::unique_ptr<PreparedVersion>, InstallError>
    prepare(const PackageInstall& package, const std::function<bool()>& stop_requested) = 0;

    // Removes what attempts killed midway left in the install tree (Linux: staging folders,
    // unrenamed links and a trial's `next` link, each recognised by the exact form of the name an
    // attempt gives it and the type it makes it with, so a user's file of a similar name stays),
    // unless an attempt or a trial of any process is running in it; answers how many entries went.
    // What cannot be removed stays for the next time.
    virtual int remove_abandoned_staging() = 0;

    // The trial `restart` describes, for the program that finishes the update, before anything is
    // touched: the tree is an install (`versions/` and a link `current`), `current` names
    // `previous_version`, `next` names `new_version`, a whole version of both programs, and the
    // two differ; the trial's lock is taken (the one handed to this process, or taken anew when no
    // trial runs). Answers why not otherwise, with nothing changed.
    [[nodiscard]] virtual std::expected<std::unique_ptr<Trial>, std::string>
    take_trial(const Restart& restart) = 0;

    // How the tree stands for `version` on trial beside `previous` (what `current` named).
    [[nodiscard]] virtual TrialState trial_state(std::string_view version,
                                                 std::string_view previous) const = 0;

    // For a version that has confirmed it runs, when the program finishing its update is gone
    // (`abandoned`): switches `current` to it as that program would have, and `next` goes. Refused,
    // with nothing changed, in any other state.
    [[nodiscard]] virtual std::expected<void, InstallError> take_over_switch(std::string_view version,
                                                                             std::string_view previous) = 0;
};

// The install tree the running program belongs to, when it runs from one (Linux: the program's
// folder is versions/<version> below a folder that holds the link `current`); none in a
// development build.
[[nodiscard]] std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& program_dir);

// How the program in `program_dir` belongs to an install tree: the version its `current` names,
// or the one an update is trying in it (named by the trial's `next`), each a version folder
// holding both programs; otherwise not installed. Optional files (the Steamworks library the user
// adds) play no part.
enum class InstalledAs { not_installed, in_use, on_trial };
[[nodiscard]] InstalledAs installed_as(const std::filesystem::path& program_dir);

// While an update is being finished in the install tree the program in `program_dir` belongs to,
// and that program is not the version on trial: the version on trial. None otherwise, a `next`
// left by a killed update included.
[[nodiscard]] std::optional<std::string> update_being_finished(const std::filesystem::path& program_dir);

// The program path that stays valid across updates for the install tree at `root` (Linux: the
// program through `current`), for what outlives this version, such as the link-scheme handler.
[[nodiscard]] std::filesystem::path stable_program_path(const std::filesystem::path& root);

// This process's id: the updating process a restart waits for.
[[nodiscard]] std::uint32_t this_process_id();

// The installer for the install tree at `root`.
[[nodiscard]] std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path root);

} // namespace vextral::desktop::platform
