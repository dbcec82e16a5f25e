#pragma once

// Precedence and canonical text of semantic versions (Semantic Versioning 2.0.0, section 11);
// parsing is the configuration's parse_semantic_version.

#include "config/app_config.hpp"

#include <compare>
#include <string>

namespace vextral::desktop {

// Major, minor and patch numerically, then a version with a pre-release below the same version
// without one, pre-release identifiers compared left to right (numeric ones numerically and below
// alphanumeric ones, a shorter list below a longer one it begins). Build metadata is ignored.
[[nodiscard]] std::strong_ordering compare_precedence(const SemanticVersion& left,
                                                      const SemanticVersion& right);

// "major.minor.patch", with "-pre" and "+build" when present.
[[nodiscard]] std::string canonical_version_text(const SemanticVersion& version);

} // namespace vextral::desktop
