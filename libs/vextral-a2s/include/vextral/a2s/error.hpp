#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vextral::a2s {

// Variants in the order callers rely on; texts come from display_a2s_error.
enum class A2sErrorCode : std::uint8_t {
    UnexpectedEnd,
    InvalidHeader,
    UnexpectedResponse,
    SplitInconsistent,
    Bzip2,
    InvalidDayzRules,
    Timeout,
    Io,
};

// `response_type` is set for UnexpectedResponse only; `detail` holds the fixed reason of
// SplitInconsistent and InvalidDayzRules, and the operating-system text of Io.
struct A2sError {
    A2sErrorCode code = A2sErrorCode::UnexpectedEnd;
    std::uint8_t response_type = 0;
    std::string detail;

    friend bool operator==(const A2sError&, const A2sError&) = default;
};

// One sentence naming the kind of failure, without the variant's data.
[[nodiscard]] std::string_view describe(A2sErrorCode code);

// The user-visible text of an error, e.g. "unexpected response type 0x0a" or "io: Connection refused".
[[nodiscard]] std::string display_a2s_error(const A2sError& error);

[[nodiscard]] A2sError unexpected_end();
[[nodiscard]] A2sError invalid_header();
[[nodiscard]] A2sError unexpected_response(std::uint8_t type);
// `reason` is one of split_bad_index, split_mixed_ids, split_total_changed.
[[nodiscard]] A2sError split_inconsistent(std::string_view reason);
[[nodiscard]] A2sError bzip2_unsupported();
[[nodiscard]] A2sError invalid_dayz_rules(std::string_view reason);
[[nodiscard]] A2sError timeout();
[[nodiscard]] A2sError io_error(std::string os_text);

inline constexpr std::string_view split_bad_index = "bad index";
inline constexpr std::string_view split_mixed_ids = "mixed ids";
inline constexpr std::string_view split_total_changed = "total changed";
inline constexpr std::string_view unreadable_mod_list = "unreadable mod list";

} // namespace vextral::a2s
