/*
 * Uses core's JSON string writer in script style; the reserve allows roughly one escape per eight
 * bytes plus quotes.
 */
#include "shell/js_string.hpp"

#include <vextral/core/json.hpp>

namespace vextral::desktop {

std::string js_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    core::append_json_string(out, text, core::JsonStringStyle::script);
    return out;
}

} // namespace vextral::desktop
