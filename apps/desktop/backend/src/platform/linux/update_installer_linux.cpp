#include "platform/update_installer.hpp"

namespace vextral::desktop::platform {

std::string_view update_target() {
    return "linux-x86_64";
}

std::string_view update_package_suffix() {
    // A gzip-compressed tar archive of the install tree.
    return ".tar.gz";
}

} // namespace vextral::desktop::platform
