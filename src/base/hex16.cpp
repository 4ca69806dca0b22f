/*
 * Writes and recognises the fixed 16-digit lower-case hexadecimal spelling of 64-bit values.
 */
#include "base/hex16.h"

#include <algorithm>

namespace veldrane {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::string hex16(std::uint64_t value) {
  std::string text(kHex16Digits, '0');
  // Fills from the rightmost digit, one nibble per step, so 255 gives "00000000000000ff".
  for (std::size_t i = kHex16Digits; i-- > 0; value >>= 4) text[i] = kDigits[value & 0xf];
  return text;
}

bool is_hex16(std::string_view text) {
  return text.size() == kHex16Digits && std::all_of(text.begin(), text.end(), [](char c) {
           // Upper-case digits and any other length are refused.
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace veldrane
