/*
 * Turns A2sErrorCode values into text and builds the A2sError for each kind of failure. describe
 * gives one full sentence per code, while display_a2s_error gives a short lowercase message that
 * also prints the error's type byte or detail text where that code carries one. The factory
 * functions fill the same three fields in brace order: the code, a byte that only
 * unexpected_response sets, and a detail string that only the split, mod-list and io errors set.
 */
#include "vextral/a2s/error.hpp"

#include <fmt/format.h>
#include <utility>

namespace vextral::a2s {

std::string_view describe(A2sErrorCode code) {
    switch (code) {
    case A2sErrorCode::UnexpectedEnd:
        return "The reply ended before a field was complete.";
    case A2sErrorCode::InvalidHeader:
        return "The datagram header was neither a single-packet nor a split-packet header.";
    case A2sErrorCode::UnexpectedResponse:
        return "The reply carried a type byte other than the one the query expects.";
    case A2sErrorCode::SplitInconsistent:
        return "The fragments of a split reply did not fit together.";
    case A2sErrorCode::Bzip2:
        return "The server sent a compressed split reply, which is not supported.";
    case A2sErrorCode::InvalidDayzRules:
        return "The DayZ mod list in the rules could not be read.";
    case A2sErrorCode::Timeout:
        return "The server did not answer in time.";
    case A2sErrorCode::Io:
        return "The operating system reported a socket failure.";
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast to
    // A2sErrorCode, since each listed case returns inside the switch.
    return "Unknown A2S error.";
}

std::string display_a2s_error(const A2sError& error) {
    switch (error.code) {
    case A2sErrorCode::UnexpectedEnd:
        return "unexpected end of packet";
    case A2sErrorCode::InvalidHeader:
        return "invalid packet header";
    case A2sErrorCode::UnexpectedResponse:
        // The byte prints as two lowercase hex digits with a leading zero, so type 0x6d gives
        // "unexpected response type 0x6d" and type 0x4 gives "0x04".
        return fmt::format("unexpected response type 0x{:02x}", error.response_type);
    case A2sErrorCode::SplitInconsistent:
        return fmt::format("split packet inconsistent: {}", error.detail);
    case A2sErrorCode::Bzip2:
        return "bzip2-compressed split packets are not supported";
    case A2sErrorCode::InvalidDayzRules:
        return fmt::format("invalid DayZ rules payload: {}", error.detail);
    case A2sErrorCode::Timeout:
        return "timeout";
    case A2sErrorCode::Io:
        return fmt::format("io: {}", error.detail);
    }
    return "unknown A2S error";
}

A2sError unexpected_end() {
    return {A2sErrorCode::UnexpectedEnd, 0, {}};
}
A2sError invalid_header() {
    return {A2sErrorCode::InvalidHeader, 0, {}};
}
A2sError unexpected_response(std::uint8_t type) {
    return {A2sErrorCode::UnexpectedResponse, type, {}};
}
A2sError split_inconsistent(std::string_view reason) {
    return {A2sErrorCode::SplitInconsistent, 0, std::string(reason)};
}
A2sError bzip2_unsupported() {
    return {A2sErrorCode::Bzip2, 0, {}};
}
A2sError invalid_dayz_rules(std::string_view reason) {
    return {A2sErrorCode::InvalidDayzRules, 0, std::string(reason)};
}
A2sError timeout() {
    return {A2sErrorCode::Timeout, 0, {}};
}
// The text is taken by value and moved into detail, so a caller that passes a temporary string
// pays for no second copy.
A2sError io_error(std::string os_text) {
    return {A2sErrorCode::Io, 0, std::move(os_text)};
}

} // namespace vextral::a2s
