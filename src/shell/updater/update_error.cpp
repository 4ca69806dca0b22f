/*
 * Builds each UpdateError the updater returns, pairing a kind for callers with the message the
 * user reads. Every function joins fixed text with its arguments through concat and puts the cause
 * first, before details such as the URL or path. Several functions share one kind and differ only
 * in wording. NotHttps covers a direct URL and a redirect. Network covers plain failures, the
 * overall deadline and a too-slow transfer. BadSignature covers the release bytes and the trusted
 * comment. SignedVersion covers a missing version and a mismatched one.
 */
#include "shell/updater/update_error.h"

#include <cstring>

namespace veldrane::shell::updater {

namespace {

// The pieces may view std::string temporaries from std::to_string in the caller's expression.
// Those temporaries live until that full expression ends, so every view is still valid while it is
// appended here.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (auto part : parts) text += part;
  return text;
}

}  // namespace

UpdateError not_https_error(std::string_view url) {
  return {UpdateErrorKind::NotHttps, concat({"Refused a URL that is not https: ", url})};
}

UpdateError redirect_not_https_error(std::string_view url) {
  return {UpdateErrorKind::NotHttps, concat({"Refused a redirect to a URL that is not https: ", url})};
}

// "Network" leads the text: the update check tells a network failure by it.
UpdateError network_error(std::string_view detail, std::string_view url) {
  return {UpdateErrorKind::Network, concat({"Network error: ", detail, " (", url, ")"})};
}

UpdateError deadline_error(long seconds, std::string_view url) {
  // Both timeout messages begin with "Network", like network_error, so a check that looks at the
  // leading word treats them as network failures too.
  return {UpdateErrorKind::Network,
          concat({"Network timeout: no complete answer within ", std::to_string(seconds), " s from ", url})};
}

UpdateError too_slow_error(std::uint64_t bytes_per_second, long seconds, std::string_view url) {
  // The speed is shown in KiB/s only when it divides exactly. For example, 65536 gives "64 KiB/s",
  // while 1000 gives "1000 bytes/s".
  const std::string speed = bytes_per_second % 1024 == 0 ? std::to_string(bytes_per_second / 1024) + " KiB/s"
                                                         : std::to_string(bytes_per_second) + " bytes/s";
  return {UpdateErrorKind::Network, concat({"Network timeout: the download ran slower than ", speed, " for ",
                                            std::to_string(seconds), " s from ", url})};
}

UpdateError cancelled_error() {
  // Takes no arguments because cancellation comes from the application closing, not from a
  // particular URL or file.
  return {UpdateErrorKind::Cancelled, "Update cancelled: the application is closing"};
}

UpdateError certificate_error(std::string_view detail, std::string_view url) {
  return {UpdateErrorKind::Certificate, concat({"Untrusted server certificate: ", detail, " (", url, ")"})};
}

UpdateError http_status_error(long status, std::string_view url) {
  return {UpdateErrorKind::HttpStatus,
          concat({"The update server answered HTTP ", std::to_string(status), " for ", url})};
}

UpdateError too_many_redirects_error(std::string_view url) {
  return {UpdateErrorKind::TooManyRedirects, concat({"Too many redirects, the last to ", url})};
}

UpdateError truncated_error(std::uint64_t received, std::uint64_t announced) {
  return {UpdateErrorKind::Truncated, concat({"The download ended early: received ", std::to_string(received),
                                              " of ", std::to_string(announced), " bytes"})};
}

UpdateError too_large_error(std::uint64_t limit) {
  // The limit is shifted down to whole MiB and rounds down. For example, 104857600 shows as "100
  // MiB", and any limit under 1 MiB shows as "0 MiB".
  return {UpdateErrorKind::TooLarge,
          concat({"The release is larger than the limit of ", std::to_string(limit >> 20), " MiB"})};
}

UpdateError manifest_error(std::string_view detail) {
  return {UpdateErrorKind::Manifest, concat({"Invalid release manifest: ", detail})};
}

UpdateError no_release_error(std::string_view platform) {
  return {UpdateErrorKind::NoRelease, concat({"The release manifest has no release for ", platform})};
}

UpdateError public_key_error() {
  return {UpdateErrorKind::PublicKey, "The configured update key is not a minisign public key"};
}

UpdateError signature_format_error() {
  return {UpdateErrorKind::SignatureFormat, "The release signature is not a minisign signature"};
}

UpdateError wrong_key_error(std::string_view signed_with, std::string_view configured) {
  return {UpdateErrorKind::WrongKey, concat({"Signed with another key: the release is signed with key ", signed_with,
                                             ", the configured key is ", configured})};
}

UpdateError bad_signature_error() {
  return {UpdateErrorKind::BadSignature,
          "Bad signature: the downloaded release does not match its signature, so it was not installed"};
}

UpdateError bad_trusted_comment_error() {
  return {UpdateErrorKind::BadSignature, "Bad signature: the signature's trusted comment does not verify"};
}

UpdateError unsigned_version_error() {
  return {UpdateErrorKind::SignedVersion, "Unsigned version: the release's signature names no version"};
}

UpdateError signed_version_mismatch_error(std::string_view signed_version, std::string_view offered) {
  return {UpdateErrorKind::SignedVersion, concat({"Signed for another version: the release is signed as ",
                                                  signed_version, ", the manifest offers ", offered})};
}

UpdateError system_install_error(std::string_view executable) {
  return {UpdateErrorKind::SystemInstall,
          concat({"Installed system-wide at ", executable, ": the system's package manager updates it"})};
}

UpdateError not_writable_error(std::string_view folder, int error_number) {
  // std::strerror turns the errno value into the C library's description of it, so the message
  // names the system's reason.
  return {UpdateErrorKind::NotWritable,
          concat({"Cannot write to the folder ", folder, ": ", std::strerror(error_number)})};
}

UpdateError install_error(std::string_view step, std::string_view path, int error_number) {
  // The step text is placed directly before the path, separated by a space, and the system's errno
  // description follows a colon.
  return {UpdateErrorKind::Install,
          concat({"Install failed: ", step, " ", path, ": ", std::strerror(error_number)})};
}

UpdateError unknown_handle_error(std::uint64_t handle) {
  // The handle appears in decimal, and the message tells the user to run a check, since only
  // check() creates handles.
  return {UpdateErrorKind::UnknownHandle,
          concat({"No update with handle ", std::to_string(handle), "; check for updates first"})};
}

UpdateError not_downloaded_error(std::string_view version) {
  // Uses the version the manifest offered, so the user sees which release still needs downloading.
  return {UpdateErrorKind::NotDownloaded, concat({"The update to ", version, " has not been downloaded yet"})};
}

UpdateError settings_error(std::string_view detail) {
  // The detail names the offending setting, as read_updater_settings and Updater::check pass it.
  return {UpdateErrorKind::Settings, concat({"Invalid updater settings: ", detail})};
}

}  // namespace veldrane::shell::updater
