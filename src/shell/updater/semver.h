#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldrane::shell::updater {

// A semantic version: MAJOR.MINOR.PATCH with optional pre-release identifiers. Build metadata
// ("+...") is accepted and ignored, as it takes no part in the order.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
};

// Strict form, except that a leading "v" is allowed ("v1.2.0"). Nothing when malformed.
std::optional<SemVer> parse_semver(std::string_view text);

// Semantic-version precedence: numbers numerically; a pre-release sorts before its release;
// pre-release identifiers compared one by one, numeric below alphanumeric, a shorter list first.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace veldrane::shell::updater
