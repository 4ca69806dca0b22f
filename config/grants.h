#pragma once

#include <span>
#include <string_view>

// The shell and plugin commands that the page may call. The program's own commands are never
// looked up here.
namespace veldrane::config {

enum class ExecutionContext { Local, Remote };

// One grant: which pages (by execution context) of which windows (by label pattern) may call.
struct CommandGrant {
  ExecutionContext context;
  std::span<const std::string_view> window_patterns;
  std::span<const std::string_view> webview_patterns;
};

struct GrantEntry {
  std::string_view command;  // "<provider>|<command>", e.g. "dialog|open"
  CommandGrant grant;
};

// Every granted command with its one grant, sorted by command name.
std::span<const GrantEntry> grant_table();

}  // namespace veldrane::config
