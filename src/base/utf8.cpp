/*
 * Checks, repairs and converts Unicode text between UTF-8 and UTF-16, and trims Unicode white
 * space from UTF-8. sequence_length is the one UTF-8 classifier: is_valid_utf8, lossy_utf8 and
 * next_code_point step through text by its result, and utf16_from_utf8 and the trimming read code
 * points through next_code_point. UTF-16 input goes the other way through convert_utf16 and
 * append_utf8. No state is shared between calls.
 */
#include "base/utf8.h"

#include <cstdint>

namespace veldrane {

namespace {

// Length of the well-formed sequence starting at `i`, or the length of the maximal ill-formed
// prefix (at least 1) negated, following the Unicode "maximal subpart" practice.
int sequence_length(std::string_view text, std::size_t i) {
  // Bytes are read as unsigned so the comparisons against 0x80 and above work whatever the
  // signedness of char.
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  int need;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // Leads 0xC0 and 0xC1 fall to the final else because they could only start overlong two-byte
  // forms; leads from 0xF5 up would go past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // After 0xE0 the second byte must be at least 0xA0, or the form would be overlong; after 0xED
    // it must be at most 0x9F, which keeps out the surrogates U+D800 to U+DFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // Likewise 0xF0 needs at least 0x90 to not be overlong, and 0xF4 allows at most 0x8F to stay
    // at or below U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte or an impossible lead is an ill-formed subpart of one byte.
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // Text that ends mid-sequence gives back the lead plus the k-1 good bytes: "\xE2\x82" at the
    // end returns -2, so both become a single U+FFFD.
    if (i + k >= text.size()) return -k;
    const std::uint8_t b = byte(i + k);
    const std::uint8_t lo = k == 1 ? low : 0x80;
    const std::uint8_t hi = k == 1 ? high : 0xBF;
    // The offending byte is not counted, so it starts the next scan: "\xE2" followed by "A"
    // returns -1, replacing only the lead and keeping the letter.
    if (b < lo || b > hi) return -k;
  }
  return need + 1;
}

// The caller must pass a code point of at most U+10FFFF; no range or surrogate check is made here.
// Example: U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Converts UTF-16 to UTF-8; an unpaired surrogate ends the conversion when `lossy` is false and
// becomes U+FFFD otherwise.
std::optional<std::string> convert_utf16(std::u16string_view text, bool lossy) {
  std::string out;
  // Every UTF-16 unit yields at least one byte, so the input length is a lower bound for the
  // output.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the extra ++i consumes
      // the low unit.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!lossy) return std::nullopt;
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

// Empty text is valid; the first ill-formed subpart ends the scan.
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
      // These three bytes are U+FFFD in UTF-8; -n is at least 1, so the loop always advances.
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::optional<std::string> utf8_from_utf16(std::u16string_view text) { return convert_utf16(text, false); }

// Only the strict branch of convert_utf16 returns nullopt, so in lossy mode the dereference always
// finds a value.
std::string lossy_utf8_from_utf16(std::u16string_view text) { return *convert_utf16(text, true); }

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // next_code_point moves i past the character; ill-formed bytes come back as U+FFFD, which fits
    // in one unit.
    const char32_t cp = next_code_point(text, i);
    if (cp >= 0x10000) {
      // Example: U+1F600 minus 0x10000 is 0xF600, giving the high unit 0xD800 + 0x3D = D83D and
      // the low unit 0xDC00 + 0x200 = DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      // Below 0x10000 the code point is never a surrogate, because sequence_length rejects 0xED
      // followed by 0xA0 to 0xBF.
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// `at` must be below text.size(), since sequence_length reads the byte there.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const int n = sequence_length(text, at);
  if (n < 0) {
    at += static_cast<std::size_t>(-n);
    return 0xFFFD;
  }
  const auto byte = [&](int k) { return static_cast<char32_t>(static_cast<std::uint8_t>(text[at + k])); };
  // 0x7F >> n strips the length marker from the lead (n=2: 0x1F, n=3: 0x0F, n=4: 0x07). Example:
  // C3 A9 gives 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = n == 1 ? byte(0) : byte(0) & (0x7F >> n);
  for (int k = 1; k < n; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  at += static_cast<std::size_t>(n);
  return cp;
}

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The characters with the Unicode White_Space property.
constexpr CodePointRange kWhiteSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

}  // namespace

bool is_unicode_white_space(char32_t code_point) {
  // The table is small, so a linear scan over its inclusive ranges is enough.
  for (const CodePointRange& range : kWhiteSpace) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  // Ill-formed bytes decode to U+FFFD, which is not in the table, so they stop the leading trim.
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back to the last lead byte; the character there must end exactly at `end`.
    std::size_t lead = end - 1;
    while (lead > begin && (static_cast<std::uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
    std::size_t next = lead;
    // When the bytes from `lead` do not decode to exactly one character ending at `end` (for
    // example a cut-off "\xE2\x80" at the end, read as U+FFFD), trimming stops there.
    if (!is_unicode_white_space(next_code_point(text, next)) || next != end) break;
    end = lead;
  }
  // `end` never goes below `begin`, so the length cannot wrap.
  return text.substr(begin, end - begin);
}

}  // namespace veldrane
