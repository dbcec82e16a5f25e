#pragma once

// The few lines of a Workshop mod's meta.cpp that the mod list shows: its name and time stamp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vextral::desktop {

// A meta.cpp larger than this is not read (real ones hold a few lines).
inline constexpr std::size_t max_meta_cpp_bytes = 65'536;

// What a mod's meta.cpp says of it.
struct ModMeta {
    std::optional<std::string> name;
    std::optional<std::uint64_t> timestamp;

    bool operator==(const ModMeta&) const = default;
};

// Reads `key = value;` lines: keys trimmed and compared in ASCII lower case, values trimmed, then
// stripped of trailing ";" and of leading and trailing double quotes (nothing unescaped). The last
// `name` and `timestamp` lines win; a timestamp that is not a decimal number clears it.
[[nodiscard]] ModMeta parse_meta_cpp(std::string_view text);

} // namespace vextral::desktop
