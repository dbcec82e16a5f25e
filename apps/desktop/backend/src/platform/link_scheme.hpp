#pragma once

#include "platform/environment.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vextral::desktop::platform {

// Why registering a link scheme for the user failed; `detail` names the file and the system's
// reason.
struct LinkSchemeError {
    std::string detail;
};

// Makes the system open links of a scheme with this program, for the current user only.
class LinkSchemeRegistrar {
public:
    virtual ~LinkSchemeRegistrar() = default;

    // Registers `scheme` (lower-case letters, digits, "+", "-", "."); registering again replaces
    // the earlier registration.
    [[nodiscard]] virtual std::expected<void, LinkSchemeError> register_scheme(std::string_view scheme) = 0;
};

// A registrar that starts `program` with the opened link as its one argument. The user's folders
// come from `environment`.
[[nodiscard]] std::unique_ptr<LinkSchemeRegistrar> open_link_scheme_registrar(const Environment& environment,
                                                                              std::filesystem::path program,
                                                                              std::string product_name);

} // namespace vextral::desktop::platform
