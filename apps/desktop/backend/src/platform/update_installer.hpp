#pragma once

// What self-update needs of the operating system: the manifest's key for this platform, the
// name its release packages end in, and the installer that puts a verified package in place.

#include <string_view>

namespace vextral::desktop::platform {

// The manifest's platform key of this build, e.g. "linux-x86_64".
[[nodiscard]] std::string_view update_target();

// The lower-case file-name ending of this platform's release package, e.g. ".tar.gz".
[[nodiscard]] std::string_view update_package_suffix();

} // namespace vextral::desktop::platform
