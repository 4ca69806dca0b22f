/*
 * Decides whether a calling window may run a command by matching the window's label and the page's
 * execution context against grant entries. Also recognises pages of the application's own origin
 * and platform command names, and builds the refusal message.
 */
#include "shell/acl.h"

namespace veldrane::shell {

bool is_app_origin(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  return uri.size() == kAppOrigin.size() || uri[kAppOrigin.size()] == '/';
}

bool is_platform_command(std::string_view name) { return name.find('|') != std::string_view::npos; }

bool pattern_matches(std::string_view pattern, std::string_view text) {
  // Iterative glob with backtracking to the last "*".
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_granted(std::span<const config::GrantEntry> grants, std::string_view command, const Caller& caller) {
  // The execution context comes from the caller's origin, and a grant applies only if it names the
  // same context.
  const auto context = caller.local_origin ? config::ExecutionContext::Local : config::ExecutionContext::Remote;
  for (const auto& entry : grants) {
    if (entry.command != command || entry.grant.context != context) continue;
    for (auto pattern : entry.grant.window_patterns) {
      // The first matching pattern in any matching entry grants the command; an entry with no
      // patterns grants nothing, and no matching entry means refusal.
      if (pattern_matches(pattern, caller.window_label)) return true;
    }
  }
  return false;
}

std::string acl_refusal_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

}  // namespace veldrane::shell
