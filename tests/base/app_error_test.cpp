/*
 * Checks AppError's three renderings. full_text puts a fixed prefix for each variant before the
 * message. io_os turns an OS error number into the system message followed by "(os error N)" and
 * keeps the number. debug_text writes a structured form with its string payloads quoted.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "base/app_error.h"

namespace veldrane {
namespace {

TEST(AppError, FullTextCarriesTheVariantPrefix) {
  struct Case {
    AppError error;
    const char* text;
  };
  const Case cases[] = {
      {AppError::io("Frame 9 is beyond total frames 9"), "IO error: Frame 9 is beyond total frames 9"},
      {AppError::wav_format("Not a RIFF file"), "WAV format error: Not a RIFF file"},
      {AppError::validation("No session loaded"), "Validation error: No session loaded"},
      {AppError::audio("x"), "Audio playback error: x"},
      {AppError::export_error("y"), "Export error: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.full_text(), c.text);
}

TEST(AppError, OsErrorsCarryTheSystemMessageAndNumber) {
  const AppError error = AppError::io_os(ENOENT);
  EXPECT_EQ(error.full_text(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(error.os_error(), ENOENT);
  EXPECT_EQ(error.debug_text(), "Io(Os { code: 2, message: \"No such file or directory\" })");
}

TEST(AppError, DebugFormQuotesTextPayloads) {
  // The quotes and the newline in the payload come out backslash-escaped inside the quoted text.
  EXPECT_EQ(AppError::validation("a \"b\"\n").debug_text(), "Validation(\"a \\\"b\\\"\\n\")");
  EXPECT_EQ(AppError::io("gone").debug_text(), "Io(Custom { kind: Other, error: \"gone\" })");
}

}  // namespace
}  // namespace veldrane
