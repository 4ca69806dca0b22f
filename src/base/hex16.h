#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veldrane {

// Names the program makes from a 64-bit number (the random part of a temporary file's name, a peak
// cache key folder) spell it as exactly 16 lower-case hexadecimal digits, and only that spelling
// is taken back as one of its names: "0123456789ABCDEF" may be the user's.
inline constexpr std::size_t kHex16Digits = 16;

std::string hex16(std::uint64_t value);
bool is_hex16(std::string_view text);

}  // namespace veldrane
