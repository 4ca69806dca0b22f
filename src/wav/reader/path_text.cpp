/*
 * Checks and repairs UTF-8 by walking the text one sequence at a time through sequence_length,
 * which both public functions share. A positive result is a well-formed sequence to accept or
 * copy; a negative one is the count of bytes to reject or replace.
 */
#include "wav/reader/path_text.h"

#include <cstdint>

namespace veldrane {

namespace {

// Length of the well-formed sequence starting at `i`, or the length of the maximal ill-formed
// prefix (at least 1) negated, following the Unicode "maximal subpart" practice.
int sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  int need;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // Leads 0x80–0xC1 and 0xF5–0xFF fall to the final branch: bare continuation bytes, two-byte
  // overlong leads, and leads beyond the Unicode range.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // Narrowing the second byte excludes overlong forms after E0 and F0, surrogates after ED, and
    // code points above U+10FFFF after F4.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the text counts as ill-formed up to that point; E2 82 at
    // the end returns -2.
    if (i + k >= text.size()) return -k;
    const std::uint8_t b = byte(i + k);
    const std::uint8_t lo = k == 1 ? low : 0x80;
    const std::uint8_t hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return -k;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const int n = sequence_length(text, i);
    if (n < 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const int n = sequence_length(text, i);
    if (n > 0) {
      out.append(text.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out += "\xEF\xBF\xBD";
      // For C3 28, the 28 is not a continuation byte, so C3 alone becomes U+FFFD and 28 is then
      // copied as ASCII.
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string lossy_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace veldrane
