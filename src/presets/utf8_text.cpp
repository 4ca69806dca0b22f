/*
 * Trims White_Space code points from both ends of a string view without copying, by validating and
 * decoding one UTF-8 sequence at a time. On either side, trimming stops at the first sequence that
 * is invalid or not white space, so malformed bytes at the ends stay in the result.
 */
#include "presets/utf8_text.h"

namespace veldrane {

namespace {

// Length of the valid sequence starting at `at`, or 0 when it is not valid.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // An ASCII byte is a whole one-byte sequence.
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // By default the second byte may be any continuation byte; the lead-specific cases below narrow
  // this range.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Leads C0 and C1 are excluded because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid, so no byte past the end is read.
  if (at + length > text.size()) return 0;
  // Only the second byte has the narrowed range, and later bytes need only be continuation bytes;
  // for example, E0 9F 80 fails because 9F is below A0.
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  if (length == 1) return byte(at);
  // 0x7F >> length keeps the lead byte's payload bits: the mask is 0x1F for length 2, 0x0F for
  // length 3 and 0x07 for length 4.
  char32_t code = byte(at) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(at + i) & 0x3F);
  return code;
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = sequence_length(text, begin);
    if (length == 0 || !is_unicode_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const std::size_t length = sequence_length(text, lead);
    // The sequence found must end exactly at `end`, so stray continuation bytes or a truncated
    // sequence stop the trim here.
    if (length != end - lead || !is_unicode_white_space(decode_at(text, lead, length))) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

}  // namespace veldrane
