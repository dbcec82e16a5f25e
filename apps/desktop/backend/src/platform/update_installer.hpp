#pragma once

// What self-update needs of the operating system: the manifest's key for this platform, the
// name its release packages end in, and the installer that puts a verified package in place and
// starts the new program. On Windows the installer starts the downloaded release installer in
// passive mode; on Linux it unpacks the package beside the running version and switches a link.

#include <expected>
#include <filesystem>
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

class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    // Installs the package and starts the new program; the caller then ends this one. A failure,
    // or the process being killed at any moment, leaves the running version in place and working.
    // Fails with a short English reason.
    [[nodiscard]] virtual std::expected<void, std::string> install(const PackageInstall& package) = 0;
};

// The install tree the running program belongs to, when it runs from one (Linux: the program's
// folder is versions/<version> below a folder that holds the link `current`); none in a
// development build.
[[nodiscard]] std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& program_dir);

// The installer for the install tree at `root`. With `after_this_process_ends` the new program
// is started only once this process has ended (the shipped form: a new instance must not meet the
// old one's single-instance guard); tests start it at once.
[[nodiscard]] std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path root,
                                                                     bool after_this_process_ends = true);

} // namespace vextral::desktop::platform
