#pragma once

#include <expected>
#include <string>
#include <vextral/core/json_record.hpp>

namespace vextral::desktop::testing {

// The JSON text the command table answers for a body's record, through the record's table: what
// the page receives.
template <class T> std::string answer_json(const T& value) {
    return core::write_json(value);
}

// The same for a fallible result; the error stays as it is.
template <class T, class E> std::expected<std::string, E> answer_json(const std::expected<T, E>& result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    return core::write_json(*result);
}

} // namespace vextral::desktop::testing
