#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace veldrane::shell::updater {

// Why an update step failed. The kind is for callers that act on the cause; the message is what
// the user reads, naming the cause first so a shortened message still says what went wrong.
enum class UpdateErrorKind {
  NotHttps,
  Network,
  Certificate,
  HttpStatus,
  TooManyRedirects,
  Truncated,
  TooLarge,
  Manifest,
  NoRelease,
  PublicKey,
  SignatureFormat,
  WrongKey,
  BadSignature,
  SignedVersion,
  SystemInstall,
  NotWritable,
  Install,
  UnknownHandle,
  NotDownloaded,
  Settings,
  Cancelled,
};

struct UpdateError {
  UpdateErrorKind kind;
  std::string message;
};

template <class T>
using UpdateResult = tl::expected<T, UpdateError>;

// Every message text of the updater, in one place.
UpdateError not_https_error(std::string_view url);
UpdateError redirect_not_https_error(std::string_view url);
UpdateError network_error(std::string_view detail, std::string_view url);
UpdateError deadline_error(long seconds, std::string_view url);
UpdateError too_slow_error(std::uint64_t bytes_per_second, long seconds, std::string_view url);
UpdateError cancelled_error();
UpdateError certificate_error(std::string_view detail, std::string_view url);
UpdateError http_status_error(long status, std::string_view url);
UpdateError too_many_redirects_error(std::string_view url);
UpdateError truncated_error(std::uint64_t received, std::uint64_t announced);
UpdateError too_large_error(std::uint64_t limit);
UpdateError manifest_error(std::string_view detail);
UpdateError no_release_error(std::string_view platform);
UpdateError public_key_error();
UpdateError signature_format_error();
UpdateError wrong_key_error(std::string_view signed_with, std::string_view configured);
UpdateError bad_signature_error();
UpdateError bad_trusted_comment_error();
UpdateError unsigned_version_error();
UpdateError signed_version_mismatch_error(std::string_view signed_version, std::string_view offered);
UpdateError system_install_error(std::string_view executable);
UpdateError not_writable_error(std::string_view folder, int error_number);
UpdateError install_error(std::string_view step, std::string_view path, int error_number);
UpdateError unknown_handle_error(std::uint64_t handle);
UpdateError not_downloaded_error(std::string_view version);
UpdateError settings_error(std::string_view detail);

}  // namespace veldrane::shell::updater
