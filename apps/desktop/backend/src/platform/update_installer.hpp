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

enum class InstallProblem {
    stopped, // the caller asked to stop
    failed,  // the package or the install tree would not do
};

struct InstallError {
    InstallProblem problem;
    std::string reason; // short English text
};

// A new version made ready beside the running one and not yet in use. Dropping it without
// switching removes it again.
class PreparedVersion {
public:
    virtual ~PreparedVersion() = default;
    // Switches to the new version in one step, removes the versions older than the one it
    // replaces, and starts the new program; the caller then ends this one. A failure, or the
    // process being killed at any moment, leaves a whole version in use. Fails with a short
    // English reason.
    [[nodiscard]] virtual std::expected<void, std::string> switch_and_start() = 0;
};

class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    // Makes the verified package ready beside the running version (Linux: unpacks and checks it),
    // asking `stop_requested` between pieces; once that answers true it ends with `stopped`.
    // Nothing outside the install tree is touched, and a failure leaves nothing behind.
    [[nodiscard]] virtual std::expected<std::unique_ptr<PreparedVersion>, InstallError>
    prepare(const PackageInstall& package, const std::function<bool()>& stop_requested) = 0;
};

// The install tree the running program belongs to, when it runs from one (Linux: the program's
// folder is versions/<version> below a folder that holds the link `current`); none in a
// development build.
[[nodiscard]] std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& program_dir);

// The program path that stays valid across updates for the install tree at `root` (Linux: the
// program through `current`), for what outlives this version, such as the link-scheme handler.
[[nodiscard]] std::filesystem::path stable_program_path(const std::filesystem::path& root);

// The installer for the install tree at `root`. With `after_this_process_ends` the new program
// is started only once this process has ended (the shipped form: a new instance must not meet the
// old one's single-instance guard); tests start it at once.
[[nodiscard]] std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path root,
                                                                     bool after_this_process_ends = true);

} // namespace vextral::desktop::platform
