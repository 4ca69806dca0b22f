/*
 * Splits the child's buffered output into lines. read_line returns the text before the next "\n",
 * drops one "\r" just before it, and reads more only when no full line is buffered. At the end of
 * the output, any rest is returned once.
 */
#include "child_process.h"

#include <utility>

namespace veldrane {

std::optional<std::string> ChildOnPipes::read_line() {
  for (;;) {
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      // For "ok\r\n" end is 3, so the '\r' at index 2 is left out, giving "ok".
      std::string line = pending_.substr(0, end > 0 && pending_[end - 1] == '\r' ? end - 1 : end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (!read_more()) break;
  }
  if (pending_.empty()) return std::nullopt;
  return std::exchange(pending_, {});  // a last line without its line end
}

}  // namespace veldrane
