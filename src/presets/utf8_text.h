#pragma once

#include <string_view>

#include "base/utf8.h"

namespace veldrane {

// Whether a code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// `text` (valid UTF-8) without White_Space characters at either end.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace veldrane
