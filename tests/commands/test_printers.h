#pragma once

#include <ostream>
#include <string>

#include <tl/expected.hpp>

#include "session/session.h"

// Readable failure output for the values these tests compare.
namespace tl {
inline void PrintTo(const expected<std::string, std::string>& answer, std::ostream* out) {
  *out << (answer ? "answer " + *answer : "rejection " + answer.error());
}
}  // namespace tl

namespace veldrane {
inline void PrintTo(const TrackConfig& track, std::ostream* out) { *out << to_json(track); }
}  // namespace veldrane
