#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace veldrane {

// The one error of every back-end operation; the front end receives `full_text()`.
class AppError {
 public:
  enum class Kind : std::uint8_t { Io, WavFormat, Validation, Audio, Export };

  // An input/output error raised by the program itself ("Frame 9 is beyond total frames 9").
  static AppError io(std::string message);
  // An input/output error reported by the operating system, from an error number of the C library.
  static AppError io_os(int error_number);
  // The same from a code of the system's own (a Win32 error code on Windows), with its text.
  static AppError io_os(const std::error_code& code);
  // A read that ended before the bytes it needed.
  static AppError io_short_read();
  static AppError wav_format(std::string message);
  static AppError validation(std::string message);
  static AppError audio(std::string message);
  static AppError export_error(std::string message);

  Kind kind() const { return kind_; }
  // The payload's own text: for an OS error "{message} (os error {n})".
  const std::string& message() const { return message_; }
  // The operating system's error code, 0 when the program raised the error.
  int os_error() const { return os_error_; }
  // "IO error: {}", "WAV format error: {}", ... around `message()`.
  std::string full_text() const;
  // Diagnostic form for standard error: `Validation("text")`, `Io(Os { code: 2, ... })`.
  std::string debug_text() const;

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  enum class IoKind : std::uint8_t { Os, Custom, UnexpectedEof };
  AppError(Kind kind, std::string message, int os_error = 0, IoKind io_kind = IoKind::Custom)
      : kind_(kind), io_kind_(io_kind), os_error_(os_error), message_(std::move(message)) {}

  Kind kind_;
  IoKind io_kind_;
  int os_error_;
  std::string message_;
};

template <class T>
using Result = tl::expected<T, AppError>;
using VoidResult = tl::expected<void, AppError>;

inline tl::unexpected<AppError> fail(AppError error) { return tl::unexpected<AppError>(std::move(error)); }

// The system's text for an error number, without the "(os error n)" suffix.
std::string os_error_text(int error_number);

// Text escaped the way diagnostics and decoding messages quote strings: "a\"b\n".
std::string quoted_debug(std::string_view text);

}  // namespace veldrane
