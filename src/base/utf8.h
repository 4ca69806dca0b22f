#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veldrane {

// UTF-8 checks for texts that come from outside: names on disk, files, devices.

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// UTF-16, the form of Windows names. Unpaired surrogates are not valid Unicode: the strict form
// gives nothing for them, the lossy form U+FFFD for each.
std::optional<std::string> utf8_from_utf16(std::u16string_view text);
std::string lossy_utf8_from_utf16(std::u16string_view text);
// `text` (UTF-8; ill-formed bytes read as U+FFFD) as UTF-16.
std::u16string utf16_from_utf8(std::string_view text);

// The code point of `text` at `at`, moving `at` past it. Each maximal ill-formed subsequence
// reads as one U+FFFD, as in `lossy_utf8`.
char32_t next_code_point(std::string_view text, std::size_t& at);

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);
// `text` without White_Space characters at either end; ill-formed bytes are no white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace veldrane
