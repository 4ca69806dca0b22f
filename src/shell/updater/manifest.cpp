/*
 * Parses the update endpoint's JSON manifest and keeps only the release for one platform.
 * parse_manifest checks the top-level object first. It then checks the version, for length and
 * then semantic form, then the optional notes and date, and last the platform's entry, returning
 * the first error it meets. required_text and optional_text supply the type check and message for
 * each field.
 */
#include "shell/updater/manifest.h"

#include <nlohmann/json.hpp>

namespace veldrane::shell::updater {

namespace {

using nlohmann::json;

// where prefixes the message, so for a platform P a missing url reads P: "url" is missing;
// top-level keys pass an empty where.
UpdateResult<std::string> required_text(const json& object, std::string_view key, std::string_view where) {
  auto found = object.find(key);
  if (found == object.end()) return tl::unexpected(manifest_error(std::string(where) + "\"" + std::string(key) + "\" is missing"));
  if (!found->is_string()) {
    return tl::unexpected(manifest_error(std::string(where) + "\"" + std::string(key) + "\" must be a text"));
  }
  return found->get<std::string>();
}

// Absent and null both give an empty optional; any other value that is not text is an error.
UpdateResult<std::optional<std::string>> optional_text(const json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return tl::unexpected(manifest_error("\"" + std::string(key) + "\" must be a text"));
  return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

UpdateResult<ReleaseManifest> parse_manifest(std::string_view text, std::string_view platform) {
  // Parses without exceptions: the third argument turns invalid JSON into a discarded value, which
  // is checked next.
  const auto document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return tl::unexpected(manifest_error("not JSON"));
  if (!document.is_object()) return tl::unexpected(manifest_error("not a JSON object"));

  ReleaseManifest manifest;
  auto version = required_text(document, "version", "");
  if (!version) return tl::unexpected(version.error());
  // The length limit is checked before the semantic-version parse, so an over-long text, e.g. 65
  // bytes, is reported for its length.
  if (version->size() > kMaxVersionBytes) {
    return tl::unexpected(manifest_error("the version is longer than " + std::to_string(kMaxVersionBytes) + " bytes"));
  }
  auto semver = parse_semver(*version);
  if (!semver) return tl::unexpected(manifest_error("\"" + *version + "\" is not a semantic version"));
  manifest.version = std::move(*version);
  manifest.semver = std::move(*semver);

  auto notes = optional_text(document, "notes");
  if (!notes) return tl::unexpected(notes.error());
  manifest.notes = std::move(*notes);
  auto date = optional_text(document, "pub_date");
  if (!date) return tl::unexpected(date.error());
  manifest.pub_date = std::move(*date);

  auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object()) {
    return tl::unexpected(manifest_error("\"platforms\" must be an object"));
  }
  // Only this platform's entry is read; the other platforms' entries are never checked, even when
  // they are malformed.
  auto release = platforms->find(platform);
  if (release == platforms->end()) return tl::unexpected(no_release_error(platform));
  if (!release->is_object()) {
    return tl::unexpected(manifest_error("the release for " + std::string(platform) + " must be an object"));
  }
  const std::string where = std::string(platform) + ": ";
  auto url = required_text(*release, "url", where);
  if (!url) return tl::unexpected(url.error());
  auto signature = required_text(*release, "signature", where);
  if (!signature) return tl::unexpected(signature.error());
  manifest.url = std::move(*url);
  manifest.signature = std::move(*signature);
  return manifest;
}

}  // namespace veldrane::shell::updater
