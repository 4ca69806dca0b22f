/*
 * Builds `AppError` values of each kind and renders them in two forms. `full_text` puts a human
 * heading for the kind before the message. `debug_text` wraps the message in a variant-style form,
 * and for IO errors it also tells apart OS-reported, end-of-file and program-raised cases. OS
 * messages carry an " (os error n)" suffix, which `debug_text` strips back off using the same
 * marker.
 */
#include "base/app_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veldrane {

namespace {

// `io_os` appends this marker and `debug_text` cuts at its last occurrence, so the two must stay
// in step.
constexpr const char* kOsErrorBefore = " (os error ";

}  // namespace

AppError AppError::io(std::string message) { return AppError(Kind::Io, std::move(message)); }

// The number goes through the generic category, so error number n gives "<system text> (os error
// n)".
AppError AppError::io_os(int error_number) { return io_os(std::error_code(error_number, std::generic_category())); }

AppError AppError::io_os(const std::error_code& code) {
  return AppError(Kind::Io, code.message() + kOsErrorBefore + std::to_string(code.value()) + ")", code.value(),
                  IoKind::Os);
}

AppError AppError::io_short_read() {
  // A short read keeps OS error 0 but has its own IO kind, so `debug_text` shows it as
  // UnexpectedEof.
  return AppError(Kind::Io, "failed to fill whole buffer", 0, IoKind::UnexpectedEof);
}

AppError AppError::wav_format(std::string message) { return AppError(Kind::WavFormat, std::move(message)); }
AppError AppError::validation(std::string message) { return AppError(Kind::Validation, std::move(message)); }
AppError AppError::audio(std::string message) { return AppError(Kind::Audio, std::move(message)); }
AppError AppError::export_error(std::string message) { return AppError(Kind::Export, std::move(message)); }

namespace {

std::string_view prefix_of(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Io: return "IO error: ";
    case AppError::Kind::WavFormat: return "WAV format error: ";
    case AppError::Kind::Validation: return "Validation error: ";
    case AppError::Kind::Audio: return "Audio playback error: ";
    case AppError::Kind::Export: return "Export error: ";
  }
  // Reached only for a value outside the enumerators; such a kind gets no heading.
  return "";
}

std::string_view variant_name(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Io: return "Io";
    case AppError::Kind::WavFormat: return "WavFormat";
    case AppError::Kind::Validation: return "Validation";
    case AppError::Kind::Audio: return "Audio";
    case AppError::Kind::Export: return "Export";
  }
  return "";
}

}  // namespace

std::string AppError::full_text() const {
  std::string text(prefix_of(kind_));
  text += message_;
  return text;
}

std::string AppError::debug_text() const {
  std::string text(variant_name(kind_));
  text += '(';
  if (kind_ != Kind::Io) {
    text += quoted_debug(message_);
  } else if (io_kind_ == IoKind::Os) {
    // For "No such file (os error 2)" this keeps "No such file". If the marker is absent, `rfind`
    // gives npos and `substr` keeps the whole message.
    const std::string_view os_text = std::string_view(message_).substr(0, message_.rfind(kOsErrorBefore));
    text += "Os { code: " + std::to_string(os_error_) + ", message: " + quoted_debug(os_text) + " }";
  } else if (io_kind_ == IoKind::UnexpectedEof) {
    text += "Error { kind: UnexpectedEof, message: " + quoted_debug(message_) + " }";
  } else {
    // Errors built by `io()` land here, as Custom.
    text += "Custom { kind: Other, error: " + quoted_debug(message_) + " }";
  }
  text += ')';
  return text;
}

std::string os_error_text(int error_number) { return std::generic_category().message(error_number); }

std::string quoted_debug(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[12];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace veldrane
