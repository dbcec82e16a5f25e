/*
 * Orders semantic versions by precedence and writes them back as text. compare_precedence compares
 * major, minor and patch, then the pre-release strings split on dots, each pair ordered by
 * compare_identifier; canonical_version_text rebuilds the text from the fields.
 */
#include "update/semantic_version.hpp"

#include <charconv>
#include <fmt/format.h>
#include <string_view>
#include <vector>

namespace vextral::desktop {
namespace {

// Splits on every dot and keeps empty pieces: "alpha.1" gives two identifiers, "" gives one empty
// identifier and "a..b" gives three.
std::vector<std::string_view> identifiers(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        const auto dot = text.find('.');
        out.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(dot + 1);
    }
}

bool is_numeric(std::string_view identifier) {
    return !identifier.empty() && identifier.find_first_not_of("0123456789") == std::string_view::npos;
}

std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
    const bool left_numeric = is_numeric(left);
    const bool right_numeric = is_numeric(right);
    if (left_numeric && right_numeric) {
        // Compared as numbers of any length: strip leading zeros, then length decides, then text.
        const auto strip = [](std::string_view text) {
            const auto first = text.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view{} : text.substr(first);
        };
        const auto a = strip(left);
        const auto b = strip(right);
        // "010" against "9" compares "10" with "9": the longer one is greater. Numbers too long
        // for any integer type still compare correctly.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (left_numeric != right_numeric) {
        // A numeric identifier sorts below an alphanumeric one, so "1" < "alpha".
        return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return left.compare(right) <=> 0; // ASCII order
}

} // namespace

std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right) {
    if (const auto order = left.major <=> right.major; order != 0) {
        return order;
    }
    if (const auto order = left.minor <=> right.minor; order != 0) {
        return order;
    }
    if (const auto order = left.patch <=> right.patch; order != 0) {
        return order;
    }
    // When either pre-release is empty, the empty side ranks higher because true > false, so 1.0.0
    // > 1.0.0-rc; two empty ones are equal.
    if (left.pre_release.empty() || right.pre_release.empty()) {
        return left.pre_release.empty() <=> right.pre_release.empty();
    }
    const auto a = identifiers(left.pre_release);
    const auto b = identifiers(right.pre_release);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (const auto order = compare_identifier(a[i], b[i]); order != 0) {
            return order;
        }
    }
    // When all shared identifiers are equal, the longer list is greater: "alpha" < "alpha.1".
    return a.size() <=> b.size();
}

std::string canonical_version_text(const SemanticVersion& version) {
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty()) {
        text += "-" + version.pre_release;
    }
    if (!version.build.empty()) {
        text += "+" + version.build;
    }
    return text;
}

} // namespace vextral::desktop
