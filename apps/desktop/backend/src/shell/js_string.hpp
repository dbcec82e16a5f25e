#pragma once

#include <string>
#include <string_view>

namespace vextral::desktop {

// A double-quoted literal that is both a JavaScript string literal and a JSON string for the text.
// Quotes, backslashes, control characters, U+2028/U+2029 and "<" are written as escapes; each
// ill-formed UTF-8 sequence becomes U+FFFD, so the literal can always be evaluated.
[[nodiscard]] std::string js_string_literal(std::string_view text);

} // namespace vextral::desktop
