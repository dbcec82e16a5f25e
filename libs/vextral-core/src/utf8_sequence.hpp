#pragma once

#include <cstddef>
#include <string_view>

namespace vextral::core {

// Length of the well-formed UTF-8 sequence at the start of `bytes` (Unicode 15, table 3-7: no
// overlong forms, no surrogates, nothing above U+10FFFF); 0 when it is not one. When 0, the
// maximal ill-formed subpart to replace with one U+FFFD is given in `*bad_length` if not null.
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* bad_length = nullptr);

} // namespace vextral::core
