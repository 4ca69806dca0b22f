#pragma once

#include <string>

namespace veldrane {

// Compact JSON text of `value`. Text that is not valid UTF-8 (a file name from the system, a
// server's field) is written with U+FFFD in place of each bad sequence instead of throwing.
template <typename Json>
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace veldrane
