#pragma once

#include <span>
#include <string>
#include <string_view>

#include "grants.h"

namespace veldrane::shell {

// The application's own origin: the scheme the embedded files are served on, and its host.
inline constexpr std::string_view kAppScheme = "veldrane";
inline constexpr std::string_view kAppOrigin = "veldrane://localhost";

// Whether `uri` is a page of the application's own origin.
bool is_app_origin(std::string_view uri);

// Who makes a call: the label of the calling window and whether the page is of the
// application's own origin.
struct Caller {
  std::string_view window_label;
  bool local_origin = false;
};

// Shell and plugin command names are "<provider>|<command>"; the program's own commands never
// contain "|".
bool is_platform_command(std::string_view name);

// Whether a grant allows `command` for `caller`: the window label must match one of the grant's
// window patterns ("*" matches any run of characters) and the execution context the page's.
bool is_granted(std::span<const config::GrantEntry> grants, std::string_view command, const Caller& caller);

// "Command {} not allowed by ACL"
std::string acl_refusal_text(std::string_view command);

// Glob match where "*" stands for any run of characters and every other character for itself.
bool pattern_matches(std::string_view pattern, std::string_view text);

}  // namespace veldrane::shell
