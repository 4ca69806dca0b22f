#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/updater/semver.h"
#include "shell/updater/update_error.h"

namespace veldrane::shell::updater {

// The longest version text a manifest may offer: the header shows it in a button.
inline constexpr std::size_t kMaxVersionBytes = 64;

// The release manifest the update endpoint serves:
//   {"version", "notes", "pub_date", "platforms": {"<platform>": {"url", "signature"}}}
// reduced to the one platform this build runs on.
struct ReleaseManifest {
  std::string version;
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // base64 of the release's minisign signature file
};

// "version" (a semantic version of at most kMaxVersionBytes bytes) and the platform's "url" and
// "signature" are required; "notes" and "pub_date" may be absent or null. Other keys are ignored.
UpdateResult<ReleaseManifest> parse_manifest(std::string_view text, std::string_view platform);

}  // namespace veldrane::shell::updater
