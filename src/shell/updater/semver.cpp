/*
 * Parses version text into SemVer and orders two versions by semantic-version precedence.
 * parse_semver strips a leading "v", checks and drops build metadata after "+", takes the
 * pre-release identifiers after the first "-", then requires exactly three dot-separated numbers.
 * The anonymous-namespace helpers do the character checks, number conversion and splitting.
 * compare_identifier gives the order of single pre-release identifiers, which compare_semver uses
 * once the three numbers tie.
 */
#include "shell/updater/semver.h"

#include <algorithm>
#include <charconv>

namespace veldrane::shell::updater {

namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number without leading zeros that fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Leading zeros are refused, so "01" fails while "0" passes; from_chars then refuses anything
  // above 18446744073709551615 with result_out_of_range.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty pieces are kept: "1..2" gives "1", "", "2", and an empty text gives one empty piece, which
// the callers' checks then refuse.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Numeric identifiers have no leading zeros, so the longer one is the larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // Equal-length digit strings compare the same lexically as numerically, so "12" < "19".
    return a.compare(b) <=> 0;
  }
  // A numeric identifier sorts below an alphanumeric one: "1" < "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // Plain byte order, so upper case sorts first: "Beta" < "alpha".
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Only a lower-case "v" is stripped; "V1.2.0" fails on the number check.
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  // Build metadata is cut off first, so a "-" inside it ("1.0.0+build-5") is never taken for a
  // pre-release.
  if (auto build = text.find('+'); build != std::string_view::npos) {
    for (auto part : split(text.substr(build + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, build);
  }
  std::string_view prerelease;
  // Only the first "-" splits, so "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    prerelease = text.substr(dash + 1);
    text = text.substr(0, dash);
    // "1.0.0-" has a dash but no identifiers and is refused.
    if (prerelease.empty()) return std::nullopt;
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer version;
  auto major = parse_number(core[0]);
  auto minor = parse_number(core[1]);
  auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (!prerelease.empty()) {
    for (auto part : split(prerelease, '.')) {
      // Numeric identifiers may not have leading zeros ("rc.01" fails), while mixed ones such as
      // "0a" are allowed.
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
      version.prerelease.emplace_back(part);
    }
  }
  return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // If exactly one side has no pre-release, it is the greater: 1.0.0 against 1.0.0-rc.1 compares
    // true <=> false, which is greater. If both sides are empty, the result is equal.
    return a.prerelease.empty() <=> b.prerelease.empty();
  }
  const auto common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a.prerelease[i], b.prerelease[i]); order != 0) return order;
  }
  // When every shared identifier ties, the shorter list is lower: "alpha" < "alpha.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace veldrane::shell::updater
