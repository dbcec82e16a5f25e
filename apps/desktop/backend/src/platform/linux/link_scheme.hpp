#pragma once

// The pieces of the Linux link-scheme registration that tests check on their own.

#include <optional>
#include <string>
#include <string_view>

namespace vextral::desktop::platform {

// One argument of a Desktop Entry Exec key, quoted by the Desktop Entry Specification ("The Exec
// key"): reserved characters put the argument in double quotes, inside which `"`, `` ` ``, `$`
// and `\` take a backslash; "%" is doubled; then the string-value escape of the key file doubles
// every backslash again. None for text the key cannot carry (control characters).
[[nodiscard]] std::optional<std::string> quote_exec_argument(std::string_view argument);

// The content of mimeapps.list with `mime_type` opened by `desktop_file` under
// [Default Applications]; every other line kept as it was.
[[nodiscard]] std::string set_default_application(std::string_view mimeapps, std::string_view mime_type,
                                                  std::string_view desktop_file);

} // namespace vextral::desktop::platform
