#pragma once

// Semantic versions (Semantic Versioning 2.0.0): our own reading, precedence and canonical text,
// for the built-in version and the release manifest.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vextral::desktop {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release; // without the "-"
    std::string build;       // without the "+"
};

// "MAJOR.MINOR.PATCH" with an optional "-pre.release" and "+build"; numbers without leading zeros.
[[nodiscard]] std::optional<SemanticVersion> read_semantic_version(std::string_view text);

// Major, minor and patch numerically, then a version with a pre-release below the same version
// without one, pre-release identifiers compared left to right (numeric ones numerically and below
// alphanumeric ones, a shorter list below a longer one it begins). Build metadata is ignored.
[[nodiscard]] std::strong_ordering compare_precedence(const SemanticVersion& left,
                                                      const SemanticVersion& right);

// "major.minor.patch", with "-pre" and "+build" when present.
[[nodiscard]] std::string canonical_version_text(const SemanticVersion& version);

// ASCII letters, digits, '-' and '.', not empty, with no empty dot-separated part.
[[nodiscard]] bool is_identifier_text(std::string_view text);

} // namespace vextral::desktop
