#pragma once

#include "json_lines.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace varrow {

// Steam's English text for an EResult failure code (2 to 131 but 4 and 127); none outside it.
[[nodiscard]] std::optional<std::string_view> steam_result_text(std::int32_t result);

// "Steam returned: " and the text, with the code the caller reacts to (not running, not owned,
// time-out, invalid item, else unknown).
[[nodiscard]] HelperError error_for_steam_result(std::int32_t result);

// A call result that Steam flagged as an I/O failure; same as EResult 37.
[[nodiscard]] HelperError io_failure_error();

} // namespace varrow
