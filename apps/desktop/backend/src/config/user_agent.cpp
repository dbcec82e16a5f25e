/*
 * Builds the user-agent text on the first call and hands out that same string afterwards.
 */
#include "config/user_agent.hpp"

#include "config/build_identity.hpp"

#include <fmt/format.h>

namespace vextral::desktop {

const std::string& http_user_agent() {
    static const std::string agent = fmt::format("Skelvane/{}", build_identity::version());
    return agent;
}

} // namespace vextral::desktop
