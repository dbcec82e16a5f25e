/*
 * Builds this run's bridge script by replacing the embedded source's quoted placeholder with the
 * token as a string literal.
 */
#include "shell/bridge_script.hpp"

#include "shell/bridge_protocol.hpp"
#include "shell/js_string.hpp"

#include <string>

namespace vextral::desktop {

std::string bridge_script(std::string_view token) {
    constexpr std::string_view placeholder = "'@TOKEN@'";
    std::string text(bridge_script_source());
    text.replace(text.find(placeholder), placeholder.size(), js_string_literal(token));
    return text;
}

} // namespace vextral::desktop
