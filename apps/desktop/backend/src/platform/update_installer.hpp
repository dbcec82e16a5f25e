#pragma once

// What self-update needs of the operating system: the manifest's key for this platform, the
// name its release packages end in, and the installer that puts a verified package in place and
// starts the new program. On Windows the installer starts the downloaded release installer in
// passive mode; on Linux it unpacks the package beside the running version and switches a link.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vextral::desktop::platform {

// The manifest's platform key of this build, e.g. "linux-x86_64".
[[nodiscard]] std::string_view update_target();

// The lower-case file-name ending of this platform's release package, e.g. ".tar.gz".
[[nodiscard]] std::string_view update_package_suffix();

struct PackageInstall {
    std::span<const unsigned char> package; // verified
    std::string version;                    // the release version, canonical text
};

// Why a package was not installed: the first four are the package's own fault, so the same
// package always fails the same way; the others are the install tree's.
enum class InstallProblem {
    damaged,      // not a whole release package (Linux: not a gzip tar archive, or cut short)
    unsafe,       // an entry (or the version's folder name) that could reach outside its folder
    too_large,    // unpacks past the allowed size or number of entries
    incomplete,   // lacks one of the two programs
    in_use,       // the release is the version the install tree already uses
    cannot_write, // the install tree could not be written
    not_started,  // the switch was made, but the new program could not be started
    stopped,      // the caller asked to stop
};

struct InstallError {
    InstallProblem problem;
    std::string reason; // short English text for the log
};

// A new version made ready beside the running one and not yet in use. Dropping it without
// switching removes it again.
class PreparedVersion {
public:
    virtual ~PreparedVersion() = default;
    // Switches to the new version in one step, removes the versions older than the one it
    // replaces, and starts the new program; the caller then ends this one. A failure, or the
    // process being killed at any moment, leaves a whole version in use: the old one, except with
    // `not_started`, where the switch was made and only the start failed.
    [[nodiscard]] virtual std::expected<void, InstallError> switch_and_start() = 0;
};

class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    // Makes the verified package ready beside the running version (Linux: unpacks and checks it),
    // asking `stop_requested` between pieces; once that answers true it ends with `stopped`.
    // Nothing outside the install tree is touched, and a failure leaves nothing behind.
    [[nodiscard]] virtual std::expected<std::unique_ptr<PreparedVersion>, InstallError>
    prepare(const PackageInstall& package, const std::function<bool()>& stop_requested) = 0;

    // Removes what attempts killed midway left in the install tree (Linux: staging folders and
    // unrenamed links, each recognised by the exact form of the name an attempt gives it and the
    // type it makes it with, so a user's file of a similar name stays), unless an attempt of any
    // process is running in it; answers how many entries went. What cannot be removed stays for
    // the next time.
    virtual int remove_abandoned_staging() = 0;
};

// The install tree the running program belongs to, when it runs from one (Linux: the program's
// folder is versions/<version> below a folder that holds the link `current`); none in a
// development build.
[[nodiscard]] std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& program_dir);

// Whether the program in `program_dir` is the version an install tree uses: a version folder of
// one, named by its `current`, holding both programs. Optional files (the Steamworks library the
// user adds) play no part.
[[nodiscard]] bool is_installed_version(const std::filesystem::path& program_dir);

// The program path that stays valid across updates for the install tree at `root` (Linux: the
// program through `current`), for what outlives this version, such as the link-scheme handler.
[[nodiscard]] std::filesystem::path stable_program_path(const std::filesystem::path& root);

// The installer for the install tree at `root`. With `after_this_process_ends` the new program
// is started only once this process has ended (the shipped form: a new instance must not meet the
// old one's single-instance guard); tests start it at once.
[[nodiscard]] std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path root,
                                                                     bool after_this_process_ends = true);

} // namespace vextral::desktop::platform
