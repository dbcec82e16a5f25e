/*
 * Reads semantic-version text into numbers and texts, orders two versions by precedence, and
 * writes them back out. read_semantic_version cuts off build metadata at the first '+', then the
 * pre-release at the first '-' of what remains, and checks each with is_identifier_text before
 * splitting the core at its two dots. compare_precedence uses identifiers and compare_identifier
 * for the pre-release part. canonical_version_text rebuilds the text from the fields alone.
 */
#include "config/semantic_version.hpp"

#include <charconv>
#include <fmt/format.h>
#include <string_view>
#include <vector>

namespace vextral::desktop {
namespace {

// Splits at every dot and keeps empty parts: "rc.1" gives {"rc","1"}, and text without a dot gives
// itself as the only entry.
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
        // Example: "10" against "9" strips to sizes 2 and 1, so 10 is greater; "007" against "7"
        // strip to equal text.
        if (a.size() != b.size()) {
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (left_numeric != right_numeric) {
        // Of mixed kinds, the numeric identifier always ranks below the alphanumeric one.
        return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return left.compare(right) <=> 0; // ASCII order
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    // Only "0" itself may start with zero, so "01" gives none. A value beyond uint64 makes
    // from_chars report out of range, and trailing characters leave end short of the text; both
    // also give none.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool is_identifier_text(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        c == '-' || c == '.';
        if (!ok || text.starts_with('.') || text.ends_with('.') ||
            text.find("..") != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::optional<SemanticVersion> read_semantic_version(std::string_view text) {
    SemanticVersion version;
    // Build metadata is taken first, so a '-' inside it, as in "1.0.0+b-2", is never read as the
    // start of a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
        if (!is_identifier_text(version.build)) {
            return std::nullopt;
        }
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(text.substr(dash + 1));
        text = text.substr(0, dash);
        if (!is_identifier_text(version.pre_release)) {
            return std::nullopt;
        }
    }
    const auto first = text.find('.');
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    // A core with fewer than two dots is refused. A third dot leaves "3.4" as the patch text,
    // which parse_number refuses.
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto major = parse_number(text.substr(0, first));
    const auto minor = parse_number(text.substr(first + 1, second - first - 1));
    const auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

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
    // Booleans order true above false, so of two versions that are otherwise equal, the one
    // without a pre-release ranks higher: 1.0.0 is above 1.0.0-rc. When both are empty they
    // compare equal.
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
    // When all shared identifiers are equal, the longer list ranks higher, so rc.1 is above rc.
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
